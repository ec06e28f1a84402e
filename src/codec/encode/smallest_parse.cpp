// The smallest parse. Every match costs 2 stream bytes whatever its distance, and a literal
// run of K bytes costs 1 + K, so what the shortest stream needs to know of each position is
// only whether a long and a short match can start there: whether the window holds an
// acceptable occurrence. That is also all the tiered parse's chain follows (a long match
// wherever one can start, else a short one, else a literal), whatever distances it takes.
// A block's parse:
//  1. whether each length can match at each position of the block and the few bytes after
//     it, one length at a time. A repeat that went on from the position before answers it
//     at once (the occurrence found there, one byte on); else the chain's first start, where
//     it holds the gram at an acceptable distance or ends the chain; else the walk down the
//     gram chain to the first acceptable start (with the pair scan where the walk's budget
//     runs out) tells exactly. The short grams first: a long gram needs no look where one of
//     the short grams within it has no occurrence at a distance a long match may take;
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
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

namespace {

using namespace window;

// A cost as the shortest-path pass compares them, for position j of the block: stream bytes
// from j to the exit plus j itself in the high bits, tokens in the middle ones, and
// kIndexMask - j in the low ones. At one position every candidate adds the same j, so the
// order of (bytes + j, tokens) is that of (bytes, tokens); the low bits make every cost
// distinct, so the least of a stretch of positions is a plain minimum and, among equal bytes
// and tokens, the farthest position: the longest literal run.
using Cost = uint64_t;
constexpr uint32_t kIndexBits = 19;
constexpr Cost kIndexMask = (Cost{1} << kIndexBits) - 1;
constexpr uint32_t kTokenShift = kIndexBits;
constexpr uint32_t kByteShift = 40;
constexpr Cost kByte = Cost{1} << kByteShift;
constexpr Cost kToken = Cost{1} << kTokenShift;
// Past the exit; far above any reachable cost, far from overflow.
constexpr Cost kUnreachable = Cost{1} << 62;
// A position's cost needs those of the 15 after it.
constexpr uint32_t kCostRing = kMaxLiteralCount + 1;
static_assert(std::has_single_bit(kCostRing));

// A position's choice: a literal run of 1 to 15 bytes, or a match of kShortMatchLength or
// kLongMatchLength bytes with kMatchChoice set.
constexpr uint8_t kMatchChoice = 0x80;

// What can start at a position.
constexpr uint8_t kCanLong = 1;
constexpr uint8_t kCanShort = 2;
// Set by the short grams' pass where the window certainly holds the 5 bytes at the position
// at no distance a long match may take: the chain's first start is the only one in the window
// and holds them at no such distance, or none at all. A long occurrence holds each of the 9
// short grams within it at its own distance, so where one of them is flagged the long grams'
// pass skips its look (head, first start, walk) and only links; it clears the flag. The short
// grams' pass so runs first. Random bytes 1.17-1.22x the speed, ELF 1.03-1.06x, text
// 1.02-1.06x, zeros and the 32-byte block the same (one core, 8 MiB, 7 interleaved rounds in
// one process, AMD family 26 model 2).
constexpr uint8_t kNoShortGram = 4;
constexpr uint64_t kNoShortGramBytes = 0x0101010101010101ull * kNoShortGram;

// How far ahead of the position the chain heads are fetched. Their loads were half the
// parse's time: fetched 16 ahead, C headers 15.5 -> 17.3 MB/s, ELF 9.7 -> 14.5 (one core, 8
// MiB, one run, AMD family 26 model 2). With one length a loop, 8, 16, 28, 32 and 48 ahead
// took the same cycles within the noise, and so did the tables on huge pages.
constexpr uint32_t kFetchAhead = 16;

// Hashes kept by the first pass: those from a start still to link to kFetchAhead ahead.
constexpr uint32_t kHashRing = 32;
static_assert(kHashRing >= kFetchAhead + kLongMatchLength + 1);

// A block and the bytes its chain may run past its end.
constexpr uint32_t kRegion = kSmallestBlock + kSmallestReach;
static_assert(kRegion + kMaxLiteralCount < kIndexMask);
// Bytes and tokens of a block: below 2^20 each, so neither field reaches the next.
static_assert(2 * kRegion < (Cost{1} << (kByteShift - kTokenShift)));

// Whether the L bytes at `a` and `b` are equal, without a jump.
template <uint32_t L>
bool GramsEqual(const uint8_t* a, const uint8_t* b) {
  if constexpr (L == kShortMatchLength) {
    return ((Load32(a) ^ Load32(b)) | (a[4] ^ b[4])) == 0;
  } else {
    static_assert(L == kLongMatchLength);
    return ((Load64(a) ^ Load64(b)) | (Load64(a + L - 8) ^ Load64(b + L - 8))) == 0;
  }
}

class SmallestParser final : public ChunkParser {
 public:
  bool Allocate() {
    tables_ = AllocateWindowTables();
    choice_.reset(new (std::nothrow) uint8_t[kRegion]);
    can_.reset(new (std::nothrow) uint8_t[kRegion + kLongMatchLength]);
    walk_.reset(new (std::nothrow) uint32_t[kSmallestBlock / kShortMatchLength + 2]);
    for (Kept& k : kept_) {
      k.links.reset(new (std::nothrow) uint16_t[kRing + kRegion]);
      k.heads.reset(new (std::nothrow) uint16_t[kRegion]);
      if (!k.links || !k.heads) return false;
    }
    return tables_ && choice_ && can_ && walk_;
  }

  bool ParseChunk(const uint8_t* in, uint32_t size, uint32_t start, uint32_t end, MatchList& out,
                  const std::atomic<bool>& stop, ChunkEntry entry) override {
    return ParseBlock(in, size, start, end, out, stop, entry, false);
  }

  ParseStep StepAt(const uint8_t*, uint32_t, uint32_t) override { return {0, 0}; }

  // Block by block from `origin`, each block's chain handed on whole; each block's first pass
  // goes on from the chains the block before left, instead of emptying them and linking the
  // window again: random bytes 1.11x the speed, licences 1.06x, ELF 1.03x, C headers the same
  // (8 MiB, one core, 5 alternating rounds, AMD family 26 model 2).
  ParseEnd ParseSteps(const uint8_t* in, uint32_t size, uint32_t origin, uint32_t begin,
                      uint32_t end, StepSink sink) override {
    const std::atomic<bool> never{false};
    MatchList matches;
    uint32_t position = begin;
    uint32_t parsed_to = 0;  // the end of the block parsed last, 0: none
    for (uint64_t block = origin; block < end; block += kSmallestBlock) {
      const auto block_end = static_cast<uint32_t>(std::min<uint64_t>(block + kSmallestBlock, end));
      if (position >= block_end) continue;
      matches.Clear();
      KnownEntry entry(position);
      const uint32_t start = std::max(static_cast<uint32_t>(block), begin);
      if (!ParseBlock(in, size, start, block_end, matches, never, entry.Entry(),
                      parsed_to != 0 && parsed_to == start)) {
        return ParseEnd::kOutOfMemory;
      }
      parsed_to = block_end;
      size_t next = 0;
      if (!TakeChain(matches, next, position, entry.Left(), sink)) return ParseEnd::kStopped;
    }
    return ParseEnd::kComplete;
  }

  void NewInput() override {}

 private:
  // A block's parse; `goes_on`: the tables are as the parse of the block that ends at
  // `start` left them, on the same bytes.
  bool ParseBlock(const uint8_t* in, uint32_t size, uint32_t start, uint32_t end, MatchList& out,
                  const std::atomic<bool>& stop, ChunkEntry entry, bool goes_on) {
    const auto region_end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{end} + kSmallestReach, size));
    if (!FindMatchStarts(in, size, start, region_end - start, stop, goes_on)) return false;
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

  // The first pass for grams of L bytes over the block's `n` positions from `start`: each
  // start linked (its link kept), each position's head kept, and `flag` set in can_[i] where
  // the window holds an acceptable occurrence of the gram at start + i. One length at a time,
  // so that each loop keeps its state in registers: the first pass took 0.87x the cycles on 8
  // MiB of C headers, 0.91x on ELF, 0.94x on random bytes, against both lengths a position
  // (5 alternating rounds, one core, AMD family 26 model 2). Each gram is hashed once,
  // kFetchAhead positions ahead, where its head is fetched; the hash serves again at the
  // position and where its start is linked.
  template <uint32_t L>
  bool FindStartsOf(GramChains& chains, Kept& kept, uint8_t flag, const uint8_t* in, uint32_t size,
                    uint32_t start, uint32_t n, const std::atomic<bool>& stop) {
    uint16_t* const links = kept.links.get();
    uint16_t* const heads = kept.heads.get();
    uint8_t* const can = can_.get();
    const uint32_t shift = chains.hash_shift;
    search::PairTable& pairs = tables_->pairs;
    uint32_t hashes[kHashRing];  // by position % kHashRing
    const auto hash_ahead = [&](uint32_t q) {
      const uint32_t hash = ChainHash<L>(in + q, shift);
      hashes[q % kHashRing] = hash;
      __builtin_prefetch(&chains.head[hash]);
    };
    // Matches start only below the gate.
    const uint32_t gate_end = size >= kMatchGate ? size - kMatchGate + 1 : 0;
    const uint32_t end = std::min(start + n, gate_end);
    uint32_t next = chains.next_start;  // the first start not yet linked
    // The window before the block, each head fetched ahead of its link too.
    if ((start >> kRunsGroupShift) != chains.runs_group) WipeRuns(chains, start);
    for (; next + L <= start; ++next) {
      if (next + kFetchAhead + L <= start) {
        __builtin_prefetch(&chains.head[ChainHash<L>(in + next + kFetchAhead, shift)]);
      }
      LinkUnder(chains, chains.head[ChainHash<L>(in + next, shift)], next);
      links[next - links_base_] = chains.previous[next % kRing];
    }
    for (uint32_t q = next; q < std::min(start + kFetchAhead, gate_end); ++q) hash_ahead(q);
    uint32_t distance = 0;  // of the last acceptable occurrence found
    for (uint32_t p = start; p < end; ++p) {
      if (p + kFetchAhead < gate_end) hash_ahead(p + kFetchAhead);
      if ((p >> kRunsGroupShift) != chains.runs_group) [[unlikely]] {
        WipeRuns(chains, p);
      }
      if (next + L <= p) {  // one start a position
        LinkUnder(chains, chains.head[hashes[next % kHashRing]], next);
        links[next - links_base_] = chains.previous[next % kRing];
        ++next;
      }
      if (L == kLongMatchLength &&
          ((Load64(can + (p - start)) | can[p - start + 8]) & kNoShortGramBytes) != 0) {
        distance = 0;
      } else {
        const uint32_t head = chains.head[hashes[p % kHashRing]];
        // Without a jump where the data leaves it to chance: whether a gram's hash has a start
        // in the window, and whether that start holds the gram (the first pass 0.76x the
        // cycles on random bytes, 0.88x on ELF, 1.05x on C headers, measured as above).
        const uint32_t back = p + 1 - head;
        const uint32_t in_window =
            static_cast<uint32_t>(head != 0) & static_cast<uint32_t>(back <= kMaxDistance);
        const uint32_t near_back = back & (0u - in_window);
        heads[p - start] = static_cast<uint16_t>(near_back);
        // Most positions are answered without a walk: by the repeat of the position before
        // (only its last byte is new; a jump, as repeats come in runs: C headers' first pass
        // 0.8-0.9x the cycles of looking at the first start anyway), else by the chain's first
        // start, else by nothing at all; only a chain that goes on past a rejected first start
        // is walked.
        const uint32_t last = p + L - 1;
        if (distance == 0 || in[last] != in[last - distance]) {
          const uint32_t window_start = WindowStart(p);
          const uint32_t first = p - near_back;
          // Whether the first start holds the gram at a distance the length of `length_bit`
          // may take.
          const auto holds_for = [&](uint32_t length_bit) {
            return static_cast<uint32_t>(GramsEqual<L>(in + first, in + p)) &
                   static_cast<uint32_t>((near_back & kKindMask) != 0) &
                   static_cast<uint32_t>((near_back & kLengthBit) == length_bit);
          };
          const uint32_t holds = holds_for(LengthBitOf(L));
          const uint32_t first_back = chains.previous[first % kRing];
          distance = near_back & (0u - holds);
          if constexpr (L == kShortMatchLength) {
            const uint32_t none =
                ~in_window |
                (~holds_for(LengthBitOf(kLongMatchLength)) &
                 static_cast<uint32_t>(first_back == 0 || first - first_back < window_start));
            can[p - start] = static_cast<uint8_t>((none & 1) * kNoShortGram);
          }
          if ((in_window & ~holds & static_cast<uint32_t>(first_back != 0) &
               static_cast<uint32_t>(first - first_back >= window_start)) != 0) [[unlikely]] {
            uint32_t found = 0;
            uint32_t scanned = 0;
            distance =
                WalkToAcceptable<L, kWalk>(chains, pairs, in, p, window_start, head, found, scanned)
                    ? p - found
                    : scanned;
          }
        }
      }
      if constexpr (L == kLongMatchLength) {
        can[p - start] = (can[p - start] & kCanShort) | (distance != 0 ? flag : 0);
      } else {
        can[p - start] |= distance != 0 ? flag : 0;
      }
      if ((p - start) % kStopCheckInterval == 0 && stop.load(std::memory_order_relaxed)) {
        return false;
      }
    }
    chains.next_start = next;
    return true;
  }

  // The chains of L bytes as a fresh start at `start` would link them, from those the last
  // block's first pass left (linked past its end, and its ring partly rewritten by the
  // distance pass): the starts past `start` unlinked, newest first, each head back to the
  // start before it (or none where that lies beyond the window: the walks and links read
  // both alike); the ring's last 65,536 starts and the links kept for the window moved to
  // the new base. The run notes stay: a note tells how the chain runs, which relinking the
  // same bytes gives again, and no walk reads it before then.
  template <uint32_t L>
  void GoOnAt(GramChains& chains, Kept& kept, const uint8_t* in, uint32_t start) {
    const uint32_t old_base = links_base_;
    const uint32_t next = start >= L ? start - L + 1 : 0;
    for (uint32_t s = chains.next_start; s-- > next;) {
      const uint32_t link = kept.links[s - old_base];
      chains.head[ChainHash<L>(in + s, chains.hash_shift)] = link != 0 ? s + 1 - link : 0;
    }
    chains.next_start = next;
    const uint32_t from = std::max(old_base, next >= kRing ? next - kRing : 0);
    for (uint32_t s = from; s < next; ++s) {
      chains.previous[s % kRing] = kept.links[s - old_base];
    }
    const uint32_t base = WindowStart(start);
    std::memmove(kept.links.get(), kept.links.get() + (base - old_base),
                 (next - std::min(next, base)) * sizeof kept.links[0]);
  }

  // can_[i]: what can start at start + i; nothing in the last 14 bytes of the input, as the
  // tiered parse has it.
  bool FindMatchStarts(const uint8_t* in, uint32_t size, uint32_t start, uint32_t n,
                       const std::atomic<bool>& stop, bool goes_on) {
    WindowTables& t = *tables_;
    if (goes_on) {
      GoOnAt<kLongMatchLength>(t.long_chains, kept_[kLongKept], in, start);
      GoOnAt<kShortMatchLength>(t.short_chains, kept_[kShortKept], in, start);
    } else {
      EmptyAt(t, size, start);
    }
    links_base_ = WindowStart(start);
    std::memset(can_.get(), 0, n + kLongMatchLength);
    return FindStartsOf<kShortMatchLength>(t.short_chains, kept_[kShortKept], kCanShort, in, size,
                                           start, n, stop) &&
           FindStartsOf<kLongMatchLength>(t.long_chains, kept_[kLongKept], kCanLong, in, size,
                                          start, n, stop);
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

  // The least cost from position i of the block to its exit `n` exactly, for i from
  // `first` on; choice_[i]: its first token. Among equal costs a long match, then a short
  // one, then the longest literal run.
  // The runs' candidates at i are the least cost of the 15 positions after it. Those are cut
  // into groups of 15 counted down from the exit: the least of a group's first t positions is
  // kept for t = 1..14 once the group is done (`prefix`), and the least from i + 1 to its
  // group's end is carried down (`suffix`); the window is the one and the start of the next.
  // So a position costs two minima on the chain from the cost just found, against 17
  // candidates each a compare and a jump before: on 8 MiB of C headers the pass took 160-250
  // million cycles and takes 90-120, ELF 180-220 and 100-130 (one core, 3 alternating
  // rounds, AMD family 26 model 2).
  void ChooseBackwards(uint32_t first, uint32_t n) {
    // The costs of the 16 positions from i on, by position % 16: all a position reads. An
    // array of the block's costs took 2 MiB a thread for the same speed (1.00-1.05x, one
    // core, 2 MiB inputs, 21 interleaved rounds, AMD family 26 model 2).
    Cost cost[kCostRing];
    const auto at = [&](uint32_t j) -> Cost& { return cost[j % kCostRing]; };
    const uint8_t* const can_at = can_.get();
    uint8_t* const choice_at = choice_.get();
    at(n) = Cost{n} << kByteShift | (kIndexMask - n);
    Cost suffix = ~Cost{0};
    for (uint32_t j = kMaxLiteralCount - 1; j >= 1; --j) {
      at(n + j) = kUnreachable | (kIndexMask - (n + j));
      suffix = std::min(suffix, at(n + j));
    }
    Cost prefix[kMaxLiteralCount];  // prefix[t]: the least of the next group's first t costs
    prefix[0] = ~Cost{0};
    uint32_t into = 0;  // how far i + 1 lies into its group
    Cost next = at(n);
    for (uint32_t i = n; i-- > first;) {
      // The least of i + 1 .. i + 15, with cost[i + 1] (found just before) the last minimum.
      const Cost rest = std::min(suffix, prefix[into]);
      const Cost run = std::min(next, rest) + kByte + kToken;
      suffix = std::min(suffix, next);
      const uint8_t can = can_at[i];
      Cost best = ~Cost{0};
      uint8_t choice = 0;
      if ((can & kCanLong) != 0) {
        best = (at(i + kLongMatchLength) & ~kIndexMask) -
               (kLongMatchLength - kMatchTokenSize) * kByte + kToken;
        choice = kMatchChoice | kLongMatchLength;
      }
      if ((can & kCanShort) != 0) {
        const Cost short_cost = (at(i + kShortMatchLength) & ~kIndexMask) -
                                (kShortMatchLength - kMatchTokenSize) * kByte + kToken;
        if (short_cost < best) {
          best = short_cost;
          choice = kMatchChoice | kShortMatchLength;
        }
      }
      if (run < best) {
        best = run;
        choice = static_cast<uint8_t>(kIndexMask - (run & kIndexMask) - i);
      }
      next = (best & ~kIndexMask) | (kIndexMask - i);
      at(i) = next;
      choice_at[i] = choice;
      if (into == 0) {
        // i + 1 starts its group: the group below starts at i + 1 - 15.
        for (uint32_t t = 1; t < kMaxLiteralCount; ++t)
          prefix[t] = std::min(prefix[t - 1], at(i + t));
        suffix = ~Cost{0};
        into = kMaxLiteralCount - 1;
      } else {
        --into;
      }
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
    // As two spans of the ring, not start by start; the head is handed to the walk, which
    // reads no other.
    if (next + L <= p) {
      // Only the last kRing starts can be in the window.
      if (p + 1 - L - next > kRing) next = p + 1 - L - kRing;
      const uint32_t count = p + 1 - L - next;
      const uint32_t first = next % kRing;
      const uint32_t upper = std::min(count, kRing - first);
      const uint16_t* links = &kept.links[next - links_base_];
      std::memcpy(&chains.previous[first], links, upper * sizeof links[0]);
      std::memcpy(&chains.previous[0], links + upper, (count - upper) * sizeof links[0]);
      next += count;
    }
    const uint32_t back = kept.heads[p - start];
    return StageDistanceFrom<L, kWalk>(chains, tables_->pairs, in, p, WindowStart(p),
                                       back != 0 ? p + 1 - back : 0);
  }

  WindowTablesPtr tables_;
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
