/*
 * lanternox.h - the Lanternox codec as a C library: a branch-free LZSS decoder with a fixed
 * 16-byte copy per token, and the tiered greedy encoder that writes its streams.
 *
 * A stream is a bare sequence of tokens (no header, no length, no checksum): literal runs of
 * 1 to 15 bytes and 16-bit match words whose whole value is the distance back (32 to 65,535;
 * bit 4 selects 13 bytes or 5). See the manual page, lanternox-w64(1), for the format.
 *
 * Every function returns a lanternox_result: LANTERNOX_SUCCESS, or the failure it met, and
 * writes its size through a pointer only on success. No function allocates on the caller's
 * behalf (the encoder's threads keep their own tables), prints, reads the environment or
 * ends the process; all are safe to call from several threads at once on different buffers.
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
 */
#ifndef LANTERNOX_H
#define LANTERNOX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports these functions and nothing else. */
#define LANTERNOX_API __attribute__((visibility("default")))

/* The version of this header; lanternox_version_number() is the library's. */
#define LANTERNOX_VERSION_MAJOR 0
#define LANTERNOX_VERSION_MINOR 1
#define LANTERNOX_VERSION_RELEASE 0
#define LANTERNOX_VERSION_NUMBER \
  (LANTERNOX_VERSION_MAJOR * 10000 + LANTERNOX_VERSION_MINOR * 100 + LANTERNOX_VERSION_RELEASE)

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
} lanternox_result;

/* A static English description of a result, for messages. */
LANTERNOX_API const char* lanternox_result_string(lanternox_result result);

/* The largest input the encoder takes and the most a stream may decode to: 2 GiB - 1. */
#define LANTERNOX_MAX_INPUT_SIZE ((size_t)0x7FFFFFFF)

/* ---- Decompression ---------------------------------------------------------------------
 *
 * lanternox_decompress reads in[0 .. in_size - 1] and writes out[0 .. *out_size - 1]; it
 * reads and writes nothing else, whatever the stream, so both buffers may end exactly where
 * their data does. On success *out_size is the decoded size. A broken stream gives
 * LANTERNOX_BAD_DATA, decoded data larger than out_capacity LANTERNOX_INSUFFICIENT_SPACE;
 * then *out_size is untouched and out[0 .. out_capacity - 1] holds unspecified bytes.
 *
 * lanternox_decompress_w64 and lanternox_decompress_simd are the same with the chunk copy
 * of each program (two 8-byte moves; one 16-byte vector move); lanternox_decompress is the
 * vector one. Each uses the block decoder where the processor has SSSE3 or AVX2.
 */
LANTERNOX_API lanternox_result lanternox_decompress(const void* in, size_t in_size, void* out,
                                                    size_t out_capacity, size_t* out_size);
LANTERNOX_API lanternox_result lanternox_decompress_w64(const void* in, size_t in_size, void* out,
                                                        size_t out_capacity, size_t* out_size);
LANTERNOX_API lanternox_result lanternox_decompress_simd(const void* in, size_t in_size, void* out,
                                                         size_t out_capacity, size_t* out_size);

/* Slack the _slack variants need after the stream (readable) and after out_capacity bytes
 * of destination (writable, overwritten with leftovers). */
#define LANTERNOX_INPUT_SLACK 16
#define LANTERNOX_OUTPUT_SLACK 16

/* As lanternox_decompress, for callers whose buffers have the slack above: the decoder then
 * needs no careful tail for the last tokens. */
LANTERNOX_API lanternox_result lanternox_decompress_slack(const void* in, size_t in_size, void* out,
                                                          size_t out_capacity, size_t* out_size);

/* The size that in[0 .. in_size - 1] decodes to, and whether it is a valid stream, without
 * writing anything but *decoded_size (on success). LANTERNOX_BAD_DATA for a broken stream
 * or one that would decode to more than LANTERNOX_MAX_INPUT_SIZE bytes. It runs the decoder
 * with every check but no copy, in about half its time (48 MiB of C++ source: 6.6 ms against
 * 14.0; of licence texts 11.1 against 20.2), so that a caller can allocate exactly. */
LANTERNOX_API lanternox_result lanternox_decoded_size(const void* in, size_t in_size,
                                                      size_t* decoded_size);

/* ---- Compression -----------------------------------------------------------------------
 *
 * The encoder is slow by design (MB/s, not hundreds of MB/s): it runs on every core the
 * process may use (its CPU affinity), and its stream does not depend on how many.
 */

/* The largest stream of an input of n bytes: one header for each started 15 bytes. */
#define LANTERNOX_COMPRESS_BOUND(n) ((n) + ((n) + 14) / 15)
LANTERNOX_API size_t lanternox_compress_bound(size_t in_size);

/* What the encoder did: literal runs closed at 15 bytes because another literal followed,
 * short (5-byte) matches and long (13-byte) matches. */
typedef struct {
  uint32_t full_literal_runs;
  uint32_t short_matches;
  uint32_t long_matches;
} lanternox_counters;

/* Called on the caller's thread each time the encoder has consumed another 64 KiB of
 * input: `consumed` is the input position after the step that passed the boundary. */
typedef void (*lanternox_progress_fn)(void* user, size_t consumed, size_t total);

/* Compresses in[0 .. in_size - 1] into out[0 .. *out_size - 1] (reading and writing nothing
 * else). `progress` may be NULL; `counters`, if not NULL, receives the counters. A
 * destination smaller than the stream gives LANTERNOX_INSUFFICIENT_SPACE (a capacity of
 * lanternox_compress_bound(in_size) always suffices), an input larger than
 * LANTERNOX_MAX_INPUT_SIZE LANTERNOX_TOO_LARGE. */
LANTERNOX_API lanternox_result lanternox_compress(const void* in, size_t in_size, void* out,
                                                  size_t out_capacity, size_t* out_size,
                                                  lanternox_progress_fn progress, void* user,
                                                  lanternox_counters* counters);

#ifdef __cplusplus
}
#endif

#endif /* LANTERNOX_H */
