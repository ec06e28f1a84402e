// The block decoder: the decode loop split in two passes over chunks of 4 KiB of stream, so
// that no token's work waits for the token before it. Internal to the codec: included only
// by the two files that build it for SSSE3 and for AVX2 (block_decode_ssse3.cpp,
// block_decode_avx2.cpp), each compiled for its instruction set; the decode loop calls
// whichever the processor runs.
//
// The scalar loop cannot beat its own chain: a token's position comes from the previous
// token's header byte (load, add, conditional move), about 6 cycles, and it ran at 7.7 per
// token. Here the chain is one shuffle and one subtract per 16 bytes of stream:
//
//  - Pass 1, per 16-byte window, no branch: for every byte position i, where the next token
//    would start if one started at i (i + 1 + K for a literal header, i + 2 for a match
//    word), as a byte vector. Positions past the window carry bit 7, so that `pshufb`
//    yields 0 for them and an unsigned max with the old value keeps them: "look up, or stay
//    put once out" is one shuffle and one max. Doubling (N2 = N[N], N4, N8) and three
//    masked doubling steps from the window's entry give its token starts, at most 8 since
//    every token is at least 2 bytes. Each start's record (below) is gathered with one
//    shuffle per byte and stored compacted, the next window's records overwriting the
//    unused slots. N8 of the entry, past the window, is the next window's entry: the only
//    value carried from one window to the next. Header faults (0, 16..31) are gathered with
//    the same shuffle. With AVX2 one instruction serves two windows (each 128-bit lane one
//    window); only the entry goes from the first to the second by itself.
//  - Pass 2, per token, no branch: one record (the source's offset or distance, the output
//    advance, the kind), one conditional move for the source, one 16-byte chunk copy,
//    out += advance. It waits for no header, only for `out`, one add. (Running it
//    interleaved with the next chunk's pass 1, a few tokens after each window, measured no
//    faster: the two passes compete for the same issue slots.)
//  - A chunk with few tokens (random data: one 15-byte run per window) pays pass 1's fixed
//    cost for little: the next chunk then goes through the scalar steps, and a dense one
//    switches back. One well-predicted branch per chunk, never per token.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "decode_loop.h"
#include "format.h"

// The vector types as template arguments lose their may-alias attribute, which matters only
// for pointers to them; none is taken here.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace lanternox::detail {

// Each instruction set's build gets names of its own, so that no function compiled for
// AVX2 can stand in for its SSSE3 twin at link time.
#ifdef __AVX2__
inline namespace avx2 {
#else
inline namespace ssse3 {
#endif

// Stream bytes of one chunk, and its windows.
inline constexpr uint32_t kBlockChunk = 4096;
inline constexpr uint32_t kWindow = 16;
inline constexpr uint32_t kWindows = kBlockChunk / kWindow;
inline constexpr uint32_t kMaxStartsPerWindow = 8;  // every token is 2 bytes or more
inline constexpr uint32_t kMaxStartsPerChunk = kWindows * kMaxStartsPerWindow;
// The most one chunk's tokens can write, whatever the stream: each start advances the
// output by at most 31 (a broken literal header), and its chunk copy writes 16.
inline constexpr uint32_t kMaxChunkOutput = kMaxStartsPerChunk * 31 + kChunkSize;
// Stream bytes past a chunk's end that its tokens may read: a token starting in the last
// window spans at most 32 bytes (a broken header of 31), its literal chunk 16 more.
inline constexpr uint32_t kChunkReadAhead = 64;
// Below this many tokens in a chunk (2 per window), the next chunk takes the scalar steps.
// decode_bench, 48 MiB out, median of 5: random bytes (one 15-byte run a window) 13.38 ms
// against the scalar loop's 13.30, licence texts 21.1 against 30.1.
inline constexpr uint32_t kDenseChunk = 512;

// What pass 2 needs of a token, found by pass 1: bits 0..15 the match's distance, or for a
// literal run the offset of its bytes from the chunk's start; bits 16..23 the output
// advance; bit 31 set for a literal run. Pass 2 never reads the token itself.
using TokenRecord = uint32_t;
inline constexpr uint32_t kRecordAdvanceShift = 16;

// The few vector operations of pass 1, for one window (__m128i) and, with AVX2, for two
// (__m256i, a window in each 128-bit lane: every operation here stays within its lane).
inline __attribute__((always_inline)) __m128i And(__m128i a, __m128i b) {
  return _mm_and_si128(a, b);
}
inline __attribute__((always_inline)) __m128i AndNot(__m128i a, __m128i b) {
  return _mm_andnot_si128(a, b);
}
inline __attribute__((always_inline)) __m128i Or(__m128i a, __m128i b) {
  return _mm_or_si128(a, b);
}
inline __attribute__((always_inline)) __m128i Add8(__m128i a, __m128i b) {
  return _mm_add_epi8(a, b);
}
inline __attribute__((always_inline)) __m128i Sub8(__m128i a, __m128i b) {
  return _mm_sub_epi8(a, b);
}
inline __attribute__((always_inline)) __m128i Add16(__m128i a, __m128i b) {
  return _mm_add_epi16(a, b);
}
inline __attribute__((always_inline)) __m128i Equal8(__m128i a, __m128i b) {
  return _mm_cmpeq_epi8(a, b);
}
inline __attribute__((always_inline)) __m128i Greater8(__m128i a, __m128i b) {
  return _mm_cmpgt_epi8(a, b);
}
inline __attribute__((always_inline)) __m128i Max8(__m128i a, __m128i b) {
  return _mm_max_epu8(a, b);
}
inline __attribute__((always_inline)) __m128i Shuffle(__m128i table, __m128i at) {
  return _mm_shuffle_epi8(table, at);
}
inline __attribute__((always_inline)) __m128i HalveWords(__m128i a) {
  return _mm_srli_epi16(a, 1);
}
inline __attribute__((always_inline)) __m128i InterleaveLow8(__m128i a, __m128i b) {
  return _mm_unpacklo_epi8(a, b);
}
inline __attribute__((always_inline)) __m128i InterleaveLow16(__m128i a, __m128i b) {
  return _mm_unpacklo_epi16(a, b);
}
inline __attribute__((always_inline)) __m128i InterleaveHigh16(__m128i a, __m128i b) {
  return _mm_unpackhi_epi16(a, b);
}
inline __attribute__((always_inline)) uint32_t MoveMask(__m128i a) {
  return static_cast<uint32_t>(_mm_movemask_epi8(a));
}
template <class V>
V Load(const uint8_t* p);
template <>
inline __attribute__((always_inline)) __m128i Load<__m128i>(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// A 16-byte pattern in every lane.
template <class V>
V Pattern(__m128i lane);
template <>
inline __attribute__((always_inline)) __m128i Pattern<__m128i>(__m128i lane) {
  return lane;
}

#ifdef __AVX2__
inline __attribute__((always_inline)) __m256i And(__m256i a, __m256i b) {
  return _mm256_and_si256(a, b);
}
inline __attribute__((always_inline)) __m256i AndNot(__m256i a, __m256i b) {
  return _mm256_andnot_si256(a, b);
}
inline __attribute__((always_inline)) __m256i Or(__m256i a, __m256i b) {
  return _mm256_or_si256(a, b);
}
inline __attribute__((always_inline)) __m256i Add8(__m256i a, __m256i b) {
  return _mm256_add_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i Sub8(__m256i a, __m256i b) {
  return _mm256_sub_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i Add16(__m256i a, __m256i b) {
  return _mm256_add_epi16(a, b);
}
inline __attribute__((always_inline)) __m256i Equal8(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i Greater8(__m256i a, __m256i b) {
  return _mm256_cmpgt_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i Max8(__m256i a, __m256i b) {
  return _mm256_max_epu8(a, b);
}
inline __attribute__((always_inline)) __m256i Shuffle(__m256i table, __m256i at) {
  return _mm256_shuffle_epi8(table, at);
}
inline __attribute__((always_inline)) __m256i HalveWords(__m256i a) {
  return _mm256_srli_epi16(a, 1);
}
inline __attribute__((always_inline)) __m256i InterleaveLow8(__m256i a, __m256i b) {
  return _mm256_unpacklo_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i InterleaveLow16(__m256i a, __m256i b) {
  return _mm256_unpacklo_epi16(a, b);
}
inline __attribute__((always_inline)) __m256i InterleaveHigh16(__m256i a, __m256i b) {
  return _mm256_unpackhi_epi16(a, b);
}
inline __attribute__((always_inline)) uint32_t MoveMask(__m256i a) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(a));
}
template <>
inline __attribute__((always_inline)) __m256i Load<__m256i>(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
template <>
inline __attribute__((always_inline)) __m256i Pattern<__m256i>(__m128i lane) {
  return _mm256_broadcastsi128_si256(lane);
}
#endif

template <class V>
struct WindowConstants {
  V zero, iota, kind_mask, length_bit, high_nibble, sixteen, fifteen, one, two;
  V short_length, out_mark, upper_lanes, bit0, bit1, bit2;
};

template <class V>
WindowConstants<V> MakeWindowConstants() {
  const auto every = [](int byte) { return Pattern<V>(_mm_set1_epi8(static_cast<char>(byte))); };
  WindowConstants<V> k;
  k.zero = every(0);
  k.iota = Pattern<V>(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  k.kind_mask = every(kKindMask);
  k.length_bit = every(kLengthBit);
  k.high_nibble = every(0xF0);
  k.sixteen = every(16);
  k.fifteen = every(15);
  k.one = every(1);
  k.two = every(2);
  k.short_length = every(kShortMatchLength);
  // Adding 0x70 to a position of 16..47 gives 0x80..0x9F: bit 7 set, order kept.
  k.out_mark = every(0x70);
  // Lanes 8..15 are never starts: they start out of the window and stay there.
  k.upper_lanes = Pattern<V>(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  // Lane k of the starts holds N^k(entry): N, N2 and N4 applied where bit 0, 1, 2 of k is
  // set.
  k.bit0 = Pattern<V>(_mm_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0));
  k.bit1 = Pattern<V>(_mm_setr_epi8(0, 0, -1, -1, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0));
  k.bit2 = Pattern<V>(_mm_setr_epi8(0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0));
  return k;
}

// For every position of the window(s): where the next token starts (N), and N8.
template <class V>
struct Successors {
  V is_literal, next, next2, next4, next8;
};

template <class V>
inline __attribute__((always_inline)) Successors<V> FindSuccessors(const WindowConstants<V>& k,
                                                                   V bytes) {
  Successors<V> s;
  s.is_literal = Equal8(And(bytes, k.kind_mask), k.zero);
  // 2 for a match word, 1 + K for a literal run.
  const V step = Add8(k.two, And(s.is_literal, Sub8(bytes, k.one)));
  const V next = Add8(k.iota, step);
  s.next = Add8(next, And(Greater8(next, k.fifteen), k.out_mark));
  s.next2 = Max8(Shuffle(s.next, s.next), s.next);
  s.next4 = Max8(Shuffle(s.next2, s.next2), s.next2);
  s.next8 = Max8(Shuffle(s.next4, s.next4), s.next4);
  return s;
}

// The starts reached from `entry` (each lane's window entry, in every byte) and their
// records: the records of a window's up to 8 starts come out in its lane of `low` (4) and
// `high` (4); the mask has bit i of each lane's 16 set for a start in slot i.
template <class V>
struct WindowRecords {
  V low, high;
  uint32_t mask;
};

template <class V>
inline __attribute__((always_inline)) WindowRecords<V> GatherRecords(const WindowConstants<V>& k,
                                                                     const Successors<V>& s,
                                                                     V bytes, V following, V entry,
                                                                     V window_offsets, V& fault) {
  V at = Or(entry, k.upper_lanes);
  at = Max8(at, And(Shuffle(s.next, at), k.bit0));
  at = Max8(at, And(Shuffle(s.next2, at), k.bit1));
  at = Max8(at, And(Shuffle(s.next4, at), k.bit2));

  // A literal header of 0 or 16..31 at a start is a fault.
  const V is_bad_header =
      And(s.is_literal, Or(Equal8(bytes, k.zero), Equal8(And(bytes, k.high_nibble), k.sixteen)));
  fault = Or(fault, Shuffle(is_bad_header, at));

  // Per position: the output advance (K, or 5 + (W & 0x10) / 2) and the 16-bit field's two
  // bytes (the match word; for a literal run the offset of its bytes in the window, the
  // window's own offset added once widened).
  const V advance =
      Or(And(s.is_literal, bytes),
         AndNot(s.is_literal, Add8(k.short_length, HalveWords(And(bytes, k.length_bit)))));
  const V field_low = Or(And(s.is_literal, Add8(k.iota, k.one)), AndNot(s.is_literal, bytes));
  const V field_high = AndNot(s.is_literal, following);

  const V kind = Shuffle(s.is_literal, at);
  const V field = Add16(InterleaveLow8(Shuffle(field_low, at), Shuffle(field_high, at)),
                        And(InterleaveLow8(kind, kind), window_offsets));
  const V upper = InterleaveLow8(Shuffle(advance, at), kind);
  return {InterleaveLow16(field, upper), InterleaveHigh16(field, upper),
          MoveMask(Equal8(And(at, k.high_nibble), k.zero))};
}

inline __attribute__((always_inline)) uint32_t StartsIn(uint32_t lane_mask) {
  return static_cast<uint32_t>(__builtin_popcount(lane_mask & 0xFF));
}

inline __attribute__((always_inline)) void StoreRecords(TokenRecord* at, __m128i low,
                                                        __m128i high) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), high);
}

// One step of pass 1 over one window.
struct OneWindow {
  using Vector = __m128i;
  static constexpr uint32_t kStep = kWindow;

  static void Find(const WindowConstants<__m128i>& k, const uint8_t* chunk, uint32_t w,
                   __m128i& entry, __m128i& fault, TokenRecord* records, uint32_t& count) {
    const __m128i bytes = Load<__m128i>(chunk + w);
    const Successors<__m128i> s = FindSuccessors(k, bytes);
    const WindowRecords<__m128i> r = GatherRecords(k, s, bytes, Load<__m128i>(chunk + w + 1), entry,
                                                   _mm_set1_epi16(static_cast<short>(w)), fault);
    // The only value carried to the next window: one shuffle and one subtract.
    entry = _mm_sub_epi8(_mm_shuffle_epi8(s.next8, entry), _mm_set1_epi8(static_cast<char>(0x80)));
    StoreRecords(records + count, r.low, r.high);
    count += StartsIn(r.mask);
  }

  static bool HasFault(__m128i fault) {
    return MoveMask(Equal8(fault, _mm_setzero_si128())) != 0xFFFF;
  }
};

#ifdef __AVX2__
// One step of pass 1 over two windows, one in each 128-bit lane.
struct TwoWindows {
  using Vector = __m256i;
  static constexpr uint32_t kStep = 2 * kWindow;

  static void Find(const WindowConstants<__m256i>& k, const uint8_t* chunk, uint32_t w,
                   __m128i& entry, __m256i& fault, TokenRecord* records, uint32_t& count) {
    const __m256i bytes = Load<__m256i>(chunk + w);
    const Successors<__m256i> s = FindSuccessors(k, bytes);
    // The second window's entry is the first one's exit.
    const __m128i out_base = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i first_entry = entry;
    const __m128i second_entry =
        _mm_sub_epi8(_mm_shuffle_epi8(_mm256_castsi256_si128(s.next8), first_entry), out_base);
    entry = _mm_sub_epi8(_mm_shuffle_epi8(_mm256_extracti128_si256(s.next8, 1), second_entry),
                         out_base);
    const __m256i entries = _mm256_set_m128i(second_entry, first_entry);
    const __m256i offsets = _mm256_set_m128i(_mm_set1_epi16(static_cast<short>(w + kWindow)),
                                             _mm_set1_epi16(static_cast<short>(w)));
    const WindowRecords<__m256i> r =
        GatherRecords(k, s, bytes, Load<__m256i>(chunk + w + 1), entries, offsets, fault);
    StoreRecords(records + count, _mm256_castsi256_si128(r.low), _mm256_castsi256_si128(r.high));
    count += StartsIn(r.mask);
    StoreRecords(records + count, _mm256_extracti128_si256(r.low, 1),
                 _mm256_extracti128_si256(r.high, 1));
    count += StartsIn(r.mask >> 16);
  }

  static bool HasFault(__m256i fault) {
    return MoveMask(Equal8(fault, _mm256_setzero_si256())) != 0xFFFFFFFF;
  }
};
#endif

// The source of a token's chunk: its literal bytes when bit 31 of the record is set, else
// the output `field` bytes back. One test and one conditional move.
inline __attribute__((always_inline)) uintptr_t ChooseSource(TokenRecord record,
                                                             uintptr_t literal_src,
                                                             uintptr_t match_src) {
  asm("testl %[record], %[record]\n\t"
      "cmovs %[literal_src], %[src]"
      : [src] "+r"(match_src)
      : [record] "r"(record), [literal_src] "r"(literal_src)
      : "cc");
  return match_src;
}

// Pass 2 over one chunk's records.
template <class ChunkCopy>
inline __attribute__((always_inline)) uintptr_t CopyTokens(uintptr_t chunk,
                                                           const TokenRecord* records,
                                                           uint32_t count, uintptr_t out) {
#pragma GCC unroll 4
  for (uint32_t i = 0; i < count; ++i) {
    const TokenRecord record = records[i];
    const uint32_t field = record & 0xFFFF;
    const uint32_t advance = (record >> kRecordAdvanceShift) & 0xFF;
    const uintptr_t src = ChooseSource(record, chunk + field, out - field);
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out), reinterpret_cast<const uint8_t*>(src));
    out += advance;
  }
  return out;
}

// Whole chunks of stream while the stream holds one more with its read-ahead and the pool
// has room for the most a chunk can write; the cursor then stands on the next token. A
// sparse chunk sends the next one through the scalar steps, which count its tokens to tell
// when blocks pay again.
template <class ChunkCopy, class Pass1>
void DecodeChunks(uintptr_t in_end, uintptr_t out_limit, DecodeCursor& c) {
  using V = typename Pass1::Vector;
  alignas(32) TokenRecord records[kMaxStartsPerChunk + 2 * kMaxStartsPerWindow];
  const WindowConstants<V> k = MakeWindowConstants<V>();
  V fault = k.zero;
  uintptr_t chunk = c.in;
  uint32_t entry = 0;  // where the chunk's first token starts
  bool is_dense = true;
  while (in_end - chunk >= kBlockChunk + kChunkReadAhead && out_limit - c.out >= kMaxChunkOutput) {
    uint32_t count = 0;
    if (is_dense) {
      __m128i entries = _mm_set1_epi8(static_cast<char>(entry));
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(chunk);
      for (uint32_t w = 0; w < kBlockChunk; w += Pass1::kStep) {
        Pass1::Find(k, bytes, w, entries, fault, records, count);
      }
      c.out = CopyTokens<ChunkCopy>(chunk, records, count, c.out);
      entry = static_cast<uint32_t>(_mm_cvtsi128_si32(entries)) & 0xFF;
    } else {
      c.in = chunk + entry;
      const uintptr_t chunk_end = chunk + kBlockChunk;
      while (c.in < chunk_end) {
        DecodeStep<ChunkCopy, true, false>(0, c);
        ++count;
      }
      entry = static_cast<uint32_t>(c.in - chunk_end);
    }
    is_dense = count >= kDenseChunk;
    chunk += kBlockChunk;
  }
  c.in = chunk + entry;
  if (Pass1::HasFault(fault)) c.fault |= kFaultBit;
}

}  // namespace avx2 or ssse3

}  // namespace lanternox::detail
