// The smallest parse through the public interface: its streams restored by every decoder,
// their size the true minimum (against an exhaustive search on small inputs), never larger
// than the tiered stream, no match in the last 14 bytes, and the same stream on any number
// of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lanternox.h"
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

Minimum ExhaustiveMinimum(const Bytes& in) {
  const size_t n = in.size();
  const auto has_match = [&](size_t p, size_t length) {
    if (p + kMaxLiteralCount > n) return false;  // no match in the last 14 bytes
    for (size_t d = kMinDistance; d <= std::min<size_t>(p, kMaxDistance); ++d) {
      const bool codable =
          (d & kKindMask) != 0 && ((d & kLengthBit) != 0) == (length == kLongMatchLength);
      if (codable && std::memcmp(&in[p - d], &in[p], length) == 0) return true;
    }
    return false;
  };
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
      if (i + length <= n && has_match(i, length)) {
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

std::vector<std::pair<std::string, Bytes>> LargerInputs() {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"random", testing::RandomBytes(300000, 3)},
      {"four letters", testing::RandomBytes(200000, 4, 4)},
      {"zeros", Bytes(100000, 0)},
  };
  Bytes text;
  for (uint32_t line = 0; text.size() < 700000; ++line) {
    const std::string s = "line " + std::to_string(line * 7919 % 1009) + ": the quick brown fox, " +
                          std::to_string(line % 13) + " jumps\n";
    text.insert(text.end(), s.begin(), s.end());
  }
  inputs.emplace_back("text over several blocks", text);
  for (const char* path : {"/usr/share/common-licenses/GPL-3", "/usr/bin/bash"}) {
    std::ifstream stream(path, std::ios::binary);
    Bytes file(std::istreambuf_iterator<char>(stream), {});
    if (file.size() > 600000) file.resize(600000);
    if (!file.empty()) inputs.emplace_back(path, file);
  }
  return inputs;
}

// Every decoder restores it; it is never larger than the tiered stream; no match starts in
// the last 14 bytes; and 1, 2 or many threads write the same bytes.
TEST(SmallestParseTest, StreamsRoundTripAndBeatTheTieredOne) {
  for (const auto& [name, input] : LargerInputs()) {
    SCOPED_TRACE(name);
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
    Bytes padded = stream;
    padded.resize(stream.size() + LANTERNOX_INPUT_SLACK);
    using Decompress = lanternox_result (*)(const void*, size_t, void*, size_t, size_t*);
    for (Decompress decompress : {&lanternox_decompress, &lanternox_decompress_w64,
                                  &lanternox_decompress_simd, &lanternox_decompress_slack}) {
      Bytes out(input.size() + LANTERNOX_OUTPUT_SLACK);
      size_t size = 0;
      ASSERT_EQ(decompress(padded.data(), stream.size(), out.data(), input.size(), &size),
                LANTERNOX_SUCCESS);
      EXPECT_TRUE(size == input.size() && std::equal(input.begin(), input.end(), out.begin()));
    }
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
