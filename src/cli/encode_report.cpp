#include "cli/encode_report.h"

#include <cstdio>

namespace lanternox {

namespace {

inline constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};

struct ProgressLines {
  float size_plus_one;  // the percentages' divisor, in single precision once
  uint32_t spinner;
  size_t boundaries;  // 64 KiB boundaries passed so far
};

void PrintProgress(uint32_t spinner, uint32_t percent, const char* line_end) {
  std::printf("%s; Each rotation means 64KB are encoded; Done %d%%%s", kSpinner[spinner],
              static_cast<int>(percent), line_end);
  // A line that ends in a carriage return would otherwise wait in the buffer.
  std::fflush(stdout);
}

// One line for each boundary, with (position + 1) * 100 / (size + 1), every operation in
// single precision, truncated. The encoder's last report, at the input's end, passes a
// boundary only where the input ends on one.
int PrintProgressLine(void* user, size_t position, size_t) {
  ProgressLines& lines = *static_cast<ProgressLines*>(user);
  const size_t boundaries = position >> 16;
  if (boundaries == lines.boundaries) return 0;
  lines.boundaries = boundaries;
  const float percent =
      static_cast<float>(static_cast<uint32_t>(position) + 1) * 100.0f / lines.size_plus_one;
  PrintProgress(lines.spinner, static_cast<uint32_t>(percent), "\r");
  lines.spinner = (lines.spinner + 1) % 4;
  return 0;
}

}  // namespace

lanternox_result CompressPrinting(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                                  size_t* out_size) {
  ProgressLines lines{static_cast<float>(size + 1), 0, 0};
  lanternox_counters counters{};
  const lanternox_result result =
      lanternox_compress(in, size, out, capacity, out_size, &PrintProgressLine, &lines, &counters);
  if (result != LANTERNOX_SUCCESS) return result;
  PrintProgress(lines.spinner, 100, "\n");
  std::printf("NumberOfFullLiterals (lower-the-better): %d\n",
              static_cast<int>(counters.full_literal_runs));
  std::printf("NumberOfShortMatches: %d\n", static_cast<int>(counters.short_matches));
  std::printf("NumberOfLongMatches: %d\n", static_cast<int>(counters.long_matches));
  return result;
}

}  // namespace lanternox
