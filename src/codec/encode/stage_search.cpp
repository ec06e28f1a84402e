/*
 * Sets up the state that the header's inline step loops run on, and offers a choice made by
 * scanning alone. Start settles on one chain or two, with or without forward links, then links the
 * starts before the first position. Tables are kept between inputs, so each input begins with
 * Start.
 */
#include "codec/encode/stage_search.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/encode/window_search.h"

namespace lanternox::detail {

using namespace window;

// Start uses the tables unchecked, so HasTables() must hold first. The forward size is capped
// because a forward head packs two start + 1 values, 16 bits apart.
StageSearch::StageSearch(uint32_t single_chain_size, uint32_t forward_size,
                         uint32_t extra_bits_size, uint32_t extra_bits)
    : tables_(AllocateWindowTables(false)),
      single_chain_size_(single_chain_size),
      forward_size_(std::min(forward_size, kForwardSize)),
      extra_bits_size_(extra_bits_size),
      extra_bits_(extra_bits) {}

StageSearch::~StageSearch() = default;

void StageSearch::Start(const uint8_t* in, uint32_t size, uint32_t position) {
  in_ = in;
  size_ = size;
  single_chain_ = size <= single_chain_size_;
  // Without room for the forward links the backward walks give the same answers.
  if (size <= forward_size_ && forward_links_ == nullptr) {
    forward_links_.reset(new (std::nothrow) ForwardLinks[2]);
  }
  // The size is tested again: links kept from an earlier, smaller input may exist.
  forward_ = size <= forward_size_ && forward_links_ != nullptr;
  const uint32_t bits = HashBitsFor(size, size <= extra_bits_size_ ? extra_bits_ : 0);
  // ~0 equals no position sought, so the first step hashes its own needles and links as after a
  // match.
  carry_ = {~0u, 0, 0, 64 - bits, 64 - bits};
  if (!forward_) {
    if (single_chain_) {
      EmptyChainAt(tables_->short_chains, size, position, bits);
      LinkUpTo<kShortMatchLength>(tables_->short_chains, in, position);
    } else {
      EmptyChainAt(tables_->long_chains, size, position, bits);
      EmptyChainAt(tables_->short_chains, size, position, bits);
      LinkUpTo<kLongMatchLength>(tables_->long_chains, in, position);
      LinkUpTo<kShortMatchLength>(tables_->short_chains, in, position);
    }
    return;
  }
  // Every start whose gram lies wholly before the position, linked both ways.
  const auto link_up_to = [&]<uint32_t L>(GramChains& chains, ForwardLinks& forward) {
    EmptyChainAt(chains, size, position, bits);
    // Keeps the exclusive end from wrapping below zero: at position 20 with L = 5 it is 16, and
    // start 15 covers bytes 15 to 19.
    if (position >= L) {
      stage_links::LinkFrom<L, true>(chains, &forward, in, position - L + 1, chains.hash_shift);
    }
  };
  link_up_to.operator()<kShortMatchLength>(tables_->short_chains, forward_links_[0]);
  if (!single_chain_) {
    link_up_to.operator()<kLongMatchLength>(tables_->long_chains, forward_links_[1]);
  }
}

ParseStep StageSearch::ChooseByScan(const uint8_t* in, uint32_t size, uint32_t position) {
  if (position + kMatchGate - 1 >= size) return {0, 0};
  const uint32_t window_start = WindowStart(position);
  search::PairTable& pairs = LazyPairs(tables_->pairs, pairs_clear_);
  // The long tier goes first, so a 13-byte match wins even over a nearer 5-byte one.
  if (const uint32_t d = ScanTiers<kLongMatchLength>(pairs, in, position, window_start, 0)) {
    return {d, kLongMatchLength};
  }
  const uint32_t d = ScanTiers<kShortMatchLength>(pairs, in, position, window_start, 0);
  return d == 0 ? ParseStep{0, 0} : ParseStep{d, kShortMatchLength};
}

}  // namespace lanternox::detail
