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
    search_.Start(in, size, start);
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
    // The stages need their positions to grow from one Start to the next, on one input.
    if (!is_started_ || position < next_) search_.Start(in, size, position);
    is_started_ = true;
    next_ = position;
    return search_.Choose(position);
  }

  ParseEnd ParseSteps(const uint8_t* in, uint32_t size, uint32_t, uint32_t begin, uint32_t end,
                      StepSink sink) override {
    search_.Start(in, size, begin);
    is_started_ = false;
    uint32_t position = begin;
    for (; position < end;) {
      const ParseStep step = search_.Choose(position);
      if (!sink.take(sink.user, position, step)) return ParseEnd::kStopped;
      position += StepAdvance(step);
    }
    return ParseEnd::kComplete;
  }

  void NewInput() override { is_started_ = false; }

 private:
  StageSearch search_;
  bool is_started_ = false;
  uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<ChunkParser> MakeTieredParser() {
  std::unique_ptr<TieredParser> parser(new (std::nothrow) TieredParser);
  if (parser == nullptr || !parser->HasTables()) return nullptr;
  return parser;
}

}  // namespace lanternox::detail
