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

}  // namespace lanternox::detail
