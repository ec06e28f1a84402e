// The block decoder: the decode step split in two passes over chunks of 4 KiB of stream, so
// that no token's work waits for the token before it. Internal to the decoder: included only
// by block_decode_ssse3.cpp, block_decode_avx2.cpp and block_decode_avx512.cpp, each compiled
// for its instruction set; the stream's walk (decode_stream.h) calls whichever the processor runs.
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
//    that copy and advance nothing, fewer than one a step). Pass 2 is bound by its
//    overlapping 16-byte stores (each overlaps the one before, which costs a Zen 2 about 2.6
//    cycles a store), pass 1 by its vector operations; run one after the other
//    they add up, interleaved finely they overlap. Run a chunk apart in loops, they did not.
//  - A chunk with few tokens (random data: one 15-byte run per window) pays pass 1's fixed
//    cost for little: the next chunk then goes through the scalar steps, and a dense one
//    switches back. One well-predicted branch per chunk, never per token.
//
// Measured on streams that decode to 40-48 MiB (AMD EPYC, Zen 2, family 23, about 3.1 GHz;
// variants interleaved, medians of 21): 1.58 ns a token on licence texts, 1.75 on an ELF
// binary, 1.52 on C++ source, where the scalar step takes 7.7 cycles (about 2.5 ns). The shapes
// tried on the way there, and why they lost, are in docs/performance.md.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "codec/common/format.h"
#include "codec/decode/block_decoder.h"
#include "codec/decode/decode_step.h"

// The vector types as template arguments lose their may-alias attribute, which matters only
// for pointers to them; none is taken here.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace lanternox::detail {

// Each instruction set's build gets names of its own, so that no function compiled for
// AVX2 can stand in for its SSSE3 twin at link time.
#if defined(__AVX512BW__)
inline namespace avx512 {
#elif defined(__AVX2__)
inline namespace avx2 {
#else
inline namespace ssse3 {
#endif

// Stream bytes of one chunk, and its windows.
inline constexpr uint32_t kBlockChunk = 4096;
inline constexpr uint32_t kWindow = 16;
inline constexpr uint32_t kMaxStartsPerWindow = 8;  // every token is 2 bytes or more
inline constexpr uint32_t kMaxStartsPerChunk = kBlockChunk / kWindow * kMaxStartsPerWindow;
// The most one chunk's tokens can write, whatever the stream: the tokens starting in a
// chunk span at most 31 bytes past it, and the last chunk copy writes 16 past its token's
// end.
inline constexpr uint32_t kMaxChunkOutput =
    static_cast<uint32_t>(MaxDecodedSizeOf(kBlockChunk + 31)) + kChunkSize;
// Stream bytes past a chunk's end that its steps may read: pass 1 loads the next step's
// window(s) ahead (32 bytes), and a token starting in the last window spans at most 32
// bytes (a broken header of 31), its literal chunk 16 more.
inline constexpr uint32_t kChunkReadAhead = 64;
// Below this many tokens in a chunk (2 per window), the next chunk takes the scalar steps.
// decode_bench, 48 MiB out, AMD family 26 model 2 (Zen 5): random bytes (one 15-byte run a
// window) 12.3-13.5 ms through blocks, 2.5-3.2 ms through the scalar steps' full-runs loop
// (lz4 -1 2.3-2.6 in the same runs).
inline constexpr uint32_t kDenseChunk = 512;

// What pass 2 needs of a token, found by pass 1: bits 0..7 the output advance; bits 8..31 a
// signed field, for a literal run the offset of its header from the chunk's start, for a
// match the distance's complement (~distance, negative). The field's sign picks the base
// (the chunk or `out`), and the source is base + field + 1. Pass 2 never reads the token.
using TokenRecord = uint32_t;
inline constexpr uint32_t kRecordFieldShift = 8;
// A record that copies 16 bytes of its chunk to `out` and advances nothing: the next token
// overwrites them. It pads a chunk's records to a whole number per pass 1 step.
inline constexpr TokenRecord kPaddingRecord = 0;

// The few vector operations of pass 1, for one window (__m128i) and, with AVX2, for two
// (__m256i, a window in each 128-bit lane: every operation here stays within its lane).
inline __attribute__((always_inline)) __m128i And(__m128i a, __m128i b) {
  return _mm_and_si128(a, b);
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
inline __attribute__((always_inline)) __m128i Xor(__m128i a, __m128i b) {
  return _mm_xor_si128(a, b);
}
inline __attribute__((always_inline)) __m128i Equal8(__m128i a, __m128i b) {
  return _mm_cmpeq_epi8(a, b);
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
// `if_set` where the mask's byte is all ones, else `if_clear` (SSSE3 has no blend).
inline __attribute__((always_inline)) __m128i Select(__m128i mask, __m128i if_set,
                                                     __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}
inline __attribute__((always_inline)) __m128i EveryByte(uint32_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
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
inline __attribute__((always_inline)) __m256i Or(__m256i a, __m256i b) {
  return _mm256_or_si256(a, b);
}
inline __attribute__((always_inline)) __m256i Add8(__m256i a, __m256i b) {
  return _mm256_add_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i Sub8(__m256i a, __m256i b) {
  return _mm256_sub_epi8(a, b);
}
inline __attribute__((always_inline)) __m256i Xor(__m256i a, __m256i b) {
  return _mm256_xor_si256(a, b);
}
inline __attribute__((always_inline)) __m256i Equal8(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(a, b);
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
inline __attribute__((always_inline)) __m256i Select(__m256i mask, __m256i if_set,
                                                     __m256i if_clear) {
  return _mm256_blendv_epi8(if_clear, if_set, mask);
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

#ifdef __AVX512BW__
// With AVX-512, four windows, one in each 128-bit lane. The byte tests and selects stay in
// mask registers: the four-window steps (FindSuccessors, GatherRecords) have their own forms
// below.
inline __attribute__((always_inline)) __m512i And(__m512i a, __m512i b) {
  return _mm512_and_si512(a, b);
}
inline __attribute__((always_inline)) __m512i Or(__m512i a, __m512i b) {
  return _mm512_or_si512(a, b);
}
inline __attribute__((always_inline)) __m512i Add8(__m512i a, __m512i b) {
  return _mm512_add_epi8(a, b);
}
inline __attribute__((always_inline)) __m512i Sub8(__m512i a, __m512i b) {
  return _mm512_sub_epi8(a, b);
}
inline __attribute__((always_inline)) __m512i Max8(__m512i a, __m512i b) {
  return _mm512_max_epu8(a, b);
}
inline __attribute__((always_inline)) __m512i Shuffle(__m512i table, __m512i at) {
  return _mm512_shuffle_epi8(table, at);
}
inline __attribute__((always_inline)) __m512i HalveWords(__m512i a) {
  return _mm512_srli_epi16(a, 1);
}
inline __attribute__((always_inline)) __m512i InterleaveLow8(__m512i a, __m512i b) {
  return _mm512_unpacklo_epi8(a, b);
}
inline __attribute__((always_inline)) __m512i InterleaveLow16(__m512i a, __m512i b) {
  return _mm512_unpacklo_epi16(a, b);
}
inline __attribute__((always_inline)) __m512i InterleaveHigh16(__m512i a, __m512i b) {
  return _mm512_unpackhi_epi16(a, b);
}
// In two 32-byte halves, the form measured (a 64-byte load crosses a cache line every step).
template <>
inline __attribute__((always_inline)) __m512i Load<__m512i>(const uint8_t* p) {
  const auto* half = reinterpret_cast<const __m256i*>(p);
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(half)),
                            _mm256_loadu_si256(half + 1), 1);
}
template <>
inline __attribute__((always_inline)) __m512i Pattern<__m512i>(__m128i lane) {
  return _mm512_broadcast_i32x4(lane);
}
#endif

// Where a position is: 0x70 + j inside the window, 0x80 + (j - 16) past it.
inline constexpr uint32_t kInside = 0x70;
inline constexpr uint32_t kPast = 0x80;

template <class V>
struct WindowConstants {
  V zero, ones, kind_mask, one, fifteen, eight, five, successor_base, upper_lanes, bit0, bit1, bit2;
};

template <class V>
WindowConstants<V> MakeWindowConstants() {
  const auto every = [](uint32_t byte) { return Pattern<V>(EveryByte(byte)); };
  WindowConstants<V> k;
  k.zero = every(0);
  k.ones = every(0xFF);
  k.kind_mask = every(kKindMask);
  k.one = every(1);
  k.fifteen = every(15);
  k.eight = every(8);
  k.five = every(kShortMatchLength);
  // kInside + j + 2: the successor of a match word at j; a literal header adds K - 1.
  k.successor_base = Pattern<V>(_mm_setr_epi8(0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
                                              0x7B, 0x7C, 0x7D, 0x7E, 0x7F, -0x80, -0x7F));
  // Lanes 8..15 are never starts: they start past the window and stay there.
  k.upper_lanes = Pattern<V>(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1));
  // Lane k of the starts holds N^k(entry): N, N2 and N4 applied where bit 0, 1, 2 of k is
  // set.
  k.bit0 = Pattern<V>(_mm_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0));
  k.bit1 = Pattern<V>(_mm_setr_epi8(0, 0, -1, -1, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0));
  k.bit2 = Pattern<V>(_mm_setr_epi8(0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0));
  return k;
}

// One pass 1 step's stream bytes and, for every position, where the next token starts (N),
// and N2, N4, N8: all that does not depend on the entry, computed a step ahead.
template <class V>
struct Successors {
  V bytes, is_literal, minus_one, next, next2, next4, next8;
};

template <class V>
inline __attribute__((always_inline)) Successors<V> FindSuccessors(const WindowConstants<V>& k,
                                                                   const uint8_t* window) {
  Successors<V> s;
  s.bytes = Load<V>(window);
  s.is_literal = Equal8(And(s.bytes, k.kind_mask), k.zero);
  s.minus_one = Sub8(s.bytes, k.one);
  s.next = Add8(k.successor_base, And(s.is_literal, s.minus_one));
  s.next2 = Max8(Shuffle(s.next, s.next), s.next);
  s.next4 = Max8(Shuffle(s.next2, s.next2), s.next2);
  s.next8 = Max8(Shuffle(s.next4, s.next4), s.next4);
  return s;
}

// The starts reached from `entry` (each lane's window entry, in every byte) and their
// records: the records of a window's up to 8 starts come out in its lane of `low` (4) and
// `high` (4); bit 7 of each lane's bytes 0..7 of `at` is clear for a start in that slot.
template <class V>
struct WindowRecords {
  V low, high, at;
};

// `literal_low` and `literal_high`: the two bytes of every position's offset in the chunk.
template <class V>
inline __attribute__((always_inline)) WindowRecords<V> GatherRecords(const WindowConstants<V>& k,
                                                                     const Successors<V>& s,
                                                                     V following, V entry,
                                                                     V literal_low, V literal_high,
                                                                     V& fault) {
  V at = Or(entry, k.upper_lanes);
  at = Max8(at, And(Shuffle(s.next, at), k.bit0));
  at = Max8(at, And(Shuffle(s.next2, at), k.bit1));
  at = Max8(at, And(Shuffle(s.next4, at), k.bit2));

  // A literal header of 0 or 16..31 at a start is a fault: K - 1 is 15 or more.
  const V is_bad_header = And(s.is_literal, Equal8(Max8(s.minus_one, k.fifteen), s.minus_one));
  fault = Or(fault, Shuffle(is_bad_header, at));

  // Per position: the output advance (K, or 5 + (W & 0x10) / 2) and the field's three bytes
  // (the literal's offset, or the match word's complement).
  const V advance = Select(s.is_literal, s.bytes, Add8(And(HalveWords(s.bytes), k.eight), k.five));
  const V field_low = Select(s.is_literal, literal_low, Xor(s.bytes, k.ones));
  const V field_high = Select(s.is_literal, literal_high, Xor(following, k.ones));

  const V low = InterleaveLow8(Shuffle(advance, at), Shuffle(field_low, at));
  const V high = InterleaveLow8(Shuffle(field_high, at), Shuffle(Xor(s.is_literal, k.ones), at));
  return {InterleaveLow16(low, high), InterleaveHigh16(low, high), at};
}

#ifdef __AVX512BW__
// The same steps for four windows with the byte tests kept in mask registers, where the
// masked forms save the selects' and the lane bits' operations. decode_bench, 48 MiB out,
// Zen 5, 7 alternating rounds, against the generic steps: 0.90-1.01x the time, 0.95-0.99x
// on text and ELF.
template <>
inline __attribute__((always_inline)) Successors<__m512i> FindSuccessors(
    const WindowConstants<__m512i>& k, const uint8_t* window) {
  Successors<__m512i> s;
  s.bytes = Load<__m512i>(window);
  const __mmask64 is_literal = _mm512_testn_epi8_mask(s.bytes, k.kind_mask);
  s.is_literal = _mm512_movm_epi8(is_literal);
  s.minus_one = Sub8(s.bytes, k.one);
  s.next = _mm512_mask_add_epi8(k.successor_base, is_literal, k.successor_base, s.minus_one);
  s.next2 = Max8(Shuffle(s.next, s.next), s.next);
  s.next4 = Max8(Shuffle(s.next2, s.next2), s.next2);
  s.next8 = Max8(Shuffle(s.next4, s.next4), s.next4);
  return s;
}

template <>
inline __attribute__((always_inline)) WindowRecords<__m512i> GatherRecords(
    const WindowConstants<__m512i>& k, const Successors<__m512i>& s, __m512i following,
    __m512i entry, __m512i literal_low, __m512i literal_high, __m512i& fault) {
  // Bytes 1, 3, 5, 7 (bit 0 of the slot), 2, 3, 6, 7 (bit 1), 4..7 (bit 2) of every lane.
  constexpr __mmask64 kBit0 = 0x00AA00AA00AA00AAull;
  constexpr __mmask64 kBit1 = 0x00CC00CC00CC00CCull;
  constexpr __mmask64 kBit2 = 0x00F000F000F000F0ull;
  __m512i at = Or(entry, k.upper_lanes);
  at = _mm512_mask_max_epu8(at, kBit0, at, Shuffle(s.next, at));
  at = _mm512_mask_max_epu8(at, kBit1, at, Shuffle(s.next2, at));
  at = _mm512_mask_max_epu8(at, kBit2, at, Shuffle(s.next4, at));

  const __mmask64 is_literal = _mm512_movepi8_mask(s.is_literal);
  const __mmask64 is_bad_header = is_literal & _mm512_cmpge_epu8_mask(s.minus_one, k.fifteen);
  fault = Or(fault, Shuffle(_mm512_movm_epi8(is_bad_header), at));

  const __m512i advance =
      _mm512_mask_blend_epi8(is_literal, Add8(And(HalveWords(s.bytes), k.eight), k.five), s.bytes);
  const __m512i field_low =
      _mm512_mask_blend_epi8(is_literal, _mm512_xor_si512(s.bytes, k.ones), literal_low);
  const __m512i field_high =
      _mm512_mask_blend_epi8(is_literal, _mm512_xor_si512(following, k.ones), literal_high);

  const __m512i low = InterleaveLow8(Shuffle(advance, at), Shuffle(field_low, at));
  const __m512i high =
      InterleaveLow8(Shuffle(field_high, at), Shuffle(_mm512_movm_epi8(~is_literal), at));
  return {InterleaveLow16(low, high), InterleaveHigh16(low, high), at};
}
#endif

// The number of starts in a window from its lane's bits of MoveMask(at).
inline __attribute__((always_inline)) uint32_t StartsIn(uint32_t lane_mask) {
  return kMaxStartsPerWindow - static_cast<uint32_t>(__builtin_popcount(lane_mask & 0xFF));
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

  // The window's records after `count`; `entry` moves on to the next window.
  static void Find(const WindowConstants<__m128i>& k, const uint8_t* chunk, uint32_t w,
                   const Successors<__m128i>& s, __m128i& entry, __m128i& fault,
                   TokenRecord* records, uint32_t& count) {
    const WindowRecords<__m128i> r = GatherRecords(k, s, Load<__m128i>(chunk + w + 1), entry,
                                                   LiteralLow(w), EveryByte(w >> 8), fault);
    // The only value carried to the next window: one shuffle and one subtract.
    entry = _mm_sub_epi8(_mm_shuffle_epi8(s.next8, entry), EveryByte(kPast - kInside));
    StoreRecords(records + count, r.low, r.high);
    count += StartsIn(MoveMask(r.at));
  }

  // The low bytes of the window's positions in the chunk.
  static __m128i LiteralLow(uint32_t w) {
    return _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                        EveryByte(w & 0xFF));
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
                   const Successors<__m256i>& s, __m128i& entry, __m256i& fault,
                   TokenRecord* records, uint32_t& count) {
    // The second window's entry is the first one's exit.
    const __m128i past = EveryByte(kPast - kInside);
    const __m128i first_entry = entry;
    const __m128i second_entry =
        _mm_sub_epi8(_mm_shuffle_epi8(_mm256_castsi256_si128(s.next8), first_entry), past);
    entry =
        _mm_sub_epi8(_mm_shuffle_epi8(_mm256_extracti128_si256(s.next8, 1), second_entry), past);
    // Both windows share the high byte of their offsets: w is a multiple of 32.
    const WindowRecords<__m256i> r = GatherRecords(
        k, s, Load<__m256i>(chunk + w + 1), _mm256_set_m128i(second_entry, first_entry),
        LiteralLow(w), _mm256_set1_epi8(static_cast<char>(w >> 8)), fault);
    const uint32_t mask = MoveMask(r.at);
    StoreRecords(records + count, _mm256_castsi256_si128(r.low), _mm256_castsi256_si128(r.high));
    count += StartsIn(mask);
    StoreRecords(records + count, _mm256_extracti128_si256(r.low, 1),
                 _mm256_extracti128_si256(r.high, 1));
    count += StartsIn(mask >> 16);
  }

  static __m256i LiteralLow(uint32_t w) {
    return _mm256_add_epi8(
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31),
        _mm256_set1_epi8(static_cast<char>(w & 0xFF)));
  }

  static bool HasFault(__m256i fault) {
    return MoveMask(Equal8(fault, _mm256_setzero_si256())) != 0xFFFFFFFF;
  }
};
#endif

#ifdef __AVX512BW__
// Lane i of v: the first without an instruction.
template <int kLane>
inline __attribute__((always_inline)) __m128i Lane(__m512i v) {
  if constexpr (kLane == 0) {
    return _mm512_castsi512_si128(v);
  } else {
    return _mm512_extracti32x4_epi32(v, kLane);
  }
}

// One step of pass 1 over four windows, one in each 128-bit lane.
struct FourWindows {
  using Vector = __m512i;
  static constexpr uint32_t kStep = 4 * kWindow;

  // Forced inline: as a call, its vectors went through memory.
  __attribute__((always_inline)) static void Find(const WindowConstants<__m512i>& k,
                                                  const uint8_t* chunk, uint32_t w,
                                                  const Successors<__m512i>& s, __m128i& entry,
                                                  __m512i& fault, TokenRecord* records,
                                                  uint32_t& count) {
    // Each window's entry is the one before's exit: the only chain from window to window.
    const __m128i past = EveryByte(kPast - kInside);
    const __m128i e0 = entry;
    const __m128i e1 = _mm_sub_epi8(_mm_shuffle_epi8(Lane<0>(s.next8), e0), past);
    const __m128i e2 = _mm_sub_epi8(_mm_shuffle_epi8(Lane<1>(s.next8), e1), past);
    const __m128i e3 = _mm_sub_epi8(_mm_shuffle_epi8(Lane<2>(s.next8), e2), past);
    entry = _mm_sub_epi8(_mm_shuffle_epi8(Lane<3>(s.next8), e3), past);
    const __m512i entries = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(e1, e0)),
                                               _mm256_set_m128i(e3, e2), 1);
    // The four windows share the high byte of their offsets: w is a multiple of 64.
    const WindowRecords<__m512i> r =
        GatherRecords(k, s, Load<__m512i>(chunk + w + 1), entries, LiteralLow(w),
                      _mm512_set1_epi8(static_cast<char>(w >> 8)), fault);
    const uint64_t mask = _mm512_movepi8_mask(r.at);
    StoreRecords(records + count, Lane<0>(r.low), Lane<0>(r.high));
    count += StartsIn(static_cast<uint32_t>(mask));
    StoreRecords(records + count, Lane<1>(r.low), Lane<1>(r.high));
    count += StartsIn(static_cast<uint32_t>(mask >> 16));
    StoreRecords(records + count, Lane<2>(r.low), Lane<2>(r.high));
    count += StartsIn(static_cast<uint32_t>(mask >> 32));
    StoreRecords(records + count, Lane<3>(r.low), Lane<3>(r.high));
    count += StartsIn(static_cast<uint32_t>(mask >> 48));
  }

  static __m512i LiteralLow(uint32_t w) {
    const __m512i positions = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm512_add_epi8(positions, _mm512_set1_epi8(static_cast<char>(w & 0xFF)));
  }

  static bool HasFault(__m512i fault) { return _mm512_test_epi8_mask(fault, fault) != 0; }
};
#endif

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

// Four full literal runs: 64 stream bytes that decode to 60.
inline constexpr uint32_t kFullRunsStep = 4 * (kLiteralHeaderSize + kMaxLiteralCount);
// Chunks the scalar steps may take in one go while the stream stays sparse. decode_bench,
// random bytes, 48 MiB out, Zen 5: one chunk at a time 3.3-3.8 ms, 16 at a time 2.5-3.1
// (64: no better); the chunks' loop exit cost the difference.
inline constexpr uintptr_t kSparseSpan = 16;
// The last run's chunk copy ends one byte past the four runs: within a chunk's read-ahead.
static_assert(3 * kFullRunsStep / 4 + kLiteralHeaderSize + kChunkSize - kFullRunsStep <=
              kChunkReadAhead);

inline __attribute__((always_inline)) bool AreFourFullRuns(uintptr_t in) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
  return ((p[0] ^ kMaxLiteralCount) | (p[16] ^ kMaxLiteralCount) | (p[32] ^ kMaxLiteralCount) |
          (p[48] ^ kMaxLiteralCount)) == 0;
}

// Copies 16 bytes from behind each header to out, out + 15, out + 30, out + 45: may write one
// byte past the 60 (the next step overwrites it).
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyFourFullRuns(uintptr_t in, uintptr_t out) {
  for (uint32_t run = 0; run < 4; ++run) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out + run * kMaxLiteralCount),
                      reinterpret_cast<const uint8_t*>(in + run * 16 + kLiteralHeaderSize));
  }
}

// Runs of one match word: zeros, padding and short repeated records decode to them (48 MiB
// of zeros is 3.9 million copies of one 13-byte match). A run's output repeats with the
// word's distance as its period, so the whole run is one copy from that far back, in 16-byte
// chunks that each read bytes already final (every distance is 32 or more). 48 MiB of one
// word after 70 KB of literals, lanternox_decompress_simd, AMD family 26 model 2 (Zen 5),
// medians of 15: token by token 14-18 ms (5-byte copies) and 6-9 ms (13-byte), as runs
// 2.5-3.7 and 2.1-3.0; zeros in decode_bench 4.9 -> 2.4 ms (lz4 -1: 2.4-2.5).
inline constexpr uint32_t kRunTokens = 32;
inline constexpr uint32_t kRunStep = kRunTokens * kMatchTokenSize;
// Every run step's output is a whole number of chunks: no byte past it is written.
static_assert(kRunTokens * kShortMatchLength % kChunkSize == 0 &&
              kRunTokens * kLongMatchLength % kChunkSize == 0);

// Whether the 64 stream bytes at `in` are 32 copies of `word`.
inline __attribute__((always_inline)) bool IsRunOf(uint32_t word, uintptr_t in) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
  const __m128i words = _mm_set1_epi16(static_cast<int16_t>(word));
  const __m128i same =
      And(And(Equal8(Load<__m128i>(p), words), Equal8(Load<__m128i>(p + 16), words)),
          And(Equal8(Load<__m128i>(p + 32), words), Equal8(Load<__m128i>(p + 48), words)));
  return MoveMask(same) == 0xFFFF;
}

// Whether a run step starts at `in`: most streams fail on their first two words.
inline __attribute__((always_inline)) bool IsMatchRun(uintptr_t in) {
  const uint32_t pair = Load32(reinterpret_cast<const uint8_t*>(in));
  return (pair & kKindMask) != 0 && (pair >> 16) == (pair & 0xFFFF) && IsRunOf(pair & 0xFFFF, in);
}

// Below this distance a run copies from a multiple of it instead, at least this far back and
// a multiple of 16: each chunk's load then meets a store of the same 16 bytes made 16 chunks
// earlier. From the distance itself, each load waited for the chunk two back at distance 32,
// and at any distance not a multiple of 16 for two stores it half covers: the runs above at
// distance 32, 33, 40 took 6-10 ms that way, 2.9 ms from far back (Zen 5, same binary build
// apart from this constant, alternating).
inline constexpr uint32_t kFarSource = 256;

// `length` bytes at `out`, a whole number of chunks, each the byte `distance` back.
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyPeriodic(uintptr_t out, uintptr_t length,
                                                        uint32_t distance) {
  uint32_t far = distance;
  if (distance < kFarSource) {
    // A multiple of the period that is also one of 16: 16 / gcd(distance, 16) periods at a
    // time.
    const uint32_t periods = kChunkSize >> std::min(__builtin_ctz(distance), 4);
    const uint32_t needed = (kFarSource + distance - 1) / distance;
    far = (needed + periods - 1) / periods * periods * distance;
  }
  // A byte `far` back repeats this one once the run has put out `far - distance` bytes.
  const uintptr_t near_end = std::min<uintptr_t>(length, far - distance);
  uintptr_t at = 0;
  for (; at < near_end; at += kChunkSize) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out + at),
                      reinterpret_cast<const uint8_t*>(out + at - distance));
  }
  for (; at < length; at += kChunkSize) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out + at),
                      reinterpret_cast<const uint8_t*>(out + at - far));
  }
}

// Run steps from the cursor while the stream holds them before `stop`, the steps of one word
// copied together; returns the tokens taken.
template <class ChunkCopy>
inline uint32_t CopyMatchRuns(uintptr_t stop, DecodeCursor& c) {
  uint32_t tokens = 0;
  while (stop - c.in >= kRunStep && IsMatchRun(c.in)) {
    const uint32_t word = Load16(reinterpret_cast<const uint8_t*>(c.in));
    uintptr_t in = c.in + kRunStep;
    while (stop - in >= kRunStep && IsRunOf(word, in)) in += kRunStep;
    const uintptr_t run_tokens = (in - c.in) / kMatchTokenSize;
    const uintptr_t length = run_tokens * MatchLength(word);
    CopyPeriodic<ChunkCopy>(c.out, length, word);
    c.in = in;
    c.out += length;
    tokens += static_cast<uint32_t>(run_tokens);
  }
  return tokens;
}

// Four full runs at a time while the stream holds them before `stop`.
template <class ChunkCopy>
inline __attribute__((always_inline)) uint32_t CopyFullRunsCached(uintptr_t stop, DecodeCursor& c,
                                                                  uint32_t most) {
  uint32_t steps = 0;
  while (steps < most && stop - c.in >= kFullRunsStep && AreFourFullRuns(c.in)) {
    CopyFourFullRuns<ChunkCopy>(c.in, c.out);
    c.in += kFullRunsStep;
    c.out += 4 * kMaxLiteralCount;
    ++steps;
  }
  return steps;
}

#ifdef __AVX512VBMI__
// Full runs that go on past this many steps are written in whole, aligned 64-byte lines
// that bypass the caches: incompressible data is rarely read back soon, and a line written
// whole is not read from memory first. decode_bench, random bytes, 48 MiB out, AMD family 26
// model 2 (Zen 5), old and new builds alternating, 6 rounds: 3.2 -> 2.4 ms (lz4 -1 2.4-2.5).
// The same compaction with cached stores measured no faster than four 16-byte copies: the
// loop is bound by memory, and the lines read before they are written were the difference.
// A prefetch of the stream 1 KiB ahead here cost 13%. 2 steps before streaming, not 8: the
// mixed tarball 0.93-0.94x the time (its stretches are broken every 1.6 KB on average); 1 or
// 64 measured no better. The first line is stored masked, not loaded and joined: that load
// waited for the cached steps' four stores before it.
inline constexpr uint32_t kStreamingAfter = 2;

// Tokens looked at past a stretch written past the caches: the loop stops up to three full
// runs before the stretch ends, which is mostly by a short literal run and one match.
inline constexpr uint32_t kReadBackTokens = 6;

// Whether one of the next kReadBackTokens tokens at `in` (none read at or past `stop`) copies
// from the output lines [begin, end).
inline bool ReadsBack(uintptr_t in, uintptr_t stop, uintptr_t out, uintptr_t begin, uintptr_t end) {
  for (uint32_t token = 0; token < kReadBackTokens && in < stop; ++token) {
    const uint32_t word = Load16(reinterpret_cast<const uint8_t*>(in));
    if ((word & kKindMask) == 0) {
      const uint32_t count = word & 0xFF;
      in += kLiteralHeaderSize + count;
      out += count;
    } else {
      const uintptr_t source = out - word;
      if (source < end && source + kChunkSize > begin) return true;
      in += kMatchTokenSize;
      out += MatchLength(word);
    }
  }
  return false;
}

// Full runs from the cursor on; the cached steps' alone once `may_stream` is false, which
// this clears when a token just past the stretch reads back the lines it streamed.
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyFullRuns(uintptr_t stop, DecodeCursor& c,
                                                        bool& may_stream) {
  if (!ChunkCopy::kWrites || !may_stream) {
    CopyFullRunsCached<ChunkCopy>(stop, c, UINT32_MAX);
    return;
  }
  if (CopyFullRunsCached<ChunkCopy>(stop, c, kStreamingAfter) < kStreamingAfter) return;
  constexpr __mmask64 kHeaders = 0x0001000100010001ull;
  const __m512i fifteen = _mm512_set1_epi8(static_cast<char>(kMaxLiteralCount));
  // Byte i of the 60 is stream byte 1 + i + i / 15.
  const __m512i drop_headers = _mm512_set_epi8(
      0, 0, 0, 0, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 47, 46, 45, 44, 43,
      42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
      18, 17, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m512i iota = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  // The line that `out` is in, and its `fill` bytes before `out`, which are final and
  // which the first line's store leaves alone.
  const uintptr_t first_line = c.out & ~uintptr_t{63};
  uintptr_t line = first_line;
  uint32_t fill = static_cast<uint32_t>(c.out & 63);
  __mmask64 is_ours = ~__mmask64{0} << fill;
  __m512i held = _mm512_setzero_si512();
  while (stop - c.in >= kFullRunsStep) {
    const __m512i stream = _mm512_loadu_si512(reinterpret_cast<const void*>(c.in));
    if (_mm512_mask_cmpneq_epi8_mask(kHeaders, stream, fifteen) != 0) break;
    const __m512i runs = _mm512_permutexvar_epi8(drop_headers, stream);
    // Byte j of the line: held[j] below `fill`, else runs[j - fill] (index 64 + j - fill).
    const __mmask64 is_new =
        _mm512_cmpge_epu8_mask(iota, _mm512_set1_epi8(static_cast<char>(fill)));
    const __m512i from_runs = _mm512_set1_epi8(static_cast<char>(64 - fill));
    const __m512i joined =
        _mm512_permutex2var_epi8(held, _mm512_mask_add_epi8(iota, is_new, iota, from_runs), runs);
    if (fill >= 64 - 4 * kMaxLiteralCount) {
      if (is_ours == ~__mmask64{0}) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(line), joined);
      } else {
        _mm512_mask_storeu_epi8(reinterpret_cast<void*>(line), is_ours, joined);
        is_ours = ~__mmask64{0};
      }
      line += 64;
      held = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, from_runs), runs);
      fill -= 64 - 4 * kMaxLiteralCount;
    } else {
      held = joined;
      fill += 4 * kMaxLiteralCount;
    }
    c.in += kFullRunsStep;
    c.out += 4 * kMaxLiteralCount;
  }
  // The last line's bytes past `out` are the next steps' to overwrite.
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(line), is_ours, held);
  // A line written past the caches and read back soon after is read from memory once its
  // write has gone out, hundreds of cycles while the stores behind the read wait. Random
  // bytes with an 8-byte repeat from 1000 bytes back every 1.6 KB, 48 MiB out, Zen 5:
  // 2.9 ms with cached stores, 12.7-14.1 streamed (lz4 -1: 2.7); 3.2 now that one such
  // match turns the rest of the sparse span to cached stores. From 40 KB back, the read
  // finds the line in memory and costs no more than cached stores do.
  if (line != first_line && ReadsBack(c.in, stop, c.out, first_line, line)) may_stream = false;
}

// Lines written past the caches reach memory in no set order: another thread (the caller
// may hand the output to one, the progress word tells the pool's warmer) sees them in order
// with later stores only after this fence. This thread's own loads see them at once.
inline __attribute__((always_inline)) void OrderStreamedLines() {
  _mm_sfence();
}
#else
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyFullRuns(uintptr_t stop, DecodeCursor& c, bool&) {
  CopyFullRunsCached<ChunkCopy>(stop, c, UINT32_MAX);
}
inline void OrderStreamedLines() {}
#endif

// Where a run of sparse chunks stopped: the cursor, its last chunk and that chunk's scalar
// steps and run tokens (full runs alone never make a chunk dense).
struct SparseEnd {
  DecodeCursor c;
  uintptr_t chunk;
  uint32_t steps;
};

// Sparse chunks from `chunk` on, the cursor on its first token, one after another as far as
// the bounds allow (the caller's for one chunk, kept for each) and while each stays sparse:
// every exit from the full-runs loop costs a round trip to memory on data that streams from
// it. Out of line, so that the dense chunks' loop keeps its registers.
template <class ChunkCopy>
__attribute__((noinline)) SparseEnd DecodeSparseChunks(uintptr_t in_end, uintptr_t out_limit,
                                                       DecodeCursor c, uintptr_t chunk) {
  const uintptr_t span =
      std::min<uintptr_t>({kSparseSpan, (in_end - chunk - kChunkReadAhead) / kBlockChunk,
                           (out_limit - c.out) / kMaxChunkOutput});
  const uintptr_t span_end = chunk + span * kBlockChunk;
  uintptr_t chunk_end = chunk + kBlockChunk;
  // Runs of one match word are looked for where a chunk starts, never per step.
  uint32_t steps = CopyMatchRuns<ChunkCopy>(span_end, c);
  bool may_stream = true;
  for (;;) {
    // Incompressible data is back-to-back full literal runs: four of them at a time, by four
    // copies that wait for no header, while the headers at 0, 16, 32 and 48 are all 15 (one
    // test for 64 stream bytes). A run of 15 holds no fault to find. decode_bench, random
    // bytes, 48 MiB out, Zen 5: one step a run 6.7-7.0 ms; this loop, chunk by chunk, 3.1-3.8.
    CopyFullRuns<ChunkCopy>(span_end, c, may_stream);
    while (c.in >= chunk_end && chunk_end < span_end) {
      chunk_end += kBlockChunk;
      steps = 0;
    }
    if (c.in >= chunk_end) break;  // the runs ended exactly on the span's end
    DecodeStep<ChunkCopy, true, false>(0, c);
    ++steps;
    if (c.in >= chunk_end) {
      if (steps >= kDenseChunk || chunk_end == span_end) break;
      chunk_end += kBlockChunk;
      steps = CopyMatchRuns<ChunkCopy>(span_end, c);
    }
  }
  OrderStreamedLines();
  return {c, chunk_end - kBlockChunk, steps};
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

// What pass 1 carries from chunk to chunk, and where pass 2 stands.
template <class V>
struct BlockState {
  __m128i entry;  // the next window's entry, in every byte
  V fault;        // any header fault at a start
  uintptr_t out;
};

// Pass 1 over one chunk, each step followed by kCopies of the pending chunk's tokens (its
// records padded to kCopies a step). A step's stream bytes and successors are loaded and
// found a step ahead, so that they are ready when its entry is. The state is worked on in
// a local copy: through the reference every access would go to memory, since the chunk
// copies' stores might alias it.
template <class ChunkCopy, class Pass1, uint32_t kCopies>
void FindAndCopy(const WindowConstants<typename Pass1::Vector>& k, const uint8_t* chunk,
                 BlockState<typename Pass1::Vector>& state, TokenRecord* records, uint32_t& count,
                 PendingChunk pending) {
  using V = typename Pass1::Vector;
  BlockState<V> now = state;
  uint32_t found = 0;
  const TokenRecord* copies = pending.records;
  Successors<V> s = FindSuccessors(k, chunk);
  for (uint32_t w = 0; w < kBlockChunk; w += Pass1::kStep) {
    // The stream a little ahead: without it, each step waited for its stream bytes to come
    // from memory. A prefetch never faults, wherever it points.
    _mm_prefetch(reinterpret_cast<const char*>(chunk + w + kStreamLead), _MM_HINT_T0);
    const Successors<V> ahead = FindSuccessors(k, chunk + w + Pass1::kStep);
    Pass1::Find(k, chunk, w, s, now.entry, now.fault, records, found);
#pragma GCC unroll 32
    for (uint32_t i = 0; i < kCopies; ++i) {
      now.out = CopyToken<ChunkCopy>(pending.chunk, copies[i], now.out);
    }
    copies += kCopies;
    s = ahead;
  }
  state = now;
  count = found;
}

template <class ChunkCopy, class Pass1>
using FindAndCopyFunction = decltype(&FindAndCopy<ChunkCopy, Pass1, 0>);

// Tokens per step: at most the starts of a step.
template <class Pass1>
inline constexpr uint32_t kMaxCopiesPerStep = Pass1::kStep / kWindow* kMaxStartsPerWindow;

template <class ChunkCopy, class Pass1, uint32_t... kCopies>
constexpr auto MakeFindAndCopyTable(std::integer_sequence<uint32_t, kCopies...>) {
  return std::array<FindAndCopyFunction<ChunkCopy, Pass1>, sizeof...(kCopies)>{
      &FindAndCopy<ChunkCopy, Pass1, kCopies>...};
}

// Whole chunks of stream while the stream holds one more with its read-ahead and the pool
// has room for the most two chunks can write (the pending one's and the next one's); the
// cursor then stands on the next token. The output's end goes to `progress` (if any) after
// each dense chunk and each run of sparse ones. A sparse chunk sends the next ones through
// the scalar steps, which count their steps to tell when blocks pay again.
template <class ChunkCopy, class Pass1>
DecodeCursor DecodeChunks(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                          DecodeProgress* progress) {
  using V = typename Pass1::Vector;
  constexpr uint32_t kSteps = kBlockChunk / Pass1::kStep;
  constexpr uint32_t kMaxCopies = kMaxCopiesPerStep<Pass1>;
  static constexpr auto kFindAndCopy = MakeFindAndCopyTable<ChunkCopy, Pass1>(
      std::make_integer_sequence<uint32_t, kMaxCopies + 1>());
  // A chunk's records, and the slots a step's stores reach past them.
  alignas(32) TokenRecord records[2][kMaxStartsPerChunk + kMaxCopies];
  const WindowConstants<V> k = MakeWindowConstants<V>();
  BlockState<V> state{_mm_setzero_si128(), k.zero, c.out};
  uintptr_t chunk = c.in;
  uint32_t entry = 0;  // where the chunk's first token starts
  bool is_dense = true;
  PendingChunk pending{chunk, records[1], 0};
  while (in_end - chunk >= kBlockChunk + kChunkReadAhead &&
         out_limit - c.out >= 2 * kMaxChunkOutput) {
    uint32_t count = 0;
    // A chunk that starts with a run of one match word goes to the run steps.
    if (is_dense && IsMatchRun(chunk + entry)) is_dense = false;
    if (is_dense) {
      TokenRecord* const found = pending.records == records[0] ? records[1] : records[0];
      const uint32_t copies = (pending.count + kSteps - 1) / kSteps;
      std::fill(pending.records + pending.count, pending.records + copies * kSteps, kPaddingRecord);
      state.entry = EveryByte(kInside + entry);
      state.out = c.out;
      kFindAndCopy[copies](k, reinterpret_cast<const uint8_t*>(chunk), state, found, count,
                           pending);
      c.out = state.out;
      pending = {chunk, found, count};
      // A broken stream can leave the entry anywhere up to 0xFF - kInside: never read
      // beyond the read-ahead, and the scalar steps test every position.
      entry = (static_cast<uint32_t>(_mm_cvtsi128_si32(state.entry)) - kInside) & 0xFF;
    } else {
      c.out = CopyTokens<ChunkCopy>(pending, c.out);
      pending.count = 0;
      c.in = chunk + entry;
      const SparseEnd sparse = DecodeSparseChunks<ChunkCopy>(in_end, out_limit, c, chunk);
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
  if (Pass1::HasFault(state.fault)) c.fault |= kFaultBit;
  return c;
}

}  // namespace avx512, avx2 or ssse3

}  // namespace lanternox::detail
