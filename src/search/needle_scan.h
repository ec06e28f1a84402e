// FindFirst's pair scan for a caller that looks for one needle in several haystacks and
// decides which occurrences it takes: the encoder's tiers. The needle's pairs are marked in
// the table once for all the haystacks and cleared flag by flag afterwards, not 64 KiB at a
// time, and the occurrences reach the caller's test lowest first, as FindFirst would return
// them.
#pragma once

#include <cstdint>

#include "search/pair_scan.h"

namespace lanternox::search {

// The flags of one needle's pairs; all 0 while no needle is marked.
struct PairTable {
  uint8_t flags[kFlagTableSize];
};

// Marks the pairs of a needle of M bytes (4 to 19) in `table`, and clears them again.
template <uint32_t M>
inline void MarkNeedle(PairTable& table, const uint8_t* needle) {
  MarkPairs<M>(table.flags, needle, 1);
}
template <uint32_t M>
inline void ClearNeedle(PairTable& table, const uint8_t* needle) {
  MarkPairs<M>(table.flags, needle, 0);
}

// The lowest occurrence of the marked needle lying wholly inside the haystack (length >= M)
// that `accept` takes: accept(offset) returns the result, or null to go on to the next
// occurrence. Free functions over the caller's table, not an object holding it: with the
// table behind a scan object, the encoder ran 12% slower on one core (2 MB of text, AMD EPYC
// family 26), the hot loop's code alike.
template <uint32_t M, class Accept>
inline const uint8_t* FindMarkedNeedle(const PairTable& table, const uint8_t* haystack,
                                       uint32_t length, const uint8_t* needle, Accept accept) {
  return PairScanWithTable<M>(table.flags, haystack, length, needle, accept);
}

}  // namespace lanternox::search
