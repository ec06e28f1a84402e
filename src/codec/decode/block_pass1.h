// Pass 1 of the block decoder: for each 16-byte window of a chunk, with no branch, its token
// starts and their records for pass 2, one window per step (OneWindow), two (TwoWindows,
// AVX2) or four (FourWindows, AVX-512). How it works is told in block_driver.h.
#pragma once

#include <cstdint>

#include "codec/decode/block_vectors.h"

namespace lanternox::detail {
inline namespace LANTERNOX_BLOCK_ISA {

// What pass 2 needs of a token, found by pass 1: bits 0..7 the output advance; bits 8..31 a
// signed field, for a literal run the offset of its header from the chunk's start, for a
// match the distance's complement (~distance, negative). The field's sign picks the base
// (the chunk or `out`), and the source is base + field + 1. Pass 2 never reads the token.
using TokenRecord = uint32_t;
inline constexpr uint32_t kRecordFieldShift = 8;
// A record that copies 16 bytes of its chunk to `out` and advances nothing: the next token
// overwrites them. It pads a chunk's records to a whole number per pass 1 step.
inline constexpr TokenRecord kPaddingRecord = 0;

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
// With four windows the literal test stays a mask from one step to the next: as a vector it
// took a `vpmovm2b` where it was found and a `vpmovb2m` where it was used, every step. With
// the starts' test in FourWindows::Find, on top of the successors found in place: 0.96-0.99x
// the time on text, source, JSON and ELF (one binary, 8 MiB outputs, 41 interleaved rounds,
// AMD family 26 model 2, Zen 5), where those alone read 0.98x.
template <>
struct Successors<__m512i> {
  __m512i bytes;
  __mmask64 is_literal;
  __m512i minus_one, next, next2, next4, next8;
};

// The same steps for four windows with the byte tests kept in mask registers, where the
// masked forms save the selects' and the lane bits' operations. decode_bench, 48 MiB out,
// Zen 5, 7 alternating rounds, against the generic steps: 0.90-1.01x the time, 0.95-0.99x
// on text and ELF.
template <>
inline __attribute__((always_inline)) Successors<__m512i> FindSuccessors(
    const WindowConstants<__m512i>& k, const uint8_t* window) {
  Successors<__m512i> s;
  s.bytes = Load<__m512i>(window);
  s.is_literal = _mm512_testn_epi8_mask(s.bytes, k.kind_mask);
  s.minus_one = Sub8(s.bytes, k.one);
  s.next = _mm512_mask_add_epi8(k.successor_base, s.is_literal, k.successor_base, s.minus_one);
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

  const __mmask64 is_literal = s.is_literal;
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
inline __attribute__((always_inline)) uintptr_t StartsIn(uint32_t lane_mask) {
  return kMaxStartsPerWindow - static_cast<uintptr_t>(__builtin_popcount(lane_mask & 0xFF));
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

  // The window's records at `records`, which moves past them; `entry` moves on to the next
  // window.
  // Forced inline, as every form's: as a call, its vectors went through memory.
  __attribute__((always_inline)) static void Find(const WindowConstants<__m128i>& k,
                                                  const uint8_t* chunk, uint32_t w,
                                                  const Successors<__m128i>& s, __m128i& entry,
                                                  __m128i& fault, TokenRecord*& records) {
    const WindowRecords<__m128i> r = GatherRecords(k, s, Load<__m128i>(chunk + w + 1), entry,
                                                   LiteralLow(w), EveryByte(w >> 8), fault);
    // The only value carried to the next window: one shuffle and one subtract.
    entry = _mm_sub_epi8(_mm_shuffle_epi8(s.next8, entry), EveryByte(kPast - kInside));
    StoreRecords(records, r.low, r.high);
    records += StartsIn(MoveMask(r.at));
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

  // Forced inline: as a call (which gcc chose for the two-word copy with 1 KiB chunks), its
  // vectors went through memory, 1.5-1.9x the time.
  __attribute__((always_inline)) static void Find(const WindowConstants<__m256i>& k,
                                                  const uint8_t* chunk, uint32_t w,
                                                  const Successors<__m256i>& s, __m128i& entry,
                                                  __m256i& fault, TokenRecord*& records) {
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
    StoreRecords(records, _mm256_castsi256_si128(r.low), _mm256_castsi256_si128(r.high));
    records += StartsIn(mask);
    StoreRecords(records, _mm256_extracti128_si256(r.low, 1), _mm256_extracti128_si256(r.high, 1));
    records += StartsIn(mask >> 16);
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
                                                  __m512i& fault, TokenRecord*& records) {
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
    // Where each window's records go: the counts before it, each from one popcount of the
    // windows' starts before it rather than window by window (bits 0..7 of each 16 are a
    // window's slots, a start where bit 7 of its `at` byte is clear), so that no window's
    // stores wait for the one before. One binary with both shapes, 21 interleaved rounds,
    // medians, 48 MiB out, AMD family 26 model 2 (Zen 5): 0.98-0.99x the time on text,
    // source, JSON and ELF, 0.97-0.98x with the two-word copy, 0.94-0.96x for the size walk.
    // The records packed two windows a store (vpcompressd) took 1.02-1.05x, and masked stores
    // of the whole registers in place of the lane extracts 1.00-1.02x.
    // The starts are the slots whose bit 7 is clear, tested as such: bytes 8..15 of each lane
    // are never starts (bit 7 set), so neither a `not` nor a mask of bytes 0..7 is needed.
    const uint64_t starts =
        _mm512_testn_epi8_mask(r.at, _mm512_set1_epi8(static_cast<char>(kPast)));
    const auto after = [&](uint64_t windows) {
      return records + static_cast<uintptr_t>(__builtin_popcountll(starts & windows));
    };
    StoreRecords(records, Lane<0>(r.low), Lane<0>(r.high));
    StoreRecords(after(0xFFull), Lane<1>(r.low), Lane<1>(r.high));
    StoreRecords(after(0xFF00FFull), Lane<2>(r.low), Lane<2>(r.high));
    StoreRecords(after(0xFF00FF00FFull), Lane<3>(r.low), Lane<3>(r.high));
    records = after(~0ull);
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

}  // namespace LANTERNOX_BLOCK_ISA
}  // namespace lanternox::detail
