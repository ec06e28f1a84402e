/*
 * Turns monotonic clock readings into 32-bit millisecond spans and prints throughput from them. A
 * caller reads a start with WaitForClockChange and an end with ClockMilliseconds; the rate
 * functions then divide the byte count by ElapsedClocks.
 */
#include "cli/timing.h"

#include <time.h>

#include <cstdio>

namespace lanternox {

uint64_t ClockNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

int32_t ClockMilliseconds() {
  // Keeps the low 32 bits, so readings wrap about every 49.7 days; only differences between them
  // mean anything.
  return static_cast<int32_t>(static_cast<uint32_t>(ClockNanoseconds() / 1000000u));
}

ClockSpan SpanOf(uint64_t nanoseconds) {
  // For example, 2,500,000 ns gives {0, 2}, which ElapsedClocks counts as 3.
  return {0, static_cast<int32_t>(static_cast<uint32_t>(nanoseconds / 1000000u))};
}

int32_t WaitForClockChange() {
  const int32_t first = ClockMilliseconds();
  // Testing for inequality, not for a larger value, ends the wait even when the reading wraps.
  while (ClockMilliseconds() == first) {
  }
  return ClockMilliseconds();
}

int32_t ElapsedClocks(int32_t start, int32_t end) {
  // Unsigned arithmetic wraps where signed arithmetic would overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start) + 1u);
}

uint64_t BytesPerSecond(uint64_t count, int32_t start, int32_t end) {
  const int32_t elapsed = ElapsedClocks(start, end);
  float bytes = static_cast<float>(count);
  bytes = bytes * 1000.0f;
  const float rate = bytes / static_cast<float>(elapsed);
  // A span that went backwards, or an infinite quotient, has no rate to show.
  if (!(rate >= 0.0f)) return 0;
  // Converting a float of 2^64 or more to uint64_t is undefined, so it saturates; infinity, from
  // an elapsed count of 0, lands here too.
  if (rate >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(rate);
}

uint64_t MegabytesPerSecond(uint64_t count, int32_t start, int32_t end) {
  // 1,048,576 bytes from 0 to 99 take 100 clocks: 10,485,760 bytes/s, shown as 10.
  return BytesPerSecond(count, start, end) >> 20;
}

void PrintDecodeRate(uint64_t decoded, int32_t start, int32_t end) {
  const uint64_t rate = MegabytesPerSecond(decoded, start, end);
  std::printf("RAM-to-RAM performance: %d MB/s.\n", static_cast<int>(static_cast<uint32_t>(rate)));
}

void PrintEncodeRate(uint64_t input_size, int32_t start, int32_t end) {
  const uint64_t rate = BytesPerSecond(input_size, start, end) >> 10;
  std::printf("RAM-to-RAM performance: %d KB/s.\n", static_cast<int>(static_cast<uint32_t>(rate)));
}

}  // namespace lanternox
