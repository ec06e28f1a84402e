// What a compression run shows while the encoder works: a progress line at every 64 KiB,
// then the final line and the three counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lanternox.h"

namespace lanternox {

// The progress lines of one compression, for the encoder's progress callback.
class ProgressLines {
 public:
  explicit ProgressLines(uint64_t input_size)
      : size_plus_one_(static_cast<float>(input_size + 1)) {}

  // The callback: one line for each 64 KiB boundary that `position` passes.
  static int Print(void* lines, size_t position, size_t total);

  // The final progress line and the counter lines.
  void PrintEnd(const lanternox_counters& counters) const;

 private:
  float size_plus_one_;  // the percentages' divisor, in single precision once
  uint32_t spinner_ = 0;
  size_t boundaries_ = 0;  // 64 KiB boundaries passed so far
};

// Compresses as lanternox_compress does, printing a progress line for each 64 KiB boundary
// the encoder passes and, on success, the final progress line and the counter lines.
lanternox_result CompressPrinting(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                                  size_t* out_size);

}  // namespace lanternox
