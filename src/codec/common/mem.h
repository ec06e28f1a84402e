// Unaligned little-endian loads of 2, 4 and 8 bytes, the only way the codec reads multi-byte
// values: fixed-size memcpy, which compiles to one move at any alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lanternox {

static_assert(std::endian::native == std::endian::little, "match words are little-endian");

inline __attribute__((always_inline)) uint32_t Load16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline __attribute__((always_inline)) uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline __attribute__((always_inline)) uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace lanternox
