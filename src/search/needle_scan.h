// FindFirst's pair scan for a caller that looks for one needle in several haystacks and
// decides which occurrences it takes: the encoder's tiers. The needle's pair table is built
// once for all the haystacks and cleared flag by flag afterwards, not 64 KiB at a time, and
// the occurrences reach the caller's test lowest first, as FindFirst would return them.
#pragma once

#include <cstdint>

#include "search/pair_scan.h"

namespace lanternox::search {

// The flags of one needle's pairs; all 0 while no NeedleScan uses it.
struct PairTable {
  uint8_t flags[kFlagTableSize];
};

// A needle of M bytes (4 to 19) marked in `table` for the scan's lifetime.
template <uint32_t M>
class NeedleScan {
 public:
  NeedleScan(PairTable& table, const uint8_t* needle) : table_(table), needle_(needle) {
    MarkPairs<M>(table_.flags, needle_, 1);
  }
  ~NeedleScan() { MarkPairs<M>(table_.flags, needle_, 0); }
  NeedleScan(const NeedleScan&) = delete;
  NeedleScan& operator=(const NeedleScan&) = delete;

  // The lowest occurrence lying wholly inside the haystack (length >= M) that `accept`
  // takes: accept(offset) returns the result, or null to go on to the next occurrence.
  template <class Accept>
  const uint8_t* Find(const uint8_t* haystack, uint32_t length, Accept accept) const {
    return PairScanWithTable<M>(table_.flags, haystack, length, needle_, accept);
  }

 private:
  PairTable& table_;
  const uint8_t* const needle_;
};

}  // namespace lanternox::search
