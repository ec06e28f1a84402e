// The greedy parse on every core the process may use, giving the steps of the sequential
// parse in input order. Internal to the codec.
#pragma once

#include <cstdint>

#include "codec/encode/chunk_parser.h"
#include "codec/encode/stage_search.h"

namespace lanternox::detail {

struct ParseOptions {
  uint32_t threads = 0;  // workers; 0: as many as the process may run on (its CPU affinity)
  // Every chunk's length (tiered only); 0: lengths that shrink as the input is used up,
  // from a share of what remains down to smallest_chunk.
  uint32_t chunk_size = 0;
  ParseMethod method = ParseMethod::kTiered;
  uint32_t smallest_chunk = 1u << 16;
};

// Receives the parse's steps in input order: each position the parse stops at, with its
// choice; false stops the parse. Called on the caller's thread only.
struct StepSink {
  bool (*take)(void* user, uint32_t position, ParseStep step);
  // `count` literal steps from `position` on, the same as that many calls of `take`.
  bool (*take_literals)(void* user, uint32_t position, uint32_t count);
  void* user;
};

// The threads the process may run on: its CPU affinity, so that taskset limits them.
uint32_t AvailableThreads();

enum class ParseEnd {
  kComplete,     // every step reached the sink
  kStopped,      // the sink stopped the parse
  kOutOfMemory,  // not even one thread's tables could be allocated
};

// The stretch of input a parse covers: its steps from `begin`, a position of the chain (or,
// for the smallest parse, a multiple of its block from the input's start), until one reaches
// `end` or beyond. The input's `size` bytes at `in` hold the window before `begin` (the
// kMaxDistance bytes before it, or all from the input's start) and, unless `end` is `size`,
// at least 15 bytes after `end`, so that the end of the input does not change a choice.
struct ParseRange {
  uint32_t begin;
  uint32_t end;
};

// Runs the parse over `range` of the `size` bytes at `in` and hands every step to `sink`, in
// order. A worker whose tables or thread cannot be had is left out: the steps stay the same.
ParseEnd ParseInOrder(const uint8_t* in, uint32_t size, const ParseOptions& options, StepSink sink);
ParseEnd ParseInOrder(const uint8_t* in, uint32_t size, ParseRange range,
                      const ParseOptions& options, StepSink sink);

}  // namespace lanternox::detail
