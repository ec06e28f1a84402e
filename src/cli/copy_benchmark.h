// The copy benchmark: the C library's memcpy timed over 256 MiB blocks, and the codec's rate
// as a percentage of it.
#pragma once

#include <cstdint>

namespace lanternox {

// Bytes the copy benchmark needs from the start of its block: two 256 MiB regions after a
// start rounded up to the next 64-byte boundary.
inline constexpr uint64_t kCopyBlockSize = 0x10000000;
inline constexpr uint64_t kCopyBenchmarkBytes = 2 * kCopyBlockSize + 64;

// The figures of a copy benchmark whose 1024 copies took `clocks`.
struct CopyFigures {
  float megabytes_per_clock;
  int32_t copy_rate;  // MB per second
  uint64_t ratio;     // codec rate as a percentage of the copy rate; 0 if the latter is 0
};
CopyFigures ComputeCopyFigures(int32_t clocks, uint64_t codec_megabytes_per_second);

// Prints the benchmark's result line and ratio line.
void PrintCopyFigures(int32_t clocks, uint64_t codec_megabytes_per_second);

// Times 1024 memcpy copies of 256 MiB inside `block` (kCopyBenchmarkBytes long) and prints
// four lines: the aligned address, the announcement, the copy rate and the codec's rate as a
// percentage of it, from output_count bytes over the codec's span.
void RunCopyBenchmark(uint8_t* block, uint64_t output_count, int32_t codec_start,
                      int32_t codec_end);

}  // namespace lanternox
