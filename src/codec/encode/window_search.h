// The 64 KiB window as the encoder's parses search it: the three tiers, the distances each
// match length may use, the gram chains that prove where a tier holds no acceptable
// occurrence, and the tier scans with FindFirst's pair scan. Internal to the encoder; the
// tiered parse (stage_search.cpp) and the smallest parse (smallest_parse.cpp) are built on it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <emmintrin.h>

#include "codec/common/format.h"
#include "codec/common/mem.h"
#include "search/needle_scan.h"

namespace lanternox::detail::window {

// The region starts cut the window into three tiers of start positions, nearest first:
// near [window start + 0xC000, position), middle [+ 0x8400, + 0xC000), far [+ 0, + 0x8400).
inline constexpr uint32_t kNearTier = 0xC000;
inline constexpr uint32_t kMiddleTier = 0x8400;
inline constexpr uint32_t kTierOffsets[] = {kNearTier, kMiddleTier, 0};
inline constexpr uint32_t kTierCount = 3;

// A match is sought only while this many bytes remain, the current one included.
inline constexpr uint32_t kMatchGate = kMaxLiteralCount;

// Positions from the window start; the window holds at most kMaxDistance bytes.
inline constexpr uint32_t kRing = 1u << 16;
static_assert(kRing > kMaxDistance);

constexpr uint32_t WindowStart(uint32_t position) {
  return position >= kMaxDistance ? position - kMaxDistance : 0;
}

// A stage accepts an occurrence when its distance is codable for the stage's length.
inline bool IsAcceptable(uint32_t distance, uint32_t length_bit) {
  return (distance & kKindMask) != 0 && (distance & kLengthBit) == length_bit;
}

constexpr uint32_t LengthBitOf(uint32_t needle_length) {
  return needle_length == kLongMatchLength ? kLengthBit : 0;
}

// Gram chains: every start position of the window's last 65,536, linked to the previous
// start whose gram (the needle-length bytes there) has the same hash. Walking a needle's
// chain from the newest start down visits every occurrence of the needle in the window,
// nearest first, among a few starts that only share the hash.
// The hash has up to kHashBits bits, fewer for a small input, whose heads are cleared
// sooner: a 1 KiB input needs 8 KiB of heads, not 1 MiB (HashBitsFor; the tiered parse takes
// two bits more up to 8 KiB, StageSearch::kExtraBitsSize). A start that only
// shares the hash costs the walk a step whose loads miss the caches: one core, 8 MiB, with
// 16, 17, 18, 19 and 20 bits, random bytes 21.6, 29.7, 40.0, 48.6, 47.8 MB/s; the doc tarball
// 23.1, 29.5, 38.1, 39.8, 40.7; C headers 48.0, 47.0, 48.0, 47.5, 41.1; the ELF 35.7, 37.6,
// 39.0, 38.9, 34.8 (whole program, AMD family 26 model 2). 18 bits: 2 MiB of heads a
// thread, where 19 would take 4 for random data alone.
inline constexpr uint32_t kHashBits = 18;
inline constexpr uint32_t kFewestHashBits = 10;

// `extra`: bits more than the size takes, up to kHashBits (StageSearch's small inputs).
constexpr uint32_t HashBitsFor(uint32_t size, uint32_t extra = 0) {
  return std::clamp<uint32_t>(static_cast<uint32_t>(std::bit_width(size)) + extra, kFewestHashBits,
                              kHashBits);
}

// `shift`: 64 less the hash's bits.
// Which bytes beside a short gram a hash may read: none, or three past it or before it, so
// that its key takes one load (the same hash).
enum class Reach { kGram, kPast, kBefore };

template <uint32_t L, Reach kReach = Reach::kGram>
uint32_t ChainHash(const uint8_t* p, uint32_t shift) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t key;
  if constexpr (L == kShortMatchLength && kReach == Reach::kPast) {
    key = Load64(p) & ((uint64_t{1} << 40) - 1);
  } else if constexpr (L == kShortMatchLength && kReach == Reach::kBefore) {
    key = Load64(p - 3) >> 24;
  } else if constexpr (L == kShortMatchLength) {
    // Five bytes, read without touching a byte past them.
    key = Load32(p) | uint64_t{p[4]} << 32;
  } else {
    static_assert(L == kLongMatchLength);
    key = Load64(p) * kMultiplier ^ Load64(p + L - 8);
  }
  return static_cast<uint32_t>((key * kMultiplier) >> shift);
}

struct GramChains {
  uint32_t head[1u << kHashBits];  // newest start + 1 by hash; 0: none
  // By start % kRing: how far back the previous start of its hash lies; 0: none within
  // the window. 16 bits keep a thread's tables close to its L2 cache.
  uint16_t previous[kRing];
  // By start % kRing: where the walk found the chain to go on from this start in k steps of
  // previous[] each (2 <= k <= kLongestRun), k in the low byte and the start's epoch (its
  // 64 KiB, modulo 256) in the high one; under another epoch, not known (RunNoteAt).
  uint16_t runs[kRing];
  uint32_t runs_group;  // the position's group of kRunsGroupEpochs epochs when runs was wiped
  uint32_t next_start;  // the first start not yet linked
  uint32_t hash_shift;  // 64 less the hash's bits
};

// Links `start` under `head`, the head of its gram's hash; returns what the head held.
inline uint32_t LinkUnder(GramChains& chains, uint32_t& head, uint32_t start) {
  const uint32_t before = head;
  // Without a jump: where data repeats little, whether a hash has a start yet is a coin's
  // toss. A worker's 64 KiB of links before its chunk took 820 us with the jump and 265
  // without on random bytes, 410 and 245 on C headers (AMD family 26 model 2).
  const uint32_t back = start + 1 - before;
  const uint32_t is_linked =
      static_cast<uint32_t>(before != 0) & static_cast<uint32_t>(back <= kMaxDistance);
  chains.previous[start % kRing] = static_cast<uint16_t>(back & (0u - is_linked));
  head = start + 1;
  return before;
}

template <uint32_t L>
void LinkStart(GramChains& chains, const uint8_t* in, uint32_t start) {
  LinkUnder(chains, chains.head[ChainHash<L>(in + start, chains.hash_shift)], start);
}

// A start's note of a run is trusted only under the start's own epoch. A link does not clear
// the note its slot held (that store cost periodic data 8% of the parse: one core, 32 MiB
// of a 48-byte block repeated, 197 MB/s with it, 219 without, AMD family 26 model 2);
// instead the notes are wiped as the position enters each group of 128 epochs (8 MiB): a
// note and a later start of the same epoch modulo 256 lie at least 255 epochs apart, with a
// wipe between them.
inline constexpr uint32_t kRunsGroupShift = 16 + 7;

// Wipes the notes of the starts from `from` to `to` (or all, where they span the ring).
inline void WipeRuns(GramChains& chains, uint32_t position, uint32_t from = 0,
                     uint32_t to = kRing) {
  if (to - from >= kRing) {
    std::memset(chains.runs, 0, sizeof chains.runs);
  } else {
    // As two spans of the ring, not start by start: a 4 KiB call spent 7% of its time in
    // that loop.
    const uint32_t first = from % kRing;
    const uint32_t upper = std::min(to - from, kRing - first);
    std::memset(chains.runs + first, 0, upper * sizeof chains.runs[0]);
    std::memset(chains.runs, 0, (to - from - upper) * sizeof chains.runs[0]);
  }
  chains.runs_group = position >> kRunsGroupShift;
}

inline uint32_t RunNoteAt(const GramChains& chains, uint32_t start) {
  const uint32_t note = chains.runs[start % kRing];
  return (note >> 8) == ((start >> 16) & 0xFF) ? note & 0xFF : 0;
}

inline void NoteRun(GramChains& chains, uint32_t start, uint32_t steps) {
  chains.runs[start % kRing] = static_cast<uint16_t>(((start >> 16) & 0xFF) << 8 | steps);
}

// The head a gram's hash has, fetched into the cache ahead of need.
template <uint32_t L>
void FetchHead(const GramChains& chains, const uint8_t* gram) {
  __builtin_prefetch(&chains.head[ChainHash<L>(gram, chains.hash_shift)]);
}

// Where more starts than this are linked at once (the window before a worker's claim), each
// start's head is fetched this many starts ahead: the heads (1 MiB a chain) miss the caches,
// and one link waiting on each took a Start of 64 KiB on both chains 650-770 us, against
// 430-440 with the heads fetched (C headers, ELF, random bytes; 4 and 32 ahead did no better;
// one core, AMD family 26 model 2).
inline constexpr uint32_t kLinkAhead = 16;

// Links every start whose gram lies wholly before `position`.
template <uint32_t L>
void LinkUpTo(GramChains& chains, const uint8_t* in, uint32_t position) {
  if ((position >> kRunsGroupShift) != chains.runs_group) [[unlikely]] {
    WipeRuns(chains, position);
  }
  uint32_t start = chains.next_start;
  if (start + L > position) return;
  const uint32_t end = position - L + 1;  // the first start not to link
  if (end - start > kLinkAhead) {
    // The hashes of the starts fetched and not yet linked, by start % kLinkAhead.
    uint32_t hashes[kLinkAhead];
    const auto fetch = [&](uint32_t at) {
      const uint32_t hash = ChainHash<L>(in + at, chains.hash_shift);
      __builtin_prefetch(&chains.head[hash], 1);
      hashes[at % kLinkAhead] = hash;
    };
    for (uint32_t at = start; at < start + kLinkAhead; ++at) fetch(at);
    for (; start + kLinkAhead < end; ++start) {
      const uint32_t hash = hashes[start % kLinkAhead];
      fetch(start + kLinkAhead);
      LinkUnder(chains, chains.head[hash], start);
    }
    for (; start < end; ++start) LinkUnder(chains, chains.head[hashes[start % kLinkAhead]], start);
  }
  for (; start < end; ++start) LinkStart<L>(chains, in, start);
  chains.next_start = start;
}

// Starts the walk visits to find the first acceptable one before it leaves the rest of the
// window, below the start it reached, to the pair scan. When the chains only chose the tiers
// to scan (before the longer walk), taking
// one core, 4 MB of system headers, 2 MB of an ELF binary and a repeated 32-byte block
// (whose 2,048 long occurrences per window are all at rejected distances) ran at 4.7, 2.2
// and 0.29 MB/s with 64, 5.3, 2.2 and 1.29 MB/s with 4096 (16 and 256 gave what 64 did):
// walking every start of a tier once costs less than scanning it.
inline constexpr uint32_t kWalkBudget = 4096;

// The tier a start of the window lies in: 0 near, 1 middle, 2 far.
inline uint32_t TierOf(uint32_t start, uint32_t window_start) {
  const uint32_t offset = start - window_start;
  return offset >= kNearTier ? 0 : offset >= kMiddleTier ? 1 : 2;
}

// Tier `tier` for a needle of L bytes whose pair table is built, for starts below `limit`:
// the stage's region [tier start, position) holds no acceptable occurrence in the nearer
// tiers nor at `limit` and above, so its answer is the lowest acceptable occurrence starting
// in this tier below `limit`. Distance, or 0.
template <uint32_t L>
uint32_t ScanTier(const search::PairTable& pairs, const uint8_t* in, uint32_t position,
                  uint32_t window_start, uint32_t tier, uint32_t limit = ~0u) {
  const uint32_t low = window_start + kTierOffsets[tier];
  if (low >= position) return 0;  // the stage does not run
  // Occurrences start below the nearer tier's start and end before the position.
  const uint32_t high =
      std::min(limit, tier == 0 ? position : window_start + kTierOffsets[tier - 1]);
  const uint32_t end = std::min(position, high + L - 1);
  if (end <= low || end - low < L) return 0;
  const uint8_t* found = search::FindMarkedNeedle<L>(
      pairs, in + low, end - low, in + position, [&](uint32_t i) -> const uint8_t* {
        return IsAcceptable(position - (low + i), LengthBitOf(L)) ? in + low + i : nullptr;
      });
  return found == nullptr ? 0 : position - static_cast<uint32_t>(found - in);
}

// The three stages of one needle length with the pair table built once; `first_tier` and
// nearer tiers are known to hold nothing at or above `limit` (which lies in `first_tier`).
template <uint32_t L>
uint32_t ScanTiers(search::PairTable& pairs, const uint8_t* in, uint32_t position,
                   uint32_t window_start, uint32_t first_tier, uint32_t limit = ~0u) {
  if (first_tier >= kTierCount) return 0;
  search::MarkNeedle<L>(pairs, in + position);
  uint32_t distance = 0;
  for (uint32_t tier = first_tier; tier < kTierCount && distance == 0; ++tier) {
    distance =
        ScanTier<L>(pairs, in, position, window_start, tier, tier == first_tier ? limit : ~0u);
  }
  search::ClearNeedle<L>(pairs, in + position);
  return distance;
}

// A thread's pair table where it is cleared only as a scan first needs it (the walks pass
// it on as search::PairTable&): a small input's walks seldom reach a scan, and clearing its
// 64 KiB cost a one-shot call of 1 KiB about 1 us of 8.
class LazyPairs {
 public:
  LazyPairs(search::PairTable& table, bool& is_clear) : table_(table), is_clear_(is_clear) {}
  operator search::PairTable&() const {
    if (!is_clear_) [[unlikely]] {
      std::memset(table_.flags, 0, sizeof table_.flags);
      is_clear_ = true;
    }
    return table_;
  }

 private:
  search::PairTable& table_;
  bool& is_clear_;
};

// How the tiered parse's walk finds its answer; every choice gives the same answer, only
// the time differs (bench/walk_bench measures them against each other).
struct WalkChoices {
  // Starts the walk visits past the first acceptable one before the rest of the tier is left
  // to the pair scan.
  uint32_t farther_steps;
  // Steps past the first acceptable start after which the walk looks at the tier's bottom
  // kPeekBytes starts (and two periods more where the steps show one); 0: never.
  uint32_t peek_after;
  // Whether Choose fetches the next position's chain heads ahead of need.
  bool prefetches;
  // Whether the walk jumps noted runs of starts at rejected distances.
  bool skips_rejected_runs;
};

inline constexpr uint32_t kPeekBytes = 64;

// The tiered parse's choices, measured against each other in one process (bench/walk_bench
// --rounds 5, one core, 2 MiB of each input, MB/s, AMD family 26 model 2; all in
// docs/performance.md, "The longer walk"):
//  - 256 starts on past the first acceptable one: C headers 59.0, ELF 42.0, licences 58.5,
//    against 12.6, 3.8, 12.3 for the pair scan straight from the first (the old parse's way)
//    and 56.1, 35.7, 57.3 for 1024; 64 gave 55.7, 42.5, 56.9 but repeated data loses with
//    any budget that the look at the bottom does not cut short;
//  - the look at the tier's bottom after 2 steps: zeros 120.4, a 16-byte block 260.6, a
//    48-byte one 281.6, against 21.7, 23.6, 24.4 without it (after 1: 121.7, 277.8, 266.6;
//    after 8: 99.0, 176.1, 187.0), text alike within the noise;
//  - the next position's chain heads fetched early: random bytes 52.0 against 44.7, the doc
//    tarball 46.1 against 42.8, the rest alike;
//  - runs at rejected distances jumped: a 32-byte block 49.9 against 1.2, the rest alike.
inline constexpr WalkChoices kWalk{256, 2, true, true};

// The distance of the lowest start in [from, from + bytes) that holds the needle at
// `position` at an acceptable distance, or 0. Sixteen starts at a time, those whose first two
// bytes are the needle's tried lowest first: in text the needle's first byte stands every
// few bytes, where finding it by memchr cost a call each time (a 4 KiB call of text spent
// 11% of its time in memchr). Reads at most 16 bytes past the last start: the look runs
// only below a start of the walk, whose gram lies before the position.
template <uint32_t L>
uint32_t LowestInPeek(const uint8_t* in, uint32_t position, uint32_t from, uint32_t bytes) {
  const uint8_t* const needle = in + position;
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(needle[1]));
  const uint32_t end = from + bytes;
  for (uint32_t base = from; base < end; base += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base + 1));
    auto hits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at, first), _mm_cmpeq_epi8(next, second))));
    if (end - base < 16) hits &= (1u << (end - base)) - 1;
    for (; hits != 0; hits &= hits - 1) {
      const uint32_t start = base + static_cast<uint32_t>(std::countr_zero(hits));
      if (std::memcmp(in + start, needle, L) == 0 &&
          IsAcceptable(position - start, LengthBitOf(L))) {
        return position - start;
      }
    }
  }
  return 0;
}

// Runs of equal chain steps. Where data repeats with a period whose multiples the format
// rejects (a 32-byte block over and over: every long occurrence lies at a multiple of 32,
// none with bit 4 set), the walk meets a window's worth of starts that no bytes can make
// acceptable. The walk notes, at the first start of each stretch of equal steps it goes
// through, how many steps the stretch holds, and jumps a noted stretch whole where the
// distance alone rejects every start in it. Only after kPlainSteps rejected starts, so that
// the walk of ordinary data keeps its plain loop.
inline constexpr uint32_t kLongestRun = 255;
inline constexpr uint32_t kPlainSteps = 16;

// Whether every start that steps of `back` bytes lead to from a start at `distance` lies at
// a distance the stage of L bytes rejects, whatever the bytes there: steps of a multiple of
// 256 keep the low byte, of a multiple of 32 keep bit 4.
template <uint32_t L>
bool RejectsEveryStep(uint32_t distance, uint32_t back) {
  if (back % 256 == 0) return !IsAcceptable(distance, LengthBitOf(L));
  return back % 32 == 0 && (distance & kLengthBit) != LengthBitOf(L);
}

// The walk on from `start`, the kPlainSteps-th start of the chain, to the first start that
// holds the needle at an acceptable distance: true with `start` on it, else false with
// `distance` the stages' answer (0, or what the pair scan found where the budget ran out).
// Out of line: most walks end within the plain steps, whose loop stays small (random bytes
// 20.0 -> 22.0 MB/s, the doc tarball 22.2 -> 23.6, one core, whole program, at 16 hash bits,
// AMD family 26 model 2).
template <uint32_t L, WalkChoices kChoices, class Pairs>
__attribute__((noinline)) bool WalkOnToAcceptable(GramChains& chains, Pairs& pairs,
                                                  const uint8_t* in, uint32_t position,
                                                  uint32_t window_start, uint32_t& start,
                                                  uint32_t& distance) {
  uint32_t run_start = 0;  // the stretch of equal steps the walk is in
  uint32_t run_back = 0;
  uint32_t run_steps = 0;
  const auto note_run = [&] {
    if (run_steps >= 2) NoteRun(chains, run_start, run_steps);
  };
  distance = 0;
  for (uint32_t steps = kPlainSteps;; ++steps) {
    if (start < window_start) break;
    if (steps == kWalkBudget) {
      // Every start above this one is walked and holds nothing acceptable.
      distance =
          ScanTiers<L>(pairs, in, position, window_start, TierOf(start, window_start), start + 1);
      break;
    }
    if (std::memcmp(in + start, in + position, L) == 0 &&
        IsAcceptable(position - start, LengthBitOf(L))) {
      note_run();
      return true;
    }
    const uint32_t back = chains.previous[start % kRing];
    if (back == 0) break;
    if (!kChoices.skips_rejected_runs) {
      start -= back;
      continue;
    }
    if (back != run_back) {
      note_run();
      run_start = start;
      run_back = back;
      run_steps = 0;
    }
    uint32_t jump = 1;
    const uint32_t known = RunNoteAt(chains, start);
    if (known != 0 && RejectsEveryStep<L>(position - start, back)) jump = known;
    start -= jump * back;
    for (run_steps += jump; run_steps >= kLongestRun; run_steps -= kLongestRun) {
      NoteRun(chains, run_start, kLongestRun);
      run_start -= kLongestRun * back;
    }
  }
  note_run();
  return false;
}

// The walk down the needle's chain, nearest first, to the first start that holds the needle at
// an acceptable distance: true with `start` on it, else false with `distance` the stages'
// answer (0 where the window holds no acceptable occurrence, or what the pair scan found where
// the budget ran out). So it tells exactly whether the window holds one. `head`: the needle's
// chain head, chains.head[ChainHash<L>(in + position, ...)].
template <uint32_t L, WalkChoices kChoices, class Pairs>
__attribute__((always_inline)) inline bool WalkToAcceptable(GramChains& chains, Pairs& pairs,
                                                            const uint8_t* in, uint32_t position,
                                                            uint32_t window_start, uint32_t head,
                                                            uint32_t& start, uint32_t& distance) {
  distance = 0;
  if (head == 0) return false;
  start = head - 1;
  for (uint32_t steps = 0;; ++steps) {
    if (start < window_start) return false;
    if (std::memcmp(in + start, in + position, L) == 0 &&
        IsAcceptable(position - start, LengthBitOf(L))) {
      return true;
    }
    const uint32_t back = chains.previous[start % kRing];
    if (back == 0) return false;
    start -= back;
    if (steps + 1 == kPlainSteps) {
      return WalkOnToAcceptable<L, kChoices>(chains, pairs, in, position, window_start, start,
                                             distance);
    }
  }
}

// The stages' answer once the walk has met the first acceptable start, `start`: on down its
// tier, to the lowest.
template <uint32_t L, WalkChoices kChoices, class Pairs>
__attribute__((always_inline)) inline uint32_t LowestInTier(GramChains& chains, Pairs& pairs,
                                                            const uint8_t* in, uint32_t position,
                                                            uint32_t window_start, uint32_t start) {
  const uint32_t tier = TierOf(start, window_start);
  const uint32_t low = window_start + kTierOffsets[tier];
  uint32_t lowest = start;
  uint32_t unknown_low = low;  // starts below this one are known to hold nothing acceptable
  uint32_t last_back = 0;
  for (uint32_t steps = 1;; ++steps) {
    const uint32_t back = chains.previous[start % kRing];
    if (back == 0 || start - back < unknown_low) return position - lowest;
    start -= back;
    if (steps > kChoices.farther_steps) {
      // Left to the pair scan: the starts from `unknown_low` up to this one.
      search::MarkNeedle<L>(pairs, in + position);
      const uint32_t d = ScanTier<L>(pairs, in, position, window_start, tier, start + 1);
      search::ClearNeedle<L>(pairs, in + position);
      return d != 0 ? d : position - lowest;
    }
    if (kChoices.peek_after != 0 && steps == kChoices.peek_after) {
      // Repeated data has its answer at the tier's bottom: look there first, over two
      // periods more where the steps show one (half of a period's multiples may be
      // rejected).
      const uint32_t bytes =
          back == last_back && back <= kPeekBytes ? kPeekBytes + 2 * back : kPeekBytes;
      if (start >= low + bytes) {
        if (const uint32_t d = LowestInPeek<L>(in, position, low, bytes)) return d;
        unknown_low = low + bytes;
      }
    }
    last_back = back;
    if (std::memcmp(in + start, in + position, L) == 0 &&
        IsAcceptable(position - start, LengthBitOf(L))) {
      lowest = start;
    }
  }
}

// The stages of one needle length, as the distance they yield or 0: the lowest acceptable
// occurrence of the nearest tier that holds one. The chain, walked from the newest start
// down, meets every occurrence of the needle in the window, nearest first. The first
// acceptable one fixes the tier; walking on, each further acceptable one in that tier lies
// farther back, and once the walk leaves the tier the last one met is the answer. Where a
// budget runs out first, the pair scan covers the starts the walk has not reached, so the
// answer stays the one FindFirst gives.
// `head`: the needle's chain head, chains.head[ChainHash<L>(in + position, ...)].
template <uint32_t L, WalkChoices kChoices, class Pairs>
uint32_t StageDistanceFrom(GramChains& chains, Pairs& pairs, const uint8_t* in, uint32_t position,
                           uint32_t window_start, uint32_t head) {
  uint32_t start = 0;
  uint32_t distance = 0;
  if (!WalkToAcceptable<L, kChoices>(chains, pairs, in, position, window_start, head, start,
                                     distance)) {
    return distance;
  }
  return LowestInTier<L, kChoices>(chains, pairs, in, position, window_start, start);
}

template <uint32_t L, WalkChoices kChoices>
uint32_t StageDistance(GramChains& chains, search::PairTable& pairs, const uint8_t* in,
                       uint32_t position, uint32_t window_start) {
  return StageDistanceFrom<L, kChoices>(
      chains, pairs, in, position, window_start,
      chains.head[ChainHash<L>(in + position, chains.hash_shift)]);
}

// Forward links, for inputs of up to kForwardSize bytes, where every position's window starts
// at 0 and the far tier is the input's first kMiddleTier bytes. The far tier's answer is its
// lowest acceptable occurrence, which the walk down the chain reaches only at the tier's
// bottom: on 64 KiB of text most walks ran to the bottom of the far tier. With each chain's
// starts linked oldest first too, and its oldest start kept in its head, the walk goes up
// from the bottom instead, and the first acceptable start it meets is the answer. Two chains,
// us a call: JSON of 64 KiB 1,188 -> 768, C headers of 32 KiB 444 -> 272, the GPL-3 text of
// 32 KiB 752 -> 553; licences, ELF and random bytes of 64 KiB, whose walks are short,
// 1.05-1.07x for the one store more a link (stage_bench, one core, AMD family 26 model 2;
// docs/performance.md, "Forward links for inputs of up to 64 KiB").
inline constexpr uint32_t kForwardSize = 1u << 16;
static_assert(WindowStart(kForwardSize - 1) == 0 && kForwardSize <= kRing);

struct ForwardLinks {
  // By start: how far on the next start of its hash lies, written once that start is linked.
  uint16_t next[kRing];
};

// With forward links, a head holds its chain's newest start + 1 in its low 16 bits (what
// LinkUnder keeps there) and its oldest + 1 in its high ones.
inline constexpr uint32_t kNewestMask = 0xFFFF;

inline uint32_t OldestOf(uint32_t head) {
  return head >> 16;
}

// LinkUnder with the forward links; returns the newest start + 1 the head held. Without a
// jump, as LinkUnder: where the head held none, the start's own next[] is written, to be
// written again once a later start of its hash is linked (a slot past the input's would
// cost a small input's first call a page more).
inline uint32_t LinkUnderForward(GramChains& chains, ForwardLinks& forward, uint32_t& head,
                                 uint32_t start) {
  const uint32_t held = head;
  const uint32_t before = held & kNewestMask;
  const uint32_t back = start + 1 - before;
  chains.previous[start % kRing] = static_cast<uint16_t>(back & (0u - (before != 0)));
  forward.next[(before == 0 ? start + 1 : before) - 1] = static_cast<uint16_t>(back);
  head = (held == 0 ? (start + 1) << 16 : held & ~kNewestMask) | (start + 1);
  return before;
}

// Starts the forward walk visits before it leaves the answer to the walk down the chain; and
// equal steps in a row that the distance alone rejects (periodic data, which the walk down
// jumps by its run notes and answers by its look at the tier's bottom): after 8 rather than
// 3, a 32-byte block of 32 KiB took 620 us a call against 536, text alike (stage_bench).
inline constexpr uint32_t kForwardSteps = 256;
inline constexpr uint32_t kForwardRejectedSteps = 3;

// StageDistanceFrom on an input of up to kForwardSize bytes with forward links: `held`, the
// head as linked (OldestOf gives the chain's oldest start), and `head`, the chain's newest
// start whose gram ends at the position or earlier, + 1 (not 0). Where only the far tier runs,
// the walk goes up the chain alone; else the walk down finds the nearest tier that holds an
// acceptable start, and, where that is the far tier, the walk up finds its lowest below the
// first one met.
template <uint32_t L, WalkChoices kChoices, class Pairs>
uint32_t ForwardStageDistance(GramChains& chains, const ForwardLinks& forward, Pairs& pairs,
                              const uint8_t* in, uint32_t position, uint32_t held, uint32_t head) {
  uint32_t top = head - 1;  // the last start the walk up may reach
  if (position > kMiddleTier) {
    uint32_t distance = 0;
    if (!WalkToAcceptable<L, kChoices>(chains, pairs, in, position, 0, head, top, distance)) {
      return distance;
    }
    if (top >= kMiddleTier) return LowestInTier<L, kChoices>(chains, pairs, in, position, 0, top);
  }
  // The chain's starts up to `top`, all in the far tier, oldest first; every one below the
  // newest linked has its next[].
  uint32_t start = OldestOf(held) - 1;
  uint32_t last_step = 0;
  uint32_t rejected = 0;  // equal steps in a row at distances rejected so
  for (uint32_t steps = 0;; ++steps) {
    if (std::memcmp(in + start, in + position, L) == 0 &&
        IsAcceptable(position - start, LengthBitOf(L))) {
      return position - start;
    }
    if (start >= top) return 0;
    const uint32_t step = forward.next[start];
    rejected = step == last_step && RejectsEveryStep<L>(position - start, step) ? rejected + 1 : 0;
    if (steps == kForwardSteps || rejected == kForwardRejectedSteps) [[unlikely]] {
      return position > kMiddleTier
                 ? LowestInTier<L, kChoices>(chains, pairs, in, position, 0, top)
                 : StageDistanceFrom<L, kChoices>(chains, pairs, in, position, 0, head);
    }
    last_step = step;
    start += step;
  }
}

// A thread's tables for one needle at a time: the pair table, and the chains of both lengths.
struct WindowTables {
  search::PairTable pairs;  // all 0 between two positions
  GramChains long_chains;
  GramChains short_chains;
};

// The tiered parse's choice at `position` (at least 15 bytes before the input's end), with
// both chains linked up to it: the distance of the first of the six stages that yields a
// match, its length in *length; 0 for a literal.
template <WalkChoices kChoices>
uint32_t TieredChoice(WindowTables& t, const uint8_t* in, uint32_t position, uint32_t* length) {
  const uint32_t window_start = WindowStart(position);
  if constexpr (kChoices.prefetches) {
    __builtin_prefetch(&t.long_chains.head[ChainHash<kLongMatchLength>(in + position + 1,
                                                                       t.long_chains.hash_shift)]);
    __builtin_prefetch(&t.short_chains.head[ChainHash<kShortMatchLength>(
        in + position + 1, t.short_chains.hash_shift)]);
  }
  if (const uint32_t d = StageDistance<kLongMatchLength, kChoices>(t.long_chains, t.pairs, in,
                                                                   position, window_start)) {
    *length = kLongMatchLength;
    return d;
  }
  *length = kShortMatchLength;
  return StageDistance<kShortMatchLength, kChoices>(t.short_chains, t.pairs, in, position,
                                                    window_start);
}

// Empties the chains, with a hash of `bits` bits (by default sized to the `size` bytes of
// input), to be linked from the window's start before `position` on.
inline void EmptyChainAt(GramChains& chains, uint32_t size, uint32_t position, uint32_t bits = 0) {
  if (bits == 0) bits = HashBitsFor(size);
  std::memset(chains.head, 0, sizeof chains.head[0] << bits);
  chains.next_start = WindowStart(position);
  chains.hash_shift = 64 - bits;
  // Only the starts this input has can be linked, and noted.
  WipeRuns(chains, position, chains.next_start, std::max(size, chains.next_start));
}

inline void EmptyAt(WindowTables& t, uint32_t size, uint32_t position) {
  EmptyChainAt(t.long_chains, size, position);
  EmptyChainAt(t.short_chains, size, position);
}

// Empties the chains and links every start of the window before `position`.
inline void StartAt(WindowTables& t, const uint8_t* in, uint32_t size, uint32_t position) {
  EmptyAt(t, size, position);
  LinkUpTo<kLongMatchLength>(t.long_chains, in, position);
  LinkUpTo<kShortMatchLength>(t.short_chains, in, position);
}

// The tiered parse from 0 to `size` on one thread with the walk's choices given, each match
// handed to on_match(position, distance, length): the choices measured and checked against
// each other (bench/walk_bench, the parse's tests). The encoder itself runs StageSearch.
template <WalkChoices kChoices, class OnMatch>
void ParseWithChoices(WindowTables& t, const uint8_t* in, uint32_t size, OnMatch on_match) {
  StartAt(t, in, size, 0);
  for (uint32_t p = 0; p < size;) {
    uint32_t length = 0;
    uint32_t distance = 0;
    if (p + kMatchGate - 1 < size) {
      LinkUpTo<kLongMatchLength>(t.long_chains, in, p);
      LinkUpTo<kShortMatchLength>(t.short_chains, in, p);
      distance = TieredChoice<kChoices>(t, in, p, &length);
    }
    if (distance == 0) {
      ++p;
      continue;
    }
    on_match(p, distance, length);
    p += length;
  }
}

struct FreeTables {
  void operator()(WindowTables* t) const { ::operator delete(t); }
};
using WindowTablesPtr = std::unique_ptr<WindowTables, FreeTables>;

// A thread's tables, or null: the pair table cleared, the chains to be emptied by StartAt
// (which clears only the heads its input's hash uses; a link is written before it is read).
// Not cleared whole: the C library soon serves a block of this size from its heap again,
// where clearing 2.6 MB would cost a small input more than its parse.
// `clears_pairs` false: the pair table is left to the caller (LazyPairs).
inline WindowTablesPtr AllocateWindowTables(bool clears_pairs = true) {
  WindowTablesPtr t(static_cast<WindowTables*>(::operator new(sizeof(WindowTables), std::nothrow)));
  if (t != nullptr && clears_pairs) std::memset(t->pairs.flags, 0, sizeof t->pairs.flags);
  return t;
}

}  // namespace lanternox::detail::window
