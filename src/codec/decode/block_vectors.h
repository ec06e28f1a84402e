// The block decoder's vector operations, for one window (__m128i), two (__m256i, AVX2) and
// four (__m512i, AVX-512), and the chunk's geometry that pass 1 (block_pass1.h), the sparse
// runs (block_sparse.h) and the driver (block_driver.h) share. Included only by the block
// decoder's own headers, each build compiled for its instruction set.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "codec/common/format.h"
#include "codec/decode/chunk_decoders.h"

// The vector types as template arguments lose their may-alias attribute, which matters only
// for pointers to them; none is taken here.
#pragma GCC diagnostic ignored "-Wignored-attributes"

// Each instruction set's build gets names of its own, so that no function compiled for
// AVX2 can stand in for its SSSE3 twin at link time: every block header opens this namespace.
#if defined(__AVX512BW__)
#define LANTERNOX_BLOCK_ISA avx512
#elif defined(__AVX2__)
#define LANTERNOX_BLOCK_ISA avx2
#else
#define LANTERNOX_BLOCK_ISA ssse3
#endif

namespace lanternox::detail {
inline namespace LANTERNOX_BLOCK_ISA {

// A chunk's windows (the chunk's size and margins are in chunk_decoders.h).
inline constexpr uint32_t kWindow = 16;
inline constexpr uint32_t kMaxStartsPerWindow = 8;  // every token is 2 bytes or more
inline constexpr uint32_t kMaxStartsPerChunk = kBlockChunk / kWindow * kMaxStartsPerWindow;
// Below this many tokens in a chunk (2 per window), the next chunk takes the scalar steps.
// decode_bench, 48 MiB out, AMD family 26 model 2 (Zen 5): random bytes (one 15-byte run a
// window) 12.3-13.5 ms through blocks, 2.5-3.2 ms through the scalar steps' full-runs loop
// (lz4 -1 2.3-2.6 in the same runs).
inline constexpr uint32_t kDenseChunk = kBlockChunk / kWindow * 2;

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
inline __attribute__((always_inline)) void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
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
inline __attribute__((always_inline)) void Store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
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
inline __attribute__((always_inline)) void Store(uint8_t* p, __m512i v) {
  _mm512_storeu_si512(p, v);
}
template <>
inline __attribute__((always_inline)) __m512i Pattern<__m512i>(__m128i lane) {
  return _mm512_broadcast_i32x4(lane);
}
#endif

}  // namespace LANTERNOX_BLOCK_ISA
}  // namespace lanternox::detail
