// The parse on every core the process may use, giving the steps of the sequential parse in
// input order. Internal to the codec.
#pragma once

#include <cstdint>
#include <memory>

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

// The threads the process may run on: its CPU affinity, so that taskset limits them.
uint32_t AvailableThreads();

// The stretch of input a parse covers: its steps from `begin`, a position of the chain, until
// one reaches `end` or beyond. The input's `size` bytes at `in` hold the window before `begin`
// (the kMaxDistance bytes before it, or all from the input's start) and, unless `end` is
// `size`, at least 15 bytes after `end` (kSmallestReach + 15 for the smallest parse), so
// that the end of the input does not change a choice. `origin`: where the smallest parse's
// blocks are cut from, a multiple of its block from the input's start, at or before `begin`
// and less than a block before it (unused by the tiered parse).
struct ParseRange {
  uint32_t begin;
  uint32_t end;
  uint32_t origin;
};

// The tables a caller keeps from one parse to the next: the parser of the caller's thread
// (the sequential parse, or the joiner of a parallel one) for each method, made on first
// use. Workers make their own: they run only on inputs long enough to pay for them.
class ParseWorkspace {
 public:
  // The kept parser of the method, made if it is not there yet, or null where it cannot be
  // allocated.
  ChunkParser* ParserFor(ParseMethod method);

 private:
  std::unique_ptr<ChunkParser> parsers_[2];
};

// Runs the parse over `range` of the `size` bytes at `in` and hands every step to `sink`, in
// order. A worker whose tables or thread cannot be had is left out: the steps stay the same.
// With a workspace, the caller's thread parses with the workspace's tables (one caller at a
// time); without, with tables of its own.
ParseEnd ParseInOrder(const uint8_t* in, uint32_t size, ParseRange range,
                      const ParseOptions& options, StepSink sink,
                      ParseWorkspace* workspace = nullptr);

}  // namespace lanternox::detail
