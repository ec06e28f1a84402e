// The regime of FindFirst for needles of 20 bytes or more: scan for an anchor, a slice of
// the needle whose 4-byte groups are pairwise distinct, then check the whole needle around
// each anchor occurrence.
#pragma once

#include <cstdint>

namespace lanternox::search {

inline constexpr uint32_t kMinLongNeedle = 20;
// A distinct run longer than this ends the anchor choice at once.
inline constexpr uint32_t kLongEnoughAnchor = 128;

struct Anchor {
  uint32_t start;
  uint32_t length;
};

// Length of the longest slice at `start` whose 4-byte groups are pairwise distinct.
uint32_t DistinctRunLength(const uint8_t* needle, uint32_t n, uint32_t start);

// The longest distinct run the choice meets before a stop; ties go to the later start.
Anchor ChooseAnchor(const uint8_t* needle, uint32_t n);

// Hash of a 4-byte group into the flag table; equal groups hash alike.
constexpr uint32_t GramHash(uint32_t group) {
  return (group + (group >> 15)) & 0xFFFF;
}

// Lowest occurrence of a needle of n >= 20 bytes with n <= haystack_length, or null.
const uint8_t* LongNeedleSearch(const uint8_t* haystack, const uint8_t* needle,
                                uint32_t haystack_length, uint32_t n);

}  // namespace lanternox::search
