// The interface of a thread's parse, whichever the method: whole chunks of input as the
// matches its chain takes, one step where the joiner enters a chunk off a worker's chain,
// and the steps of a range in order on the caller's thread alone. Internal to the encoder;
// the parallel parse runs one on each worker and one on the joiner.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "codec/encode/stage_search.h"

namespace lanternox::detail {

enum class ParseMethod {
  kTiered,    // the greedy parse over the window's three tiers: the programs' stream
  kSmallest,  // the fewest stream bytes (ties to fewer tokens), block by block
};

// Positions a parse runs between two looks at whether it is stopping.
inline constexpr uint32_t kStopCheckInterval = 4096;

// Receives the parse's steps in input order: each position the parse stops at, with its
// choice; false stops the parse. Called on the caller's thread only.
struct StepSink {
  bool (*take)(void* user, uint32_t position, ParseStep step);
  // `count` literal steps from `position` on, the same as that many calls of `take`.
  bool (*take_literals)(void* user, uint32_t position, uint32_t count);
  void* user;
  // Work the caller's thread may do while it waits for the workers' steps, a piece a call;
  // false once there is none (null: none ever).
  bool (*idle)(void* user) = nullptr;
};

enum class ParseEnd {
  kComplete,     // every step reached the sink
  kStopped,      // the sink stopped the parse
  kOutOfMemory,  // not even one thread's tables could be allocated
};

// A match of a chain: every position of the chain from the chunk's start that no match
// covers is a literal.
struct ChainMatch {
  uint32_t position;
  ParseStep step;
};

// A growing list of a chain's matches that reports a refused allocation instead of
// throwing.
class MatchList {
 public:
  MatchList() = default;
  MatchList(const MatchList&) = delete;
  MatchList& operator=(const MatchList&) = delete;
  MatchList(MatchList&& other) noexcept { Swap(other); }
  MatchList& operator=(MatchList&& other) noexcept {
    Swap(other);
    return *this;
  }
  ~MatchList() { std::free(data_); }

  bool Push(ChainMatch match) {
    if (size_ == capacity_) {
      const size_t capacity = capacity_ == 0 ? 1024 : 2 * capacity_;
      void* grown = std::realloc(data_, capacity * sizeof(ChainMatch));
      if (grown == nullptr) return false;
      data_ = static_cast<ChainMatch*>(grown);
      capacity_ = capacity;
    }
    data_[size_++] = match;
    return true;
  }
  void Clear() { size_ = 0; }

  size_t size() const { return size_; }
  const ChainMatch& operator[](size_t i) const { return data_[i]; }

 private:
  void Swap(MatchList& other) {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  ChainMatch* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Hands on the steps of a chain that its matches give, from `position` (a position of the
// chain) to `end`: each long stretch between two matches as one run of literal steps. `next`
// is the first match at or after `position`; both move on. False once the sink stops.
bool TakeChain(const MatchList& matches, size_t& next, uint32_t& position, uint32_t end,
               StepSink sink);

// Where the chain enters a chunk, for a method whose chain runs on across its chunks' cuts
// (the smallest parse, whose choices are found for a whole block before its chain is walked):
// `enter` gives the position the chain stands at when it reaches the chunk (waiting for the
// chunk before to hand it on; false once the parse is stopping), and `leave` hands on where
// the chain stands after the chunk. The tiered parse's chain starts at the chunk's start and
// never asks.
struct ChunkEntry {
  bool (*enter)(void* user, uint32_t* position);
  void (*leave)(void* user, uint32_t position);
  void* user;
};

// The entry of a chunk whose entry is known already, and whose leaving nobody waits for.
class KnownEntry {
 public:
  explicit KnownEntry(uint32_t position) : position_(position) {}
  ChunkEntry Entry() { return {&KnownEntry::Enter, &KnownEntry::Leave, this}; }
  uint32_t Left() const { return left_; }

 private:
  static bool Enter(void* user, uint32_t* position) {
    *position = static_cast<KnownEntry*>(user)->position_;
    return true;
  }
  static void Leave(void* user, uint32_t position) {
    static_cast<KnownEntry*>(user)->left_ = position;
  }

  uint32_t position_;
  uint32_t left_ = 0;
};

class ChunkParser {
 public:
  virtual ~ChunkParser() = default;

  // The chain over [start, end) of the `size` input bytes at `in`, from where it enters the
  // chunk (`start`, or for the smallest parse what `entry` gives) until it reaches `end` or
  // beyond, as its matches; false if a match could not be kept or `stop` was set on the way.
  virtual bool ParseChunk(const uint8_t* in, uint32_t size, uint32_t start, uint32_t end,
                          MatchList& out, const std::atomic<bool>& stop, ChunkEntry entry) = 0;

  // The tiered parse's choice at one position, for the joiner entering a chunk off the
  // worker's chain (the smallest parse's chain enters each chunk where the chunk before left
  // it, and never asks).
  virtual ParseStep StepAt(const uint8_t* in, uint32_t size, uint32_t position) = 0;

  // The steps from `begin` until `end` or beyond, handed to `sink` in order, on the
  // caller's thread alone; `origin`: where the first of the smallest parse's blocks starts
  // (at or before `begin`, within one block).
  virtual ParseEnd ParseSteps(const uint8_t* in, uint32_t size, uint32_t origin, uint32_t begin,
                              uint32_t end, StepSink sink) = 0;

  // Forgets the input the parser last saw: a kept parser's next call starts afresh.
  virtual void NewInput() = 0;
};

// A parser of the method with its tables, or null where they cannot be allocated.
std::unique_ptr<ChunkParser> MakeChunkParser(ParseMethod method);

}  // namespace lanternox::detail
