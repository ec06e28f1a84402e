#include "codec/encode/tiered_parser.h"

#include <algorithm>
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
    if (search_.IsSingleChain()) {
      return search_.IsForward() ? StepsOn<true, true>(begin, end, sink)
                                 : StepsOn<true, false>(begin, end, sink);
    }
    return search_.IsForward() ? StepsOn<false, true>(begin, end, sink)
                               : StepsOn<false, false>(begin, end, sink);
  }

  void NewInput() override {
    is_started_ = false;
    scanned_ = 0;
  }

 private:
  template <bool kSingleChain, bool kForward>
  ParseEnd StepsOn(uint32_t begin, uint32_t end, StepSink sink) {
    // Literal steps go to the sink as runs, handed on at the next match, at the end, and
    // every kStopCheckInterval steps, where the sink may stop the parse. A call a literal
    // cost a 1 KiB call of text 7.3 us against 6.5, of random bytes 7.8 against 6.4
    // (small_call_bench, one core, AMD family 26 model 2).
    uint32_t position = begin;
    uint32_t literals = 0;  // the literal steps before `position` not yet handed on
    const auto hand_on_literals = [&] {
      const bool goes_on =
          literals == 0 || sink.take_literals(sink.user, position - literals, literals);
      literals = 0;
      return goes_on;
    };
    StepCarry carry = search_.Carry();
    const auto stopped = [&] {
      search_.KeepCarry(carry);
      return ParseEnd::kStopped;
    };
    while (position < end) {
      const ParseStep step = search_.ChooseOn<kSingleChain, kForward>(position, carry);
      if (step.length == 0) {
        ++position;
        ++literals;
        const uint32_t passed = search_.PassNewGrams<kSingleChain, kForward>(
            position, std::min(end, position + (kStopCheckInterval - literals)), carry);
        literals += passed - position;
        position = passed;
        if (literals < kStopCheckInterval) continue;
        if (!hand_on_literals()) return stopped();
        continue;
      }
      if (!hand_on_literals() || !sink.take(sink.user, position, step)) return stopped();
      position += step.length;
    }
    search_.KeepCarry(carry);
    if (!hand_on_literals()) return ParseEnd::kStopped;
    return ParseEnd::kComplete;
  }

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
