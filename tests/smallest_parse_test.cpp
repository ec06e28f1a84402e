// The smallest parse: its streams restored by every decoder, their size the true minimum
// (against an exhaustive search on small inputs), never larger than the tiered stream (on
// periodic data of every length modulo 13 too), no match in the last 14 bytes, the same
// stream on any number of threads, and its matches those FindFirst locates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/encode/smallest_parse.h"
#include "lanternox.h"
#include "reference_parse.h"
#include "test_support.h"

namespace lanternox {
namespace {

using testing::Bytes;

Bytes Compress(const Bytes& input, lanternox_parse parse, unsigned threads = 0) {
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.parse = parse;
  params.threads = threads;
  Bytes out(lanternox_compress_bound(input.size()));
  size_t size = 0;
  EXPECT_EQ(lanternox_compress_with(input.data(), input.size(), out.data(), out.size(), &size,
                                    &params, nullptr),
            LANTERNOX_SUCCESS);
  out.resize(size);
  return out;
}

// The fewest stream bytes (and then tokens) of any valid tokenisation, by brute force: every
// codable distance at every position, compared byte by byte, and a shortest path.
struct Minimum {
  size_t bytes;
  size_t tokens;
};

// Whether a match of `length` bytes can start at p: the window holds the bytes at a codable
// distance, by brute force.
bool CanMatch(const Bytes& in, size_t p, size_t length) {
  if (p + kMaxLiteralCount > in.size()) return false;  // no match in the last 14 bytes
  for (size_t d = kMinDistance; d <= std::min<size_t>(p, kMaxDistance); ++d) {
    const bool codable =
        (d & kKindMask) != 0 && ((d & kLengthBit) != 0) == (length == kLongMatchLength);
    if (codable && std::memcmp(&in[p - d], &in[p], length) == 0) return true;
  }
  return false;
}

Minimum ExhaustiveMinimum(const Bytes& in) {
  const size_t n = in.size();
  std::vector<Minimum> best(n + 1, {SIZE_MAX, SIZE_MAX});
  best[n] = {0, 0};
  const auto better = [](Minimum a, Minimum b) {
    return a.bytes < b.bytes || (a.bytes == b.bytes && a.tokens < b.tokens);
  };
  for (size_t i = n; i-- > 0;) {
    for (size_t k = 1; k <= kMaxLiteralCount && i + k <= n; ++k) {
      const Minimum m{1 + k + best[i + k].bytes, 1 + best[i + k].tokens};
      if (better(m, best[i])) best[i] = m;
    }
    for (size_t length : {size_t{kShortMatchLength}, size_t{kLongMatchLength}}) {
      if (i + length <= n && CanMatch(in, i, length)) {
        const Minimum m{2 + best[i + length].bytes, 1 + best[i + length].tokens};
        if (better(m, best[i])) best[i] = m;
      }
    }
  }
  return best[0];
}

// Small inputs rich in codable and uncodable repeats.
std::vector<Bytes> SmallInputs() {
  std::vector<Bytes> inputs = {
      {}, {0x61}, Bytes(40, 0), testing::Example47(), testing::ToBytes(testing::kColours)};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const size_t size = 30 + seed * 7;
    inputs.push_back(testing::RandomBytes(size, seed, 2 + seed % 3));
    Bytes periodic = testing::Repeat(testing::RandomBytes(1 + seed % 17, seed), size);
    periodic.resize(size);
    inputs.push_back(periodic);
  }
  return inputs;
}

TEST(SmallestParseTest, StreamsAreTheMinimum) {
  for (const Bytes& input : SmallInputs()) {
    SCOPED_TRACE(std::to_string(input.size()) + " bytes");
    const Bytes stream = Compress(input, LANTERNOX_PARSE_SMALLEST);
    const auto decoded = testing::ReferenceDecode(stream);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, input);
    const Minimum minimum = ExhaustiveMinimum(input);
    EXPECT_EQ(stream.size(), minimum.bytes);
    EXPECT_EQ(testing::Tokens(stream).size(), minimum.tokens);
  }
}

// The stream of a plain shortest path over one block (the whole input): what can start where
// (CanMatch); from the end back, at each position the fewest bytes and then tokens, ties
// to a long match, then a short one, then the longest literal run; the chain from the start
// with the stages' distances, its literals written in runs of 15 first.
Bytes ReferenceSmallest(const Bytes& in) {
  const size_t n = in.size();
  std::vector<Minimum> best(n + 1, {SIZE_MAX, SIZE_MAX});
  std::vector<size_t> step(n + 1, 0);  // the first token's length; a match's is negated
  best[n] = {0, 0};
  for (size_t i = n; i-- > 0;) {
    const auto consider = [&](size_t length, size_t bytes, bool is_match) {
      if (i + length > n || best[i + length].bytes == SIZE_MAX) return;
      const Minimum m{bytes + best[i + length].bytes, 1 + best[i + length].tokens};
      if (m.bytes < best[i].bytes || (m.bytes == best[i].bytes && m.tokens < best[i].tokens)) {
        best[i] = m;
        step[i] = is_match ? 0 - length : length;
      }
    };
    if (CanMatch(in, i, kLongMatchLength)) consider(kLongMatchLength, kMatchTokenSize, true);
    if (CanMatch(in, i, kShortMatchLength)) consider(kShortMatchLength, kMatchTokenSize, true);
    for (size_t k = kMaxLiteralCount; k >= 1; --k) consider(k, 1 + k, false);
  }
  Bytes stream;
  Bytes literals;
  const auto flush = [&] {
    for (size_t at = 0; at < literals.size(); at += kMaxLiteralCount) {
      const size_t count = std::min<size_t>(kMaxLiteralCount, literals.size() - at);
      stream.push_back(static_cast<uint8_t>(count));
      stream.insert(stream.end(), literals.begin() + static_cast<long>(at),
                    literals.begin() + static_cast<long>(at + count));
    }
    literals.clear();
  };
  for (size_t p = 0; p < n;) {
    if (static_cast<ptrdiff_t>(step[p]) > 0) {
      literals.insert(literals.end(), in.begin() + static_cast<long>(p),
                      in.begin() + static_cast<long>(p + step[p]));
      p += step[p];
      continue;
    }
    flush();
    const size_t length = 0 - step[p];
    const auto at = static_cast<uint32_t>(p);
    const uint32_t window_start = at >= kMaxDistance ? at - kMaxDistance : 0;
    const uint32_t distance =
        length == kLongMatchLength
            ? testing::StagesByTiers<kLongMatchLength>(in.data(), at, window_start)
            : testing::StagesByTiers<kShortMatchLength>(in.data(), at, window_start);
    stream.push_back(static_cast<uint8_t>(distance));
    stream.push_back(static_cast<uint8_t>(distance >> 8));
    p += length;
  }
  flush();
  return stream;
}

// Many chains have the fewest bytes and tokens; which one the parse takes decides the stream's
// bytes. Small inputs and a few of 3-5 KB with repeats at codable and uncodable distances.
TEST(SmallestParseTest, TiesGoToMatchesThenToTheLongestRun) {
  std::vector<Bytes> inputs = SmallInputs();
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Bytes text;
    for (uint32_t line = 0; text.size() < 2000 + 500 * seed; ++line) {
      const std::string s = "#define NAME_" + std::to_string(line * seed * 7919 % 97) + " (" +
                            std::string(line % (3 + seed), ' ') + std::to_string(line % 7) + ")\n";
      text.insert(text.end(), s.begin(), s.end());
    }
    inputs.push_back(text);
    inputs.push_back(testing::RandomBytes(3000 + 300 * seed, seed, 3 + seed));
  }
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(std::to_string(input.size()) + " bytes");
    EXPECT_EQ(Compress(input, LANTERNOX_PARSE_SMALLEST, 1), ReferenceSmallest(input));
  }
}

// Past three of the parse's blocks, so that the chain crosses three cuts; not a whole number
// of them.
constexpr size_t kOverSeveralBlocks = 3 * detail::kSmallestBlock + 4321;

Bytes Periodic(size_t period, size_t size) {
  Bytes periodic = testing::Repeat(testing::RandomBytes(period, static_cast<uint32_t>(period)),
                                   size / period + 1);
  periodic.resize(size);
  return periodic;
}

// Zeros with a random byte about every `every` bytes.
Bytes ZerosBrokenByRandomBytes(size_t size, size_t every) {
  Bytes zeros(size, 0);
  const Bytes noise = testing::RandomBytes(2 * (size / every + 1), static_cast<uint32_t>(every));
  for (size_t i = 0, at = every / 2; at < size; i += 2, at += every) {
    zeros[std::min(size - 1, at + noise[i])] = static_cast<uint8_t>(noise[i + 1] | 1);
  }
  return zeros;
}

std::vector<std::pair<std::string, Bytes>> LargerInputs() {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"random", testing::RandomBytes(300000, 3)},
      {"four letters", testing::RandomBytes(200000, 4, 4)},
      {"zeros", Bytes(100000, 0)},
      {"zeros over several blocks", Bytes(kOverSeveralBlocks, 0)},
      {"zeros broken now and then", ZerosBrokenByRandomBytes(kOverSeveralBlocks, 40000)},
      {"zeros broken often", ZerosBrokenByRandomBytes(kOverSeveralBlocks, 512)},
  };
  for (size_t period : {5, 13, 14, 16, 32}) {
    inputs.emplace_back("period " + std::to_string(period), Periodic(period, kOverSeveralBlocks));
  }
  Bytes text;
  for (uint32_t line = 0; text.size() < kOverSeveralBlocks; ++line) {
    const std::string s = "line " + std::to_string(line * 7919 % 1009) + ": the quick brown fox, " +
                          std::to_string(line % 13) + " jumps\n";
    text.insert(text.end(), s.begin(), s.end());
  }
  inputs.emplace_back("text over several blocks", text);
  for (const char* path : {"/usr/share/common-licenses/GPL-3", "/usr/bin/bash"}) {
    std::ifstream stream(path, std::ios::binary);
    Bytes file(std::istreambuf_iterator<char>(stream), {});
    if (file.size() > kOverSeveralBlocks) file.resize(kOverSeveralBlocks);
    if (!file.empty()) inputs.emplace_back(path, file);
  }
  return inputs;
}

// The smallest stream of `input` on one thread, after checking it: every decoder restores
// it; it is never larger than the tiered stream; no match starts in the last 14 bytes; and
// 2 or many threads write the same bytes.
Bytes CheckedSmallest(const Bytes& input) {
  const Bytes stream = Compress(input, LANTERNOX_PARSE_SMALLEST, 1);
  EXPECT_LE(stream.size(), Compress(input, LANTERNOX_PARSE_TIERED).size());
  for (unsigned threads : {2u, 0u}) {
    EXPECT_EQ(Compress(input, LANTERNOX_PARSE_SMALLEST, threads), stream) << threads;
  }
  for (const testing::Token& t : testing::Tokens(stream)) {
    if (!t.is_literal) {
      EXPECT_LE(t.input_position + kMaxLiteralCount, input.size());
    }
  }
  const auto decoded = testing::ReferenceDecode(stream);
  EXPECT_TRUE(decoded.has_value() && *decoded == input);
  Bytes padded = stream;
  padded.resize(stream.size() + LANTERNOX_INPUT_SLACK);
  using Decompress = lanternox_result (*)(const void*, size_t, void*, size_t, size_t*);
  for (Decompress decompress : {&lanternox_decompress, &lanternox_decompress_w64,
                                &lanternox_decompress_simd, &lanternox_decompress_slack}) {
    Bytes out(input.size() + LANTERNOX_OUTPUT_SLACK);
    size_t size = 0;
    EXPECT_EQ(decompress(padded.data(), stream.size(), out.data(), input.size(), &size),
              LANTERNOX_SUCCESS);
    EXPECT_TRUE(size == input.size() && std::equal(input.begin(), input.end(), out.begin()));
  }
  return stream;
}

TEST(SmallestParseTest, StreamsRoundTripAndBeatTheTieredOne) {
  for (const auto& [name, input] : LargerInputs()) {
    SCOPED_TRACE(name);
    CheckedSmallest(input);
  }
}

// Where a block's chain had to end on its cut, zeros and periodic data took two short matches
// and a literal run there, where one match runs over it; and a chain whose phase in long runs
// of matches is chosen without seeing the input's end (which decides what the phase costs)
// can lose to the tiered chain's by luck. Two blocks and every length modulo 13 show both.
TEST(SmallestParseTest, PeriodicDataOfAnyLengthIsNeverLarger) {
  for (size_t period : {1, 5, 7, 13, 14, 16, 32, 48, 64}) {
    const Bytes longest = Periodic(period, detail::kSmallestBlock + 40000 + 13);
    for (size_t size = longest.size() - 13; size < longest.size(); ++size) {
      SCOPED_TRACE("period " + std::to_string(period) + ", " + std::to_string(size) + " bytes");
      const Bytes input(longest.begin(), longest.begin() + static_cast<long>(size));
      const Bytes stream = Compress(input, LANTERNOX_PARSE_SMALLEST, 1);
      ASSERT_LE(stream.size(), Compress(input, LANTERNOX_PARSE_TIERED, 1).size());
      const auto decoded = testing::ReferenceDecode(stream);
      ASSERT_TRUE(decoded.has_value() && *decoded == input);
    }
  }
}

// Each match's distance is the one the stages of its length find (FindFirst's, tier by tier),
// checked at the first matches of the stream, around each cut and at every 61st elsewhere.
TEST(SmallestParseTest, MatchesAreTheOnesFindFirstLocates) {
  for (const auto& [name, input] : std::vector<std::pair<std::string, Bytes>>{
           {"period 13", Periodic(13, kOverSeveralBlocks)},
           {"zeros broken now and then", ZerosBrokenByRandomBytes(kOverSeveralBlocks, 40000)},
           {"six letters", testing::RandomBytes(kOverSeveralBlocks, 5, 6)}}) {
    SCOPED_TRACE(name);
    const Bytes stream = Compress(input, LANTERNOX_PARSE_SMALLEST);
    size_t checked = 0;
    size_t k = 0;
    for (const testing::Token& t : testing::Tokens(stream)) {
      if (t.is_literal) continue;
      const auto p = static_cast<uint32_t>(t.input_position);
      const bool is_near_cut = p % detail::kSmallestBlock < 64 ||
                               p % detail::kSmallestBlock > detail::kSmallestBlock - 64;
      if (k++ % 61 != 0 && k > 500 && !is_near_cut) continue;
      const uint32_t window_start = p >= kMaxDistance ? p - kMaxDistance : 0;
      const uint32_t expected =
          t.length == kLongMatchLength
              ? testing::StagesByTiers<kLongMatchLength>(input.data(), p, window_start)
              : testing::StagesByTiers<kShortMatchLength>(input.data(), p, window_start);
      ASSERT_EQ(t.value, expected) << "at " << p;
      ++checked;
    }
    EXPECT_GT(checked, 500u);
  }
}

TEST(SmallestParseTest, UnknownParseIsRefused) {
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  const int unknown = 2;  // as a C caller may store it
  static_assert(sizeof params.parse == sizeof unknown);
  std::memcpy(&params.parse, &unknown, sizeof unknown);
  uint8_t out[4];
  size_t size = 0;
  EXPECT_EQ(lanternox_compress_with("ab", 2, out, sizeof out, &size, &params, nullptr),
            LANTERNOX_BAD_PARAMETERS);
}

}  // namespace
}  // namespace lanternox
