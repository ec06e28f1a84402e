// PairScan: the skip scan for patterns of 4 to 19 bytes, and the helpers the regimes share.
//
// A table of 65,536 flags marks which two-byte pairs occur in the pattern. An alignment whose
// last pair is no pattern pair cannot match, nor can any later alignment that still holds
// that pair, so the scan jumps m - 1 bytes; failing that, the pair at m - 4 allows a jump of
// m - 3. Only alignments that pass both look at the head word and then the tail, last group
// first. Occurrences reach the acceptance step lowest first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lanternox::search {

static_assert(std::endian::native == std::endian::little, "pairs and groups are little-endian");

inline uint32_t Load16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One flag per 16-bit pair value, or per gram hash: one table size serves both scans.
inline constexpr uint32_t kFlagTableSize = 65536;

inline constexpr uint32_t kMinPairPattern = 4;
inline constexpr uint32_t kMaxPairPattern = 19;

// Compares `length` >= 4 bytes by their 4-byte groups at offsets length - 4, length - 8, ...
// (length / 4 groups, last first); together with the head word at offset 0 this covers
// every byte.
inline bool TailGroupsEqual(const uint8_t* pattern, const uint8_t* alignment, uint32_t length) {
  for (uint32_t offset = length - 4;; offset -= 4) {
    if (Load32(pattern + offset) != Load32(alignment + offset)) return false;
    if (offset < 4) return true;
  }
}

// Sets (value 1) or resets (value 0) the flags of the pattern's M - 1 adjacent pairs.
template <uint32_t M>
inline void MarkPairs(uint8_t* flags, const uint8_t* pattern, uint8_t value) {
  for (uint32_t k = 0; k + 1 < M; ++k) flags[Load16(pattern + k)] = value;
}

// The scan of PairScan over a table that already holds the pattern's pairs and nothing
// else: a caller that scans several regions for one pattern builds the table once.
// Accept: callable (offset) -> const uint8_t*, null to decline the occurrence and go on.
template <uint32_t M, class Accept>
inline const uint8_t* PairScanWithTable(const uint8_t* flags, const uint8_t* haystack,
                                        uint32_t haystack_length, const uint8_t* pattern,
                                        Accept accept) {
  static_assert(M >= kMinPairPattern && M <= kMaxPairPattern);
  const uint32_t head = Load32(pattern);

  // The caller guarantees haystack_length >= M. A 64-bit index: a 32-bit one costs a
  // zero-extension before every load.
  constexpr size_t kSkip = M - 1;
  const size_t last = haystack_length - M;
  const auto passes_first_test = [&](size_t i) -> uint32_t {
    return flags[Load16(haystack + i + M - 2)];
  };
  // Most alignments end at the first test. For short skips, take it for the next four
  // alignments the scan would visit (i, i + M - 1, ...) with independent loads and one
  // branch, then go straight to the first that passes: the same alignments in the same
  // order. search_bench: 20-25% faster for the 5-byte needle, 1-16% slower for the 13-byte
  // one, whose longer skips leave the one-by-one loop fewer alignments to visit.
  constexpr bool kTestsFourAtOnce = kSkip <= 8;
  size_t i = 0;
  for (;;) {
    if (kTestsFourAtOnce && i + 3 * kSkip <= last) {
      const uint32_t passed = passes_first_test(i) | passes_first_test(i + kSkip) << 1 |
                              passes_first_test(i + 2 * kSkip) << 2 |
                              passes_first_test(i + 3 * kSkip) << 3;
      if (passed == 0) {
        i += 4 * kSkip;
        continue;
      }
      i += static_cast<size_t>(std::countr_zero(passed)) * kSkip;
    } else {
      if (i > last) return nullptr;
      if (!passes_first_test(i)) {
        i += kSkip;
        continue;
      }
    }
    if (!flags[Load16(haystack + i + M - 4)]) {
      i += M - 3;
      continue;
    }
    if (Load32(haystack + i) == head && TailGroupsEqual(pattern, haystack + i, M)) {
      if (const uint8_t* result = accept(static_cast<uint32_t>(i))) return result;
    }
    ++i;
  }
}

// Accept: callable (offset) -> const uint8_t*, null to decline the occurrence and go on.
// Every call clears and fills its own table: nothing survives from one call to the next.
template <uint32_t M, class Accept>
inline const uint8_t* PairScan(const uint8_t* haystack, uint32_t haystack_length,
                               const uint8_t* pattern, Accept accept) {
  uint8_t flags[kFlagTableSize];
  std::memset(flags, 0, sizeof flags);
  MarkPairs<M>(flags, pattern, 1);
  return PairScanWithTable<M>(flags, haystack, haystack_length, pattern, accept);
}

// PairScan with the pattern length known only at run time (4 <= m <= 19).
template <class Accept, uint32_t M = kMinPairPattern>
inline const uint8_t* PairScanOfLength(const uint8_t* haystack, uint32_t haystack_length,
                                       const uint8_t* pattern, uint32_t m, Accept accept) {
  if (m == M) return PairScan<M>(haystack, haystack_length, pattern, accept);
  if constexpr (M < kMaxPairPattern) {
    return PairScanOfLength<Accept, M + 1>(haystack, haystack_length, pattern, m, accept);
  } else {
    return nullptr;
  }
}

}  // namespace lanternox::search
