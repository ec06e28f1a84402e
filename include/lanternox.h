/*
 * lanternox.h - the Lanternox codec as a C library: a branch-free LZSS decoder with a fixed
 * 16-byte copy per token, and the tiered greedy encoder that writes its streams.
 *
 * A stream is a bare sequence of tokens (no header, no length, no checksum): literal runs of
 * 1 to 15 bytes and 16-bit match words whose whole value is the distance back (32 to 65,535;
 * bit 4 selects 13 bytes or 5). See the manual page, lanternox-w64(1), for the format.
 *
 * The common calls:
 *
 *     size_t size;
 *     if (lanternox_decoded_size(stream, stream_size, &size) != LANTERNOX_SUCCESS) fail();
 *     void *data = malloc(size ? size : 1);
 *     if (lanternox_decompress(stream, stream_size, data, size, &size) != LANTERNOX_SUCCESS)
 *         fail();
 *
 *     void *out = malloc(lanternox_compress_bound(n));
 *     lanternox_compress(in, n, out, lanternox_compress_bound(n), &size, NULL, NULL, NULL);
 *
 * Rules that hold for every function:
 *  - The functions that decode or encode return a lanternox_result: LANTERNOX_SUCCESS, or
 *    the failure they met, and write a size through a pointer only on success. The version,
 *    the bound and the result's name are plain values.
 *  - No function prints, reads the environment, keeps state between calls (but in the
 *    state a streaming call is given) or ends the process; a failed allocation is
 *    LANTERNOX_MEMORY_ERROR, never an abort.
 *  - A pointer with a size may be NULL only where the size is 0. Input and destination must
 *    not overlap. One input may be read by several calls at once, on several threads; each
 *    call needs a destination of its own.
 *  - The libraries: lanternox::decoder (liblanternox-decoder.a) holds the decompression
 *    functions, lanternox::encoder (liblanternox-encoder.a) the compression functions, and
 *    lanternox::lanternox (liblanternox.so.0, or liblanternox.a) both; the version functions
 *    and lanternox_result_string are in each of the three.
 */
#ifndef LANTERNOX_H
#define LANTERNOX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the shared library exports: the functions of this header but the advanced ones. In
 * the static archives every function is hidden, so that a shared library of the caller's
 * that links one exports none of them (as if linked with -Wl,--exclude-libs,ALL); a program
 * or library calls them as usual. A caller may define LANTERNOX_API first, which changes its
 * own declarations only. */
#ifndef LANTERNOX_API
#if defined(__GNUC__) && __GNUC__ >= 4
#define LANTERNOX_API __attribute__((visibility("default")))
#else
#define LANTERNOX_API
#endif
#endif

/* The version of this header; lanternox_version_number() and lanternox_version_string() are
 * the library's. */
#define LANTERNOX_VERSION_MAJOR 0
#define LANTERNOX_VERSION_MINOR 2
#define LANTERNOX_VERSION_RELEASE 0
#define LANTERNOX_VERSION_NUMBER \
  (LANTERNOX_VERSION_MAJOR * 10000 + LANTERNOX_VERSION_MINOR * 100 + LANTERNOX_VERSION_RELEASE)
#define LANTERNOX_QUOTE_(x) #x
#define LANTERNOX_EXPAND_AND_QUOTE_(x) LANTERNOX_QUOTE_(x)
#define LANTERNOX_VERSION_STRING                                                            \
  LANTERNOX_EXPAND_AND_QUOTE_(LANTERNOX_VERSION_MAJOR)                                      \
  "." LANTERNOX_EXPAND_AND_QUOTE_(LANTERNOX_VERSION_MINOR) "." LANTERNOX_EXPAND_AND_QUOTE_( \
      LANTERNOX_VERSION_RELEASE)

/* MAJOR * 10000 + MINOR * 100 + RELEASE of the library that was loaded. */
LANTERNOX_API unsigned lanternox_version_number(void);
/* "MAJOR.MINOR.RELEASE" of the library that was loaded; a static string. */
LANTERNOX_API const char* lanternox_version_string(void);

typedef enum {
  LANTERNOX_SUCCESS = 0,
  /* The stream breaks the format: a literal header of 0 or 16 to 31, a match reaching
   * before the first output byte, or a stream that ends inside a token. */
  LANTERNOX_BAD_DATA = 1,
  /* The destination is too small: the decoded data, or the compressed stream, does not
   * fit in `out_capacity` bytes. */
  LANTERNOX_INSUFFICIENT_SPACE = 2,
  /* The input is larger than the format's limit, LANTERNOX_MAX_INPUT_SIZE bytes (and a
   * stream that would decode to more is LANTERNOX_BAD_DATA). */
  LANTERNOX_TOO_LARGE = 3,
  /* The encoder met a distance it cannot write (a fault of the library, never of the
   * caller's data). */
  LANTERNOX_INTERNAL_ERROR = 4,
  /* The encoder could not allocate its tables. Nothing was written through out_size. */
  LANTERNOX_MEMORY_ERROR = 5,
  /* The progress callback asked the encoder to stop. */
  LANTERNOX_CANCELLED = 6,
  /* A parameters struct the library cannot read: a size it does not know, or a field it
   * does not know set to other than 0. */
  LANTERNOX_BAD_PARAMETERS = 7,
  /* A streaming call filled the output room before it had done all it was given: call it
   * again with more room (lanternox_decompress_stream). Not a failure. */
  LANTERNOX_OUTPUT_FULL = 8
} lanternox_result;

/* A static English description of a result, for messages. */
LANTERNOX_API const char* lanternox_result_string(lanternox_result result);

/* The largest input the encoder takes and the most a stream may decode to: 2 GiB - 1. */
#define LANTERNOX_MAX_INPUT_SIZE ((size_t)0x7FFFFFFF)

/* ---- Decompression ---------------------------------------------------------------------
 *
 * lanternox_decompress reads in[0 .. in_size - 1] and writes only inside
 * out[0 .. out_capacity - 1]; it reads and writes nothing else, whatever the stream, so both
 * buffers may end exactly where their data does. On success *out_size is the decoded size
 * and out[0 .. *out_size - 1] the data; the bytes after it, up to out_capacity, may have been
 * overwritten (as a 16-byte chunk copy leaves them). A broken stream gives
 * LANTERNOX_BAD_DATA, decoded data larger than out_capacity LANTERNOX_INSUFFICIENT_SPACE;
 * then *out_size is untouched and out[0 .. out_capacity - 1] holds unspecified bytes.
 *
 * lanternox_decompress_w64 and lanternox_decompress_simd are the same with the chunk copy
 * of each program (two 8-byte moves; one 16-byte vector move); lanternox_decompress is the
 * vector one. Each uses the block decoder where the processor has SSSE3, AVX2 or AVX-512
 * (F, BW, VL and VBMI).
 * Each decoding call, lanternox_decoded_size too, uses at most 8 KiB of the caller's stack.
 */
LANTERNOX_API lanternox_result lanternox_decompress(const void* in, size_t in_size, void* out,
                                                    size_t out_capacity, size_t* out_size);
LANTERNOX_API lanternox_result lanternox_decompress_w64(const void* in, size_t in_size, void* out,
                                                        size_t out_capacity, size_t* out_size);
LANTERNOX_API lanternox_result lanternox_decompress_simd(const void* in, size_t in_size, void* out,
                                                         size_t out_capacity, size_t* out_size);

/* Slack that lanternox_decompress_slack needs after the stream (readable, any content) and
 * after out_capacity bytes of destination (writable, overwritten with leftovers). */
#define LANTERNOX_INPUT_SLACK 16
#define LANTERNOX_OUTPUT_SLACK 16

/* As lanternox_decompress, for callers whose buffers have the slack above: the decoder then
 * needs no careful tail for the last tokens. It reads up to in[in_size + 15] and may write
 * up to out[out_capacity + 15]. */
LANTERNOX_API lanternox_result lanternox_decompress_slack(const void* in, size_t in_size, void* out,
                                                          size_t out_capacity, size_t* out_size);

/* The size that in[0 .. in_size - 1] decodes to, and whether it is a valid stream, without
 * writing anything but *decoded_size (on success). LANTERNOX_BAD_DATA for a broken stream
 * or one that would decode to more than LANTERNOX_MAX_INPUT_SIZE bytes. It runs the decoder
 * with every check but no copy, in about half its time (48 MiB of C++ source: 6.6 ms against
 * 14.0; of licence texts 11.1 against 20.2), so that a caller can allocate exactly. */
LANTERNOX_API lanternox_result lanternox_decoded_size(const void* in, size_t in_size,
                                                      size_t* decoded_size);

/* ---- Streaming decompression -----------------------------------------------------------
 *
 * A stream decoded piece by piece, of any length, in a state of a fixed size: input pieces and
 * output rooms of any size (from 1 byte, or 0), each call saying how much of each it used.
 * The format has no end marker, so the caller says which input is the last; the verdict then
 * is exactly lanternox_decompress's on the whole stream (a stream that ends inside a token,
 * or any other fault, is LANTERNOX_BAD_DATA), and the bytes handed out are the stream's
 * decoded bytes, in order, however the pieces were cut.
 *
 *     lanternox_decoder *d = lanternox_decoder_create();
 *     for (;;) {
 *         lanternox_in_buffer in = {piece, read(fd, piece, sizeof piece), 0};
 *         const int last = in.size == 0;
 *         lanternox_result r;
 *         do {
 *             lanternox_out_buffer out = {room, sizeof room, 0};
 *             r = lanternox_decompress_stream(d, &out, &in, last);
 *             write(out_fd, room, out.pos);
 *         } while (r == LANTERNOX_OUTPUT_FULL);
 *         if (r != LANTERNOX_SUCCESS) fail();
 *         if (last) break;
 *     }
 *     lanternox_decoder_free(d);
 *
 * The state: lanternox_decoder_create allocates one (NULL where it cannot); or the caller
 * gives lanternox_decoder_init memory of lanternox_decoder_state_size() bytes, aligned to 64,
 * and nothing is allocated at all. The state holds the last 64 KiB of output (a match reaches
 * that far back), the few bytes of a token that an input piece cut, and decoded bytes that
 * did not fit the last room: about 257 KiB in all. Each state serves one stream at a time on
 * one thread at a time; states are independent. Like lanternox_decompress, the calls use at
 * most 8 KiB of the caller's stack.
 */
typedef struct lanternox_decoder_s lanternox_decoder;

/* A piece of input: src[pos .. size - 1] is still to be read; a call moves pos. */
typedef struct {
  const void* src;
  size_t size;
  size_t pos;
} lanternox_in_buffer;

/* A room for output: dst[pos .. size - 1] may be written; a call moves pos past what it hands
 * out, and may overwrite any byte of the room beyond it. */
typedef struct {
  void* dst;
  size_t size;
  size_t pos;
} lanternox_out_buffer;

/* Bytes of memory lanternox_decoder_init needs. */
LANTERNOX_API size_t lanternox_decoder_state_size(void);

/* A decoder ready for a new stream in the caller's `memory` (at least
 * lanternox_decoder_state_size() bytes, 64-byte aligned), or NULL where it is smaller or not
 * aligned. The memory stays the caller's: nothing is to be freed, and the decoder lives as
 * long as the memory is left alone. Calling it again on the same memory starts afresh. */
LANTERNOX_API lanternox_decoder* lanternox_decoder_init(void* memory, size_t size);

/* A decoder in memory of its own, or NULL where it cannot be allocated. */
LANTERNOX_API lanternox_decoder* lanternox_decoder_create(void);
/* Frees a decoder from lanternox_decoder_create; NULL is allowed. */
LANTERNOX_API void lanternox_decoder_free(lanternox_decoder* decoder);

/* Forgets the stream (its history, a cut token, bytes waiting, a failure): the decoder is
 * ready for a new stream, in either form of call. */
LANTERNOX_API void lanternox_decoder_reset(lanternox_decoder* decoder);

/* Reads input from in->src + in->pos, hands decoded bytes out at out->dst + out->pos, and
 * moves both positions past what it used. `last` non-zero says that no input follows the
 * bytes of this piece (and of the pieces before it).
 *  - LANTERNOX_SUCCESS: all of this piece's input is used (a token it cut is kept, to be
 *    completed by the next piece) and every decoded byte handed out; with `last`, the stream
 *    is whole and complete: every byte of it has been handed out.
 *  - LANTERNOX_OUTPUT_FULL: the room filled first; call again with more room and the rest of
 *    the input (in->pos has moved). Not a failure.
 *  - LANTERNOX_BAD_DATA: the stream is broken, or with `last` ends inside a token. The bytes
 *    handed out by this and earlier calls are still the stream's true first bytes; every
 *    later call gives LANTERNOX_BAD_DATA until lanternox_decoder_reset.
 *  - LANTERNOX_BAD_PARAMETERS: a NULL decoder or buffer, a pos beyond its size, or this
 *    call mixed with lanternox_decompress_stream_in_place on one stream. Nothing changed.
 * A piece of 0 bytes is allowed: with `last` it ends the stream; without, a call hands out
 * what is waiting. The input piece is read only during the call, and may be reused after
 * it; so may the room: the decoder keeps its own copy of the history. */
LANTERNOX_API lanternox_result lanternox_decompress_stream(lanternox_decoder* decoder,
                                                           lanternox_out_buffer* out,
                                                           lanternox_in_buffer* in, int last);

/* As lanternox_decompress_stream, for a caller that leaves the output in place: every byte
 * handed out stays unchanged where it was written until 64 KiB more have been handed out after
 * it (a ring of at least 64 KiB plus the largest room, or one large buffer). The decoder then
 * reads its history there and decodes straight into the room, copying nothing: the state holds
 * no copy of the output. A room that does not continue where the last call's output ended (a
 * ring that wrapped) is allowed: its first 64 KiB of output pass through the state. Where the
 * next token does not fit the room, a call may leave up to 15 bytes of it unused and returns
 * LANTERNOX_OUTPUT_FULL; a room of fewer than 16 bytes is filled through the state. */
LANTERNOX_API lanternox_result lanternox_decompress_stream_in_place(lanternox_decoder* decoder,
                                                                    lanternox_out_buffer* out,
                                                                    lanternox_in_buffer* in,
                                                                    int last);

/* ---- Compression -----------------------------------------------------------------------
 *
 * The encoder (its speed is stated in the README of the sources, from their
 * docs/benchmarks.md) runs on every core the process may use (its CPU affinity) unless told
 * otherwise, and its stream does not depend on how many.
 */

/* The largest stream of an input of n bytes (one header for each started 15 bytes), for
 * any integer type of n; 0 for n above LANTERNOX_MAX_INPUT_SIZE (or negative). */
#define LANTERNOX_COMPRESS_BOUND(n) \
  ((size_t)(n) <= LANTERNOX_MAX_INPUT_SIZE ? (size_t)(n) + ((size_t)(n) + 14) / 15 : (size_t)0)
LANTERNOX_API size_t lanternox_compress_bound(size_t in_size);

/* What the encoder did: literal runs closed at 15 bytes because another literal followed,
 * short (5-byte) matches and long (13-byte) matches. */
typedef struct {
  uint32_t full_literal_runs;
  uint32_t short_matches;
  uint32_t long_matches;
} lanternox_counters;

/* Called on the caller's thread as the encoder goes: each time it has consumed another
 * 64 KiB of input, with `consumed` the input position after the step that passed the
 * boundary, and once when the stream is complete, with consumed == total (also for an input
 * under 64 KiB, or empty). `consumed` grows from call to call; only the last call has
 * consumed == total. Returning non-zero stops the job: the call then returns
 * LANTERNOX_CANCELLED. */
typedef int (*lanternox_progress_fn)(void* user, size_t consumed, size_t total);

/* Compresses in[0 .. in_size - 1] into out[0 .. *out_size - 1] (reading nothing else, and
 * writing nothing outside out[0 .. out_capacity - 1]). `progress` may be NULL; `counters`,
 * if not NULL, receives the counters on success. A destination smaller than the stream
 * gives LANTERNOX_INSUFFICIENT_SPACE (a capacity of lanternox_compress_bound(in_size) always
 * suffices), an input larger than LANTERNOX_MAX_INPUT_SIZE LANTERNOX_TOO_LARGE, tables that
 * cannot be allocated LANTERNOX_MEMORY_ERROR, a callback's request to stop
 * LANTERNOX_CANCELLED. Uses every CPU of the affinity mask, as lanternox_compress_with with
 * threads = 0. */
LANTERNOX_API lanternox_result lanternox_compress(const void* in, size_t in_size, void* out,
                                                  size_t out_capacity, size_t* out_size,
                                                  lanternox_progress_fn progress, void* user,
                                                  lanternox_counters* counters);

/* How the encoder chooses its tokens. Every stream either writes is a stream of the format,
 * which every decoder restores. */
typedef enum {
  /* The greedy parse over the window's three tiers: the programs' stream, byte for byte. */
  LANTERNOX_PARSE_TIERED = 0,
  /* The fewest stream bytes (among those, the fewest tokens) between points the tiered
   * parse's chain passes through, one just past every 256 KiB of input: never larger than
   * the tiered stream, 4-5% smaller on text, about 2% on binaries, decoded faster (fewer
   * tokens), encoded at about 0.7x the tiered parse's speed on text and 0.8x on binaries
   * (one core). About 3.1 MB of memory a thread beside the tables. */
  LANTERNOX_PARSE_SMALLEST = 1
} lanternox_parse;

/* How lanternox_compress_with works. Set `size` to sizeof(lanternox_compress_params) and
 * the rest to 0 (lanternox_compress_params_init does both), then change what you need: a
 * library newer than the header reads the fields the caller knows and takes the defaults
 * for the others. */
typedef struct {
  size_t size;
  /* Threads the parse may run on. 0: one worker for each CPU of the process's affinity
   * mask; 1: the caller's thread alone; N: N workers (fewer where the input has fewer
   * chunks, or where the system refuses a thread), the caller's thread joining their work.
   * Memory: about 2.6 MB of tables for the caller's thread and for each worker (0.25 MB more
   * where the input is at most 64 KiB), and up to
   * 9 x workers + 3 chunks' lists of found matches (those in flight, and one kept for each
   * worker's next chunk; at most 0.8 MB each, 0.4-0.8 MB on text); a refused thread or
   * allocation only means fewer workers. While it waits for the workers, the caller's thread
   * faults in up to 4 MiB of the output past the stream, its bytes left as they are. */
  unsigned threads;
  lanternox_parse parse;          /* LANTERNOX_PARSE_TIERED by default */
  lanternox_progress_fn progress; /* may be NULL */
  void* user;                     /* handed to progress */
} lanternox_compress_params;

/* Sets params->size and every other field to its default. */
LANTERNOX_API void lanternox_compress_params_init(lanternox_compress_params* params);

/* lanternox_compress with parameters; params NULL means the defaults. The stream is the same
 * for every value of `threads`. LANTERNOX_BAD_PARAMETERS for a params->size smaller than the
 * first version of the struct or larger than 1024 bytes (no version of it will be; nothing
 * past the fields is then read), or larger with a non-zero byte past the fields this library
 * knows, or an unknown `parse`. */
LANTERNOX_API lanternox_result lanternox_compress_with(const void* in, size_t in_size, void* out,
                                                       size_t out_capacity, size_t* out_size,
                                                       const lanternox_compress_params* params,
                                                       lanternox_counters* counters);

/* ---- Streaming compression -------------------------------------------------------------
 *
 * The input compressed piece by piece, of any length, into a stream handed out piece by
 * piece: the stream is byte for byte lanternox_compress_with's on the whole input with the
 * same parameters, for either parse and any thread count, however the pieces were cut. The
 * encoder takes its input into a buffer of the window and one segment (4 MiB for each
 * worker, from 4 to 64 MiB), parses each segment on its workers once the 32 bytes after it
 * have come (the rest of the input once `last` is given), and hands its stream out.
 *
 *     lanternox_encoder *e;
 *     if (lanternox_encoder_create(NULL, &e) != LANTERNOX_SUCCESS) fail();
 *     for (int last = 0; !last;) {
 *         lanternox_in_buffer in = {piece, read(fd, piece, sizeof piece), 0};
 *         last = in.size == 0;
 *         lanternox_result r;
 *         do {
 *             lanternox_out_buffer out = {room, sizeof room, 0};
 *             r = lanternox_compress_stream(e, &out, &in, last, NULL);
 *             write(out_fd, room, out.pos);
 *         } while (r == LANTERNOX_OUTPUT_FULL);
 *         if (r != LANTERNOX_SUCCESS) fail();
 *     }
 *     lanternox_encoder_free(e);
 *
 * Memory: the buffers, 2.07 times the segment and 64 KiB (9 MB for one worker, 130 MB for
 * 15, 139 MB at most), allocated by the first call and kept by lanternox_encoder_reset, and
 * the parse's own while a segment is parsed: about 2.6 MB of tables a worker and its matches
 * in flight, as for lanternox_compress_with. 5 GiB compressed in 1 MiB pieces on 14 threads
 * took 134 MB in all (bench/stream_bench --encode-memory).
 * An encoder serves one stream at a time on one thread at a time.
 */
typedef struct lanternox_encoder_s lanternox_encoder;

/* A new encoder with the parameters (NULL: the defaults), read as lanternox_compress_with
 * reads them, through *encoder: LANTERNOX_BAD_PARAMETERS where they cannot be read,
 * LANTERNOX_MEMORY_ERROR where it cannot be allocated. The progress callback is called as the
 * encoder goes, with `consumed` the input position after the step that passed a 64 KiB
 * boundary and `total` 0 while the input's end is not known (its size afterwards), and once
 * when the stream is complete, with consumed == total. */
LANTERNOX_API lanternox_result lanternox_encoder_create(const lanternox_compress_params* params,
                                                        lanternox_encoder** encoder);
/* Frees an encoder; NULL is allowed. */
LANTERNOX_API void lanternox_encoder_free(lanternox_encoder* encoder);
/* Forgets the stream (its input, its output waiting, a failure), keeping its buffers: the
 * encoder is ready for a new one, with the same parameters. */
LANTERNOX_API void lanternox_encoder_reset(lanternox_encoder* encoder);

/* Takes input from in->src + in->pos, hands stream bytes out at out->dst + out->pos, and
 * moves both positions past what it used. `last` non-zero says that no input follows this
 * piece. A call may take a while: each full segment is parsed within the call that completes
 * it, on the encoder's workers.
 *  - LANTERNOX_SUCCESS: all of this piece's input is taken and every stream byte ready is
 *    handed out (the bytes of a literal run still open wait for the input after them); with
 *    `last`, the stream is complete and all handed out, and `counters` (if not NULL) receives
 *    the counters. Further calls with `last` and no input give LANTERNOX_SUCCESS again.
 *  - LANTERNOX_OUTPUT_FULL: the room filled first; call again with more room and the rest of
 *    the input (in->pos has moved). Not a failure.
 *  - LANTERNOX_MEMORY_ERROR, LANTERNOX_CANCELLED (the progress callback asked to stop),
 *    LANTERNOX_INTERNAL_ERROR: the encoder has stopped; every later call gives the same
 *    until lanternox_encoder_reset. The bytes handed out are no whole stream.
 *  - LANTERNOX_BAD_PARAMETERS: a NULL encoder or buffer, a pos beyond its size, or input
 *    after a stream's end. Nothing changed.
 * A piece of 0 bytes is allowed: with `last` it ends the input; without, a call hands out
 * what is ready. The input piece is read only during the call and may be reused after it. */
LANTERNOX_API lanternox_result lanternox_compress_stream(lanternox_encoder* encoder,
                                                         lanternox_out_buffer* out,
                                                         lanternox_in_buffer* in, int last,
                                                         lanternox_counters* counters);

/* ---- Compression with a kept context ----------------------------------------------------
 *
 * A caller that compresses many buffers keeps the encoder's working memory from one call to
 * the next in a lanternox_compressor, as lz4 and zstd callers keep a state or a context:
 *
 *     lanternox_compressor *c = lanternox_compressor_create();
 *     for (each buffer)
 *         lanternox_compress_ctx(c, in, n, out, lanternox_compress_bound(n), &size, NULL, NULL);
 *     lanternox_compressor_free(c);
 *
 * The compressor holds the tables of the caller's thread (about 2.6 MB for the tiered parse,
 * 7.8 MB for the smallest), made by the first call that needs them and kept until it is
 * freed; nothing of one input is kept for the next, so every call writes the stream that
 * lanternox_compress_with writes for the same arguments. Workers, where a call runs some,
 * make their own tables for that call: they run only on inputs long enough to pay for them.
 * One compressor serves one call at a time; calls on different compressors may run at once.
 */
typedef struct lanternox_compressor lanternox_compressor;

/* A new compressor, holding no tables yet, or NULL where it cannot be allocated. */
LANTERNOX_API lanternox_compressor* lanternox_compressor_create(void);

/* Frees the compressor and every table it holds; NULL is ignored. */
LANTERNOX_API void lanternox_compressor_free(lanternox_compressor* compressor);

/* lanternox_compress_with on the compressor's tables: the same reads and writes, the same
 * stream, counters, progress calls and results for the same arguments (and
 * LANTERNOX_BAD_PARAMETERS for a NULL compressor). The compressor stays usable after any
 * result: after LANTERNOX_MEMORY_ERROR the next call tries its allocations again. */
LANTERNOX_API lanternox_result lanternox_compress_ctx(lanternox_compressor* compressor,
                                                      const void* in, size_t in_size, void* out,
                                                      size_t out_capacity, size_t* out_size,
                                                      const lanternox_compress_params* params,
                                                      lanternox_counters* counters);

/* ---- Advanced: the programs' own entry points ------------------------------------------
 *
 * Define LANTERNOX_ADVANCED_API before including this header to see them. They serve the
 * lanternox-w64 and lanternox-simd programs and callers with the same needs, and are for
 * static linking only: liblanternox.a and liblanternox-decoder.a hold them, the shared
 * library does not (they are no part of its ABI), and they may change in any version.
 */
#ifdef LANTERNOX_ADVANCED_API

/* The chunk copy of each program. */
typedef enum {
  LANTERNOX_COPY_ONE_VECTOR = 0, /* lanternox-simd: one unaligned 16-byte vector move */
  LANTERNOX_COPY_TWO_WORDS = 1   /* lanternox-w64: two 8-byte integer moves */
} lanternox_chunk_copy;

/* The most n stream bytes can decode to, valid or not: no token produces more than 6.5
 * bytes per stream byte it spans. */
#define LANTERNOX_DECODED_SIZE_BOUND(n) (((size_t)(n)*13 + 1) / 2)

/* lanternox_decompress_slack with the chunk copy chosen, reporting where it stands: unless
 * `progress` is NULL, the address just past the output written so far is stored there
 * (a relaxed atomic store; read it with __atomic_load_n(progress, __ATOMIC_RELAXED)) as the
 * block decoder moves on: every 4 KiB of stream, every 64 KiB at most where the stream is
 * mostly literal runs. It is meant for a watcher on another thread that faults the
 * destination's pages in ahead of it. For a valid stream it never passes
 * out + *out_size. An unknown `copy` is LANTERNOX_BAD_PARAMETERS. */
LANTERNOX_API lanternox_result lanternox_decompress_advanced(const void* in, size_t in_size,
                                                             void* out, size_t out_capacity,
                                                             size_t* out_size,
                                                             lanternox_chunk_copy copy,
                                                             uintptr_t* progress);

/* The chunk copy of a streaming decoder's calls from now on (a new decoder has
 * LANTERNOX_COPY_ONE_VECTOR; a reset keeps the choice). An unknown `copy` is
 * LANTERNOX_BAD_PARAMETERS. */
LANTERNOX_API lanternox_result lanternox_decoder_set_chunk_copy(lanternox_decoder* decoder,
                                                                lanternox_chunk_copy copy);

#endif /* LANTERNOX_ADVANCED_API */

#ifdef __cplusplus
}
#endif

#endif /* LANTERNOX_H */
