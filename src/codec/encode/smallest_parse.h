// The smallest parse: the tokens that make the fewest stream bytes (ties to fewer tokens),
// found block by block. Internal to the encoder.
#pragma once

#include <memory>

#include "codec/encode/chunk_parser.h"

namespace lanternox::detail {

// Blocks of input parsed on their own: every block ends on a token's end, so that each is a
// shortest path of its own and any number of threads give the same stream. Four windows a
// block cost at most a few bytes at each boundary, and about 3.3 MB of memory a thread.
inline constexpr uint32_t kSmallestBlock = 1u << 18;

// A parser with its tables and its block's arrays, or null where they cannot be allocated.
std::unique_ptr<ChunkParser> MakeSmallestParser();

}  // namespace lanternox::detail
