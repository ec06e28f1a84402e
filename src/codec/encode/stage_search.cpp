#include "codec/encode/stage_search.h"

#include <cstring>
#include <new>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

using namespace window;

struct StageSearch::Tables : WindowTables {};

StageSearch::StageSearch() : tables_(new (std::nothrow) Tables) {
  if (tables_ != nullptr) std::memset(tables_->pairs.flags, 0, sizeof tables_->pairs.flags);
}

StageSearch::~StageSearch() = default;

void StageSearch::Start(const uint8_t* in, uint32_t size, uint32_t position) {
  in_ = in;
  size_ = size;
  StartAt(*tables_, in_, position);
}

ParseStep StageSearch::Choose(uint32_t position) {
  if (position + kMatchGate - 1 >= size_) return {0, 0};
  const uint32_t window_start = WindowStart(position);

  GramChains& long_chains = tables_->long_chains;
  GramChains& short_chains = tables_->short_chains;
  // A jump past a window's worth of unlinked starts (the joiner entering a later chunk off
  // its worker's chain) starts afresh: linking the window costs less than linking the gap.
  if (position > long_chains.next_start + kRing) Start(in_, size_, position);
  LinkUpTo<kLongMatchLength>(long_chains, in_, position);
  LinkUpTo<kShortMatchLength>(short_chains, in_, position);
  search::PairTable& pairs = tables_->pairs;
  const uint32_t first_long_tier =
      FirstTierToScan<kLongMatchLength>(long_chains, in_, position, window_start);
  if (const uint32_t d =
          ScanTiers<kLongMatchLength>(pairs, in_, position, window_start, first_long_tier)) {
    return {d, kLongMatchLength};
  }
  const uint32_t first_short_tier =
      FirstTierToScan<kShortMatchLength>(short_chains, in_, position, window_start);
  if (const uint32_t d =
          ScanTiers<kShortMatchLength>(pairs, in_, position, window_start, first_short_tier)) {
    return {d, kShortMatchLength};
  }
  return {0, 0};
}

}  // namespace lanternox::detail
