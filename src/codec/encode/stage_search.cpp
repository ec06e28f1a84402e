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
  hashed_ = ~0u;
  StartAt(*tables_, in_, size_, position);
}

ParseStep StageSearch::ChooseByScan(const uint8_t* in, uint32_t size, uint32_t position) {
  if (position + kMatchGate - 1 >= size) return {0, 0};
  const uint32_t window_start = WindowStart(position);
  if (const uint32_t d =
          ScanTiers<kLongMatchLength>(tables_->pairs, in, position, window_start, 0)) {
    return {d, kLongMatchLength};
  }
  const uint32_t d = ScanTiers<kShortMatchLength>(tables_->pairs, in, position, window_start, 0);
  return d == 0 ? ParseStep{0, 0} : ParseStep{d, kShortMatchLength};
}

}  // namespace lanternox::detail
