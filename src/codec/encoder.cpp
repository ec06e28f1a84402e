#include "encoder.h"

#include <cstdio>
#include <cstdlib>

#include "find_first.h"
#include "format.h"

namespace lanternox {

namespace {

// The window is split into tiers by where a stage's haystack begins; nearer tiers are tried
// first, and long matches anywhere before short ones.
struct SearchStage {
  uint32_t region_offset;  // from the window start
  uint32_t needle_length;
  uint32_t length_bit;  // what bit 4 of an accepted distance must be
};

inline constexpr uint32_t kNearTier = 0xC000;
inline constexpr uint32_t kMiddleTier = 0x8400;

inline constexpr SearchStage kStages[] = {
    {kNearTier, kLongMatchLength, kLengthBit}, {kMiddleTier, kLongMatchLength, kLengthBit},
    {0, kLongMatchLength, kLengthBit},         {kNearTier, kShortMatchLength, 0},
    {kMiddleTier, kShortMatchLength, 0},       {0, kShortMatchLength, 0},
};

// A match is sought only while this many bytes remain, the current one included.
inline constexpr uint32_t kMatchGate = kMaxLiteralCount;

inline constexpr const char* kSpinner[] = {"|", "/", "-", "\\"};
inline constexpr uint32_t kProgressStep = 1u << 16;

bool IsAcceptable(uint32_t distance, const SearchStage& stage) {
  return (distance & kKindMask) != 0 && (distance & kLengthBit) == stage.length_bit;
}

// The farthest occurrence in the stage's region whose distance the stage accepts, as a
// distance, or 0. FindFirst gives the lowest occurrence, so a rejected one only moves the
// haystack's start one byte past it.
uint32_t FindStageMatch(const uint8_t* in, uint32_t position, uint32_t region_start,
                        const SearchStage& stage) {
  uint32_t h = region_start;
  while (h < position) {
    const uint8_t* occurrence = FindFirst(in + h, in + position, position - h, stage.needle_length);
    if (occurrence == nullptr) return 0;
    const uint32_t start = static_cast<uint32_t>(occurrence - in);
    const uint32_t distance = position - start;
    if (IsAcceptable(distance, stage)) return distance;
    h = start + 1;
  }
  return 0;
}

void PrintProgress(uint32_t spinner, uint32_t percent, const char* line_end) {
  std::printf("%s; Each rotation means 64KB are encoded; Done %d%%%s", kSpinner[spinner],
              static_cast<int>(percent), line_end);
  // A line that ends in a carriage return would otherwise wait in the buffer.
  std::fflush(stdout);
}

}  // namespace

uint32_t Compress(const uint8_t* in, uint32_t size, uint8_t* pool, EncodeCounters* counters) {
  EncodeCounters counted{0, 0, 0};
  uint32_t position = 0;
  uint32_t out = 0;
  uint32_t run_count = 0;  // 0 while no literal run is open
  uint32_t run_header = 0;
  uint32_t spinner = 0;
  const float size_plus_one = static_cast<float>(size + 1);

  while (position < size) {
    const uint32_t old_position = position;
    const uint32_t window_start = position >= kMaxDistance ? position - kMaxDistance : 0;

    uint32_t distance = 0;
    uint32_t length = 0;
    if (position + kMatchGate - 1 < size) {
      for (const SearchStage& stage : kStages) {
        const uint32_t region_start = window_start + stage.region_offset;
        if (region_start >= position) continue;
        distance = FindStageMatch(in, position, region_start, stage);
        if (distance != 0) {
          length = stage.needle_length;
          break;
        }
      }
    }

    if (length != 0) {
      ++(length == kLongMatchLength ? counted.NumberOfLongMatches : counted.NumberOfShortMatches);
      if (run_count != 0) {
        pool[run_header] = static_cast<uint8_t>(run_count);
        run_count = 0;
      }
      if (distance > kMaxDistance) {
        std::printf("\nFatal error: Overflow!\n");
        std::fflush(stdout);
        std::exit(13);
      }
      pool[out] = static_cast<uint8_t>(distance & 0xFF);
      pool[out + 1] = static_cast<uint8_t>(distance >> 8);
      out += kMatchTokenSize;
      position += length;
    } else {
      if (run_count == kMaxLiteralCount) {
        pool[run_header] = static_cast<uint8_t>(run_count);
        ++counted.NumberOfFullLiterals;
        run_count = 0;
      }
      if (run_count == 0) run_header = out++;
      pool[out++] = in[position];
      ++run_count;
      ++position;
    }

    if ((position & (kProgressStep - 1)) < (old_position & (kProgressStep - 1))) {
      const float percent = static_cast<float>(position + 1) * 100.0f / size_plus_one;
      PrintProgress(spinner, static_cast<uint32_t>(percent), "\r");
      spinner = (spinner + 1) % 4;
    }
  }
  if (run_count != 0) pool[run_header] = static_cast<uint8_t>(run_count);

  PrintProgress(spinner, 100, "\n");
  std::printf("NumberOfFullLiterals (lower-the-better): %d\n",
              static_cast<int>(counted.NumberOfFullLiterals));
  std::printf("NumberOfShortMatches: %d\n", static_cast<int>(counted.NumberOfShortMatches));
  std::printf("NumberOfLongMatches: %d\n", static_cast<int>(counted.NumberOfLongMatches));
  if (counters != nullptr) *counters = counted;
  return out;
}

}  // namespace lanternox
