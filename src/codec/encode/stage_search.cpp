#include "codec/encode/stage_search.h"

#include <cstring>
#include <new>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

using namespace window;

StageSearch::StageSearch(uint32_t single_chain_size)
    : tables_(AllocateWindowTables(false)), single_chain_size_(single_chain_size) {}

StageSearch::~StageSearch() = default;

void StageSearch::Start(const uint8_t* in, uint32_t size, uint32_t position) {
  in_ = in;
  size_ = size;
  hashed_ = ~0u;
  single_chain_ = size <= single_chain_size_;
  if (single_chain_) {
    EmptyChainAt(tables_->short_chains, size, position);
    LinkUpTo<kShortMatchLength>(tables_->short_chains, in, position);
  } else {
    StartAt(*tables_, in_, size_, position);
  }
}

ParseStep StageSearch::ChooseByScan(const uint8_t* in, uint32_t size, uint32_t position) {
  if (position + kMatchGate - 1 >= size) return {0, 0};
  const uint32_t window_start = WindowStart(position);
  search::PairTable& pairs = LazyPairs(tables_->pairs, pairs_clear_);
  if (const uint32_t d = ScanTiers<kLongMatchLength>(pairs, in, position, window_start, 0)) {
    return {d, kLongMatchLength};
  }
  const uint32_t d = ScanTiers<kShortMatchLength>(pairs, in, position, window_start, 0);
  return d == 0 ? ParseStep{0, 0} : ParseStep{d, kShortMatchLength};
}

}  // namespace lanternox::detail
