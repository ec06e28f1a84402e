// The six search stages of the greedy parse: at one position, the choice between a long
// match, a short match and a literal. Internal to the codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

// What the parse does at a position: a match of `length` (5 or 13) bytes at `distance`, or,
// with length 0, one literal byte.
struct ParseStep {
  uint32_t distance;
  uint32_t length;
  friend bool operator==(const ParseStep&, const ParseStep&) = default;
};

inline uint32_t StepAdvance(const ParseStep& step) {
  return step.length == 0 ? 1 : step.length;
}

// What the parse's choice carries from one position to the next: the needle hashes of
// `hashed`, computed by the call at the position before it (~0: none; Choose at `hashed`
// follows a literal, and links as in a run of literals), and the chains' hash shifts. A
// parse loop keeps it in a local, whose fields stay in registers; kept in the search, they
// were loaded again after every head written (a store of the same type).
struct StepCarry {
  uint32_t hashed = ~0u;
  uint32_t long_hash = 0;
  uint32_t short_hash = 0;
  uint32_t long_shift = 0;  // 64 less the hash's bits, as GramChains::hash_shift
  uint32_t short_shift = 0;
};

// The stages' working state for one thread. Each stage scans its tier with FindFirst's pair
// scan (search/needle_scan.h), the needle's table built once per position; gram chains prove
// where a tier holds no acceptable occurrence, so that it is not scanned. Positions passed
// to Choose only grow between two calls of Start.
class StageSearch {
 public:
  // The largest input searched on the short chain alone: a long occurrence is a short one
  // too, so the long needle can walk the short chain, and for a small input linking a second
  // chain at every position costs more than the longer walks: a kept call of 1 KiB of text
  // 6.5 -> 5.4 us, 4 KiB 28.0 -> 22.7 (small_call_bench). With the backward walks alone that
  // held to 8 KiB (JSON 1.3x the time at 16 KiB, C headers 1.2x at 32); with the forward
  // links, whose walks up the far tier end at its lowest acceptable start, one chain wins at
  // 16 and 32 KiB too (0.65-1.05x the time of two on text, ELF, JSON and random bytes;
  // 0.69-0.93x on the doc tarball, zeros and a 32-byte block) and loses on text at 64 KiB
  // (JSON 1.60x, licences 1.15x, C headers 1.10x) (stage_bench, one core, AMD family 26
  // model 2; docs/performance.md, "Forward links for inputs of up to 64 KiB").
  static constexpr uint32_t kSingleChainSize = 32768;

  // The largest input searched with forward links too (window::ForwardLinks).
  static constexpr uint32_t kForwardLinkSize = window::kForwardSize;

  // The largest input whose chains' hash has kExtraHashBits more than its size takes
  // (window::HashBitsFor). A new gram that only shares the hash of an earlier start sends
  // its position through the choice and a walk instead of a step of PassNewGrams: on the
  // GPL-3 text 115 of the 740 new grams of 1 KiB with 11 bits, 24 with 13; 345 of 2,599 of
  // 4 KiB with 13, 98 with 15. Time a call, two bits more against none: 0.78-0.82x at 1 KiB
  // (JSON 1.0x), 0.87-0.93x at 4 KiB (JSON 1.03x, random bytes 0.59x), 0.88-0.97x at 8 KiB
  // (JSON 1.03x); at 16 and 32 KiB text lost up to 8% (clearing 512 KiB and 1 MiB of heads)
  // where random bytes and the ELF gained (stage_bench, one core, AMD family 26 model 2;
  // docs/performance.md, "Small calls: new grams passed in a loop of their own").
  static constexpr uint32_t kExtraBitsSize = 8192;
  static constexpr uint32_t kExtraHashBits = 2;

  // Allocates the tables (about 2.6 MB, of which a small input touches a few pages; 256 KiB
  // of forward links more for the first input of up to kForwardLinkSize bytes);
  // HasTables() says whether that succeeded. Inputs of up to `single_chain_size` bytes are
  // searched on the short chain alone (IsSingleChain), of up to `forward_size` with
  // forward links (IsForward), and of up to `extra_bits_size` with `extra_bits` more hash
  // bits (other values serve the benchmarks and tests).
  explicit StageSearch(uint32_t single_chain_size = kSingleChainSize,
                       uint32_t forward_size = kForwardLinkSize,
                       uint32_t extra_bits_size = kExtraBitsSize,
                       uint32_t extra_bits = kExtraHashBits);
  ~StageSearch();
  StageSearch(const StageSearch&) = delete;
  StageSearch& operator=(const StageSearch&) = delete;

  bool HasTables() const { return tables_ != nullptr; }

  // Prepares to choose from `position` on, over the `size` bytes at `in`.
  void Start(const uint8_t* in, uint32_t size, uint32_t position);

  // The parse's choice at `position`: the first of the six stages that yields a match, or a
  // literal (always, where fewer than 15 bytes remain).
  // Inline in the parse's loops, an empty chain seen without a call: a call a position and
  // a walk a stage cost a 1 KiB call of text 10.5 us against 7.7, a 4 KiB one 44 against 34
  // (small_call_bench, kept compressor, one core, AMD family 26 model 2).
  ParseStep Choose(uint32_t position) {
    // A jump past a window's worth of unlinked starts (the joiner entering a later chunk off
    // its worker's chain) starts afresh: linking the window costs less than linking the gap.
    if (position > tables_->short_chains.next_start + window::kRing) Start(in_, size_, position);
    if (single_chain_) {
      return forward_ ? ChooseOn<true, true>(position, carry_)
                      : ChooseOn<true, false>(position, carry_);
    }
    return forward_ ? ChooseOn<false, true>(position, carry_)
                    : ChooseOn<false, false>(position, carry_);
  }

  // The greedy parse's steps from `begin` (where Start was called) to `end`: each match to
  // take(position, step), the literal steps as runs to take_literals(position, count), at
  // the next match, at the end and every `literal_run` steps; false where either returned
  // false, which stops the parse.
  template <class TakeLiterals, class Take>
  bool Steps(uint32_t begin, uint32_t end, uint32_t literal_run, TakeLiterals& take_literals,
             Take& take) {
    if (single_chain_) {
      return forward_ ? StepsOn<true, true>(begin, end, literal_run, take_literals, take)
                      : StepsOn<true, false>(begin, end, literal_run, take_literals, take);
    }
    return forward_ ? StepsOn<false, true>(begin, end, literal_run, take_literals, take)
                    : StepsOn<false, false>(begin, end, literal_run, take_literals, take);
  }
  bool IsSingleChain() const { return single_chain_; }
  // Whether the chains are linked forward too.
  bool IsForward() const { return forward_; }

  // Choose's answer at any `position` of the `size` bytes at `in`, from the tiers' pair scans
  // alone: the chains are neither read nor changed, and Start is not needed.
  ParseStep ChooseByScan(const uint8_t* in, uint32_t size, uint32_t position);

 private:
  // Choose where IsSingleChain() and IsForward() are known, fixed from one Start to the next,
  // with the carry given: the positions come one after another, each a step's (the one after
  // the last step) or past the input's last match position.
  template <bool kSingleChain, bool kForward>
  __attribute__((always_inline)) ParseStep ChooseOn(uint32_t position, StepCarry& carry);
  // After a literal at position - 1 (`carry` from ChooseOn there), the literals that follow
  // at once, up to `limit`: the positions whose short gram no earlier start has. Links them
  // and returns the first position that needs ChooseOn.
  template <bool kSingleChain, bool kForward>
  __attribute__((always_inline)) uint32_t PassNewGrams(uint32_t position, uint32_t limit,
                                                       StepCarry& carry);
  template <bool kSingleChain, bool kForward, class TakeLiterals, class Take>
  bool StepsOn(uint32_t begin, uint32_t end, uint32_t literal_run, TakeLiterals& take_literals,
               Take& take);

  const uint8_t* in_ = nullptr;
  uint32_t size_ = 0;
  window::WindowTablesPtr tables_;
  StepCarry carry_;
  const uint32_t single_chain_size_;
  const uint32_t forward_size_;
  const uint32_t extra_bits_size_;
  const uint32_t extra_bits_;
  // Whether the long needles walk the short chain, the long one neither linked nor read.
  bool single_chain_ = false;
  // The forward links of the short chain and the long one, allocated for the first input
  // that uses them; forward_: whether this one does.
  std::unique_ptr<window::ForwardLinks[]> forward_links_;
  bool forward_ = false;
  bool pairs_clear_ = false;  // whether tables_->pairs is cleared (LazyPairs)
};

namespace stage_links {

using namespace window;

// Within a run of literals the chains hold every start before the position, and its own
// once looked up: the needle's hash and head, which the lookup needs anyway, serve its link
// (a 1 KiB call of text 11.5 -> 10.0 us, 4 KiB 51.9 -> 49.2; before that, the links inline
// and each needle hashed once, 14.2 -> 11.5 and 63.2 -> 51.9). After a match they hold, as
// StartAt's and LinkUpTo's, the starts whose gram ends at the position or earlier, and the
// starts the match passed are linked so: on zeros, where every step is a match, the
// needle's chain would otherwise open with the 12 starts the match just passed.
// With kForward, `forward` (the chain's forward links) is linked too; returns the newest
// start + 1 the head held.
template <bool kForward>
__attribute__((always_inline)) inline uint32_t LinkHashed(GramChains& chains, ForwardLinks* forward,
                                                          uint32_t hash, uint32_t start) {
  if constexpr (kForward) return LinkUnderForward(chains, *forward, chains.head[hash], start);
  return LinkUnder(chains, chains.head[hash], start);
}

// LinkHashed where the head holds no start: `start` opens its hash's chain. Its forward link
// is left unwritten: it is read only once a later start of the hash is linked, which
// writes it.
template <bool kForward>
__attribute__((always_inline)) inline void LinkFresh(GramChains& chains, uint32_t hash,
                                                     uint32_t start) {
  chains.previous[start % kRing] = 0;
  chains.head[hash] = kForward ? (start + 1) << 16 | (start + 1) : start + 1;
}

// `kReach`: what ChainHash may read beside the grams of the starts below `end`.
template <uint32_t L, bool kForward, Reach kReach = Reach::kGram>
__attribute__((always_inline)) inline void LinkFrom(GramChains& chains, ForwardLinks* forward,
                                                    const uint8_t* in, uint32_t end,
                                                    uint32_t shift) {
  uint32_t start = chains.next_start;
  for (; start < end; ++start) {
    LinkHashed<kForward>(chains, forward, ChainHash<L, kReach>(in + start, shift), start);
  }
  chains.next_start = start;
}

// The newest start of a chain from `head` whose gram ends at `position` or earlier, as a
// head (0: none): the starts whose gram reaches past it (a needle repeated within its own
// length, linked in a run of literals) are stepped over. They lie nearer than any distance
// the format accepts, so the answer would be the same; stepped over, the walk counts its
// steps (the budgets, the look at the bottom, the run notes) on the chain it was measured on.
// Where the chain ends on the way, what it would reach lies out of the window.
template <uint32_t L>
__attribute__((always_inline)) inline uint32_t HeadBefore(const GramChains& chains, uint32_t head,
                                                          uint32_t position) {
  static_assert(L < kMinDistance);
  while (head != 0 && head - 1 + L > position) [[unlikely]] {
      const uint32_t step = chains.previous[(head - 1) % kRing];
      head = step == 0 ? 0 : head - step;
    }
  return head;
}

// The chain head for the needle at `position` with its hash; in a run of literals, links
// the position too, every start before it linked first. `shift`: the chain's hash_shift.
template <uint32_t L, bool kForward>
__attribute__((always_inline)) inline uint32_t LookUp(GramChains& chains, ForwardLinks* forward,
                                                      const uint8_t* in, uint32_t hash,
                                                      uint32_t shift, uint32_t position,
                                                      bool after_literal) {
  // With forward links the input lies within the first group of run notes, which Start wiped.
  static_assert(kForwardSize <= 1u << kRunsGroupShift);
  if (!kForward && (position >> kRunsGroupShift) != chains.runs_group) [[unlikely]] {
    WipeRuns(chains, position);
  }
  // The position seeks a match: 15 bytes or more remain from it.
  static_assert(kMatchGate >= 8);
  if (!after_literal) {
    if (position >= L - 1) {
      LinkFrom<L, kForward, Reach::kPast>(chains, forward, in, position - (L - 1), shift);
    }
    return HeadBefore<L>(chains, chains.head[hash] & (kForward ? kNewestMask : ~0u), position);
  }
  LinkFrom<L, kForward, Reach::kPast>(chains, forward, in, position, shift);
  chains.next_start = position + 1;
  return HeadBefore<L>(chains, LinkHashed<kForward>(chains, forward, hash, position), position);
}

// The stages of one needle length from the chain's head (not 0) for the needle's hash, by
// the forward links where there are some.
template <uint32_t L, bool kForward>
__attribute__((always_inline)) inline uint32_t StageDistanceOn(
    GramChains& chains, const ForwardLinks* forward, LazyPairs& pairs, const uint8_t* in,
    uint32_t position, uint32_t window_start, uint32_t hash, uint32_t head) {
  if constexpr (kForward) {
    return ForwardStageDistance<L, kWalk>(chains, *forward, pairs, in, position, chains.head[hash],
                                          head);
  }
  return StageDistanceFrom<L, kWalk>(chains, pairs, in, position, window_start, head);
}

}  // namespace stage_links

template <bool kSingleChain, bool kForward>
__attribute__((always_inline)) inline ParseStep StageSearch::ChooseOn(uint32_t position,
                                                                      StepCarry& carry) {
  using namespace window;
  using namespace stage_links;
  if (position + kMatchGate - 1 >= size_) return {0, 0};

  WindowTables& t = *tables_;
  static_assert(kWalk.prefetches);
  // The hashes of this position's needles, where the last call computed them (the step
  // there was a literal) to fetch the heads early; then those of the next position, whose
  // heads are fetched now.
  const bool after_literal = position == carry.hashed;
  uint32_t long_hash = carry.long_hash;
  uint32_t short_hash = carry.short_hash;
  constexpr bool single_chain = kSingleChain;
  if (!after_literal) {
    if constexpr (!single_chain) {
      long_hash = ChainHash<kLongMatchLength>(in_ + position, carry.long_shift);
    }
    short_hash = ChainHash<kShortMatchLength, Reach::kPast>(in_ + position, carry.short_shift);
  }
  ForwardLinks* const short_forward = kForward ? &forward_links_[0] : nullptr;
  ForwardLinks* const long_forward = kForward ? &forward_links_[single_chain ? 0 : 1] : nullptr;
  const uint32_t short_head = LookUp<kShortMatchLength, kForward>(
      t.short_chains, short_forward, in_, short_hash, carry.short_shift, position, after_literal);
  GramChains& long_chains = single_chain ? t.short_chains : t.long_chains;
  // On the short chain, a long occurrence at a start needs the short gram 8 bytes on at the
  // start 8 bytes on, which is linked: where that gram's hash heads no chain, there is none,
  // and the long walk is not taken.
  uint32_t long_head = 0;
  if constexpr (!single_chain) {
    long_head = LookUp<kLongMatchLength, kForward>(t.long_chains, long_forward, in_, long_hash,
                                                   carry.long_shift, position, after_literal);
  } else if (short_head != 0 && t.short_chains.head[ChainHash<kShortMatchLength, Reach::kBefore>(
                                    in_ + position + 8, carry.short_shift)] != 0) {
    long_head = HeadBefore<kLongMatchLength>(t.short_chains, short_head, position);
  }
  // The next position's needles: after a literal, now, with their heads fetched during the
  // walk; after a match, whose next step is likely a match too, only where this step is a
  // literal (a 48-byte block repeated, every step a match: 164 -> 205 MB/s).
  const auto hash_next = [&] {
    carry.hashed = position + 1;
    if constexpr (!single_chain) {
      carry.long_hash = ChainHash<kLongMatchLength>(in_ + position + 1, carry.long_shift);
    }
    carry.short_hash =
        ChainHash<kShortMatchLength, Reach::kPast>(in_ + position + 1, carry.short_shift);
  };
  if (after_literal) {
    hash_next();
    if constexpr (!single_chain) __builtin_prefetch(&t.long_chains.head[carry.long_hash]);
    __builtin_prefetch(&t.short_chains.head[carry.short_hash]);
  }
  const auto literal = [&] {
    if (!after_literal) hash_next();
    return ParseStep{0, 0};
  };

  const uint32_t window_start = WindowStart(position);
  LazyPairs pairs(t.pairs, pairs_clear_);
  // An empty chain is seen here, without a call.
  if (long_head != 0) {
    if (const uint32_t d = StageDistanceOn<kLongMatchLength, kForward>(
            long_chains, long_forward, pairs, in_, position, window_start,
            single_chain ? short_hash : long_hash, long_head)) {
      return {d, kLongMatchLength};
    }
  }
  if (short_head == 0) return literal();
  const uint32_t d = StageDistanceOn<kShortMatchLength, kForward>(
      t.short_chains, short_forward, pairs, in_, position, window_start, short_hash, short_head);
  return d == 0 ? literal() : ParseStep{d, kShortMatchLength};
}

// A start whose short gram no earlier start in the window has holds no match: no occurrence
// of the short needle, nor of the long one, whose first five bytes are a short gram too. In the
// first 1 KiB of the GPL-3 text 740 of the 1,010 positions are such a start. With the carry in a
// local, this loop took a kept call of that 1 KiB from 114,000 instructions to 88,500
// (callgrind; memset included), and 1 KiB / 4 KiB calls to 0.76x / 0.85x the time
// (alternating processes against LZ4_compress_default, one core, AMD family 26 model 2).
template <bool kSingleChain, bool kForward>
__attribute__((always_inline)) inline uint32_t StageSearch::PassNewGrams(uint32_t position,
                                                                         uint32_t limit,
                                                                         StepCarry& carry) {
  using namespace window;
  using namespace stage_links;
  WindowTables& t = *tables_;
  GramChains& short_chains = t.short_chains;
  GramChains& long_chains = t.long_chains;
  // Every start before the position linked, none at it, and its hashes known: as ChooseOn
  // leaves a literal.
  if (position != carry.hashed || short_chains.next_start != position ||
      (!kSingleChain && long_chains.next_start != position)) {
    return position;
  }
  // Past the last position that seeks a match, ChooseOn links nothing.
  limit = std::min(limit, size_ >= kMatchGate ? size_ - (kMatchGate - 1) : 0);
  ForwardLinks* const long_forward = kForward ? &forward_links_[1] : nullptr;
  const uint8_t* const in = in_;
  uint32_t p = position;
  uint32_t short_hash = carry.short_hash;
  uint32_t long_hash = carry.long_hash;
  for (; p < limit; ++p) {
    // Without forward links a head may hold a start out of the window, which LinkUnder does
    // not link to either: passed so too, 8 MiB of random bytes took 0.71x the time of the
    // parse before this loop, C headers 0.89x, the ELF 0.94x; with empty heads alone
    // 1.09x, 1.00x, 1.05x (whole program, one core, 9 paired rounds, AMD family 26 model 2).
    const uint32_t held = short_chains.head[short_hash];
    if (held != 0 && (kForward || p + 1 - held <= kMaxDistance)) break;
    LinkFresh<kForward>(short_chains, short_hash, p);
    if constexpr (!kSingleChain) LinkHashed<kForward>(long_chains, long_forward, long_hash, p);
    // The 8 bytes at p + 1 lie before the input's last 6.
    short_hash = ChainHash<kShortMatchLength, Reach::kPast>(in + p + 1, carry.short_shift);
    if constexpr (!kSingleChain) {
      long_hash = ChainHash<kLongMatchLength>(in + p + 1, carry.long_shift);
    }
  }
  short_chains.next_start = p;
  if constexpr (!kSingleChain) long_chains.next_start = p;
  carry.hashed = p;
  carry.short_hash = short_hash;
  carry.long_hash = long_hash;
  return p;
}

template <bool kSingleChain, bool kForward, class TakeLiterals, class Take>
bool StageSearch::StepsOn(uint32_t begin, uint32_t end, uint32_t literal_run,
                          TakeLiterals& take_literals, Take& take) {
  // Literal steps are handed on as runs: a call a literal cost a 1 KiB call of text 7.3 us
  // against 6.5, of random bytes 7.8 against 6.4 (small_call_bench, one core, AMD family 26
  // model 2).
  uint32_t position = begin;
  uint32_t literals = 0;  // the literal steps before `position` not yet handed on
  const auto hand_on_literals = [&] {
    const bool goes_on = literals == 0 || take_literals(position - literals, literals);
    literals = 0;
    return goes_on;
  };
  // The carry in a local, kept in registers; handed back to carry_ at the end.
  StepCarry carry = carry_;
  bool goes_on = true;
  while (position < end) {
    const ParseStep step = ChooseOn<kSingleChain, kForward>(position, carry);
    if (step.length == 0) {
      ++position;
      ++literals;
      const uint32_t passed = PassNewGrams<kSingleChain, kForward>(
          position, std::min(end, position + (literal_run - literals)), carry);
      literals += passed - position;
      position = passed;
      if (literals < literal_run) continue;
      if (!hand_on_literals()) goes_on = false;
    } else if (!hand_on_literals() || !take(position, step)) {
      goes_on = false;
    }
    if (!goes_on) break;
    position += step.length;
  }
  carry_ = carry;
  return goes_on && hand_on_literals();
}

}  // namespace lanternox::detail
