// The smallest parse: the tokens that make the fewest stream bytes (ties to fewer tokens)
// between points where the tiered parse's chain passes, one near each block's cut, so that its
// stream is never larger than the tiered one. Internal to the encoder.
#pragma once

#include <memory>

#include "codec/encode/chunk_parser.h"

namespace lanternox::detail {

// Blocks of input whose choices are found on their own, so that any number of threads give
// the same stream; a block's arrays take about 3.1 MB of memory a thread.
inline constexpr uint32_t kSmallestBlock = 1u << 18;

// How far past its block's end a block's chain may run: to the first position of the tiered
// parse's chain at or after the end where that chain takes a match or stands a multiple of
// 15 literals into a run (at most a match's 12 bytes and 14 literals past the end).
inline constexpr uint32_t kSmallestReach = 32;

// A parser with its tables and its block's arrays, or null where they cannot be allocated.
std::unique_ptr<ChunkParser> MakeSmallestParser();

}  // namespace lanternox::detail
