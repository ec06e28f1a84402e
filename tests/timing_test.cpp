// The rate arithmetic and the benchmark's figures, with clock readings passed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/copy_benchmark.h"
#include "cli/timing.h"

namespace lanternox {
namespace {

// Both rate printers share this signature, so one helper serves either. The capture must be closed
// by the matching Get call before another can start.
std::string Captured(void (*print)(uint64_t, int32_t, int32_t), uint64_t count, int32_t start,
                     int32_t end) {
  ::testing::internal::CaptureStdout();
  print(count, start, end);
  return ::testing::internal::GetCapturedStdout();
}

TEST(TimingTest, RateLines) {
  struct Case {
    const char* name;
    bool is_decode;
    uint64_t count;
    int32_t start;
    int32_t end;
    const char* line;
  };
  // Spans count both end readings: 1000 to 1099 is 100 clocks of a millisecond, so 100,000,000
  // bytes give 1,000,000,000 bytes per second, and dividing by 1,048,576 truncates to 953.
  // Encoding divides by 1024 instead: 5,000,000 becomes 4882. The wrapped span has 50 readings on
  // each side of the wrap, again 100. The 5 GiB counts need 64 bits; cut to 32 they would pass for
  // 1 GiB.
  const std::vector<Case> cases = {
      {"100,000,000 bytes over 100 clocks", true, 100000000, 1000, 1099,
       "RAM-to-RAM performance: 953 MB/s.\n"},
      {"10,000,000 bytes over 2000 clocks", false, 10000000, 5, 2004,
       "RAM-to-RAM performance: 4882 KB/s.\n"},
      {"1 byte in a span where the clock did not move", true, 1, 7, 7,
       "RAM-to-RAM performance: 0 MB/s.\n"},
      {"empty input, decoding", true, 0, 7, 9, "RAM-to-RAM performance: 0 MB/s.\n"},
      {"empty input, encoding", false, 0, 7, 9, "RAM-to-RAM performance: 0 KB/s.\n"},
      {"a span across the clock's wrap", true, 100000000, INT32_MAX - 49, INT32_MIN + 49,
       "RAM-to-RAM performance: 953 MB/s.\n"},
      {"5 GiB over 2 seconds, decoding", true, uint64_t{5} << 30, 0, 1999,
       "RAM-to-RAM performance: 2560 MB/s.\n"},
      {"5 GiB over 50 seconds, encoding", false, uint64_t{5} << 30, 0, 49999,
       "RAM-to-RAM performance: 104857 KB/s.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Captured(c.is_decode ? &PrintDecodeRate : &PrintEncodeRate, c.count, c.start, c.end),
              c.line);
  }
  EXPECT_EQ(BytesPerSecond(100000000, 0, 99), 1000000000u);
  EXPECT_EQ(BytesPerSecond(10000000, 0, 1999), 5000000u);
  // Equal readings still count as one clock, so there is no division by zero: 1 byte in a
  // millisecond is 1000 per second.
  EXPECT_EQ(BytesPerSecond(1, 0, 0), 1000u);
}

TEST(TimingTest, CopyBenchmarkFigures) {
  struct Case {
    int32_t clocks;
    uint64_t codec_rate;
    const char* printed;
    int32_t copy_rate;
  };
  // The copy rate is 262144 MB over the clocks, times 1000 and truncated: 262144 / 20000 = 13.1072
  // gives 13107. The ratio is the codec rate as a truncated percentage of that: 95300 / 13107
  // gives 7.
  const std::vector<Case> cases = {
      {20000, 953,
       "memcpy(): (256MB block); 262144MB copied in 20000 clocks or 13.107MB per clock\n"
       "RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): 7%\n",
       13107},
      // Single precision shows: double-precision division would print 37449.143.
      {7, 0,
       "memcpy(): (256MB block); 262144MB copied in 7 clocks or 37449.145MB per clock\n"
       "RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): 0%\n",
       37449144},
      // A copy rate that truncates to 0 has no divisor: the ratio shows 0.
      {300000000, 953,
       "memcpy(): (256MB block); 262144MB copied in 300000000 clocks or 0.001MB per clock\n"
       "RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): 0%\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clocks);
    EXPECT_EQ(ComputeCopyFigures(c.clocks, c.codec_rate).copy_rate, c.copy_rate);
    ::testing::internal::CaptureStdout();
    PrintCopyFigures(c.clocks, c.codec_rate);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
}

// A compression run's ratio counts the compressed bytes: two inputs compressed in the same
// time into streams of different sizes give different ratios.
TEST(TimingTest, CompressionRatioCountsTheStream) {
  // 1000 clocks make one second, so 20,000,000 and 60,000,000 bytes truncate to 19 and 57 MB/s.
  const uint64_t small_stream = MegabytesPerSecond(20000000, 0, 999);
  const uint64_t large_stream = MegabytesPerSecond(60000000, 0, 999);
  EXPECT_EQ(small_stream, 19u);
  EXPECT_EQ(large_stream, 57u);
  // 200,000 clocks: a copy rate of 1310 MB/s.
  EXPECT_EQ(ComputeCopyFigures(200000, small_stream).ratio, 1u);
  // 5700 / 1310 truncates to 4, where the smaller stream's 1900 / 1310 gives 1.
  EXPECT_EQ(ComputeCopyFigures(200000, large_stream).ratio, 4u);
}

}  // namespace
}  // namespace lanternox
