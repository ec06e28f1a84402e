/*
 * Times 1024 copies between two neighbouring regions of the caller's block and sets the codec's
 * rate against the result. RunCopyBenchmark measures, then hands the elapsed clocks and the
 * codec's rate to PrintCopyFigures, which takes its numbers from ComputeCopyFigures. The
 * arithmetic thus stays apart from the timing and the printing.
 */
#include "cli/copy_benchmark.h"

#include <cstdio>
#include <cstring>

#include "cli/timing.h"

namespace lanternox {

CopyFigures ComputeCopyFigures(int32_t clocks, uint64_t codec_megabytes_per_second) {
  CopyFigures figures{};
  const float clocks_f = static_cast<float>(clocks);
  figures.megabytes_per_clock = 262144.0f / clocks_f;
  const float copy_rate = 262144000.0f / clocks_f;
  // Zero clocks give infinity and negative clocks a negative rate; both become 0 here, since
  // converting a float outside int32_t's range is undefined.
  figures.copy_rate =
      copy_rate >= 2147483648.0f || !(copy_rate >= 0.0f) ? 0 : static_cast<int32_t>(copy_rate);
  const uint64_t divisor = static_cast<uint64_t>(static_cast<int64_t>(figures.copy_rate));
  // With 20000 clocks the copy rate is 13107, so a codec rate of 2000 gives 200000 / 13107 = 15
  // percent.
  figures.ratio = divisor == 0 ? 0 : codec_megabytes_per_second * 100 / divisor;
  return figures;
}

void PrintCopyFigures(int32_t clocks, uint64_t codec_megabytes_per_second) {
  const CopyFigures figures = ComputeCopyFigures(clocks, codec_megabytes_per_second);
  std::printf("memcpy(): (%dMB block); %dMB copied in %d clocks or %.3fMB per clock\n", 256, 262144,
              clocks, static_cast<double>(figures.megabytes_per_clock));
  std::printf("RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): %d%%\n",
              static_cast<int>(static_cast<uint32_t>(figures.ratio)));
}

void RunCopyBenchmark(uint8_t* block, uint64_t output_count, int32_t codec_start,
                      int32_t codec_end) {
  // Always moves forward, by 1 to 64 bytes: an already aligned block still skips 64, which the
  // extra 64 in kCopyBenchmarkBytes covers.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) & ~uintptr_t{63}) + 64;
  uint8_t* const from = block + (aligned - reinterpret_cast<uintptr_t>(block));
  uint8_t* const to = from + kCopyBlockSize;
  std::printf("Memory pool starting address: %p ... ", static_cast<void*>(from));
  std::printf(aligned % 64 == 0 ? "64 byte aligned, OK\n" : "NOT 64 byte aligned, FAILURE\n");
  std::fflush(stdout);

  const int32_t start = WaitForClockChange();
  std::printf("Copying a %dMB block 1024 times i.e. %dGB READ + %dGB WRITTEN ...\n", 256, 256, 256);
  std::fflush(stdout);
  for (int copy = 0; copy < 1024; ++copy) {
    std::memcpy(to, from, kCopyBlockSize);
    // The copies are never read: tell the compiler they are, so none is dropped or merged.
    asm volatile("" : : "r"(to), "r"(from) : "memory");
  }
  const int32_t clocks = ElapsedClocks(start, ClockMilliseconds());

  // The run's own output: decoded bytes, or in a compression run the compressed ones.
  PrintCopyFigures(clocks, MegabytesPerSecond(output_count, codec_start, codec_end));
}

}  // namespace lanternox
