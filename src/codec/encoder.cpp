/*
 * Turns the parse's choices into the compressed stream and prints progress and totals.
 * EncodeStream hands ParseInOrder a callback, through which each step reaches a TokenWriter that
 * appends to the pool; Finish then closes the last run. Steps must arrive in input order, since
 * the writer only appends and tracks a single open run. A distance above kMaxDistance stops the
 * writing and yields an invalid result, on which Compress ends the process.
 */
#include "encoder.h"

#include <cstdio>
#include <cstdlib>

#include "encode_stream.h"
#include "format.h"

namespace lanternox {

namespace {

inline constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};
inline constexpr uint32_t kProgressStep = 1u << 16;

// Writes the stream from the parse's steps, in input order: literal runs of at most 15
// bytes, match words, the counters, and a progress report at every 64 KiB boundary.
class TokenWriter {
 public:
  TokenWriter(const uint8_t* in, uint8_t* pool, detail::ProgressFunction progress, void* user)
      : in_(in), pool_(pool), progress_(progress), user_(user) {}

  void Take(uint32_t position, detail::ParseStep step) {
    if (step.length != 0) {
      ++(step.length == kLongMatchLength ? counters_.NumberOfLongMatches
                                         : counters_.NumberOfShortMatches);
      // The pending header must be filled before the match bytes go out, so that a later literal
      // opens a new run behind them.
      CloseRun();
      if (step.distance > kMaxDistance) {
        is_overflowed_ = true;
        return;
      }
      // Low byte first: distance 0x1234 is stored as 0x34, 0x12. The length takes no byte, because
      // the search accepts only distances whose kLengthBit agrees with it.
      pool_[out_] = static_cast<uint8_t>(step.distance & 0xFF);
      pool_[out_ + 1] = static_cast<uint8_t>(step.distance >> 8);
      out_ += kMatchTokenSize;
    } else {
      // A full run stays open until another literal arrives, so 31 literals in a row give runs of
      // 15, 15 and 1 and raise the counter by 2.
      if (run_count_ == kMaxLiteralCount) {
        CloseRun();
        ++counters_.NumberOfFullLiterals;
      }
      // Reserves the header byte; its count is known only when CloseRun fills it in.
      if (run_count_ == 0) run_header_ = out_++;
      pool_[out_++] = in_[position];
      ++run_count_;
    }
    const uint32_t next = position + detail::StepAdvance(step);
    // The low 16 bits shrink only when the step crosses a boundary: from 65,530 to 65,540 they go
    // from 65,530 to 4.
    if ((next & (kProgressStep - 1)) < (position & (kProgressStep - 1)) && progress_ != nullptr) {
      progress_(user_, next);
    }
  }

  detail::EncodeResult Finish() {
    CloseRun();
    return {out_, counters_, !is_overflowed_};
  }

  static void TakeStep(void* writer, uint32_t position, detail::ParseStep step) {
    TokenWriter& self = *static_cast<TokenWriter*>(writer);
    if (!self.is_overflowed_) self.Take(position, step);
  }

 private:
  void CloseRun() {
    // Without an open run, run_header_ is stale and the write would overwrite an earlier stream
    // byte.
    if (run_count_ != 0) pool_[run_header_] = static_cast<uint8_t>(run_count_);
    run_count_ = 0;
  }

  const uint8_t* const in_;
  uint8_t* const pool_;
  const detail::ProgressFunction progress_;
  void* const user_;
  EncodeCounters counters_{0, 0, 0};
  uint32_t out_ = 0;
  uint32_t run_count_ = 0;  // 0 while no literal run is open
  uint32_t run_header_ = 0;
  bool is_overflowed_ = false;
};

void PrintProgress(uint32_t spinner, uint32_t percent, const char* line_end) {
  std::printf("%s; Each rotation means 64KB are encoded; Done %d%%%s", kSpinner[spinner],
              static_cast<int>(percent), line_end);
  // A line that ends in a carriage return would otherwise wait in the buffer.
  std::fflush(stdout);
}

struct ProgressLines {
  float size_plus_one;
  uint32_t spinner;
};

void PrintProgressLine(void* user, uint32_t position) {
  ProgressLines& lines = *static_cast<ProgressLines*>(user);
  // Adding one to both sides avoids dividing by zero for empty input. With size 131,072, position
  // 65,536 gives 50.
  const float percent = static_cast<float>(position + 1) * 100.0f / lines.size_plus_one;
  PrintProgress(lines.spinner, static_cast<uint32_t>(percent), "\r");
  lines.spinner = (lines.spinner + 1) % 4;
}

}  // namespace

namespace detail {

EncodeResult EncodeStream(const uint8_t* in, uint32_t size, uint8_t* pool,
                          const ParseOptions& options, ProgressFunction progress, void* user) {
  TokenWriter writer(in, pool, progress, user);
  ParseInOrder(in, size, options, {&TokenWriter::TakeStep, &writer});
  return writer.Finish();
}

}  // namespace detail

uint32_t Compress(const uint8_t* in, uint32_t size, uint8_t* pool, EncodeCounters* counters) {
  ProgressLines lines{static_cast<float>(size + 1), 0};
  const detail::EncodeResult result =
      detail::EncodeStream(in, size, pool, {}, &PrintProgressLine, &lines);
  // Tested before the final progress line, so a failed run never prints that closing 100%.
  if (!result.is_valid) {
    std::printf("\nFatal error: Overflow!\n");
    std::fflush(stdout);
    std::exit(13);
  }
  PrintProgress(lines.spinner, 100, "\n");
  std::printf("NumberOfFullLiterals (lower-the-better): %d\n",
              static_cast<int>(result.counters.NumberOfFullLiterals));
  std::printf("NumberOfShortMatches: %d\n", static_cast<int>(result.counters.NumberOfShortMatches));
  std::printf("NumberOfLongMatches: %d\n", static_cast<int>(result.counters.NumberOfLongMatches));
  if (counters != nullptr) *counters = result.counters;
  return result.count;
}

}  // namespace lanternox
