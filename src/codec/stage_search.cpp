#include "stage_search.h"

#include <cstring>

#include "find_first.h"
#include "format.h"
#include "pair_scan.h"

namespace lanternox::detail {

namespace {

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

uint32_t WindowStart(uint32_t position) {
  return position >= kMaxDistance ? position - kMaxDistance : 0;
}

// A stage accepts an occurrence when its distance is codable for the stage's length.
bool IsAcceptable(uint32_t distance, uint32_t length_bit) {
  return (distance & kKindMask) != 0 && (distance & kLengthBit) == length_bit;
}

constexpr uint32_t LengthBitOf(uint32_t needle_length) {
  return needle_length == kLongMatchLength ? kLengthBit : 0;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Gram chains: every start position of the window's last 65,536, linked to the previous
// start whose gram (the needle-length bytes there) has the same hash. Walking a needle's
// chain from the newest start down visits every occurrence of the needle in the window,
// nearest first, among a few starts that only share the hash.
inline constexpr uint32_t kHashBits = 16;

template <uint32_t L>
uint32_t GramHash(const uint8_t* p) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t key;
  if constexpr (L == kShortMatchLength) {
    // Five bytes, read without touching a byte past them.
    key = search::Load32(p) | uint64_t{p[4]} << 32;
  } else {
    static_assert(L == kLongMatchLength);
    key = Load64(p) * kMultiplier ^ Load64(p + L - 8);
  }
  return static_cast<uint32_t>((key * kMultiplier) >> (64 - kHashBits));
}

struct GramChains {
  uint32_t head[1u << kHashBits];  // newest start + 1 by hash; 0: none
  // By start % kRing: how far back the previous start of its hash lies; 0: none within
  // the window. 16 bits keep a thread's tables close to its L2 cache.
  uint16_t previous[kRing];
  uint32_t next_start;  // the first start not yet linked
};

template <uint32_t L>
void LinkStart(GramChains& chains, const uint8_t* in, uint32_t start) {
  uint32_t& head = chains.head[GramHash<L>(in + start)];
  const uint32_t back = head == 0 ? 0 : start - (head - 1);
  chains.previous[start % kRing] = static_cast<uint16_t>(back <= kMaxDistance ? back : 0);
  head = start + 1;
}

// Links every start whose gram lies wholly before `position`.
template <uint32_t L>
void LinkUpTo(GramChains& chains, const uint8_t* in, uint32_t position) {
  for (; chains.next_start + L <= position; ++chains.next_start) {
    LinkStart<L>(chains, in, chains.next_start);
  }
}

// Starts visited on one chain before the test gives up and lets the tiers be scanned. Taking
// one core, 4 MB of system headers, 2 MB of an ELF binary and a repeated 32-byte block
// (whose 2,048 long occurrences per window are all at rejected distances) ran at 4.7, 2.2
// and 0.29 MB/s with 64, 5.3, 2.2 and 1.29 MB/s with 4096 (16 and 256 gave what 64 did):
// walking every start of a tier once costs less than scanning it.
inline constexpr uint32_t kWalkBudget = 4096;

// The exact test that lets tiers go unscanned. Walking down the needle's chain, the first
// start that holds the needle at an acceptable distance lies in the first tier that can
// yield a match; every nearer tier has been walked whole and holds none. Returns that tier,
// kTierCount when the window holds none, or the tier of the start where the budget ran out
// (from there on nothing is proven).
template <uint32_t L>
uint32_t FirstTierToScan(const GramChains& chains, const uint8_t* in, uint32_t position,
                         uint32_t window_start) {
  const uint32_t head = chains.head[GramHash<L>(in + position)];
  if (head == 0) return kTierCount;
  uint32_t start = head - 1;
  for (uint32_t budget = kWalkBudget;; --budget) {
    if (start < window_start) break;
    const uint32_t offset = start - window_start;
    const uint32_t tier = offset >= kNearTier ? 0 : offset >= kMiddleTier ? 1 : 2;
    if (budget == 0) return tier;
    if (std::memcmp(in + start, in + position, L) == 0 &&
        IsAcceptable(position - start, LengthBitOf(L))) {
      return tier;
    }
    const uint32_t back = chains.previous[start % kRing];
    if (back == 0) break;
    start -= back;
  }
  return kTierCount;
}

// Stage of the original form: FindFirst over the stage's whole region, and again one byte
// past each occurrence whose distance the stage rejects. The farthest acceptable occurrence,
// as a distance, or 0.
uint32_t FindStageMatch(const uint8_t* in, uint32_t position, uint32_t region_start,
                        uint32_t needle_length) {
  uint32_t h = region_start;
  while (h < position) {
    const uint8_t* occurrence = FindFirst(in + h, in + position, position - h, needle_length);
    if (occurrence == nullptr) return 0;
    const uint32_t start = static_cast<uint32_t>(occurrence - in);
    const uint32_t distance = position - start;
    if (IsAcceptable(distance, LengthBitOf(needle_length))) return distance;
    h = start + 1;
  }
  return 0;
}

// Tier `tier` for a needle of L bytes with the pair table already built: the stage's
// region [tier start, position) holds no acceptable occurrence in the nearer tiers, so its
// answer is the lowest acceptable occurrence starting in this tier. Distance, or 0.
template <uint32_t L>
uint32_t ScanTier(const uint8_t* flags, const uint8_t* in, uint32_t position, uint32_t window_start,
                  uint32_t tier) {
  const uint32_t low = window_start + kTierOffsets[tier];
  if (low >= position) return 0;  // the stage does not run
  // Occurrences start below the nearer tier's start and end before the position.
  const uint32_t high = tier == 0 ? position : window_start + kTierOffsets[tier - 1];
  const uint32_t end = std::min(position, high + L - 1);
  if (end - low < L) return 0;
  const uint8_t* found = search::PairScanWithTable<L>(
      flags, in + low, end - low, in + position, [&](uint32_t i) -> const uint8_t* {
        return IsAcceptable(position - (low + i), LengthBitOf(L)) ? in + low + i : nullptr;
      });
  return found == nullptr ? 0 : position - static_cast<uint32_t>(found - in);
}

}  // namespace

struct StageSearch::Tables {
  uint8_t flags[search::kFlagTableSize];  // the pair table; all 0 between two positions
  GramChains long_chains;
  GramChains short_chains;
};

StageSearch::StageSearch(SearchMode mode) : mode_(mode), tables_(new Tables) {
  std::memset(tables_->flags, 0, sizeof tables_->flags);
}

StageSearch::~StageSearch() = default;

void StageSearch::Start(const uint8_t* in, uint32_t size, uint32_t position) {
  in_ = in;
  size_ = size;
  if (mode_ != SearchMode::kFiltered) return;
  for (GramChains* chains : {&tables_->long_chains, &tables_->short_chains}) {
    std::memset(chains->head, 0, sizeof chains->head);
    chains->next_start = WindowStart(position);
  }
  LinkUpTo<kLongMatchLength>(tables_->long_chains, in_, position);
  LinkUpTo<kShortMatchLength>(tables_->short_chains, in_, position);
}

namespace {

// The three stages of one needle length with the pair table built once; `first_tier` and
// nearer tiers are known to hold nothing.
template <uint32_t L>
uint32_t ScanTiers(uint8_t* flags, const uint8_t* in, uint32_t position, uint32_t window_start,
                   uint32_t first_tier) {
  if (first_tier >= kTierCount) return 0;
  const uint8_t* needle = in + position;
  search::MarkPairs<L>(flags, needle, 1);
  uint32_t distance = 0;
  for (uint32_t tier = first_tier; tier < kTierCount && distance == 0; ++tier) {
    distance = ScanTier<L>(flags, in, position, window_start, tier);
  }
  // Only the flags that were set go back to 0, not all 64 KiB.
  search::MarkPairs<L>(flags, needle, 0);
  return distance;
}

}  // namespace

ParseStep StageSearch::Choose(uint32_t position) {
  if (position + kMatchGate - 1 >= size_) return {0, 0};
  const uint32_t window_start = WindowStart(position);

  if (mode_ == SearchMode::kFindFirstCalls) {
    for (uint32_t length : {kLongMatchLength, kShortMatchLength}) {
      for (uint32_t offset : kTierOffsets) {
        const uint32_t region_start = window_start + offset;
        if (region_start >= position) continue;
        const uint32_t distance = FindStageMatch(in_, position, region_start, length);
        if (distance != 0) return {distance, length};
      }
    }
    return {0, 0};
  }

  uint32_t first_long_tier = 0;
  uint32_t first_short_tier = 0;
  if (mode_ == SearchMode::kFiltered) {
    GramChains& long_chains = tables_->long_chains;
    GramChains& short_chains = tables_->short_chains;
    // A jump far ahead (the parse joining another thread's chain) starts afresh.
    if (position > long_chains.next_start + 2 * kRing) Start(in_, size_, position);
    LinkUpTo<kLongMatchLength>(long_chains, in_, position);
    LinkUpTo<kShortMatchLength>(short_chains, in_, position);
    first_long_tier = FirstTierToScan<kLongMatchLength>(long_chains, in_, position, window_start);
  }
  uint8_t* flags = tables_->flags;
  if (const uint32_t d =
          ScanTiers<kLongMatchLength>(flags, in_, position, window_start, first_long_tier)) {
    return {d, kLongMatchLength};
  }
  if (mode_ == SearchMode::kFiltered) {
    first_short_tier =
        FirstTierToScan<kShortMatchLength>(tables_->short_chains, in_, position, window_start);
  }
  if (const uint32_t d =
          ScanTiers<kShortMatchLength>(flags, in_, position, window_start, first_short_tier)) {
    return {d, kShortMatchLength};
  }
  return {0, 0};
}

}  // namespace lanternox::detail
