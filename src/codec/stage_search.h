// The six search stages of the greedy parse: at one position, the choice between a long
// match, a short match and a literal. Internal to the codec.
#pragma once

#include <cstdint>
#include <memory>

namespace lanternox::detail {

// What the parse does at a position: a match of `length` (5 or 13) bytes at `distance`, or,
// with length 0, one literal byte.
struct ParseStep {
  uint32_t distance;
  uint32_t length;
};

inline uint32_t StepAdvance(const ParseStep& step) {
  return step.length == 0 ? 1 : step.length;
}

// How the stages find their occurrences. All three give the same choice at every position;
// they differ in how much work they repeat.
enum class SearchMode {
  // FindFirst over each stage's whole region, called again one byte past each rejected
  // occurrence, every call with a freshly cleared pair table.
  kFindFirstCalls,
  // One pair table per needle and position, reset flag by flag; each tier scanned once,
  // nearest first, its occurrences visited lowest first.
  kReusedTable,
  // kReusedTable, and a tier is not scanned where the gram chains prove that it holds no
  // occurrence of the needle at an acceptable distance.
  kFiltered,
};

// The stages' working state for one thread. Positions passed to Choose only grow between
// two calls of Start.
class StageSearch {
 public:
  explicit StageSearch(SearchMode mode = SearchMode::kFiltered);
  ~StageSearch();
  StageSearch(const StageSearch&) = delete;
  StageSearch& operator=(const StageSearch&) = delete;

  // Prepares to choose from `position` on, over the `size` bytes at `in`.
  void Start(const uint8_t* in, uint32_t size, uint32_t position);

  // The parse's choice at `position`: the first of the six stages that yields a match, or a
  // literal (always, where fewer than 15 bytes remain).
  ParseStep Choose(uint32_t position);

 private:
  struct Tables;
  SearchMode mode_;
  const uint8_t* in_ = nullptr;
  uint32_t size_ = 0;
  std::unique_ptr<Tables> tables_;
};

}  // namespace lanternox::detail
