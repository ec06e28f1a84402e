#include "codec/encode/stage_search.h"

#include <cstring>
#include <new>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

using namespace window;

StageSearch::StageSearch() : tables_(AllocateWindowTables()) {}

StageSearch::~StageSearch() = default;

void StageSearch::Start(const uint8_t* in, uint32_t size, uint32_t position) {
  in_ = in;
  size_ = size;
  StartAt(*tables_, in_, size_, position);
}

ParseStep StageSearch::Choose(uint32_t position) {
  if (position + kMatchGate - 1 >= size_) return {0, 0};

  GramChains& long_chains = tables_->long_chains;
  // A jump past a window's worth of unlinked starts (the joiner entering a later chunk off
  // its worker's chain) starts afresh: linking the window costs less than linking the gap.
  if (position > long_chains.next_start + kRing) Start(in_, size_, position);
  LinkUpTo<kLongMatchLength>(long_chains, in_, position);
  LinkUpTo<kShortMatchLength>(tables_->short_chains, in_, position);
  uint32_t length = 0;
  const uint32_t distance = TieredChoice<kWalk>(*tables_, in_, position, &length);
  return distance == 0 ? ParseStep{0, 0} : ParseStep{distance, length};
}

}  // namespace lanternox::detail
