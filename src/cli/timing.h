// The run's clock and its rate arithmetic.
#pragma once

#include <cstdint>

namespace lanternox {

// Real elapsed time in milliseconds from a monotonic clock, wrapped into 32 bits.
int32_t ClockMilliseconds();

// Real elapsed time in nanoseconds from the same monotonic clock, for spans built from many
// short calls.
uint64_t ClockNanoseconds();

// A timed span as a start and an end reading of the millisecond clock.
struct ClockSpan {
  int32_t start;
  int32_t end;
};

// The span that `nanoseconds` of work shows on the millisecond clock from a start at an edge:
// its whole milliseconds, so that ElapsedClocks counts them plus one, as for a span read at
// its two ends.
ClockSpan SpanOf(uint64_t nanoseconds);

// Busy-waits for the clock's next edge and returns a reading just after it, so that a timed
// span starts at the beginning of a millisecond.
int32_t WaitForClockChange();

// end - start + 1 in wrapping 32-bit arithmetic: a span in which the clock did not move
// counts as one clock.
int32_t ElapsedClocks(int32_t start, int32_t end);

// count bytes over the span from start to end, in single precision, truncated. Counts are
// 64-bit for the files of 2 GiB or more; below, the float is the same as from 32 bits.
uint64_t BytesPerSecond(uint64_t count, int32_t start, int32_t end);

// The codec's rate in MB/s: `count` output bytes over its span.
uint64_t MegabytesPerSecond(uint64_t count, int32_t start, int32_t end);

// Prints "RAM-to-RAM performance: ..." in MB/s (decoded bytes) or KB/s (input bytes).
void PrintDecodeRate(uint64_t decoded, int32_t start, int32_t end);
void PrintEncodeRate(uint64_t input_size, int32_t start, int32_t end);

}  // namespace lanternox
