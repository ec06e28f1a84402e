#include "cli/encode_report.h"

#include <cstdio>

namespace lanternox {

namespace {

inline constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};

struct ProgressLines {
  float size_plus_one;  // the percentages' divisor, in single precision once
  uint32_t spinner;
};

void PrintProgress(uint32_t spinner, uint32_t percent, const char* line_end) {
  std::printf("%s; Each rotation means 64KB are encoded; Done %d%%%s", kSpinner[spinner],
              static_cast<int>(percent), line_end);
  // A line that ends in a carriage return would otherwise wait in the buffer.
  std::fflush(stdout);
}

// (position + 1) * 100 / (size + 1), every operation in single precision, truncated.
void PrintProgressLine(void* user, uint32_t position) {
  ProgressLines& lines = *static_cast<ProgressLines*>(user);
  const float percent = static_cast<float>(position + 1) * 100.0f / lines.size_plus_one;
  PrintProgress(lines.spinner, static_cast<uint32_t>(percent), "\r");
  lines.spinner = (lines.spinner + 1) % 4;
}

}  // namespace

EncodeResult CompressPrinting(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity) {
  ProgressLines lines{static_cast<float>(size + 1), 0};
  const EncodeResult result = Compress(in, size, out, capacity, &PrintProgressLine, &lines);
  if (result.status != EncodeStatus::kOk) return result;
  PrintProgress(lines.spinner, 100, "\n");
  const EncodeCounters& counters = result.counters;
  std::printf("NumberOfFullLiterals (lower-the-better): %d\n",
              static_cast<int>(counters.NumberOfFullLiterals));
  std::printf("NumberOfShortMatches: %d\n", static_cast<int>(counters.NumberOfShortMatches));
  std::printf("NumberOfLongMatches: %d\n", static_cast<int>(counters.NumberOfLongMatches));
  return result;
}

}  // namespace lanternox
