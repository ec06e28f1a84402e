// The compression's console lines, byte for byte: the progress lines with their spinner and
// single-precision percentages, the final line and the counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cli/encode_report.h"
#include "test_support.h"

namespace lanternox {
namespace {

using testing::Bytes;

// Compresses the input once and returns what CompressPrinting wrote to standard output meanwhile.
// The compressed bytes are dropped.
std::string Printed(const Bytes& input) {
  Bytes out(MaxCompressedSize(input.size()));
  size_t size = 0;
  ::testing::internal::CaptureStdout();
  const lanternox_result result = CompressPrinting(
      input.data(), static_cast<uint32_t>(input.size()), out.data(), out.size(), &size);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Checked only after the capture has ended, so that a failure message reaches the console and
  // not the returned text.
  EXPECT_EQ(result, LANTERNOX_SUCCESS);
  return printed;
}

TEST(EncodeReportTest, PrintsProgressAndCounters) {
  // An empty input gets the final line alone, at 100% although there is nothing to divide.
  EXPECT_EQ(Printed({}),
            "|; Each rotation means 64KB are encoded; Done 100%\n"
            "NumberOfFullLiterals (lower-the-better): 0\n"
            "NumberOfShortMatches: 0\n"
            "NumberOfLongMatches: 0\n");
  EXPECT_EQ(Printed(testing::ToBytes(testing::kColours)),
            "|; Each rotation means 64KB are encoded; Done 100%\n"
            "NumberOfFullLiterals (lower-the-better): 2\n"
            "NumberOfShortMatches: 2\n"
            "NumberOfLongMatches: 1\n");
  const auto first_lines = [](size_t size) {
    const std::string printed = Printed(Bytes(size, 0));
    return printed.substr(0, printed.find("NumberOf"));
  };
  EXPECT_EQ(first_lines(65536),
            "|; Each rotation means 64KB are encoded; Done 100%\r"
            "/; Each rotation means 64KB are encoded; Done 100%\n");
  // The percentage is cut, not rounded: 65,536 of 65,537 bytes are 99.998%, shown as 99%, and
  // below, 65,536 of 70,000 are 93.6%, shown as 93%.
  EXPECT_EQ(first_lines(65537),
            "|; Each rotation means 64KB are encoded; Done 99%\r"
            "/; Each rotation means 64KB are encoded; Done 100%\n");
  EXPECT_EQ(first_lines(70000),
            "|; Each rotation means 64KB are encoded; Done 93%\r"
            "/; Each rotation means 64KB are encoded; Done 100%\n");
  // Four progress lines turn the spinner once; the final line starts the next turn.
  const std::string turns = first_lines(4 * 65536 + 1);
  std::string symbols;
  // Takes the first character of each line. The text must end in \r or \n: the last step then
  // lands on its size, while npos + 1 would wrap to 0 and start over.
  for (size_t at = 0; at < turns.size(); at = turns.find_first_of("\r\n", at) + 1) {
    symbols += turns[at];
  }
  EXPECT_EQ(symbols, "|/-\\|");
  EXPECT_EQ(std::count(turns.begin(), turns.end(), '\r'), 4);
}

}  // namespace
}  // namespace lanternox
