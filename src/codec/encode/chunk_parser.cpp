#include "codec/encode/chunk_parser.h"

#include <algorithm>

#include "codec/encode/smallest_parse.h"
#include "codec/encode/tiered_parser.h"
#include "codec/encode/token_writer.h"

namespace lanternox::detail {

namespace {

// Literal stretches at least this long go to the sink whole, shorter ones step by step:
// whole, every stretch cost C headers 1.06x the wall time on 15 cores; random bytes, all
// literals, compress in 0.88x the wall time of step by step (whole program, 48 MiB, 7 pairs,
// AMD family 26 model 2).
constexpr uint32_t kLongStretch = 16;

// The steps through a sink's functions.
struct CalledSink {
  StepSink sink;
  bool Take(uint32_t position, ParseStep step) { return sink.take(sink.user, position, step); }
  bool TakeLiterals(uint32_t position, uint32_t count) {
    return sink.take_literals(sink.user, position, count);
  }
};

template <class Sink>
bool TakeChainInto(const MatchList& matches, size_t& next, uint32_t& position, uint32_t end,
                   Sink& sink) {
  while (position < end) {
    const uint32_t match = next < matches.size() ? matches[next].position : end;
    const uint32_t count = std::min(match, end) - position;
    if (count >= kLongStretch) {
      if (!sink.TakeLiterals(position, count)) return false;
      position += count;
      continue;
    }
    if (count > 0) {
      if (!sink.Take(position, ParseStep{0, 0})) return false;
      ++position;
      continue;
    }
    const ParseStep step = matches[next].step;
    if (!sink.Take(position, step)) return false;
    position += StepAdvance(step);
    ++next;
  }
  return true;
}

}  // namespace

bool TakeChain(const MatchList& matches, size_t& next, uint32_t& position, uint32_t end,
               StepSink sink) {
  // The joiner's sink is the token writer: its steps inline, not a call each. 48 MiB on 13
  // cores, whole program, two runs of 7 alternating pairs on a shared machine (AMD EPYC family
  // 26 model 2): C headers 0.83-0.97x the wall time of a call a step, ELF 0.82-0.86x, random
  // bytes the same.
  if (sink.take == &TokenWriter::TakeStep && sink.take_literals == &TokenWriter::TakeLiteralSteps) {
    return TakeChainInto(matches, next, position, end, *static_cast<TokenWriter*>(sink.user));
  }
  CalledSink called{sink};
  return TakeChainInto(matches, next, position, end, called);
}

std::unique_ptr<ChunkParser> MakeChunkParser(ParseMethod method) {
  return method == ParseMethod::kSmallest ? MakeSmallestParser() : MakeTieredParser();
}

}  // namespace lanternox::detail
