// The encoder's C++ entry, Compress: the tiered greedy parse (parallel_parse.h) written out
// as the stream by the token writer (token_writer.h). It prints nothing and never ends the
// process; the caller reports progress from the callback and the counters from the result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanternox {

// Printed by the programs as NumberOfFullLiterals, NumberOfShortMatches and
// NumberOfLongMatches.
struct EncodeCounters {
  uint32_t full_literals;  // runs closed at 15 bytes because another literal followed
  uint32_t short_matches;
  uint32_t long_matches;
  friend bool operator==(const EncodeCounters&, const EncodeCounters&) = default;
};

enum class EncodeStatus {
  kOk,
  kShortOutput,  // the stream does not fit the output's capacity
  kOverflow,  // a distance above the largest one (the overflow guard; never with a correct search)
  kOutOfMemory,  // the search's tables could not be allocated
  kCancelled,    // the progress function asked to stop
};

struct EncodeResult {
  uint32_t count;  // stream bytes written at the start of the output
  EncodeCounters counters;
  EncodeStatus status;
};

// Called on the caller's thread each time the parse passes a multiple of 65,536 input bytes,
// with the position after the step that passed it, and once when the stream is complete,
// with the input's size (which only that last call reports). False stops the job.
using ProgressFunction = bool (*)(void* user, uint32_t position);

// Encodes the `size` bytes at `in` into `out`, writing at most `capacity` bytes (which
// MaxCompressedSize(size) always suffices for). Reads nothing past the input's last byte.
// Runs on `threads` workers (0: every core the process may use; 1: the caller's thread
// alone); the stream does not depend on how many.
EncodeResult Compress(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                      ProgressFunction progress, void* user, uint32_t threads = 0);

}  // namespace lanternox
