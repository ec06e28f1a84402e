// Compress: byte-exact streams and counters, the tiers of the window, and round trips
// through both decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/buffer_slack.h"
#include "codec/decode/decoder.h"
#include "codec/decode/decoder_variants.h"
#include "test_support.h"

namespace lanternox {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::LiteralRun;
using testing::Repeat;
using testing::Sequence;
using testing::ToBytes;

// A block of `d` bytes without inner repeats, then its first `tail` bytes again: the only
// repeats stand at distance d.
Bytes RepeatAtDistance(uint32_t d, uint32_t tail) {
  Bytes block = testing::RandomBytes(d, d);
  block.insert(block.end(), block.begin(), block.begin() + tail);
  return block;
}

// What every stream the encoder writes must be: decodable by both decoders into the input,
// legal distances for their lengths, ending in a literal run, and literal runs in a row only
// after a full one.
void ExpectWellFormed(const Bytes& input, const Bytes& stream) {
  const auto reference = testing::ReferenceDecode(stream);
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(*reference, input);
  ForEachDecoderVariant([&]<class ChunkCopy>(const char* variant) {
    SCOPED_TRACE(variant);
    // Both buffers get kBufferSlack bytes beyond their contents, but the sizes passed to the
    // decoder leave the slack out.
    Bytes in = stream;
    in.resize(stream.size() + kBufferSlack);
    Bytes pool(input.size() + kBufferSlack);
    const DecodeResult result =
        Decompress<ChunkCopy>(in.data(), static_cast<uint32_t>(stream.size()), pool.data(),
                              static_cast<uint32_t>(input.size()));
    // A failed assertion here leaves only the lambda: the other decoder variants and the token
    // checks below still run.
    ASSERT_TRUE(result.is_valid);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), pool.begin()));
  });
  const auto tokens = testing::Tokens(stream);
  // An empty input gives an empty stream, which has no last token to look at.
  if (!tokens.empty()) {
    EXPECT_TRUE(tokens.back().is_literal);
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    if (t.is_literal) {
      EXPECT_GE(t.value, 1u);
      EXPECT_LE(t.value, 15u);
      if (i > 0 && tokens[i - 1].is_literal) {
        // Two literal runs may follow each other only where the first could take no more bytes, so
        // a shorter run must be followed by a match or the end.
        EXPECT_EQ(tokens[i - 1].value, 15u);
      }
    } else {
      EXPECT_GE(t.value, kMinDistance);
      EXPECT_NE(t.value & kKindMask, 0u);
      // No match starts within the last 14 bytes, so even one of 13 bytes leaves at least 2 for
      // the closing literal run. In the 47-byte case the match at position 32 just fits, 32 + 15 =
      // 47; with 46 bytes it does not, and all stays literal.
      EXPECT_LE(t.input_position + 15, input.size());
    }
  }
}

TEST(EncoderTest, WritesTheExpectedStreams) {
  const Bytes example47 = testing::Example47();
  // 32 literals come first, as no shorter distance is allowed. The matches then start at 32, 37,
  // 42 and 47 with 5 bytes each, and at 52, 65 and 78 with 13 each. At 65 the distance is 0x3F,
  // not 0x41, because 0x41 would give only a short match. The next position, 91, is too near the
  // end of the 100 bytes, so 9 literals close the stream.
  const Bytes zeros_stream =
      Concat({LiteralRun(Bytes(15, 0)),
              LiteralRun(Bytes(15, 0)),
              LiteralRun(Bytes(2, 0)),
              {0x20, 0, 0x25, 0, 0x2A, 0, 0x2F, 0, 0x34, 0, 0x3F, 0, 0x3F, 0},
              LiteralRun(Bytes(9, 0))});
  const Bytes seq48 = Sequence(0, 48);
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected_stream;  // empty: only the size is known
    size_t expected_size;
    // The first counter leaves out a full run that ends the input: 15 bytes count 0, 16 count 1,
    // 30 still 1 and 31 count 2.
    EncodeCounters counters;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0, {0, 0, 0}},
      {"one byte", {0x61}, {0x01, 0x61}, 2, {0, 0, 0}},
      {"15 bytes: one run", Sequence(1, 15), LiteralRun(Sequence(1, 15)), 16, {0, 0, 0}},
      {"16 bytes: 15 and 1",
       Sequence(1, 16),
       Concat({LiteralRun(Sequence(1, 15)), LiteralRun(Sequence(16, 1))}),
       18,
       {1, 0, 0}},
      {"30 bytes", Sequence(1, 30), {}, 32, {1, 0, 0}},
      {"31 bytes", Sequence(1, 31), {}, 34, {2, 0, 0}},
      {"30 zero bytes: no distance below 32", Bytes(30, 0), {}, 32, {1, 0, 0}},
      {"colour words", ToBytes(testing::kColours), testing::ColourStream(), 58, {2, 2, 1}},
      {"47 bytes: one short match", example47, testing::Example47Stream(), 48, {2, 1, 0}},
      {"46 bytes: literals only", Bytes(example47.begin(), example47.end() - 1), {}, 50, {3, 0, 0}},
      {"100 zero bytes", Bytes(100, 0), zeros_stream, 59, {2, 4, 3}},
      {"0..31 three times", Repeat(Sequence(0, 32), 3), {}, 70, {2, 10, 0}},
      {"0..255 twice: distance 256 is unusable", Repeat(Sequence(0, 256), 2), {}, 547, {34, 0, 0}},
      {"0..47 twice",
       Repeat(seq48, 2),
       Concat({LiteralRun(Sequence(0, 15)),
               LiteralRun(Sequence(15, 15)),
               LiteralRun(Sequence(30, 15)),
               LiteralRun(Sequence(45, 3)),
               {0x30, 0, 0x30, 0, 0x30, 0},
               LiteralRun(Sequence(39, 9))}),
       68,
       {3, 0, 3}},
      {"repeat at 272 only: never used", RepeatAtDistance(272, 60), {}, 332 + 23, {22, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::Encoded encoded = testing::EncodeGuarded(c.input);
    // The empty input skips this comparison too; its expected size of 0 settles it.
    if (!c.expected_stream.empty()) {
      EXPECT_EQ(encoded.stream, c.expected_stream);
    }
    EXPECT_EQ(encoded.stream.size(), c.expected_size);
    EXPECT_EQ(encoded.counters, c.counters);
    ExpectWellFormed(c.input, encoded.stream);
  }
}

TEST(EncoderTest, DistanceBitsDecideTheLength) {
  // 288 = 0x120 allows only short matches, 304 = 0x130 only long ones.
  for (uint32_t d : {288u, 304u}) {
    SCOPED_TRACE(d);
    const Bytes input = RepeatAtDistance(d, 80);
    const testing::Encoded encoded = testing::EncodeGuarded(input);
    ExpectWellFormed(input, encoded.stream);
    uint32_t matches = 0;
    for (const auto& t : testing::Tokens(encoded.stream)) {
      if (t.is_literal) continue;
      ++matches;
      EXPECT_EQ(t.value, d);
      EXPECT_EQ(t.length, d == 288 ? kShortMatchLength : kLongMatchLength);
    }
    // Without this, a stream of literals alone would pass, since the loop above would check
    // nothing.
    EXPECT_GT(matches, 0u);
  }
}

// Random bytes hold no repeat of 5 bytes by chance; planted copies of a pattern at chosen
// distances from a target position show which copy the encoder takes there.
struct Plant {
  const char* name;
  // Offset in the input where the pattern itself is written; each distance must not exceed it, as
  // the copies go to target - d.
  uint32_t target;
  // With 13 bytes a long match is possible, with 5 only a short one.
  uint32_t needle_length;
  std::vector<uint32_t> distances;  // copies of the pattern this far before the target
  uint32_t expected_distance;       // 0: the target's byte is a literal
  // Not looked at when expected_distance is 0.
  uint32_t expected_length;
};

// Writes every plant into one random input, encodes it once and then looks up, for each plant, the
// token that covers its target. One input thus tests many choices, as long as the plants keep
// clear of each other.
void ExpectChoices(uint32_t size, const std::vector<Plant>& plants) {
  Bytes input = testing::RandomBytes(size, 99);
  // The planted copies and the targets must not overlap, or one would spoil another.
  std::vector<uint32_t> starts;
  for (const Plant& p : plants) {
    starts.push_back(p.target);
    for (uint32_t d : p.distances) starts.push_back(p.target - d);
  }
  std::sort(starts.begin(), starts.end());
  // The patterns used here have at most 13 bytes, so starts 16 apart leave at least 3 background
  // bytes between them.
  for (size_t k = 1; k < starts.size(); ++k) ASSERT_GE(starts[k] - starts[k - 1], 16u) << starts[k];
  for (size_t k = 0; k < plants.size(); ++k) {
    const Plant& p = plants[k];
    const Bytes pattern = testing::RandomBytes(p.needle_length, 1000 + static_cast<uint32_t>(k));
    for (uint32_t d : p.distances)
      std::copy(pattern.begin(), pattern.end(), input.begin() + (p.target - d));
    std::copy(pattern.begin(), pattern.end(), input.begin() + p.target);
  }
  const testing::Encoded encoded = testing::EncodeGuarded(input);
  ExpectWellFormed(input, encoded.stream);
  const auto tokens = testing::Tokens(encoded.stream);
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    // The first token that ends beyond the target is the one holding the target's byte. It may
    // have begun earlier, as a literal run does, so a match must also be shown to start exactly at
    // the target.
    const auto at = std::find_if(tokens.begin(), tokens.end(), [&](const testing::Token& t) {
      return t.input_position + t.length > p.target;
    });
    ASSERT_NE(at, tokens.end());
    if (p.expected_distance == 0) {
      EXPECT_TRUE(at->is_literal);
      continue;
    }
    EXPECT_EQ(at->input_position, p.target);
    EXPECT_FALSE(at->is_literal);
    EXPECT_EQ(at->value, p.expected_distance);
    EXPECT_EQ(at->length, p.expected_length);
  }
}

// Below position 65,535 the tiers begin at the fixed offsets 49,152 and 33,792.
TEST(EncoderTest, TiersBeforeTheWindowIsFull) {
  // In the first two rows the second copy lies just before the tier's start, at offsets 49,052 and
  // 33,472. Its distance would allow a long match too, and the nearer copy wins only because the
  // farther one falls into the next tier. In the third, distance 0x3E8 allows only 5 bytes, so the
  // long match from the far tier is taken.
  ExpectChoices(
      62000,
      {
          {"near tier starts at 49152", 53232, 13, {53232 - 49152, 53232 - 49052}, 4080, 13},
          {"middle tier starts at 33792", 57008, 13, {57008 - 33792, 57008 - 33472}, 23216, 13},
          {"long far before short near", 59000, 13, {0x3E8, 0x7FF0}, 0x7FF0, 13},
      });
}

// From position 65,535 on the regions are the nearest 16,383, 31,743 and 65,535 bytes.
TEST(EncoderTest, TiersOfTheFullWindow) {
  // Each expected distance with length 13 has bit 0x10 set, each with length 5 has it clear. So
  // 1000 = 0x3E8 yields 5 bytes even for a 13-byte repeat, and for a 5-byte pattern 2000 = 0x7D0
  // is passed over in favour of 1000.
  ExpectChoices(
      160000,
      {
          {"middle before far", 70000, 13, {40016, 20016}, 20016, 13},
          {"near before middle", 72000, 13, {1016, 20016}, 1016, 13},
          {"farthest acceptable within the near tier", 74000, 13, {1016, 3056}, 3056, 13},
          {"near boundary 16383 before middle 31743", 95000, 13, {16383, 31743}, 16383, 13},
          {"middle boundary 31743 before far", 100000, 13, {31743, 40016}, 31743, 13},
          {"long anywhere before a short near", 105000, 13, {1000, 40016}, 40016, 13},
          {"a 13-byte repeat at a short distance gives a short match", 108000, 13, {1000}, 1000, 5},
          {"short: the unusable length bit is skipped", 115000, 5, {1000, 2000}, 1000, 5},
          {"short from the far tier", 118000, 5, {40000}, 40000, 5},
          {"the farthest distance, 65535", 140000, 13, {65535}, 65535, 13},
          {"65536 lies outside the window", 150000, 13, {65536}, 0, 0},
      });
}

TEST(EncoderTest, RoundTripsVariedInputs) {
  Bytes text;
  // The number in each line changes with the text's length, so the repeats are broken at varying
  // places instead of running on as one period.
  while (text.size() < 90000) {
    const std::string line =
        "line " + std::to_string(text.size() % 977) + ": the quick brown fox\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  // The inputs end on both sides of position 65,535, so both layouts of the tiers are used. The
  // 32-byte block repeated 300 times has its repeats at multiples of 32, where bit 0x10 is clear,
  // and so exercises short matches.
  const std::vector<Bytes> inputs = {
      testing::RandomBytes(70000, 5),
      testing::RandomBytes(40000, 6, 4),
      Repeat(testing::RandomBytes(32, 8), 300),
      text,
      Bytes(66000, 0x55),
  };
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    ExpectWellFormed(input, testing::EncodeGuarded(input).stream);
  }
}

}  // namespace
}  // namespace lanternox
