// The block decoder's driver: the decode step split in two passes over chunks of 1 KiB of
// stream, so that no token's work waits for the token before it. Internal to the decoder:
// included only by block_decode_ssse3.cpp, block_decode_avx2.cpp and block_decode_avx512.cpp,
// each compiled for its instruction set; the stream's walk (decode_stream.cpp) calls whichever
// the processor runs (chunk_decoders.h). Pass 1 is in block_pass1.h, the sparse chunks in
// block_sparse.h, the vector operations in block_vectors.h.
//
// The scalar step cannot beat its own chain: a token's position comes from the previous
// token's header byte (load, add, conditional move), about 6 cycles a token. Here the chain
// is one shuffle and one subtract per 16 bytes of stream:
//
//  - Pass 1, per 16-byte window, no branch: for every byte position j, where the next token
//    would start if one started at j (j + 1 + K for a literal header, j + 2 for a match
//    word), as a byte vector. A position inside the window is 0x70 + j, one past it
//    0x80 + (j - 16): `pshufb` looks the first up by its low nibble and yields 0 for the
//    second (bit 7), and an unsigned max with the old value keeps it, so "look up, or stay
//    put once out" is one shuffle and one max, and the successor itself is one add of a
//    constant. Doubling (N2 = N[N], N4, N8) and three masked doubling steps from the
//    window's entry give its token starts, at most 8 since every token is at least 2 bytes.
//    Each start's record (below) is gathered with one shuffle per byte and stored
//    compacted, the next window's records overwriting the unused slots. N8 of the entry,
//    past the window, is the next window's entry: the only value carried from one window
//    to the next. A header fault (0, 16..31) is gathered with the same shuffle. With AVX2
//    one instruction serves two windows (each 128-bit lane one window), with AVX-512 four;
//    only the entry goes from one window to the next by itself.
//  - Pass 2, per token, no branch: one record (the output advance, and a signed field: the
//    literal's offset in its chunk, or the match's distance complemented), one conditional
//    move for the source's base, one 16-byte chunk copy, out += advance. It waits for no
//    header, only for `out`, one add.
//  - The two passes run interleaved: each step of a chunk's pass 1 is followed by a fixed
//    number of the previous chunk's pass 2 tokens, straight-line code (padded with records
//    that copy and advance nothing, fewer than one a step). Pass 2 is bound by its loads and
//    overlapping 16-byte stores, pass 1 by its vector operations; run one after the other
//    they add up, interleaved finely they overlap. Run a chunk apart in loops, they did not.
//  - Pass 2's output lines are fetched for writing (`prefetchw`) 2 KiB ahead, where the
//    processor has it: each store then finds its line in the cache, owned.
//  - A chunk with few tokens (random data: one 15-byte run per window) pays pass 1's fixed
//    cost for little: the next chunk then goes through the scalar steps, and a dense one
//    switches back. One well-predicted branch per chunk, never per token.
//
//  - From one chunk to the next the entry, `out` and the records' address pass in registers
//    (the fault vector through memory, read and written whole): through memory, a narrow
//    store read back wide was not forwarded, and each chunk's first step waited for the
//    chunk before to retire.
//
// Measured on streams that decode to 48 MiB (AMD EPYC, family 26 model 2, Zen 5, 3.1-3.2 GHz
// by a loop of dependent adds; four windows, one binary with lz4 -1, 21 interleaved rounds,
// medians, a loaded shared machine): 2.8 cycles a token on licence texts, C headers and man
// pages, 2.6 on bash.1, 2.7 on JSON records, 3.3 on C++ source, 3.1 on an ELF binary; lz4 -1
// took 1.60x, 1.39x, 1.46x, 1.67x, 1.71x, 1.33x and 1.20x that time in the same runs. Other
// processors' figures, and the shapes tried on the way here and why they lost, are in
// docs/performance.md.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "codec/common/format.h"
#include "codec/decode/block_pass1.h"
#include "codec/decode/block_sparse.h"
#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decode_step.h"

namespace lanternox::detail {
inline namespace LANTERNOX_BLOCK_ISA {

// One token of pass 2. The source is base + field + 1, the base being `out` for a match
// (the field is ~distance) and the chunk for a literal run (the field is its header's offset,
// the bytes follow it): the arithmetic shift that takes the field out sets the sign that one
// conditional move reads. Seven operations a token where the distance-or-offset record with
// a kind byte took ten (`movzwl`, `sub`, `add`, `test` gone; the source address is the
// load's own base + index + 1). decode_bench, 48 MiB out, AMD family 26 model 2 (Zen 5),
// 5 alternating rounds: lanternox-simd 0.87-0.93x the time on text, source and ELF.
//
// The advance is the record's low byte taken in the same asm before the shift: left to gcc, it
// kept a copy of the whole record for it (a `mov` and a `movzbl` a token where one `movzbl`
// does). One binary, 21-41 interleaved rounds, 48 MiB out, AMD family 26 model 2 (Zen 5), on
// text, source, JSON and ELF: four windows 0.95-1.00x the time, with the two-word copy
// 0.97-0.99x, one window 0.97-1.00x, two windows 0.99-1.01x.
template <class ChunkCopy>
inline __attribute__((always_inline)) uintptr_t CopyToken(uintptr_t chunk, TokenRecord record,
                                                          uintptr_t out) {
  if constexpr (!ChunkCopy::kWrites) return out + (record & 0xFF);
  int64_t field = static_cast<int32_t>(record);
  uintptr_t base = chunk;
  uintptr_t advance;
  asm("movzbl %b[field], %k[advance]\n\t"
      "sarq %[shift], %[field]\n\t"
      "cmovs %[out], %[base]"
      : [field] "+r"(field), [base] "+r"(base), [advance] "=&r"(advance)
      : [out] "r"(out), [shift] "i"(kRecordFieldShift)
      : "cc");
  ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out),
                    reinterpret_cast<const uint8_t*>(base + static_cast<uintptr_t>(field) + 1));
  return out + advance;
}

// How far ahead of pass 1 the stream is fetched. decode_bench, 48 MiB out, AMD family 26
// model 2 (Zen 5), medians of 5 rounds, two windows without / with: bash.1 12.6 / 11.1 ms, C
// headers 10.6 / 9.8, ELF 14.0 / 12.9, licences 12.1 / 10.8 (perf had put 40% of the four-
// window loop's samples on the first use of its stream bytes); 512, 2048 and 4096 bytes
// ahead measured within the noise of 1024.
inline constexpr uint32_t kStreamLead = 1024;

// A chunk whose pass 1 is done and whose pass 2 is not.
struct PendingChunk {
  uintptr_t chunk;  // the chunk's first byte: literal offsets count from it
  TokenRecord* records;
  uint32_t count;
};

// Pass 2 over records in a loop, for a pending chunk on its own.
template <class ChunkCopy>
inline uintptr_t CopyTokens(const PendingChunk& p, uintptr_t out) {
#pragma GCC unroll 4
  for (uint32_t i = 0; i < p.count; ++i) out = CopyToken<ChunkCopy>(p.chunk, p.records[i], out);
  return out;
}

// What a chunk hands to the next, in two registers: where pass 2 stands, where the next
// chunk's first token starts (past the next chunk's first byte) and the chunk's starts.
// Handed over in a struct through memory with the fault vector, the entry and `out` were
// stored narrow and read back wide, which no store forwards: the next chunk's pass 1 and
// pass 2 waited for this chunk's last step to retire. In registers, with the pending
// records' address as a plain argument and the padding as fixed stores: 0.93-0.99x the
// time with four windows on text, source, JSON and ELF (one binary, 7 interleaved rounds on
// each of two cores, AMD family 26 model 2, Zen 5); two and one windows 0.96-1.04x.
struct ChunkEnd {
  uintptr_t out;
  uint32_t entry;
  uint32_t count;
};

// How far ahead of pass 2 the output lines are fetched for writing, and how often: a line
// a step for up to 8 tokens a step, one more for every further 8 (a token puts out 4 to 6
// bytes on text). decode_bench, 48 MiB out, AMD family 26 model 2 (Zen 5), 5 alternating
// rounds, medians, against the same forms without it: text, source, ELF and JSON 0.86-1.00x
// the time with four windows, 0.86-0.96x with two, 0.91-0.98x with one (lanternox-w64, four
// windows: 0.90-0.99x). With 4 KiB chunks, four windows, 3 rounds, it had taken 0.78-0.85x.
// One line every 8 tokens also where a step copies fewer (every second step or less often):
// 0.97-1.04x the time with one window, 0.98-1.19x with two (4 rounds), so a line a step.
inline constexpr uint32_t kOutputLead = 2048;
inline constexpr uint32_t kTokensPerOutputFetch = 8;

// Fetches the output line `kOutputLead` past `out` for writing: `prefetchw`, which only a
// processor with PRFCHW runs (chosen at run time). A prefetch never faults, wherever it
// points; written in asm because the compiler emits it only where the whole build may use it.
inline __attribute__((always_inline)) void FetchOutputForWriting(uintptr_t out) {
  asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const char*>(out + kOutputLead)));
}

// Pass 1 over one chunk, each step followed by kCopies of the pending chunk's tokens (its
// records padded to kCopies a step). A step's stream bytes and successors are loaded and
// found a step ahead, so that they are ready when its entry is. The entry and `out` come in
// and go out in registers (ChunkEnd). Pass 1 one step further ahead (each step's copies
// after the next step's pass 1) measured 0.96-1.02x the time, two steps 1.01-1.07x (four
// windows, AMD family 26 model 2, Zen 5): kept as it is.
//
// The next step's successors are found after this step's pass 1 has read its own, into the
// same variables. Found before it, into a second set, gcc kept both sets live across the
// step and copied the new one into the old one's registers on every step (about 14 register
// moves in a four-window step of about 300 instructions, where this loop is bound by how many
// it issues rather than by pass 1's latency); now about 7. One binary, 8 MiB outputs, 41
// interleaved rounds, AMD family 26 model 2 (Zen 5): four windows 0.95-1.01x the time on text,
// source, JSON and ELF (0.98x on most rows); two windows 0.92-0.95x and one window 0.94-0.97x
// (25 rounds).
//
// With four windows pass 1's constants are copied into the function: through the caller's
// reference, every 16-byte store (a record's or a copy's, which may alias anything) made gcc
// load them again, nine loads a step; AVX-512's 32 vector registers hold the copy. Four
// windows, one binary, 11 interleaved rounds, AMD family 26 model 2 (Zen 5): 0.97-0.99x the
// time on text, source, JSON and ELF. With two windows or one (16 registers) the copy spilled
// and took 1.00-1.03x: they keep the reference. So does every form under AddressSanitizer,
// where the copy is a stack object with guard zones around it, which took the call past a
// 16 KiB thread's stack.
#if defined(__SANITIZE_ADDRESS__)
#define LANTERNOX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang's way of saying the same
#define LANTERNOX_ADDRESS_SANITIZER 1
#endif
#endif
template <class Pass1>
#if defined(LANTERNOX_ADDRESS_SANITIZER)
inline constexpr bool kHoldsConstants = false;
#else
inline constexpr bool kHoldsConstants = Pass1::kStep == 4 * kWindow;
#endif

template <class ChunkCopy, class Pass1, bool kPrefetchesOutput, uint32_t kCopies>
ChunkEnd FindAndCopy(const WindowConstants<typename Pass1::Vector>& constants, const uint8_t* chunk,
                     uint32_t entry_offset, uintptr_t out, typename Pass1::Vector& any_fault,
                     TokenRecord* records, const TokenRecord* copies, uint32_t length) {
  using V = typename Pass1::Vector;
  std::conditional_t<kHoldsConstants<Pass1>, const WindowConstants<V>, const WindowConstants<V>&>
      k = constants;
  __m128i entry = EveryByte(kInside + entry_offset);
  // The pending chunk is the one before this one, wherever it has tokens to copy.
  const uintptr_t pending_chunk = reinterpret_cast<uintptr_t>(chunk) - kBlockChunk;
  V fault = any_fault;
  TokenRecord* found = records;
  // One step: pass 1 over the windows at w, then the copies; `s` moves on to the next
  // step's successors.
  const auto step = [&](uint32_t w, Successors<V> & s) __attribute__((always_inline)) {
    // The stream a little ahead: without it, each step waited for its stream bytes to come
    // from memory. A prefetch never faults, wherever it points.
    _mm_prefetch(reinterpret_cast<const char*>(chunk + w + kStreamLead), _MM_HINT_T0);
    if constexpr (ChunkCopy::kWrites) {
      Pass1::Find(k, chunk, w, s, entry, fault, found);
      s = FindSuccessors(k, chunk + w + Pass1::kStep);
    } else {
      // The size walk copies nothing behind which the successors' latency could hide: they
      // are found first, as before (found after pass 1, the walk took 1.02-1.13x the time).
      const Successors<V> ahead = FindSuccessors(k, chunk + w + Pass1::kStep);
      Pass1::Find(k, chunk, w, s, entry, fault, found);
      s = ahead;
    }
    if constexpr (kPrefetchesOutput && kCopies > 0) FetchOutputForWriting(out);
#pragma GCC unroll 32
    for (uint32_t i = 0; i < kCopies; ++i) {
      out = CopyToken<ChunkCopy>(pending_chunk, copies[i], out);
      if constexpr (kPrefetchesOutput) {
        if (i % kTokensPerOutputFetch == kTokensPerOutputFetch - 1 && i + 1 < kCopies) {
          FetchOutputForWriting(out);
        }
      }
    }
    copies += kCopies;
  };
  Successors<V> s = FindSuccessors(k, chunk);
  if constexpr (Pass1::kStep == kWindow) {
    // One window: two steps an iteration (then with the successors alternating between two
    // sets of registers, 0.96-0.99x the time on text, source, JSON and ELF; AMD family 26
    // model 2, Zen 5, one binary, 9 interleaved rounds); with two and four windows the same
    // took 1.02-1.11x, so they keep one a loop.
    for (uint32_t w = 0; w < length; w += 2 * Pass1::kStep) {
      step(w, s);
      step(w + Pass1::kStep, s);
    }
  } else {
    for (uint32_t w = 0; w < length; w += Pass1::kStep) step(w, s);
  }
  any_fault = fault;
  // A broken stream can leave the entry anywhere up to 0xFF - kInside: never read beyond
  // the read-ahead, and the scalar steps test every position.
  const uint32_t next = (static_cast<uint32_t>(_mm_cvtsi128_si32(entry)) - kInside) & 0xFF;
  return {out, next, static_cast<uint32_t>(found - records)};
}

// Padding records after a chunk's last, as many as its copies' last step may read: a fixed
// number of vector stores (one with four windows), where a fill to the step's end was a
// call to memset of a length that changes from chunk to chunk.
template <class V, uint32_t kSteps>
inline __attribute__((always_inline)) void PadRecords(TokenRecord* after) {
  static_assert(kPaddingRecord == 0 && kSteps * sizeof(TokenRecord) % sizeof(V) == 0);
  for (uint32_t i = 0; i < kSteps; i += sizeof(V) / sizeof(TokenRecord)) {
    Store(reinterpret_cast<uint8_t*>(after + i), Pattern<V>(_mm_setzero_si128()));
  }
}

template <class ChunkCopy, class Pass1, bool kPrefetchesOutput>
using FindAndCopyFunction = decltype(&FindAndCopy<ChunkCopy, Pass1, kPrefetchesOutput, 0>);

// Tokens per step: at most the starts of a step.
template <class Pass1>
inline constexpr uint32_t kMaxCopiesPerStep = Pass1::kStep / kWindow* kMaxStartsPerWindow;

template <class ChunkCopy, class Pass1, bool kPrefetchesOutput, uint32_t... kCopies>
constexpr auto MakeFindAndCopyTable(std::integer_sequence<uint32_t, kCopies...>) {
  return std::array<FindAndCopyFunction<ChunkCopy, Pass1, kPrefetchesOutput>, sizeof...(kCopies)>{
      &FindAndCopy<ChunkCopy, Pass1, kPrefetchesOutput, kCopies>...};
}

// The stream address of record `index` of a pending chunk: from the last literal run before
// it (a literal's field is its header's offset in the chunk), or from the chunk's first token
// where none is, each match after it taking 2 bytes.
inline uintptr_t TokenAddress(const TokenRecord* records, uintptr_t chunk, uintptr_t first,
                              uint32_t index) {
  uint32_t matches = 0;
  for (uint32_t i = index; i-- > 0; ++matches) {
    const int32_t field = static_cast<int32_t>(records[i]) >> kRecordFieldShift;
    if (field >= 0) {
      return chunk + static_cast<uint32_t>(field) + kLiteralHeaderSize + (records[i] & 0xFF) +
             kMatchTokenSize * matches;
    }
  }
  return first + kMatchTokenSize * index;
}

// What a scan of a chunk's records tells before its pass 2: the bytes they put out, and
// whether a match reaches before the pool. A match's source is its own output position less
// its distance: `produced` (the output before the chunk) plus the advances before it, plus
// its field (~distance) and 1; a literal's field is never negative. Run only while the output
// is within a match's reach of the pool, or near the room's end (the output alone).
struct RecordScan {
  uint64_t output;
  bool reaches_before_pool;
};

#ifdef __AVX512F__
// 16 records a step, the advances' running sum by four shifted adds: the scalar loop, one
// record a step, took 13% of all the time on 4 KiB blocks of text (perf, Zen 5), as the
// farthest match passes the output before the chunk on few chunks there.
inline RecordScan ScanReach(const TokenRecord* records, uint32_t count, uint32_t produced) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low_byte = _mm512_set1_epi32(0xFF);
  __m512i base = _mm512_set1_epi32(static_cast<int32_t>(produced) + 1);
  __m512i lowest = base;
  for (uint32_t i = 0; i < count; i += 16) {
    const __mmask16 is_record =
        static_cast<__mmask16>(count - i >= 16 ? 0xFFFF : (1u << (count - i)) - 1);
    const __m512i r = _mm512_maskz_loadu_epi32(is_record, records + i);
    const __m512i advance = _mm512_and_si512(r, low_byte);
    __m512i sum = _mm512_add_epi32(advance, _mm512_alignr_epi32(advance, zero, 15));
    sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 14));
    sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 12));
    sum = _mm512_add_epi32(sum, _mm512_alignr_epi32(sum, zero, 8));
    const __m512i at = _mm512_add_epi32(base, _mm512_sub_epi32(sum, advance));
    lowest =
        _mm512_min_epi32(lowest, _mm512_add_epi32(at, _mm512_srai_epi32(r, kRecordFieldShift)));
    base = _mm512_add_epi32(base, _mm512_permutexvar_epi32(_mm512_set1_epi32(15), sum));
  }
  const int32_t end = _mm_cvtsi128_si32(_mm512_castsi512_si128(base));
  return {static_cast<uint64_t>(end - 1) - produced, _mm512_reduce_min_epi32(lowest) < 0};
}
#else
inline RecordScan ScanReach(const TokenRecord* records, uint32_t count, uint32_t produced) {
  int32_t at = static_cast<int32_t>(produced);
  int32_t lowest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    lowest = std::min(lowest, at + (static_cast<int32_t>(records[i]) >> kRecordFieldShift) + 1);
    at += records[i] & 0xFF;
  }
  return {static_cast<uint64_t>(at) - produced, lowest < 0};
}
#endif

// Out of line, as the steps below: inlined, their locals took the driver's frame past a 16 KiB
// thread's stack under AddressSanitizer.
__attribute__((noinline)) inline RecordScan ScanRecords(const TokenRecord* records, uint32_t count,
                                                        uint64_t produced) {
  if (produced < kMaxDistance) return ScanReach(records, count, static_cast<uint32_t>(produced));
  uint32_t output = 0;
  for (uint32_t i = 0; i < count; ++i) output += records[i] & 0xFF;
  return {output, false};
}

// Where pass 2 of a chunk stopped: `out` and the tokens copied.
struct CopiedTo {
  uintptr_t out;
  uint32_t count;
};

// Pass 2 of a pending chunk as far as the room holds a chunk copy. `need` is its output and a
// chunk copy (or, unscanned, more): the tokens that start before the last of them within a
// chunk copy of the room's end need no test, four a loop: with a test a token, 4 KiB blocks of
// JSON took about 1.2x the time (Zen 5, 3 alternating rounds). Out of line: inlined, its locals
// took the driver's frame past a 16 KiB thread's stack under AddressSanitizer.
template <class ChunkCopy>
__attribute__((noinline)) CopiedTo CopyTokensWithin(uintptr_t chunk, TokenRecord* records,
                                                    uint32_t count, uintptr_t out, uintptr_t need,
                                                    uintptr_t out_limit) {
  uint32_t i = count;
  uintptr_t at = out + (need - kChunkSize);  // where token i starts, or later
  while (i > 0 && at + kChunkSize > out_limit) at -= records[--i] & 0xFF;
  out = CopyTokens<ChunkCopy>({chunk, records, i}, out);
  for (; i < count && RoomLeft(out, out_limit) >= kChunkSize; ++i) {
    out = CopyToken<ChunkCopy>(chunk, records[i], out);
  }
  return {out, i};
}

// The stream's last part, shorter than a chunk and its read-ahead, is found in a copy padded
// with literal runs of one byte: they fault nowhere, and from the stream's end on they start
// at every second byte, so the chunk's records past the stream are as many as the padding's
// starts, and the record before them ends the stream exactly (anything else, a broken or cut
// last token, leaves the chunk to the steps). Below kMinTail stream bytes the steps take the
// rest: pass 1 costs the same for a few tokens as for a window's worth. 4 KiB blocks of text,
// decode_bench, Zen 5, 3 rounds: 0.84-1.03x lz4 -1's speed with it, 0.68-0.97x without, and
// 0.76-1.02x from 256 bytes on; from 128 on, with the last pass 2 untested up to the room's
// end, 0.94-1.10x (JSON 0.88 -> 0.99x, C++ 0.87 -> 0.96x; 5 alternating rounds).
inline constexpr uint8_t kTailPadding = 1;
inline constexpr uint32_t kMinTail = kMinBlockStream;

// `size` stream bytes (16 or more) into `to`, then the padding up to `end` (and up to 15 bytes
// past it). 16-byte copies, not the C library's: its first call through the lazily bound
// entry saves the whole vector state on the stack (2.9 KB measured with AVX-512), which
// would take this frame past the stack the header promises.
inline void CopyPadded(uint8_t* to, uintptr_t from, uintptr_t size, uintptr_t end) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(from);
  for (uintptr_t i = 0; i + kChunkSize < size; i += kChunkSize) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), Load<__m128i>(bytes + i));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - kChunkSize),
                   Load<__m128i>(bytes + size - kChunkSize));
  for (uintptr_t i = size; i < end; i += kChunkSize) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), EveryByte(kTailPadding));
  }
}

// Within a match's reach of the pool a sparse chunk takes the checked steps between its full
// runs (StepThroughChunk), which cost more a token than the sparse steps do: dense from this
// many tokens a chunk (a full run counted as one), more than the 64 full literal runs of a
// chunk of incompressible data. decode_bench, Zen 5, 3 rounds: at 64, 64 KiB
// blocks of random bytes took 1.2x the time; at 32, text up to 1.4x.
inline constexpr uint32_t kDenseWithinReach = kBlockChunk / kWindow * 5 / 4;

// The tokens that start before `in_stop`, from the cursor on, while the room holds their
// copies (the cursor then stands on the first token it does not); returns how many. Only a
// match can reach before the pool: stretches of full literal runs go four at a time through
// the full-run copies (one test for 64 stream bytes, as further on), and the tokens between
// them take checked steps. A full run is never broken, so any fault is still the steps' to
// find. (The room is tested by `out`, never by a token: it stops only where the output does.)
// Before, every token here took a checked step (about 8 cycles a full run), and a room short
// of two chunks' worst output sent the whole stream to the walk's steps. decode_bench, one call
// a block, AMD family 26 model 2 (Zen 5), 3 alternating rounds, medians, against lz4 -1: random
// bytes 0.09 -> 0.30x at 1 KiB, 0.13 -> 0.56x at 4 KiB, 0.07 -> 0.58x at 64 KiB; docs.tar
// 0.15 -> 0.32x, 0.14 -> 0.53x, 0.14 -> 0.47x (docs/performance.md).
template <class ChunkCopy>
__attribute__((noinline)) uint32_t StepThroughChunk(uintptr_t in_stop, uintptr_t out_limit,
                                                    uintptr_t pool, DecodeCursor& cursor) {
  // A copy of the cursor in registers: through the reference, every copy's store might change
  // it, and each step waited for the last one's `in` and `out` to come back from memory.
  DecodeCursor c = cursor;
  uint32_t steps = 0;
  for (;;) {
    steps += 4 * CopyFullRunsWithin<ChunkCopy>(in_stop, c, out_limit);
    if (c.in >= in_stop || c.out + kChunkSize > out_limit) break;
    DecodeStep<ChunkCopy, true, true>(pool, c);
    ++steps;
    if (c.in >= in_stop) break;
  }
  cursor = c;
  return steps;
}

// Whole chunks of stream while the stream holds one more with its read-ahead and the pool has
// room for the pending chunk's pass 2 (the most a chunk can write, or its exact output where
// its records were scanned); the last pending chunk's pass 2 goes as far as the room holds a
// chunk copy. The cursor then stands on the next token. The output's end goes to `progress`
// (if any) after each dense chunk and each run of sparse ones. A sparse chunk sends the next
// ones through the scalar steps, which count their steps to tell when blocks pay again; within
// a match's reach of `pool` these are checked steps between full runs (also as far as a short
// room holds them, and over a sparse stream's last part), and each dense chunk's records are
// checked before its pass 2: a chunk with a match that reaches before the pool (a broken
// stream) ends the call on its first token, for the walk's checked steps to find the fault.
template <class ChunkCopy, class Pass1, bool kPrefetchesOutput>
ChunksEnd DecodeChunks(uintptr_t in, uintptr_t out, uintptr_t in_end, uintptr_t out_limit,
                       uintptr_t pool, DecodeProgress* progress, uint32_t* fault_out) {
  using V = typename Pass1::Vector;
  DecodeCursor c{in, out, 0};
  constexpr uint32_t kSteps = kBlockChunk / Pass1::kStep;
  constexpr uint32_t kMaxCopies = kMaxCopiesPerStep<Pass1>;
  static constexpr auto kFindAndCopy = MakeFindAndCopyTable<ChunkCopy, Pass1, kPrefetchesOutput>(
      std::make_integer_sequence<uint32_t, kMaxCopies + 1>());
  // A chunk's records, and the slots past them that a step's stores or the padding reach.
  alignas(32) TokenRecord records[2][kMaxStartsPerChunk + std::max(kMaxCopies, kSteps)];
  // Made once, not on every call: a call that built them spent about a dozen vector stores on
  // them before its first token, although a stream of full runs never uses them. One call a
  // block, AMD family 26 model 2 (Zen 5), 3 alternating processes: 1 KiB blocks of random
  // bytes and docs.tar 0.92-0.94x the time (docs/performance.md).
  static const WindowConstants<V> k = MakeWindowConstants<V>();
  V fault = k.zero;  // any header fault at a start
  uintptr_t chunk = c.in;
  uint32_t entry = 0;  // where the chunk's first token starts
  // A stream whose first chunk holds full literal runs at its start and half a chunk in
  // (incompressible data; text starts with runs too, but only for its first bytes) starts on
  // the steps.
  // (A stream shorter than a chunk has no second half to look at: the walk sent it here as
  // dense.)
  bool is_dense = in_end - chunk < kBlockChunk + kChunkReadAhead ||
                  !(AreFourFullRuns(chunk) && AreFourFullRuns(chunk + kBlockChunk / 2));
  uint32_t quiet = kQuietStretches;  // stretches of full runs since one with a match past it
  // What the sparse chunks found of the output's period of 32, kept from span to span (any 32
  // bytes repeat so, and the pool's first 32 are never compared: no match reaches them).
  KnownPeriod known{pool, pool + kPeriod, 0};
  PendingChunk pending{chunk, records[1], 0};
  // Where the pending chunk lies in the stream and its first token starts, and the room its
  // pass 2 needs (its exact output and a chunk copy's overhang where a scan counted it, else
  // the most a chunk writes). Plain words, not a struct: under AddressSanitizer each struct
  // assigned here took a slot of the frame.
  uintptr_t pending_at = chunk;
  uintptr_t pending_first = chunk;
  uintptr_t need = 0;
  while (in_end - chunk >= kBlockChunk + kChunkReadAhead && RoomLeft(c.out, out_limit) >= need) {
    uint32_t count = 0;
    // A chunk that starts with a run of one match word, or with 32 short match words, goes
    // to the sparse chunks' steps for them; within a match's reach of the pool, where those
    // would be checked steps, short match words stay dense (64 KiB blocks of block32.bin,
    // Zen 5: 13.3 us a block on checked steps, 6.0 through blocks).
    if (is_dense && (IsMatchRun(chunk + entry) ||
                     (c.out - pool >= kMaxDistance && AreShortMatches(chunk + entry)))) {
      is_dense = false;
    }
    if (is_dense) {
      const uintptr_t first = chunk + entry;
      TokenRecord* const found = pending.records == records[0] ? records[1] : records[0];
      const uint32_t copies = (pending.count + kSteps - 1) / kSteps;
      PadRecords<V, kSteps>(pending.records + pending.count);
      const ChunkEnd end = kFindAndCopy[copies](k, reinterpret_cast<const uint8_t*>(chunk), entry,
                                                c.out, fault, found, pending.records, kBlockChunk);
      c.out = end.out;
      entry = end.entry;
      count = end.count;
      pending = {chunk, found, count};
      pending_at = chunk;
      pending_first = first;
      need = kMaxChunkOutput;
      if (c.out - pool < kMaxDistance || RoomLeft(c.out, out_limit) < 2 * kMaxChunkOutput) {
        const RecordScan scan = ScanRecords(found, count, c.out - pool);
        need = scan.output + kChunkSize;
        if (scan.reaches_before_pool) {
          // The steps take the chunk from its first token, and find the fault.
          pending.count = 0;
          need = 0;
          chunk = first;
          entry = 0;
          break;
        }
      }
    } else if (c.out - pool < kMaxDistance) {
      // A sparse chunk within a match's reach of the pool: full runs and checked steps over
      // it, as far as the room holds them; where it ends first, the steps take the rest.
      c.out = CopyTokens<ChunkCopy>(pending, c.out);
      pending.count = 0;
      need = 0;
      c.in = chunk + entry;
      const uintptr_t chunk_end = chunk + kBlockChunk;
      count = StepThroughChunk<ChunkCopy>(chunk_end, out_limit, pool, c) >= kDenseWithinReach
                  ? kDenseChunk
                  : 0;
      if (c.in < chunk_end) {
        chunk = c.in;
        entry = 0;
        break;
      }
      entry = static_cast<uint32_t>(c.in - chunk_end);
    } else if (RoomLeft(c.out, out_limit) < 2 * kMaxChunkOutput) {
      // The sparse steps need room for the most a chunk writes.
      break;
    } else {
      c.out = CopyTokens<ChunkCopy>(pending, c.out);
      pending.count = 0;
      need = 0;
      c.in = chunk + entry;
      const SparseEnd sparse =
          DecodeSparseChunks<ChunkCopy>(in_end, out_limit, c, chunk, quiet, known);
      quiet = sparse.quiet;
      c = sparse.c;
      chunk = sparse.chunk;
      count = sparse.steps;
      entry = static_cast<uint32_t>(c.in - (chunk + kBlockChunk));
    }
    is_dense = count >= kDenseChunk;
    chunk += kBlockChunk;
    ReportProgress(progress, c.out);
  }
  // A sparse stream's last part within a match's reach of the pool: full runs and checked
  // steps as far as both ends allow, the walk's steps the rest.
  if (!is_dense && c.out - pool < kMaxDistance && RoomLeft(c.out, out_limit) >= need &&
      chunk + entry < in_end - kDecoderInputSlack) {
    c.out = CopyTokens<ChunkCopy>(pending, c.out);
    pending.count = 0;
    need = 0;
    c.in = chunk + entry;
    StepThroughChunk<ChunkCopy>(in_end - kDecoderInputSlack, out_limit, pool, c);
    chunk = c.in;
    entry = 0;
  }
  // The stream's last part, shorter than a chunk and its read-ahead, from a padded copy in
  // the records of the pending chunk, copied first: a buffer of its own took the frame past
  // the 16 KiB thread's stack under AddressSanitizer.
  static_assert(sizeof records[0] >= kBlockChunk + kChunkReadAhead + kChunkSize);
  const uintptr_t tail_size = in_end - chunk;
  if (is_dense && tail_size < kBlockChunk + kChunkReadAhead && tail_size >= entry + kMinTail &&
      entry < kWindow && RoomLeft(c.out, out_limit) >= need) {
    c.out = CopyTokens<ChunkCopy>(pending, c.out);
    uint8_t* const tail = reinterpret_cast<uint8_t*>(pending.records);
    // Pass 1 over the stream's 64-byte steps (two or four a loop with the smaller forms).
    constexpr uintptr_t kTailStep = 4 * kWindow;
    // (Conditional expressions here, not std::min: its references kept these words in the
    // frame under AddressSanitizer.)
    const uintptr_t steps_end = (tail_size + kTailStep - 1) & ~(kTailStep - 1);
    const uint32_t length =
        static_cast<uint32_t>(steps_end < kBlockChunk ? steps_end : kBlockChunk);
    CopyPadded(tail, chunk, tail_size, length + kChunkReadAhead);
    const uintptr_t first = chunk + entry;
    TokenRecord* const found = pending.records == records[0] ? records[1] : records[0];
    const ChunkEnd end = kFindAndCopy[0](k, tail, entry, c.out, fault, found, found, length);
    entry = end.entry;
    // The padding's starts come off; what is left must end the stream exactly, and a chunk
    // that the stream fills must end within it.
    const bool ends_stream = tail_size <= length;
    const uint32_t padding = ends_stream ? static_cast<uint32_t>(length - tail_size + 1) / 2 : 0;
    pending = {reinterpret_cast<uintptr_t>(tail), found,
               end.count > padding ? end.count - padding : 0};
    pending_at = chunk;
    pending_first = first;
    need = 0;
    bool is_taken = end.count >= padding &&
                    (ends_stream ? TokenAddress(found, chunk, first, pending.count) == in_end
                                 : chunk + length + entry <= in_end && entry < kWindow);
    if (is_taken) {
      const RecordScan scan = ScanRecords(found, pending.count, c.out - pool);
      need = scan.output + kChunkSize;
      is_taken = !scan.reaches_before_pool;
    }
    if (!is_taken) {
      pending.count = 0;
      need = 0;
      chunk = first;
      entry = 0;
    } else if (ends_stream) {
      chunk = in_end;
      entry = 0;
    } else {
      chunk += length;
    }
  }
  c.in = chunk + entry;
  if (RoomLeft(c.out, out_limit) >= need) {
    c.out = CopyTokens<ChunkCopy>(pending, c.out);
  } else {
    // Pass 2 as far as the room holds a chunk copy; the steps take the rest from that token.
    const CopiedTo copied = CopyTokensWithin<ChunkCopy>(pending.chunk, pending.records,
                                                        pending.count, c.out, need, out_limit);
    c.out = copied.out;
    if (copied.count < pending.count) {
      c.in = TokenAddress(pending.records, pending_at, pending_first, copied.count);
    }
  }
  *fault_out = c.fault | (Pass1::HasFault(fault) ? kFaultBit : 0);
  return {c.in, c.out};
}

}  // namespace LANTERNOX_BLOCK_ISA
// A form's table of entries: taking each address instantiates the form's body in the one
// file that includes this, compiled for its instruction set.
template <class Pass1>
constexpr FormEntries FormEntriesOf() {
  return {{&DecodeChunks<CopyTwoWords, Pass1, false>, &DecodeChunks<CopyTwoWords, Pass1, true>},
          {&DecodeChunks<CopyOneVector, Pass1, false>, &DecodeChunks<CopyOneVector, Pass1, true>},
          &DecodeChunks<CountOnly, Pass1, false>};
}

}  // namespace lanternox::detail
