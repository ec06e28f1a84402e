// The stream's walk over one stretch of input and output, for the one-shot call
// (decode_stream.cpp) and for the pieces of the streaming decoder (stream_decode.cpp):
// the block decoder from the start where it can take a chunk, checked steps while a match could
// reach before the pool, the fast scalar spans, then checked or careful steps up to both ends.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/common/format.h"
#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decode_step.h"

namespace lanternox::detail {

// Decodes from the cursor until in_end or out_limit. `pool` is where the output began: the
// reach test runs until kMaxDistance bytes lie between it and the cursor (a pool that far
// back, or farther, turns the test off). Where the buffers have slack (has_slack), every step
// may copy its whole chunk and read 16 bytes past its token; without it, reads stay before
// in_end and writes before out_limit: the fast stretches stop 16 bytes short of either end and
// the careful steps take the rest, faulting on a token that either end cuts or, with
// AtCut::kStop, stopping on it.
template <class ChunkCopy, AtCut kAtCut = AtCut::kFault>
inline __attribute__((always_inline)) void WalkStream(ChunkDecoder chunks, uintptr_t in_end,
                                                      uintptr_t pool, uintptr_t out_limit,
                                                      bool has_slack, DecodeProgress* progress,
                                                      DecodeCursor& c) {
  // The ends the fast stretches work to: the real ones, or 16 bytes short of them.
  const uintptr_t fast_in_end =
      has_slack ? in_end : in_end - std::min<uintptr_t>(in_end - c.in, kDecoderInputSlack);
  const uintptr_t fast_out_limit =
      has_slack ? out_limit
                : out_limit - std::min<uintptr_t>(out_limit - c.out, kDecoderOutputSlack);
  // The block decoder from the start: it checks the reach of each chunk's matches while the
  // output is within a match's reach of the pool, and leaves a chunk that fails (always a
  // broken stream) to the checked steps. Before, the first 64 KiB of every output took the
  // checked steps: one call a block, caches hot, decode_bench, AMD family 26 model 2 (Zen 5),
  // 5 alternating rounds, text, source, JSON and ELF: 64 KiB blocks 0.41-0.51x the time
  // (1.40-1.78x lz4 -1's speed), 4 KiB 0.60-0.93x (0.87-1.29x lz4's), docs/performance.md.
  if (chunks != nullptr && c.in < in_end && c.out < out_limit &&
      HasRoomForChunk(in_end - c.in, out_limit - c.out)) {
    uint32_t fault = 0;
    const ChunksEnd end = chunks(c.in, c.out, in_end, out_limit, pool, progress, &fault);
    c.in = end.in;
    c.out = end.out;
    c.fault |= fault;
  }
  // Checked steps while a match could reach before the pool. (With slack, a step may start at
  // the limit itself: its chunk lands in the slack.)
  const uintptr_t reach_end = pool + kMaxDistance;
  DecodeCheckedSteps<ChunkCopy>(fast_in_end, pool,
                                std::min(reach_end, fast_out_limit + (has_slack ? 1 : 0)), c);
  if (c.out >= reach_end) {
    // No word can reach before the pool any more: the fast spans. (The block decoder stops
    // short of it only near either end, or on a broken stream.)
    DecodeFastSpans<ChunkCopy>(fast_in_end, pool, fast_out_limit, c);
  }
  if (has_slack) {
    // The last stretch before the limit, step by step.
    DecodeCheckedSteps<ChunkCopy>(in_end, pool, out_limit + 1, c);
  } else {
    DecodeCheckedSteps<ChunkCopy>(fast_in_end, pool, fast_out_limit, c);
    DecodeCarefully<ChunkCopy, kAtCut>(in_end, pool, out_limit, c);
  }
}

}  // namespace lanternox::detail
