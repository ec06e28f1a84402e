// The tiered greedy parse as a chunk parser: the six stages along a chain of positions.
// Internal to the encoder.
#pragma once

#include <memory>

#include "codec/encode/chunk_parser.h"

namespace lanternox::detail {

// A parser with its tables, or null where they cannot be allocated.
std::unique_ptr<ChunkParser> MakeTieredParser();

}  // namespace lanternox::detail
