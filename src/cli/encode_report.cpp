#include "cli/encode_report.h"

#include <cstdio>

namespace lanternox {

namespace {

inline constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};

void PrintProgress(uint32_t spinner, uint32_t percent, const char* line_end) {
  std::printf("%s; Each rotation means 64KB are encoded; Done %d%%%s", kSpinner[spinner],
              static_cast<int>(percent), line_end);
  // A line that ends in a carriage return would otherwise wait in the buffer.
  std::fflush(stdout);
}

}  // namespace

// One line for each boundary, with (position + 1) * 100 / (size + 1), every operation in
// single precision, truncated. The encoder's last report, at the input's end, passes a
// boundary only where the input ends on one.
int ProgressLines::Print(void* user, size_t position, size_t) {
  ProgressLines& lines = *static_cast<ProgressLines*>(user);
  const size_t boundaries = position >> 16;
  if (boundaries == lines.boundaries_) return 0;
  lines.boundaries_ = boundaries;
  const float percent = static_cast<float>(uint64_t{position} + 1) * 100.0f / lines.size_plus_one_;
  PrintProgress(lines.spinner_, static_cast<uint32_t>(percent), "\r");
  lines.spinner_ = (lines.spinner_ + 1) % 4;
  return 0;
}

void ProgressLines::PrintEnd(const lanternox_counters& counters) const {
  PrintProgress(spinner_, 100, "\n");
  std::printf("NumberOfFullLiterals (lower-the-better): %d\n",
              static_cast<int>(counters.full_literal_runs));
  std::printf("NumberOfShortMatches: %d\n", static_cast<int>(counters.short_matches));
  std::printf("NumberOfLongMatches: %d\n", static_cast<int>(counters.long_matches));
}

lanternox_result CompressPrinting(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                                  size_t* out_size) {
  ProgressLines lines(size);
  lanternox_counters counters{};
  const lanternox_result result = lanternox_compress(in, size, out, capacity, out_size,
                                                     &ProgressLines::Print, &lines, &counters);
  if (result == LANTERNOX_SUCCESS) lines.PrintEnd(counters);
  return result;
}

}  // namespace lanternox
