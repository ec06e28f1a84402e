// The two ways the decoder moves its fixed 16-byte chunk; each program is built with one.
//
// Contract of both: copies 16 bytes from src to dst at any alignment; may write up to 15
// bytes past the token's end (the next step overwrites them); needs src to end before dst
// or to lie in another block, which the format guarantees (distances are 32 or more).
#pragma once

#if !defined(__x86_64__)
// Unaligned 8- and 16-byte moves and SSE2 are what the decoder is made of.
#error "Lanternox is built for x86-64 only"
#endif

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace lanternox {

// Two 8-byte integer moves; the second load follows the first store.
struct CopyTwoWords {
  static constexpr bool kWrites = true;
  static inline __attribute__((always_inline)) void Copy16(uint8_t* dst, const uint8_t* src) {
    uint64_t low;
    std::memcpy(&low, src, 8);
    std::memcpy(dst, &low, 8);
    uint64_t high;
    std::memcpy(&high, src + 8, 8);
    std::memcpy(dst + 8, &high, 8);
  }
};

// One unaligned 16-byte SSE2 load and store.
struct CopyOneVector {
  static constexpr bool kWrites = true;
  static inline __attribute__((always_inline)) void Copy16(uint8_t* dst, const uint8_t* src) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  }
};

// No move at all: the decoder run with it only walks and checks the stream, and its output
// count is the decoded size (lanternox_decoded_size). No byte of the pool is touched, so
// the pool may be any address.
struct CountOnly {
  static constexpr bool kWrites = false;
  static inline __attribute__((always_inline)) void Copy16(uint8_t*, const uint8_t*) {}
};

}  // namespace lanternox
