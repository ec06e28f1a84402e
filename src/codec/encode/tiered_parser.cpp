#include "codec/encode/tiered_parser.h"

#include <new>

namespace lanternox::detail {

namespace {

// The tiered parse: the stages along the chain from the chunk's start.
class TieredParser final : public ChunkParser {
 public:
  bool HasTables() const { return search_.HasTables(); }

  bool ParseChunk(const uint8_t* in, uint32_t size, uint32_t start, uint32_t end, MatchList& out,
                  const std::atomic<bool>& stop, ChunkEntry) override {
    // Going on where its last chunk's chain left it (the chunks a worker claims in a row),
    // the chains are linked up to there already.
    if (!is_started_ || start != next_) search_.Start(in, size, start);
    is_started_ = true;
    uint32_t until_check = kStopCheckInterval;
    uint32_t p = start;
    for (; p < end;) {
      const ParseStep step = search_.Choose(p);
      if (step.length != 0 && !out.Push({p, step})) break;
      p += StepAdvance(step);
      if (--until_check == 0) {
        if (stop.load(std::memory_order_relaxed)) break;
        until_check = kStopCheckInterval;
      }
    }
    next_ = p;
    return p >= end;
  }

  ParseStep StepAt(const uint8_t* in, uint32_t size, uint32_t position) override {
    // The stages need their positions to grow from one Start to the next, on one input, and
    // go on from the last step where it lies near. Entering a chunk far from it, the first
    // few steps come from the tiers' scans alone (a few tens of us a step), not from chains
    // that first link a window (hundreds: the joiner's Start held 31% of its time on 48 MiB
    // of C headers on 15 cores); a chunk's entry meets the worker's chain within a few steps.
    const bool is_near = is_started_ && position >= next_ && position - next_ <= kNearSteps;
    if (!is_near) {
      if (position - last_scanned_ > kNearSteps) scanned_ = 0;  // another entry
      last_scanned_ = position;
      if (scanned_ < kScannedSteps) {
        ++scanned_;
        return search_.ChooseByScan(in, size, position);
      }
      search_.Start(in, size, position);
      is_started_ = true;
    }
    next_ = position;
    return search_.Choose(position);
  }

  ParseEnd ParseSteps(const uint8_t* in, uint32_t size, uint32_t, uint32_t begin, uint32_t end,
                      StepSink sink) override {
    search_.Start(in, size, begin);
    is_started_ = false;
    const auto take_literals = [&](uint32_t position, uint32_t count) {
      return sink.take_literals(sink.user, position, count);
    };
    const auto take = [&](uint32_t position, const ParseStep& step) {
      return sink.take(sink.user, position, step);
    };
    return search_.Steps(begin, end, kStopCheckInterval, take_literals, take) ? ParseEnd::kComplete
                                                                              : ParseEnd::kStopped;
  }

  void NewInput() override {
    is_started_ = false;
    scanned_ = 0;
  }

 private:
  // Steps within this many bytes of the last go on along its chains.
  static constexpr uint32_t kNearSteps = 4096;
  // Steps of one entry taken by the scans before the chains are started: where the true
  // chain runs beside the worker's (long matches, a few bytes apart) it may take tens of
  // steps to meet it, and a Start costs as much as a hundred scans.
  static constexpr uint32_t kScannedSteps = 32;

  StageSearch search_;
  bool is_started_ = false;
  uint32_t next_ = 0;
  uint32_t last_scanned_ = 0;  // the last step taken by the scans
  uint32_t scanned_ = 0;       // steps of this entry taken by them
};

}  // namespace

std::unique_ptr<ChunkParser> MakeTieredParser() {
  std::unique_ptr<TieredParser> parser(new (std::nothrow) TieredParser);
  if (parser == nullptr || !parser->HasTables()) return nullptr;
  return parser;
}

}  // namespace lanternox::detail
