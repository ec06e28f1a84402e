// The smallest parse. Every match costs 2 stream bytes whatever its distance, and a literal
// run of K bytes costs 1 + K, so what the shortest stream needs to know of each position is
// only whether a long and a short match can start there: whether the window holds an
// acceptable occurrence. That is also all the tiered parse's chain follows (a long match
// wherever one can start, else a short one, else a literal), whatever distances it takes.
// A block's parse:
//  1. whether each length can match at each position of the block and the few bytes after
//     it. A repeat that went on from the position before answers it at once (the occurrence
//     found there, one byte on); else the walk down the gram chain to the first acceptable
//     start (with the pair scan where the walk's budget runs out) tells exactly;
//  2. from where the chain enters the block (where the block before left it, a position of
//     the tiered chain, which starts a literal run there or takes a match), the tiered chain
//     followed to its first position at or after the block's end that the same holds for:
//     a match starts there, or it stands a multiple of 15 literals into its run. The chain
//     leaves the block there;
//  3. a pass backwards from that point, which finds at every position the fewest bytes (and,
//     among those, the fewest tokens) that reach it exactly: a literal run of 1 to 15 bytes,
//     a short match or a long one; the chain walked forwards from its entry;
//  4. the distance of each match the chain takes: the one the tiered parse's stages of its
//     length find, that is FindFirst's.
// Never larger than the tiered stream: between two such points the tiered chain is one of
// the paths the pass weighs, and its literal runs there cost what they cost in its stream
// (each point ends a run of whole 15s or starts a match), while this chain's runs can only
// get cheaper where the writer joins them across a point.
#include "codec/encode/smallest_parse.h"

#include <algorithm>
#include <atomic>
#include <cstring>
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
// Past the input's end; far enough from overflow that a price can still be added.
constexpr Cost kUnreachable = Cost{1} << 62;

// A position's choice: a literal run of 1 to 15 bytes, or a match of kShortMatchLength or
// kLongMatchLength bytes with kMatchChoice set.
constexpr uint8_t kMatchChoice = 0x80;

// What can start at a position.
constexpr uint8_t kCanLong = 1;
constexpr uint8_t kCanShort = 2;

// How far ahead of the position the chain heads are fetched. Their loads were half the
// parse's time: fetched 16 ahead, C headers 15.5 -> 17.3 MB/s, ELF 9.7 -> 14.5 (one core, 8
// MiB, one run, AMD family 26 model 2).
constexpr uint32_t kFetchAhead = 16;

// A block and the bytes its chain may run past its end.
constexpr uint32_t kRegion = kSmallestBlock + kSmallestReach;

// Whether the L bytes at `position` repeat `distance` bytes back.
template <uint32_t L>
bool RepeatsAt(const uint8_t* in, uint32_t position, uint32_t distance) {
  return std::memcmp(in + position - distance, in + position, L) == 0;
}

class SmallestParser final : public ChunkParser {
 public:
  bool Allocate() {
    tables_ = AllocateWindowTables();
    cost_.reset(new (std::nothrow) Cost[kRegion + kMaxLiteralCount + 1]);
    choice_.reset(new (std::nothrow) uint8_t[kRegion]);
    can_.reset(new (std::nothrow) uint8_t[kRegion]);
    walk_.reset(new (std::nothrow) uint32_t[kSmallestBlock / kShortMatchLength + 2]);
    for (Kept& k : kept_) {
      k.links.reset(new (std::nothrow) uint16_t[kRing + kRegion]);
      k.heads.reset(new (std::nothrow) uint16_t[kRegion]);
      if (!k.links || !k.heads) return false;
    }
    return tables_ && cost_ && choice_ && can_ && walk_;
  }

  bool ParseChunk(const uint8_t* in, uint32_t size, uint32_t start, uint32_t end, MatchList& out,
                  const std::atomic<bool>& stop, ChunkEntry entry) override {
    const auto region_end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{end} + kSmallestReach, size));
    if (!FindMatchStarts(in, size, start, region_end - start, stop)) return false;
    uint32_t position = 0;
    if (!entry.enter(entry.user, &position)) return false;
    const uint32_t exit = TieredPointFrom(position, start, end, size);
    entry.leave(entry.user, exit);
    ChooseBackwards(position - start, exit - start);
    uint32_t matches = 0;
    while (position < exit) {
      const uint8_t choice = choice_[position - start];
      if ((choice & kMatchChoice) != 0) {
        walk_[matches++] = position;
        position += choice & ~kMatchChoice;
      } else {
        position += choice;
      }
    }
    return FindDistances(in, start, matches, out, stop);
  }

  ParseStep StepAt(const uint8_t*, uint32_t, uint32_t) override { return {0, 0}; }

  // Block by block from `origin`, each block's chain handed on whole.
  ParseEnd ParseSteps(const uint8_t* in, uint32_t size, uint32_t origin, uint32_t begin,
                      uint32_t end, StepSink sink) override {
    const std::atomic<bool> never{false};
    MatchList matches;
    uint32_t position = begin;
    for (uint64_t block = origin; block < end; block += kSmallestBlock) {
      const auto block_end = static_cast<uint32_t>(std::min<uint64_t>(block + kSmallestBlock, end));
      if (position >= block_end) continue;
      matches.Clear();
      KnownEntry entry(position);
      const uint32_t start = std::max(static_cast<uint32_t>(block), begin);
      if (!ParseChunk(in, size, start, block_end, matches, never, entry.Entry())) {
        return ParseEnd::kOutOfMemory;
      }
      size_t next = 0;
      if (!TakeChain(matches, next, position, entry.Left(), sink)) return ParseEnd::kStopped;
    }
    return ParseEnd::kComplete;
  }

  void NewInput() override {}

 private:
  // What the first pass keeps of the chains of one length for the last, which so needs no
  // chains of its own: each start's link, and how far back each position's chain head lies
  // (0: none). Against emptying and linking the window again: C headers 18.7 -> 19.7 MB/s,
  // ELF 15.0 -> 15.9, zeros 53.7 -> 47.1, random bytes 27.7 -> 26.2 (one core, 8 MiB, 3
  // interleaved rounds, AMD family 26 model 2).
  struct Kept {
    std::unique_ptr<uint16_t[]> links;  // by start - links_base_
    std::unique_ptr<uint16_t[]> heads;  // by position - the block's start
  };
  static constexpr size_t kLongKept = 0;
  static constexpr size_t kShortKept = 1;

  // Links the L-byte grams' starts up to `position`, keeping the links and the head.
  template <uint32_t L>
  void LinkKeeping(GramChains& chains, Kept& kept, const uint8_t* in, uint32_t position,
                   uint32_t i) {
    LinkKeepingUpTo<L>(chains, in, position, kept.links.get(), links_base_);
    const uint32_t head = chains.head[ChainHash<L>(in + position, chains.hash_shift)];
    const uint32_t back = position + 1 - head;
    kept.heads[i] = static_cast<uint16_t>(head != 0 && back <= kMaxDistance ? back : 0);
  }

  // Some acceptable distance of the L bytes at `position` in the window, or 0 where it holds
  // none; the chains are linked up to it.
  template <uint32_t L>
  uint32_t AnyDistance(GramChains& chains, const uint8_t* in, uint32_t position) {
    uint32_t start = 0;
    uint32_t distance = 0;
    if (WalkToAcceptable<L, kWalk>(chains, tables_->pairs, in, position, WindowStart(position),
                                   chains.head[ChainHash<L>(in + position, chains.hash_shift)],
                                   start, distance)) {
      return position - start;
    }
    return distance;
  }

  // can_[i]: what can start at start + i; nothing in the last 14 bytes of the input, as the
  // tiered parse has it.
  bool FindMatchStarts(const uint8_t* in, uint32_t size, uint32_t start, uint32_t n,
                       const std::atomic<bool>& stop) {
    WindowTables& t = *tables_;
    EmptyAt(t, size, start);
    links_base_ = WindowStart(start);
    uint32_t long_distance = 0;
    uint32_t short_distance = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = start + i;
      uint8_t can = 0;
      if (p + kMatchGate - 1 < size) {
        if (p + kFetchAhead + kLongMatchLength <= size) {
          FetchHead<kLongMatchLength>(t.long_chains, in + p + kFetchAhead);
          FetchHead<kShortMatchLength>(t.short_chains, in + p + kFetchAhead);
        }
        LinkKeeping<kLongMatchLength>(t.long_chains, kept_[kLongKept], in, p, i);
        LinkKeeping<kShortMatchLength>(t.short_chains, kept_[kShortKept], in, p, i);
        if (long_distance == 0 || !RepeatsAt<kLongMatchLength>(in, p, long_distance)) {
          long_distance = AnyDistance<kLongMatchLength>(t.long_chains, in, p);
        }
        if (short_distance == 0 || !RepeatsAt<kShortMatchLength>(in, p, short_distance)) {
          short_distance = AnyDistance<kShortMatchLength>(t.short_chains, in, p);
        }
        can = static_cast<uint8_t>((long_distance != 0 ? kCanLong : 0) |
                                   (short_distance != 0 ? kCanShort : 0));
      }
      can_[i] = can;
      if (i % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return false;
    }
    return true;
  }

  // The first position at or after `end` of the tiered chain from `entry` (where it starts a
  // literal run or takes a match) that starts a match or stands a multiple of 15 literals into
  // its run, or the input's end.
  uint32_t TieredPointFrom(uint32_t entry, uint32_t start, uint32_t end, uint32_t size) const {
    uint32_t run = 0;  // literals since the last match or the entry
    for (uint32_t q = entry; q < size;) {
      const uint8_t can = can_[q - start];
      if (q >= end && (can != 0 || run % kMaxLiteralCount == 0)) return q;
      if ((can & kCanLong) != 0) {
        q += kLongMatchLength;
        run = 0;
      } else if ((can & kCanShort) != 0) {
        q += kShortMatchLength;
        run = 0;
      } else {
        ++q;
        ++run;
      }
    }
    return size;
  }

  // cost_[i]: the least cost from position i of the block to its exit `n` exactly, for i from
  // `first` on; choice_[i]: its first token. Matches first, then runs from the longest: among
  // equal costs the first one tried stays.
  void ChooseBackwards(uint32_t first, uint32_t n) {
    for (uint32_t j = 0; j <= kMaxLiteralCount; ++j) cost_[n + j] = j != 0 ? kUnreachable : 0;
    for (uint32_t i = n; i-- > first;) {
      Cost best = ~Cost{0};
      uint8_t choice = 0;
      const auto consider = [&](uint32_t length, Cost price, uint8_t as) {
        const Cost cost = price + cost_[i + length];
        if (cost < best) {
          best = cost;
          choice = as;
        }
      };
      const uint8_t can = can_[i];
      if ((can & kCanLong) != 0) {
        consider(kLongMatchLength, Price(kMatchTokenSize), kMatchChoice | kLongMatchLength);
      }
      if ((can & kCanShort) != 0) {
        consider(kShortMatchLength, Price(kMatchTokenSize), kMatchChoice | kShortMatchLength);
      }
      for (uint32_t k = kMaxLiteralCount; k >= 1; --k) {
        consider(k, Price(kLiteralHeaderSize + k), static_cast<uint8_t>(k));
      }
      cost_[i] = best;
      choice_[i] = choice;
    }
  }

  // The stages' distance of each of the chain's `count` matches, in order, into `out`. The
  // chains' links come back from what the first pass kept, start by start as the matches
  // need them, and each match's head with it.
  bool FindDistances(const uint8_t* in, uint32_t start, uint32_t count, MatchList& out,
                     const std::atomic<bool>& stop) {
    if (count == 0) return true;
    WindowTables& t = *tables_;
    uint32_t next_long = WindowStart(walk_[0]);
    uint32_t next_short = next_long;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t p = walk_[k];
      const uint32_t length = choice_[p - start] & ~kMatchChoice;
      const uint32_t distance =
          length == kLongMatchLength
              ? KeptDistance<kLongMatchLength>(t.long_chains, kept_[kLongKept], next_long, in,
                                               start, p)
              : KeptDistance<kShortMatchLength>(t.short_chains, kept_[kShortKept], next_short, in,
                                                start, p);
      if (!out.Push({p, {distance, length}})) return false;
      if (k % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) return false;
    }
    return true;
  }

  // The stages' distance at `p` with the chains of L bytes as they stood there: the kept links
  // of the starts from `next` up to it put back, and its head.
  template <uint32_t L>
  uint32_t KeptDistance(GramChains& chains, const Kept& kept, uint32_t& next, const uint8_t* in,
                        uint32_t start, uint32_t p) {
    for (; next + L <= p; ++next) chains.previous[next % kRing] = kept.links[next - links_base_];
    const uint32_t back = kept.heads[p - start];
    chains.head[ChainHash<L>(in + p, chains.hash_shift)] = back != 0 ? p + 1 - back : 0;
    return StageDistance<L, kWalk>(chains, tables_->pairs, in, p, WindowStart(p));
  }

  WindowTablesPtr tables_;
  std::unique_ptr<Cost[]> cost_;
  std::unique_ptr<uint8_t[]> choice_;
  std::unique_ptr<uint8_t[]> can_;
  std::unique_ptr<uint32_t[]> walk_;  // the positions of the chain's matches in the block
  Kept kept_[2];
  uint32_t links_base_ = 0;  // the first start the first pass linked
};

}  // namespace

std::unique_ptr<ChunkParser> MakeSmallestParser() {
  std::unique_ptr<SmallestParser> parser(new (std::nothrow) SmallestParser);
  if (parser == nullptr || !parser->Allocate()) return nullptr;
  return parser;
}

}  // namespace lanternox::detail
