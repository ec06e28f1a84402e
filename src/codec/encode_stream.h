// The encoder's internal entry: the stream, the counters and the progress reports, with the
// parse's threads, chunks and search mode chosen by the caller. Internal to the codec, its
// tests and benchmarks.
#pragma once

#include <cstdint>

#include "encoder.h"
#include "parallel_parse.h"

namespace lanternox::detail {

// Called each time the parse passes a multiple of 65,536 input bytes, with the position
// after the step that passed it.
using ProgressFunction = void (*)(void* user, uint32_t position);

struct EncodeResult {
  uint32_t count;  // stream bytes written at the start of the pool
  EncodeCounters counters;
  bool is_valid;  // false: a distance above the largest one (the overflow guard)
};

// Compress without any output of its own.
EncodeResult EncodeStream(const uint8_t* in, uint32_t size, uint8_t* pool,
                          const ParseOptions& options, ProgressFunction progress, void* user);

}  // namespace lanternox::detail
