// The smallest parse. Every match costs 2 stream bytes whatever its distance, and a literal
// run of K bytes costs 1 + K, so what a block's shortest stream needs to know of each
// position is only whether a long and a short match can start there, and one distance for
// each: the nearest codable occurrence the gram chains meet, or, where a chain is longer
// than the walk's budget, the one FindFirst's scan finds in the first tier that holds one.
// A pass backwards over the block then finds, at every position, the fewest bytes (and,
// among those, the fewest tokens) that take the rest of the block: from a literal run of 1
// to 15 bytes, a short match or a long one. The first position's choices, followed forward,
// are the parse.
#include "codec/encode/smallest_parse.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

namespace {

using namespace window;

// Stream bytes in the high half, tokens in the low: the lexicographic order of the two is
// the order of the sum.
using Cost = uint64_t;
constexpr Cost Price(uint32_t bytes) {
  return Cost{bytes} << 32 | 1;
}

// A position's choice: a literal run of 1 to 15 bytes, or a match of kShortMatchLength or
// kLongMatchLength bytes with kMatchChoice set.
constexpr uint8_t kMatchChoice = 0x80;

class SmallestParser final : public ChunkParser {
 public:
  bool Allocate() {
    tables_ = AllocateWindowTables();
    cost_.reset(new (std::nothrow) Cost[kSmallestBlock + 1]);
    choice_.reset(new (std::nothrow) uint8_t[kSmallestBlock]);
    long_distance_.reset(new (std::nothrow) uint16_t[kSmallestBlock]);
    short_distance_.reset(new (std::nothrow) uint16_t[kSmallestBlock]);
    if (!tables_ || !cost_ || !choice_ || !long_distance_ || !short_distance_) return false;
    return true;
  }

  bool ParseChunk(const uint8_t* in, uint32_t size, uint32_t start, uint32_t end, MatchList& out,
                  const std::atomic<bool>& stop) override {
    const uint32_t n = end - start;
    if (!FindMatches(in, size, start, n, stop)) return false;
    ChooseBackwards(n);
    for (uint32_t i = 0; i < n;) {
      const uint8_t choice = choice_[i];
      if ((choice & kMatchChoice) != 0) {
        const uint32_t length = choice & ~kMatchChoice;
        const uint32_t distance =
            length == kLongMatchLength ? long_distance_[i] : short_distance_[i];
        if (!out.Push({start + i, {distance, length}})) return false;
        i += length;
      } else {
        i += choice;
      }
    }
    return true;
  }

  ParseStep StepAt(const uint8_t*, uint32_t, uint32_t) override { return {0, 0}; }

  // Block by block from `begin`, each block's chain handed on whole.
  ParseEnd ParseSteps(const uint8_t* in, uint32_t size, uint32_t begin, uint32_t end,
                      StepSink sink) override {
    const std::atomic<bool> never{false};
    MatchList matches;
    for (uint32_t start = begin; start < end;) {
      const uint32_t block_end =
          static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + kSmallestBlock, end));
      matches.Clear();
      if (!ParseChunk(in, size, start, block_end, matches, never)) return ParseEnd::kOutOfMemory;
      size_t next = 0;
      uint32_t position = start;
      if (!TakeChain(matches, next, position, block_end, sink)) return ParseEnd::kStopped;
      start = block_end;
    }
    return ParseEnd::kComplete;
  }

  void NewInput() override {}

  uint32_t FixedChunkSize() const override { return kSmallestBlock; }

 private:
  // Some codable distance of a needle of L bytes at `position`, or 0 where the window holds
  // none.
  template <uint32_t L>
  uint32_t AnyDistance(const GramChains& chains, const uint8_t* in, uint32_t position) {
    const uint32_t window_start = WindowStart(position);
    uint32_t nearest = 0;
    const uint32_t first_tier =
        FirstTierToScan<L, true>(chains, in, position, window_start, &nearest);
    if (nearest != 0) return nearest;
    return ScanTiers<L>(tables_->pairs, in, position, window_start, first_tier);
  }

  // Each position's long and short distance (0: none), the last 14 bytes of the input
  // without any, as the tiered parse has it.
  bool FindMatches(const uint8_t* in, uint32_t size, uint32_t start, uint32_t n,
                   const std::atomic<bool>& stop) {
    StartAt(*tables_, in, size, start);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = start + i;
      uint32_t long_distance = 0;
      uint32_t short_distance = 0;
      if (p + kMatchGate - 1 < size) {
        LinkUpTo<kLongMatchLength>(tables_->long_chains, in, p);
        LinkUpTo<kShortMatchLength>(tables_->short_chains, in, p);
        long_distance = AnyDistance<kLongMatchLength>(tables_->long_chains, in, p);
        short_distance = AnyDistance<kShortMatchLength>(tables_->short_chains, in, p);
      }
      long_distance_[i] = static_cast<uint16_t>(long_distance);
      short_distance_[i] = static_cast<uint16_t>(short_distance);
      if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return false;
    }
    return true;
  }

  // cost_[i]: the least cost of positions i to n of the block; choice_[i]: its first token.
  // Matches first, then runs from the longest: among equal costs the first one tried stays.
  void ChooseBackwards(uint32_t n) {
    cost_[n] = 0;
    for (uint32_t i = n; i-- > 0;) {
      Cost best = ~Cost{0};
      uint8_t choice = 0;
      const auto consider = [&](uint32_t length, Cost price, uint8_t as) {
        if (length > n - i) return;
        const Cost cost = price + cost_[i + length];
        if (cost < best) {
          best = cost;
          choice = as;
        }
      };
      if (long_distance_[i] != 0) {
        consider(kLongMatchLength, Price(kMatchTokenSize), kMatchChoice | kLongMatchLength);
      }
      if (short_distance_[i] != 0) {
        consider(kShortMatchLength, Price(kMatchTokenSize), kMatchChoice | kShortMatchLength);
      }
      for (uint32_t k = kMaxLiteralCount; k >= 1; --k) {
        consider(k, Price(kLiteralHeaderSize + k), static_cast<uint8_t>(k));
      }
      cost_[i] = best;
      choice_[i] = choice;
    }
  }

  WindowTablesPtr tables_;
  std::unique_ptr<Cost[]> cost_;
  std::unique_ptr<uint8_t[]> choice_;
  std::unique_ptr<uint16_t[]> long_distance_;
  std::unique_ptr<uint16_t[]> short_distance_;
};

}  // namespace

std::unique_ptr<ChunkParser> MakeSmallestParser() {
  std::unique_ptr<SmallestParser> parser(new (std::nothrow) SmallestParser);
  if (parser == nullptr || !parser->Allocate()) return nullptr;
  return parser;
}

}  // namespace lanternox::detail
