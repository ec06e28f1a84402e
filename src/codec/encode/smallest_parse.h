// The smallest parse: the tokens that make the fewest stream bytes (ties to fewer tokens),
// its choices found block by block, its chain walked on across the blocks' cuts. Internal to
// the encoder.
#pragma once

#include <memory>

#include "codec/encode/chunk_parser.h"

namespace lanternox::detail {

// Blocks of input whose choices are found on their own, each from the input after it up to
// kSmallestLookahead bytes past its end: so that any number of threads give the same stream,
// and each block's choices about 3.6 MB of memory a thread.
inline constexpr uint32_t kSmallestBlock = 1u << 18;

// How far past its block a block's choices look. Choices near a block's end then see the
// next block's start as its own choices do, so that the chain runs across the cut as if there
// were none (a match over the cut, where a block ending on a token took two short matches and
// a literal run). Where the shortest stream depends on bytes farther on, the choice it makes
// may cost a byte or two: no input of the tests shows it.
inline constexpr uint32_t kSmallestLookahead = 1u << 12;

// A parser with its tables and its block's arrays, or null where they cannot be allocated.
std::unique_ptr<ChunkParser> MakeSmallestParser();

}  // namespace lanternox::detail
