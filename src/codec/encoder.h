// Compress: the greedy tiered encoder.
#pragma once

#include <cstdint>

namespace lanternox {

struct EncodeCounters {
  uint32_t NumberOfFullLiterals;  // runs closed at 15 bytes because another literal followed
  uint32_t NumberOfShortMatches;
  uint32_t NumberOfLongMatches;
};

// Encodes the `size` bytes at `in` into `pool`, which must hold MaxCompressedSize(size)
// bytes; returns the stream's length. Prints the progress lines, the final progress line and
// the three counter lines to standard output. Reads nothing past the input's last byte.
uint32_t Compress(const uint8_t* in, uint32_t size, uint8_t* pool, EncodeCounters* counters);

}  // namespace lanternox
