#include "codec/encode/chunk_parser.h"

#include <algorithm>

#include "codec/encode/smallest_parse.h"
#include "codec/encode/tiered_parser.h"

namespace lanternox::detail {

namespace {

// Literal stretches at least this long go to the sink whole, shorter ones step by step:
// whole, every stretch cost C headers 1.06x the wall time on 15 cores; random bytes, all
// literals, compress in 0.88x the wall time of step by step (whole program, 48 MiB, 7 pairs,
// AMD family 26 model 2).
constexpr uint32_t kLongStretch = 16;

}  // namespace

bool TakeChain(const MatchList& matches, size_t& next, uint32_t& position, uint32_t end,
               StepSink sink) {
  while (position < end) {
    const uint32_t match = next < matches.size() ? matches[next].position : end;
    const uint32_t count = std::min(match, end) - position;
    if (count >= kLongStretch) {
      if (!sink.take_literals(sink.user, position, count)) return false;
      position += count;
      continue;
    }
    if (count > 0) {
      if (!sink.take(sink.user, position, ParseStep{0, 0})) return false;
      ++position;
      continue;
    }
    const ParseStep step = matches[next].step;
    if (!sink.take(sink.user, position, step)) return false;
    position += StepAdvance(step);
    ++next;
  }
  return true;
}

std::unique_ptr<ChunkParser> MakeChunkParser(ParseMethod method) {
  return method == ParseMethod::kSmallest ? MakeSmallestParser() : MakeTieredParser();
}

}  // namespace lanternox::detail
