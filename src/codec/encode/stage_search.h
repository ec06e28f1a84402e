// The six search stages of the greedy parse: at one position, the choice between a long
// match, a short match and a literal. Internal to the codec.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

// What the parse does at a position: a match of `length` (5 or 13) bytes at `distance`, or,
// with length 0, one literal byte.
struct ParseStep {
  uint32_t distance;
  uint32_t length;
  friend bool operator==(const ParseStep&, const ParseStep&) = default;
};

inline uint32_t StepAdvance(const ParseStep& step) {
  return step.length == 0 ? 1 : step.length;
}

// The stages' working state for one thread. Each stage scans its tier with FindFirst's pair
// scan (search/needle_scan.h), the needle's table built once per position; gram chains prove
// where a tier holds no acceptable occurrence, so that it is not scanned. Positions passed
// to Choose only grow between two calls of Start.
class StageSearch {
 public:
  // Allocates the tables (about 2.6 MB, of which a small input touches a few pages);
  // HasTables() says whether that succeeded.
  StageSearch();
  ~StageSearch();
  StageSearch(const StageSearch&) = delete;
  StageSearch& operator=(const StageSearch&) = delete;

  bool HasTables() const { return tables_ != nullptr; }

  // Prepares to choose from `position` on, over the `size` bytes at `in`.
  void Start(const uint8_t* in, uint32_t size, uint32_t position);

  // The parse's choice at `position`: the first of the six stages that yields a match, or a
  // literal (always, where fewer than 15 bytes remain).
  ParseStep Choose(uint32_t position);

 private:
  const uint8_t* in_ = nullptr;
  uint32_t size_ = 0;
  window::WindowTablesPtr tables_;
  // The chain hashes of the needles at `hashed_` (computed a position ahead, where the heads
  // are fetched early); ~0: none.
  uint32_t hashed_ = ~0u;
  uint32_t long_hash_ = 0;
  uint32_t short_hash_ = 0;
};

}  // namespace lanternox::detail
