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
// Measured on streams that decode to 48 MiB (AMD EPYC, family 26 model 2, Zen 5, 3.2 GHz by
// a loop of dependent adds; four windows, one binary with lz4 -1, 7 interleaved rounds,
// medians, a shared machine): 2.8 cycles a token on licence texts, 2.9 on C headers, 2.8 on
// man pages and C++ source, 2.6 on JSON records, 3.3 on an ELF binary; lz4 -1 took 1.58x,
// 1.33x, 1.47x, 1.37x, 1.81x and 1.12x that time in the same runs. Other processors'
// figures, and the shapes tried on the way here and why they lost, are in
// docs/performance.md.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
template <class ChunkCopy>
inline __attribute__((always_inline)) uintptr_t CopyToken(uintptr_t chunk, TokenRecord record,
                                                          uintptr_t out) {
  int64_t field = static_cast<int32_t>(record);
  uintptr_t base = chunk;
  asm("sarq %[shift], %[field]\n\t"
      "cmovs %[out], %[base]"
      : [field] "+r"(field), [base] "+r"(base)
      : [out] "r"(out), [shift] "i"(kRecordFieldShift)
      : "cc");
  ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out),
                    reinterpret_cast<const uint8_t*>(base + static_cast<uintptr_t>(field) + 1));
  return out + (record & 0xFF);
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
template <class ChunkCopy, class Pass1, bool kPrefetchesOutput, uint32_t kCopies>
ChunkEnd FindAndCopy(const WindowConstants<typename Pass1::Vector>& k, const uint8_t* chunk,
                     uint32_t entry_offset, uintptr_t out, typename Pass1::Vector& any_fault,
                     TokenRecord* records, const TokenRecord* copies) {
  using V = typename Pass1::Vector;
  __m128i entry = EveryByte(kInside + entry_offset);
  // The pending chunk is the one before this one, wherever it has tokens to copy.
  const uintptr_t pending_chunk = reinterpret_cast<uintptr_t>(chunk) - kBlockChunk;
  V fault = any_fault;
  uint32_t found = 0;
  // One step: pass 1 over the windows at w, then the copies; returns the next step's
  // successors.
  const auto step = [&](uint32_t w, const Successors<V>& s) __attribute__((always_inline)) {
    // The stream a little ahead: without it, each step waited for its stream bytes to come
    // from memory. A prefetch never faults, wherever it points.
    _mm_prefetch(reinterpret_cast<const char*>(chunk + w + kStreamLead), _MM_HINT_T0);
    const Successors<V> ahead = FindSuccessors(k, chunk + w + Pass1::kStep);
    Pass1::Find(k, chunk, w, s, entry, fault, records, found);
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
    return ahead;
  };
  Successors<V> s = FindSuccessors(k, chunk);
  if constexpr (Pass1::kStep == kWindow) {
    // One window: two steps an iteration, the successors alternating between two sets of
    // registers instead of moved from one to the other every step. 0.96-0.99x the time on
    // text, source, JSON and ELF (AMD family 26 model 2, Zen 5, one binary, 9 interleaved
    // rounds); with two and four windows the same 1.02-1.11x, so they keep one a loop.
    for (uint32_t w = 0; w < kBlockChunk; w += 2 * Pass1::kStep) {
      const Successors<V> next = step(w, s);
      s = step(w + Pass1::kStep, next);
    }
  } else {
    for (uint32_t w = 0; w < kBlockChunk; w += Pass1::kStep) s = step(w, s);
  }
  any_fault = fault;
  // A broken stream can leave the entry anywhere up to 0xFF - kInside: never read beyond
  // the read-ahead, and the scalar steps test every position.
  const uint32_t next = (static_cast<uint32_t>(_mm_cvtsi128_si32(entry)) - kInside) & 0xFF;
  return {out, next, found};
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

// Whole chunks of stream while the stream holds one more with its read-ahead and the pool
// has room for the most two chunks can write (the pending one's and the next one's); the
// cursor then stands on the next token. The output's end goes to `progress` (if any) after
// each dense chunk and each run of sparse ones. A sparse chunk sends the next ones through
// the scalar steps, which count their steps to tell when blocks pay again.
template <class ChunkCopy, class Pass1, bool kPrefetchesOutput>
DecodeCursor DecodeChunks(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                          DecodeProgress* progress) {
  using V = typename Pass1::Vector;
  constexpr uint32_t kSteps = kBlockChunk / Pass1::kStep;
  constexpr uint32_t kMaxCopies = kMaxCopiesPerStep<Pass1>;
  static constexpr auto kFindAndCopy = MakeFindAndCopyTable<ChunkCopy, Pass1, kPrefetchesOutput>(
      std::make_integer_sequence<uint32_t, kMaxCopies + 1>());
  // A chunk's records, and the slots past them that a step's stores or the padding reach.
  alignas(32) TokenRecord records[2][kMaxStartsPerChunk + std::max(kMaxCopies, kSteps)];
  const WindowConstants<V> k = MakeWindowConstants<V>();
  V fault = k.zero;  // any header fault at a start
  uintptr_t chunk = c.in;
  uint32_t entry = 0;  // where the chunk's first token starts
  bool is_dense = true;
  uint32_t quiet = kQuietStretches;  // stretches of full runs since one with a match past it
  PendingChunk pending{chunk, records[1], 0};
  while (HasRoomForChunk(in_end - chunk, out_limit - c.out)) {
    uint32_t count = 0;
    // A chunk that starts with a run of one match word, or with 32 short match words, goes
    // to the sparse chunks' steps for them.
    if (is_dense && (IsMatchRun(chunk + entry) || AreShortMatches(chunk + entry))) is_dense = false;
    if (is_dense) {
      TokenRecord* const found = pending.records == records[0] ? records[1] : records[0];
      const uint32_t copies = (pending.count + kSteps - 1) / kSteps;
      PadRecords<V, kSteps>(pending.records + pending.count);
      const ChunkEnd end = kFindAndCopy[copies](k, reinterpret_cast<const uint8_t*>(chunk), entry,
                                                c.out, fault, found, pending.records);
      c.out = end.out;
      entry = end.entry;
      count = end.count;
      pending = {chunk, found, count};
    } else {
      c.out = CopyTokens<ChunkCopy>(pending, c.out);
      pending.count = 0;
      c.in = chunk + entry;
      const SparseEnd sparse = DecodeSparseChunks<ChunkCopy>(in_end, out_limit, c, chunk, quiet);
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
  c.out = CopyTokens<ChunkCopy>(pending, c.out);
  c.in = chunk + entry;
  if (Pass1::HasFault(fault)) c.fault |= kFaultBit;
  return c;
}

}  // namespace LANTERNOX_BLOCK_ISA
}  // namespace lanternox::detail
