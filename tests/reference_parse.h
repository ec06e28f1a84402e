// The parse's choice at one position, written for clarity: the reference that the encoder's
// stage search is compared against. Six stages, long needle before short, nearest tier first;
// a stage takes the lowest occurrence in its region whose distance is codable for its length.
//  - kFindFirstCalls: FindFirst over the stage's whole region, called again one byte past
//    each rejected occurrence, every call with a freshly built pair table;
//  - kEveryTier: FindFirst's scan with the needle's table built once, each tier scanned in
//    turn, with no proof that a tier may be skipped.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/common/format.h"
#include "codec/encode/stage_search.h"
#include "search/find_first.h"
#include "search/needle_scan.h"

namespace lanternox::testing {

enum class ReferenceSearch { kFindFirstCalls, kEveryTier };

// Region starts of the three stages of one length, from the window's start.
inline constexpr uint32_t kReferenceTiers[] = {0xC000, 0x8400, 0};

inline bool IsCodable(uint32_t distance, uint32_t length) {
  const uint32_t length_bit = length == kLongMatchLength ? kLengthBit : 0;
  return (distance & kKindMask) != 0 && (distance & kLengthBit) == length_bit;
}

// The farthest codable occurrence of the needle at `position` starting in [low, position)
// and ending before `position`, as a distance, or 0: FindFirst again and again.
inline uint32_t StageByCalls(const uint8_t* in, uint32_t position, uint32_t low, uint32_t length) {
  for (uint32_t h = low; h < position;) {
    const uint8_t* found = FindFirst(in + h, in + position, position - h, length);
    if (found == nullptr) return 0;
    const uint32_t start = static_cast<uint32_t>(found - in);
    if (IsCodable(position - start, length)) return position - start;
    h = start + 1;
  }
  return 0;
}

// The same with one pair table for the needle, each tier scanned for occurrences starting in
// it only: a nearer tier's occurrences were already rejected.
template <uint32_t L>
uint32_t StagesByTiers(const uint8_t* in, uint32_t position, uint32_t window_start) {
  search::PairTable table{};
  search::MarkNeedle<L>(table, in + position);
  for (uint32_t tier = 0; tier < 3; ++tier) {
    const uint32_t low = window_start + kReferenceTiers[tier];
    if (low >= position) continue;
    const uint32_t high = tier == 0 ? position : window_start + kReferenceTiers[tier - 1];
    const uint32_t end = std::min(position, high + L - 1);
    if (end - low < L) continue;
    const uint8_t* found = search::FindMarkedNeedle<L>(
        table, in + low, end - low, in + position, [&](uint32_t i) -> const uint8_t* {
          return IsCodable(position - (low + i), L) ? in + low + i : nullptr;
        });
    if (found != nullptr) return position - static_cast<uint32_t>(found - in);
  }
  return 0;
}

inline detail::ParseStep ReferenceChoose(ReferenceSearch search, const uint8_t* in, uint32_t size,
                                         uint32_t position) {
  if (position + kMaxLiteralCount - 1 >= size) return {0, 0};
  const uint32_t window_start = position >= kMaxDistance ? position - kMaxDistance : 0;
  for (uint32_t length : {kLongMatchLength, kShortMatchLength}) {
    uint32_t distance = 0;
    if (search == ReferenceSearch::kEveryTier) {
      distance = length == kLongMatchLength
                     ? StagesByTiers<kLongMatchLength>(in, position, window_start)
                     : StagesByTiers<kShortMatchLength>(in, position, window_start);
    } else {
      for (uint32_t offset : kReferenceTiers) {
        if (window_start + offset >= position) continue;
        distance = StageByCalls(in, position, window_start + offset, length);
        if (distance != 0) break;
      }
    }
    if (distance != 0) return {distance, length};
  }
  return {0, 0};
}

}  // namespace lanternox::testing
