#include "search/long_needle.h"

#include <cstring>

#include "search/pair_scan.h"

namespace lanternox::search {

uint32_t DistinctRunLength(const uint8_t* needle, uint32_t n, uint32_t start) {
  // The bound only shrinks: once the group at b repeats an earlier one, no run from `start`
  // holds it whole, and later comparisons need not look past it.
  uint32_t bound = n - 3;
  for (uint32_t a = start; a + 1 < bound; ++a) {
    const uint32_t group = Load32(needle + a);
    for (uint32_t b = a + 1; b < bound; ++b) {
      if (Load32(needle + b) == group) {
        bound = b;
        break;
      }
    }
  }
  return bound + 3 - start;
}

Anchor ChooseAnchor(const uint8_t* needle, uint32_t n) {
  Anchor best{0, 0};
  for (uint32_t s = 0; s + 5 <= n; ++s) {
    const uint32_t run = DistinctRunLength(needle, n, s);
    if (run >= best.length) {
      best = {s, run};
      if (run >= n - s || run > kLongEnoughAnchor) break;
    } else if (best.length >= n - s) {
      break;  // no later start can give more
    }
  }
  return best;
}

namespace {

// GramScan: PairScan's skip idea over 4-byte groups, for anchors of 20 bytes or more.
template <class Accept>
const uint8_t* GramScan(const uint8_t* haystack, uint32_t haystack_length, const uint8_t* anchor,
                        uint32_t a, Accept accept) {
  uint8_t flags[kFlagTableSize];
  std::memset(flags, 0, sizeof flags);
  for (uint32_t k = 0; k + 4 <= a; ++k) flags[GramHash(Load32(anchor + k))] = 1;
  const uint32_t head = Load32(anchor);
  const auto is_anchor_gram = [&](uint32_t offset) {
    return flags[GramHash(Load32(haystack + offset))] != 0;
  };

  const uint32_t last = haystack_length - a;
  uint32_t i = 0;
  while (i <= last) {
    if (!is_anchor_gram(i + a - 4)) {
      i += a - 3;
      continue;
    }
    if (!is_anchor_gram(i + a - 9) || !is_anchor_gram(i + a - 7)) {
      i += a - 8;
      continue;
    }
    if (Load32(haystack + i) == head && TailGroupsEqual(anchor, haystack + i, a)) {
      if (const uint8_t* result = accept(i)) return result;
    }
    ++i;
  }
  return nullptr;
}

}  // namespace

const uint8_t* LongNeedleSearch(const uint8_t* haystack, const uint8_t* needle,
                                uint32_t haystack_length, uint32_t n) {
  const Anchor anchor = ChooseAnchor(needle, n);
  // An anchor occurrence at i places the needle at i - anchor.start; it counts only if the
  // whole needle then lies inside the haystack and matches there.
  const auto check_candidate = [&](uint32_t i) -> const uint8_t* {
    if (i < anchor.start) return nullptr;
    const uint32_t p = i - anchor.start;
    if (p + n > haystack_length) return nullptr;
    const uint8_t* candidate = haystack + p;
    if (Load32(candidate) != Load32(needle) || !TailGroupsEqual(needle, candidate, n)) {
      return nullptr;
    }
    return candidate;
  };
  const uint8_t* anchor_start = needle + anchor.start;
  if (anchor.length <= kMaxPairPattern) {
    return PairScanOfLength(haystack, haystack_length, anchor_start, anchor.length,
                            check_candidate);
  }
  return GramScan(haystack, haystack_length, anchor_start, anchor.length, check_candidate);
}

}  // namespace lanternox::search
