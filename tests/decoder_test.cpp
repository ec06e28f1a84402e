// The decoder against the format's worked examples, hostile streams and random bytes; every
// stream lies against a guard page after the slack the decoder may read, and both chunk
// copies must agree with the plain reference decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decoder.h"
#include "codec/decode/decoder_variants.h"
#include "test_support.h"

namespace lanternox {
namespace {

using testing::Bytes;
using testing::ColourStream;
using testing::Concat;
using testing::Draw;
using testing::Guard;
using testing::GuardedBuffer;
using testing::kColours;
using testing::LiteralRun;
using testing::LongMatches48;
using testing::ToBytes;

struct Decoded {
  bool is_valid;
  Bytes bytes;
};

const char* MethodName(DecodeMethod method) {
  switch (method) {
    case DecodeMethod::kOneWindow:
      return "one window";
    case DecodeMethod::kTwoWindows:
      return "two windows";
    case DecodeMethod::kFourWindows:
      return "four windows";
    default:
      return "scalar";
  }
}

// A way to walk a stream: the scalar steps, or a block form with or without the output
// prefetch.
struct Form {
  DecodeMethod method;
  bool prefetches_output;
  std::string Name() const {
    return std::string(MethodName(method)) + (prefetches_output ? ", output prefetch" : "");
  }
  template <class ChunkCopy>
  DecodeResult Decode(const uint8_t* in, uint32_t n, uint8_t* pool, uint32_t capacity,
                      bool has_slack, DecodeProgress* progress = nullptr) const {
    return detail::DecodeWithChunks<ChunkCopy>(
        detail::ChunkDecoderFor<ChunkCopy>(method, prefetches_output), in, n, pool, capacity,
        has_slack, progress);
  }
};

// Every form, each forced, where this processor runs it.
std::vector<Form> AvailableForms() {
  std::vector<Form> forms;
  for (DecodeMethod m : {DecodeMethod::kScalar, DecodeMethod::kOneWindow, DecodeMethod::kTwoWindows,
                         DecodeMethod::kFourWindows}) {
    if (!IsDecodeMethodAvailable(m)) continue;
    forms.push_back({m, false});
    if (m != DecodeMethod::kScalar && detail::HasOutputPrefetch()) forms.push_back({m, true});
  }
  return forms;
}

// Decodes with exactly the slack the decoder's contract asks for (with slack: 16 bytes after
// each buffer; without: none), against guard pages after both buffers or before both.
template <class ChunkCopy>
Decoded DecodeGuarded(const Form& form, const Bytes& stream, uint32_t capacity, Guard guard,
                      bool has_slack) {
  GuardedBuffer input(stream.data(), stream.size(), has_slack ? kDecoderInputSlack : 0, guard);
  GuardedBuffer pool(size_t{capacity} + (has_slack ? kDecoderOutputSlack : 0), guard);
  const DecodeResult result = form.Decode<ChunkCopy>(
      input.data(), static_cast<uint32_t>(stream.size()), pool.data(), capacity, has_slack);
  if (!result.is_valid) return {false, {}};
  return {true, Bytes(pool.data(), pool.data() + result.count)};
}

// Every decoder variant in every form, with and without slack, checked against the
// reference decoder.
Decoded DecodeBoth(const Bytes& stream, uint32_t capacity) {
  const auto reference = testing::ReferenceDecode(stream, capacity);
  Decoded first{};
  for (const Form& form : AvailableForms()) {
    for (bool has_slack : {true, false}) {
      for (Guard guard : {Guard::kAfter, Guard::kBefore}) {
        SCOPED_TRACE(form.Name() + (has_slack ? ", slack" : ", no slack") +
                     (guard == Guard::kAfter ? ", guards after" : ", guards before"));
        ForEachDecoderVariant([&]<class ChunkCopy>(const char* variant) {
          SCOPED_TRACE(variant);
          const Decoded decoded =
              DecodeGuarded<ChunkCopy>(form, stream, capacity, guard, has_slack);
          EXPECT_EQ(decoded.is_valid, reference.has_value());
          if (reference) {
            EXPECT_EQ(decoded.bytes, *reference);
          }
          first = decoded;
        });
      }
    }
  }
  return first;
}

// A 32-byte pattern, then matches at distance 32 whose sources are themselves match output.
Bytes ChainStream(Bytes* expected) {
  const Bytes pattern = testing::RandomBytes(32, 7);
  Bytes stream = Concat({LiteralRun(Bytes(pattern.begin(), pattern.begin() + 15)),
                         LiteralRun(Bytes(pattern.begin() + 15, pattern.begin() + 30)),
                         LiteralRun(Bytes(pattern.begin() + 30, pattern.end()))});
  *expected = pattern;
  for (int i = 0; i < 200; ++i) {
    stream.push_back(0x20);
    stream.push_back(0x00);
    for (int k = 0; k < 5; ++k) expected->push_back((*expected)[expected->size() - 32]);
  }
  return stream;
}

TEST(DecoderTest, DecodesValidStreamsExactly) {
  const Bytes alphabet = ToBytes(testing::kAlphabet);
  Bytes chain_output;
  const Bytes chain = ChainStream(&chain_output);
  struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;
  };
  const Bytes first15(alphabet.begin(), alphabet.begin() + 15);
  const std::vector<Case> cases = {
      {"empty stream", {}, {}},
      {"one literal reads 15 bytes of slack", {0x01, 0x78}, {0x78}},
      {"one run of 15", LiteralRun(first15), first15},
      {"colour words", ColourStream(), ToBytes(kColours)},
      {"47-byte example", testing::Example47Stream(), testing::Example47()},
      {"match with distance equal to the output so far",
       Concat({LiteralRun(first15),
               LiteralRun(Bytes(alphabet.begin() + 15, alphabet.begin() + 30)),
               LiteralRun(Bytes(alphabet.begin() + 30, alphabet.begin() + 32)),
               {0x20, 0x00}}),
       Concat({alphabet, Bytes(alphabet.begin(), alphabet.begin() + 5)})},
      {"match chain at distance 32", chain, chain_output},
      {"short literal runs in a row are harmless", {0x01, 0x41, 0x02, 0x42, 0x43}, ToBytes("ABC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = DecodeBoth(c.stream, 4096);
    EXPECT_TRUE(decoded.is_valid);
    EXPECT_EQ(decoded.bytes, c.expected);
  }
}

TEST(DecoderTest, FarthestMatchesOfEachKind) {
  // 65,535 literal bytes, then FF FF (long, D = 65,535) and EF FF (short, D = 65,519).
  const Bytes data = testing::RandomBytes(65535, 11);
  Bytes stream;
  for (size_t i = 0; i < data.size(); i += 15) {
    stream.push_back(static_cast<uint8_t>(std::min<size_t>(15, data.size() - i)));
    stream.insert(stream.end(), data.begin() + static_cast<long>(i),
                  data.begin() + static_cast<long>(std::min(data.size(), i + 15)));
  }
  stream.insert(stream.end(), {0xFF, 0xFF, 0xEF, 0xFF});
  const Decoded decoded = DecodeBoth(stream, 1 << 17);
  ASSERT_TRUE(decoded.is_valid);
  ASSERT_EQ(decoded.bytes.size(), 65535u + 13 + 5);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 13, decoded.bytes.begin() + 65535));
  EXPECT_TRUE(std::equal(decoded.bytes.begin() + 29, decoded.bytes.begin() + 34,
                         decoded.bytes.begin() + 65535 + 13));
}

// A match reaches before the output only while fewer than 65,535 bytes are out: the largest
// distance after 65,534 bytes is refused, after 65,535 taken.
TEST(DecoderTest, ReachTestEndsAtTheLargestDistance) {
  for (uint32_t literals : {65534u, 65535u}) {
    SCOPED_TRACE(literals);
    const Bytes data = testing::RandomBytes(literals, 12);
    Bytes stream;
    for (size_t i = 0; i < data.size(); i += 15) {
      stream.push_back(static_cast<uint8_t>(std::min<size_t>(15, data.size() - i)));
      stream.insert(stream.end(), data.begin() + static_cast<long>(i),
                    data.begin() + static_cast<long>(std::min(data.size(), i + 15)));
    }
    stream.insert(stream.end(), {0xFF, 0xFF});
    EXPECT_EQ(DecodeBoth(stream, 1 << 17).is_valid, literals == 65535u);
  }
}

// The block decoder runs from the stream's start and checks, chunk by chunk, that no match
// reaches before the output: a first match that reaches exactly to the first output byte, or
// one byte before it, at every stream offset within the first two chunks (the chunk's first
// token included). Only the first is valid. Two streams: two-byte literal runs before it keep
// the chunks dense, and runs and matches after it make the stream long enough for blocks; or
// full literal runs around it (incompressible data, sparse chunks, whose full runs skip the
// reach test), the match in a whole chunk or in the stream's last part by turns.
TEST(DecoderTest, FirstMatchesReachToTheOutputsStart) {
  struct Prefix {
    const char* name;
    uint32_t run;  // the literal runs' length after the first
    Bytes after;   // what follows the match
  };
  Bytes dense_after;
  for (uint32_t i = 0; i < 400; ++i) {
    dense_after = Concat({dense_after, LiteralRun({static_cast<uint8_t>(i)}), {0x20, 0x00}});
  }
  Bytes sparse_after;
  for (uint32_t i = 0; i < 20; ++i) {
    sparse_after = Concat({sparse_after, LiteralRun(testing::RandomBytes(kMaxLiteralCount, i))});
  }
  const Prefix kPrefixes[] = {{"two-byte runs", 2, dense_after},
                              {"full runs", kMaxLiteralCount, sparse_after}};
  for (const Prefix& p : kPrefixes) {
    const uint32_t token = kLiteralHeaderSize + p.run;
    for (uint32_t at = 64; at < 2200; ++at) {
      // A first token of 2 to `token` + 1 stream bytes, so that the runs after it end at `at`:
      // one run, or two where one would be too long.
      const uint32_t first = (at - 2) % token + 2;
      Bytes prefix = first - kLiteralHeaderSize <= kMaxLiteralCount
                         ? LiteralRun(Bytes(first - kLiteralHeaderSize, 0x61))
                         : Concat({LiteralRun(Bytes(7, 0x61)), LiteralRun(Bytes(first - 9, 0x61))});
      while (prefix.size() < at) prefix = Concat({prefix, LiteralRun(Bytes(p.run, 0x62))});
      const uint32_t produced = static_cast<uint32_t>(testing::ReferenceDecode(prefix)->size());
      for (uint32_t distance : {produced, produced + 1}) {
        if ((distance & kKindMask) == 0) continue;
        SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(at) + ", distance " +
                     std::to_string(distance));
        const Bytes stream =
            Concat({prefix,
                    {static_cast<uint8_t>(distance), static_cast<uint8_t>(distance >> 8)},
                    p.after});
        const auto expected = testing::ReferenceDecode(Concat({prefix, {0x20, 0x00}, p.after}));
        ASSERT_TRUE(expected.has_value());
        const uint32_t size =
            static_cast<uint32_t>(expected->size()) - MatchLength(0x20) + MatchLength(distance);
        EXPECT_EQ(DecodeBoth(stream, size).is_valid, distance == produced);
      }
    }
  }
}

// Short streams with little room (less than 1.25x the stream, so the walk's checked steps
// take them whole, up to the careful last bytes): a match that reaches exactly to the first
// output byte is valid and one a byte farther is not, in the stream's middle or as its last
// token; a literal run whose header and first byte read as a word larger than the output so
// far is no match and no fault.
TEST(DecoderTest, ShortStreamsWithLittleRoomTestEveryReach) {
  Bytes suffix;
  for (uint32_t i = 0; i < 5; ++i) {
    suffix = Concat({suffix, LiteralRun(testing::RandomBytes(kMaxLiteralCount, 100 + i))});
  }
  for (uint32_t runs : {3u, 10u, 40u}) {
    Bytes prefix;
    for (uint32_t i = 0; i < runs; ++i) {
      prefix = Concat({prefix, LiteralRun(testing::RandomBytes(kMaxLiteralCount, i))});
    }
    const uint32_t produced = runs * kMaxLiteralCount;
    for (bool is_last : {false, true}) {
      for (uint32_t distance : {produced, produced + 1}) {
        ASSERT_NE(distance & kKindMask, 0u);
        SCOPED_TRACE(std::to_string(runs) + " runs, distance " + std::to_string(distance) +
                     (is_last ? ", last token" : ", then runs"));
        const Bytes stream =
            Concat({prefix,
                    {static_cast<uint8_t>(distance), static_cast<uint8_t>(distance >> 8)},
                    is_last ? Bytes{} : suffix});
        const uint32_t size = produced + MatchLength(distance) +
                              (is_last ? 0 : static_cast<uint32_t>(5 * kMaxLiteralCount));
        ASSERT_LT(size * 4, stream.size() * 5);
        EXPECT_EQ(DecodeBoth(stream, size).is_valid, distance == produced);
      }
    }
    // A run of one byte 0xFF: its word, 0xFF01, passes any output here.
    const Bytes stream = Concat({prefix, LiteralRun({0xFF}), suffix});
    EXPECT_TRUE(
        DecodeBoth(stream, produced + 1 + static_cast<uint32_t>(5 * kMaxLiteralCount)).is_valid);
  }
}

TEST(DecoderTest, RejectsBrokenStreams) {
  for (const testing::HostileCase& c : testing::HostileStreams()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeBoth(c.stream, c.capacity).is_valid);
  }
  // Valid streams, larger than the capacity, and fine where the capacity allows them.
  const Bytes prefix32 = testing::Literals32();
  const Bytes prefix48 = testing::Literals48();
  EXPECT_FALSE(DecodeBoth(Concat({prefix32, {0x20, 0x00}}), 36).is_valid);
  EXPECT_FALSE(DecodeBoth(Concat({prefix48, LongMatches48(20000)}), 100000).is_valid);
  EXPECT_TRUE(DecodeBoth(Concat({prefix32, {0x20, 0x00}}), 37).is_valid);
  EXPECT_TRUE(DecodeBoth(Concat({prefix48, LongMatches48(20000)}), 48 + 13 * 20000).is_valid);
}

// Random streams, mostly well formed so that decoding goes deep, with broken tokens mixed in:
// every outcome must match the reference decoder and nothing may touch memory outside.
TEST(DecoderTest, RandomStreamsAgreeWithReference) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 3000; ++round) {
    Bytes stream;
    size_t produced = 0;
    const int tokens = static_cast<int>(Draw(rng, 60));
    const bool is_noise = Draw(rng, 8) == 0;
    for (int t = 0; t < tokens; ++t) {
      const uint32_t kind = Draw(rng, 100);
      if (is_noise || kind < 2) {
        stream.push_back(static_cast<uint8_t>(rng()));
      } else if (kind < 50 || produced < 32) {
        const uint32_t count = 1 + Draw(rng, 15);
        stream.push_back(static_cast<uint8_t>(count));
        for (uint32_t k = 0; k < count; ++k) stream.push_back(static_cast<uint8_t>(rng()));
        produced += count;
      } else {
        // Now and then one byte farther than the output reaches.
        const uint32_t reachable = static_cast<uint32_t>(produced) - 31;
        uint32_t distance = 32 + Draw(rng, reachable + (Draw(rng, 4) == 0));
        if ((distance & kKindMask) == 0) distance |= 0x20;
        stream.push_back(static_cast<uint8_t>(distance));
        stream.push_back(static_cast<uint8_t>(distance >> 8));
        produced += (distance & kLengthBit) ? 13 : 5;
      }
    }
    if (Draw(rng, 4) == 0 && !stream.empty()) stream.pop_back();
    const uint32_t capacity = Draw(rng, 3) == 0 ? Draw(rng, 400) : 4096;
    DecodeBoth(stream, capacity);
  }
}

// Streams long enough for the block decoder: a prefix that puts more than 65,535 bytes out
// (where the reach test ends and blocks begin), a shift that moves every chunk boundary,
// then a body of one shape, then a short tail. Token starts are kept for the faults below.
class StreamBuilder {
 public:
  explicit StreamBuilder(uint32_t seed) : rng_(seed) {
    for (int i = 0; i < 3; ++i) Literals(15);
    Literals(3);
    for (int i = 0; i < 5100; ++i) Match(0x30);
  }
  void Literals(uint32_t count) {
    starts_.push_back(stream_.size());
    stream_.push_back(static_cast<uint8_t>(count));
    for (uint32_t k = 0; k < count; ++k) stream_.push_back(static_cast<uint8_t>(rng_()));
  }
  // A literal run of `count` bytes from `bytes`.
  void LiteralsOf(const uint8_t* bytes, uint32_t count) {
    starts_.push_back(stream_.size());
    stream_.push_back(static_cast<uint8_t>(count));
    stream_.insert(stream_.end(), bytes, bytes + count);
  }
  void Match(uint32_t distance) {
    starts_.push_back(stream_.size());
    stream_.push_back(static_cast<uint8_t>(distance));
    stream_.push_back(static_cast<uint8_t>(distance >> 8));
  }
  // Any codable distance up to `farthest`: the output already holds more than the largest.
  void AnyMatch(uint32_t farthest = kMaxDistance) {
    uint32_t distance = kMinDistance + Draw(rng_, farthest - kMinDistance + 1);
    if ((distance & kKindMask) == 0) distance |= 0x20;
    Match(distance);
  }
  size_t Size() const { return stream_.size(); }
  std::mt19937& Rng() { return rng_; }
  const Bytes& Stream() const { return stream_; }
  // Token starts from `from` on.
  std::vector<size_t> StartsFrom(size_t from) const {
    std::vector<size_t> starts;
    for (size_t s : starts_) {
      if (s >= from) starts.push_back(s);
    }
    return starts;
  }

 private:
  std::mt19937 rng_;
  Bytes stream_;
  std::vector<size_t> starts_;
};

struct Shape {
  const char* name;
  void (*add)(StreamBuilder& b, size_t until);
};

const Shape kShapes[] = {
    {"all matches: 8 tokens a window",
     [](StreamBuilder& b, size_t until) {
       while (b.Size() < until) b.AnyMatch();
     }},
    {"all one-byte literal runs",
     [](StreamBuilder& b, size_t until) {
       while (b.Size() < until) b.Literals(1);
     }},
    {"15-byte runs across windows: sparse",
     [](StreamBuilder& b, size_t until) {
       while (b.Size() < until) b.Literals(15);
     }},
    {"sparse and dense chunks in turn",
     [](StreamBuilder& b, size_t until) {
       for (size_t segment = 0; b.Size() < until; ++segment) {
         const size_t end = b.Size() + 4096 + 700 * (segment % 3);
         while (b.Size() < end) segment % 2 == 0 ? b.Literals(15) : b.AnyMatch();
       }
     }},
    {"full runs broken at every offset of four",
     [](StreamBuilder& b, size_t until) {
       // Stretches of 0 to 8 full runs, now and then up to 240 (past the 2 after which
       // they may be written in whole 64-byte lines), each ended by a token that moves the next
       // stretch off the 16-byte grid: a shorter run or a match, which now and then reads
       // back the stretch just written (and turns the following ones to cached stores).
       while (b.Size() < until) {
         const uint32_t most = Draw(b.Rng(), 4) == 0 ? 241 : 9;
         for (uint32_t run = Draw(b.Rng(), most); run > 0; --run) b.Literals(15);
         if (Draw(b.Rng(), 6) == 0) {
           b.AnyMatch(2000);
         } else if (Draw(b.Rng(), 3) == 0) {
           b.AnyMatch();
         } else {
           b.Literals(1 + Draw(b.Rng(), 14));
         }
       }
     }},
    {"runs of one match word, at distances that meet 16 every way",
     [](StreamBuilder& b, size_t until) {
       // Runs of 1 to 100 copies of one word (the run steps take 32 at a time), now and then
       // longer than a chunk, each ended by a literal run or by the next word.
       constexpr uint32_t kDistances[] = {32, 33, 40, 63, 100, 255, 288, 300, 4129, 65535};
       while (b.Size() < until) {
         const uint32_t distance = kDistances[Draw(b.Rng(), std::size(kDistances))] |
                                   (Draw(b.Rng(), 2) == 0 ? kLengthBit : 0);
         const uint32_t tokens = 1 + Draw(b.Rng(), Draw(b.Rng(), 4) == 0 ? 3000 : 100);
         for (uint32_t t = 0; t < tokens; ++t) b.Match(distance);
         if (Draw(b.Rng(), 2) == 0) b.Literals(1 + Draw(b.Rng(), 15));
       }
     }},
    {"runs of one word longer than a match reaches, at any offset of a line",
     [](StreamBuilder& b, size_t until) {
       // A run of 10,500 to 12,000 words at each distance (the long ones 136-156 KB out: past
       // their first period and the 64 KiB that stay cached), each ended by a literal run that
       // moves the next off the 64-byte grid, now and then after a match that reads back what
       // the run wrote.
       constexpr uint32_t kDistances[] = {32, 77, 4129, 16191, 40000, 65535};
       for (uint32_t k = 0; k < std::size(kDistances) || b.Size() < until; ++k) {
         const uint32_t distance =
             kDistances[k % std::size(kDistances)] | (Draw(b.Rng(), 4) == 0 ? 0 : kLengthBit);
         for (uint32_t t = 10500 + Draw(b.Rng(), 1500); t > 0; --t) b.Match(distance);
         if (Draw(b.Rng(), 3) == 0) b.AnyMatch();
         b.Literals(1 + Draw(b.Rng(), 15));
       }
     }},
    {"short match words in stretches, broken at every offset by literals or long words",
     [](StreamBuilder& b, size_t until) {
       // Stretches of 1 to 200 short words (the stretch steps take 32 at a time), distances
       // from 32 on (sources a few bytes behind the output, as a 32-byte period puts them, and
       // far back), each ended by a literal run or a long word, so that the next stretch
       // starts at any offset of a chunk and of a step.
       while (b.Size() < until) {
         const bool is_near = Draw(b.Rng(), 2) == 0;
         const uint32_t tokens = 1 + Draw(b.Rng(), 200);
         for (uint32_t t = 0; t < tokens; ++t) {
           uint32_t distance = is_near ? 32 + 32 * Draw(b.Rng(), 4) : 32 + Draw(b.Rng(), 65504);
           if ((distance & kKindMask) == 0) distance |= 0x20;
           b.Match(distance & ~kLengthBit);
         }
         if (Draw(b.Rng(), 2) == 0) {
           b.Literals(1 + Draw(b.Rng(), 15));
         } else {
           b.Match(0x30);
         }
       }
     }},
    {"short words that keep a period of 32, broken now and then",
     [](StreamBuilder& b, size_t until) {
       // A block of 32 bytes, then stretches of short words from multiples of 32 back, their
       // sources within the repeats (now and then just before them), each stretch ended by
       // a literal run of the block's own bytes (the period goes on), of other bytes or by a
       // long word (it breaks). The first block goes on for 40,000 words, past a span of
       // sparse chunks.
       for (bool is_first = true; is_first || b.Size() < until; is_first = false) {
         uint8_t block[64];
         for (uint32_t i = 0; i < 32; ++i)
           block[i] = block[i + 32] = static_cast<uint8_t>(b.Rng()());
         b.LiteralsOf(block, 15);
         b.LiteralsOf(block + 15, 15);
         b.LiteralsOf(block + 30, 2);
         uint32_t made = 32;   // bytes put out since the block's start
         uint32_t broken = 0;  // where the last run of other bytes began
         for (uint32_t stretch = 1 + Draw(b.Rng(), 12); stretch > 0; --stretch) {
           uint32_t tokens = 1 + Draw(b.Rng(), Draw(b.Rng(), 4) == 0 ? 2000 : 100);
           if (is_first && stretch == 1) tokens = 40000;
           // Now and then from just behind, from around the last break or from the block's
           // start, where what repeats ends.
           const uint32_t kind = Draw(b.Rng(), 4);
           const uint32_t farthest = kind == 0 ? 3 : 2040;
           for (; tokens > 0; --tokens) {
             uint32_t k = 1 + Draw(b.Rng(), std::min<uint32_t>(made / 32, farthest));
             if (kind == 1 && made - broken < 60000) {
               k = std::max<uint32_t>(1, (made - broken + 40 - Draw(b.Rng(), 80)) / 32);
             } else if (kind == 2 && made < 60000) {
               // From the block's first bytes, the lowest a source may lie, now and then from the
               // bytes just before it.
               k = made / 32 + (Draw(b.Rng(), 200) == 0);
             }
             if (Draw(b.Rng(), 50) == 0)
               k = std::min<uint32_t>(made / 32 + 1 + Draw(b.Rng(), 3), 2047);
             if (k % 8 == 0) --k;  // a multiple of 256 is no match word
             b.Match(32 * k);
             made += kShortMatchLength;
           }
           const uint32_t count = 1 + Draw(b.Rng(), 15);
           switch (Draw(b.Rng(), 4)) {
             case 0:
               b.LiteralsOf(block + made % 32, count);
               made += count;
               break;
             case 1:
               b.Literals(count);
               broken = made;
               made += count;
               break;
             case 2:
               b.Match(0x30);
               made += kLongMatchLength;
               break;
             default:
               break;
           }
         }
       }
     }},
    {"random runs and matches",
     [](StreamBuilder& b, size_t until) {
       while (b.Size() < until) {
         if (Draw(b.Rng(), 2) == 0) {
           b.Literals(1 + Draw(b.Rng(), 15));
         } else {
           b.AnyMatch();
         }
       }
     }},
    {"sparse and dense stretches handing over at any offset of a chunk",
     [](StreamBuilder& b, size_t until) {
       // Each stretch one to three chunks long plus any number of bytes, so that the change
       // from full runs to matches and back meets a chunk's every position by turns.
       for (size_t segment = 0; b.Size() < until; ++segment) {
         const size_t end = b.Size() + 1024 * (1 + Draw(b.Rng(), 3)) + Draw(b.Rng(), 1024);
         while (b.Size() < end) segment % 2 == 0 ? b.Literals(15) : b.AnyMatch();
       }
     }},
};

// Every shape over 32 KiB of stream (32 chunks), with chunk boundaries falling at every offset
// inside its tokens, ending in a short run or in the shape itself, valid and with one fault: a
// broken header at a token start, a cut last token, one byte too little room. The block decoder
// keeps room for two chunks' worst output (about 14 KB) from the pool's end, so a roomy pool
// lets it take every chunk but the last; the exact one hands more to the scalar steps. Every
// form must agree with the reference decoder.
TEST(DecoderTest, BlockDecoderAgreesOnEveryShape) {
  constexpr uint32_t kRoom = 1 << 16;
  uint32_t seed = 1;
  for (const Shape& shape : kShapes) {
    for (uint32_t shift = 0; shift < 16; shift += 3) {
      SCOPED_TRACE(std::string(shape.name) + ", shift " + std::to_string(shift));
      StreamBuilder b(++seed);
      for (uint32_t i = 0; i < shift; ++i) b.Literals(1);
      const size_t body = b.Size();
      shape.add(b, body + 8 * 4096 + 1000);
      // Half the streams end in the body's own shape, right up to the last byte.
      if (shift % 2 == 0) b.Literals(7);
      const Bytes& stream = b.Stream();
      const auto expected = testing::ReferenceDecode(stream);
      ASSERT_TRUE(expected.has_value());
      const uint32_t size = static_cast<uint32_t>(expected->size());
      EXPECT_TRUE(DecodeBoth(stream, size + kRoom).is_valid);
      EXPECT_TRUE(DecodeBoth(stream, size).is_valid);
      EXPECT_FALSE(DecodeBoth(stream, size - 1).is_valid);

      const std::vector<size_t> starts = b.StartsFrom(body);
      for (uint8_t bad : {uint8_t{0x00}, uint8_t{0x10}, uint8_t{0x1F}}) {
        Bytes broken = stream;
        broken[starts[Draw(b.Rng(), static_cast<uint32_t>(starts.size()))]] = bad;
        DecodeBoth(broken, size + kRoom);
      }
      Bytes cut = stream;
      cut.pop_back();
      EXPECT_FALSE(DecodeBoth(cut, size + kRoom).is_valid);
    }
  }
}

// A whole stream that decodes to `size` bytes (each decoder against the reference): valid with
// exactly that room, not with a byte less, nor cut by a byte, nor, where it ends in a literal
// run whose header is at `last_run`, with that header broken.
void ExpectWholeOnly(const Bytes& stream, uint32_t size, std::optional<size_t> last_run) {
  EXPECT_TRUE(DecodeBoth(stream, size).is_valid);
  EXPECT_FALSE(DecodeBoth(stream, size - 1).is_valid);
  Bytes cut = stream;
  cut.pop_back();
  EXPECT_FALSE(DecodeBoth(cut, size).is_valid);
  if (last_run) {
    Bytes broken = stream;
    broken[*last_run] = 0x1F;
    EXPECT_FALSE(DecodeBoth(broken, size + 64).is_valid);
  }
}

// The stream's last part, shorter than a chunk and its read-ahead, goes through a padded copy
// and counts as whole only when its last token ends the stream: every length of a last part
// from well under to just past a chunk (in steps of 3 bytes), ending in a literal run or a
// match, whole, cut by a byte, with a broken last header, and with one byte too little room.
TEST(DecoderTest, TheStreamsLastPartEndsItExactly) {
  for (uint32_t last = 400; last < 1100; last += 3) {
    for (bool ends_in_match : {false, true}) {
      SCOPED_TRACE(std::to_string(last) + (ends_in_match ? ", match" : ", literal run"));
      StreamBuilder b(last);
      const size_t body = b.Size();
      while (b.Size() < body + 6 * 1024 + last) {
        Draw(b.Rng(), 2) == 0 ? b.Literals(1 + Draw(b.Rng(), 15)) : b.AnyMatch();
      }
      if (ends_in_match) {
        b.AnyMatch();
      } else {
        b.Literals(1 + Draw(b.Rng(), 15));
      }
      const Bytes& stream = b.Stream();
      const auto expected = testing::ReferenceDecode(stream);
      ASSERT_TRUE(expected.has_value());
      const uint32_t size = static_cast<uint32_t>(expected->size());
      ExpectWholeOnly(stream, size,
                      ends_in_match ? std::nullopt : std::optional(b.StartsFrom(body).back()));
    }
  }
}

// A whole stream shorter than a chunk and its read-ahead goes through one padded copy:
// streams of every length from 128 bytes to past a chunk (in steps of 3), dense with matches,
// ending in a literal run or a match, with room for exactly their output, a byte less and
// more; cut by a byte; with a broken last header; and with a match that reaches exactly to
// the output's first byte, or one byte before it, near the stream's end.
TEST(DecoderTest, StreamsShorterThanAChunkDecodeWhole) {
  std::mt19937 rng(36);
  for (uint32_t length = 128; length < 1100; length += 3) {
    for (bool ends_in_match : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (ends_in_match ? ", match" : ", literal run"));
      Bytes stream = Concat({LiteralRun(Bytes(15, 0x61)), LiteralRun(Bytes(15, 0x62)),
                             LiteralRun(Bytes(15, 0x63)), LiteralRun(Bytes(3, 0x64))});
      uint32_t produced = 48;
      size_t last_start = 0;
      size_t reach_at = 0;  // a match placed so that its distance can be the output so far
      uint32_t reach_produced = 0;
      const auto add_match = [&](uint32_t distance) {
        last_start = stream.size();
        stream.push_back(static_cast<uint8_t>(distance));
        stream.push_back(static_cast<uint8_t>(distance >> 8));
        produced += MatchLength(distance);
      };
      const auto add_literals = [&](uint32_t count) {
        last_start = stream.size();
        stream.push_back(static_cast<uint8_t>(count));
        for (uint32_t k = 0; k < count; ++k) stream.push_back(static_cast<uint8_t>(rng()));
        produced += count;
      };
      while (stream.size() + 16 < length) {
        if (reach_at == 0 && stream.size() + 40 >= length && (produced & kKindMask) != 0 &&
            ((produced + 1) & kKindMask) != 0) {
          reach_at = stream.size();
          reach_produced = produced;
          add_match(produced);
        } else if (Draw(rng, 4) == 0) {
          add_literals(1 + Draw(rng, 15));
        } else {
          uint32_t distance = kMinDistance + Draw(rng, produced - kMinDistance + 1);
          if ((distance & kKindMask) == 0) distance |= 0x20;
          if (distance > produced) distance = kMinDistance;
          add_match(distance);
        }
      }
      ends_in_match ? add_match(kMinDistance) : add_literals(1 + Draw(rng, 15));
      const auto expected = testing::ReferenceDecode(stream);
      ASSERT_TRUE(expected.has_value());
      ExpectWholeOnly(stream, produced, ends_in_match ? std::nullopt : std::optional(last_start));
      EXPECT_TRUE(DecodeBoth(stream, produced + 1).is_valid);
      if (reach_at != 0) {
        Bytes too_far = stream;
        too_far[reach_at] = static_cast<uint8_t>(reach_produced + 1);
        too_far[reach_at + 1] = static_cast<uint8_t>((reach_produced + 1) >> 8);
        // The same length: a distance one more never changes the length bit here.
        if (MatchLength(reach_produced + 1) == MatchLength(reach_produced)) {
          EXPECT_FALSE(DecodeBoth(too_far, produced).is_valid);
        }
      }
    }
  }
}

// The block decoder tells a watcher how far the output has come, chunk by chunk; the
// programs fault the pool in ahead of it by that.
TEST(DecoderTest, BlockDecoderReportsItsProgress) {
  StreamBuilder b(7);
  kShapes[4].add(b, b.Size() + 8 * 4096);
  b.Literals(7);
  const Bytes& stream = b.Stream();
  const auto expected = testing::ReferenceDecode(stream);
  ASSERT_TRUE(expected.has_value());
  const uint32_t capacity = static_cast<uint32_t>(expected->size()) + (1 << 16);
  for (const Form& form : AvailableForms()) {
    if (form.method == DecodeMethod::kScalar) continue;
    SCOPED_TRACE(form.Name());
    Bytes pool(size_t{capacity} + kDecoderOutputSlack);
    const uintptr_t start = reinterpret_cast<uintptr_t>(pool.data());
    DecodeProgress progress{start};
    const DecodeResult result =
        form.Decode<CopyOneVector>(stream.data(), static_cast<uint32_t>(stream.size()), pool.data(),
                                   capacity, true, &progress);
    ASSERT_TRUE(result.is_valid);
    EXPECT_EQ(Bytes(pool.begin(), pool.begin() + result.count), *expected);
    EXPECT_GT(progress, start + kMaxDistance);
    EXPECT_LE(progress, start + result.count);
  }
}

// Short words from multiples of 32 back over a repeated 32-byte block, each from as far back
// as the block allows, and a few from a byte just before what repeats: past the block's start,
// or past one byte changed in it. The repeat may stand for the copies only where every source
// lies within bytes found to repeat.
TEST(DecoderTest, ShortWordsRepeatOnlyWhatRepeats) {
  struct Case {
    uint32_t before;   // bytes before the block's start the planted sources read
    uint32_t changed;  // where a byte of the block's repeats differs (0: none)
  };
  for (const Case& c :
       {Case{1, 0}, Case{3, 0}, Case{5, 0}, Case{32, 0}, Case{1, 5000}, Case{4, 9001}}) {
    SCOPED_TRACE(std::to_string(c.before) + " before, changed at " + std::to_string(c.changed));
    StreamBuilder b(c.before + c.changed);
    for (int i = 0; i < 10; ++i) b.Literals(15);
    uint8_t block[64];
    for (uint32_t i = 0; i < 32; ++i) block[i] = block[i + 32] = static_cast<uint8_t>(b.Rng()());
    b.LiteralsOf(block, 15);
    b.LiteralsOf(block + 15, 15);
    b.LiteralsOf(block + 30, 2);
    uint32_t made = 32;  // bytes since the block's start
    uint32_t start = 0;  // where what repeats starts
    for (uint32_t t = 0, planted = 0; t < 6000; ++t) {
      if (c.changed != 0 && made >= c.changed && start == 0) {
        // Every byte from 31 before the changed one on is the one 32 after it.
        b.Literals(1);
        start = made - 31;
        ++made;
      }
      uint32_t k = (made - start) / 32;
      // Three sources `before` bytes before, after 3,000 tokens.
      if (t > 3000 && planted < 3 && (made - start + c.before) % 32 == 0) {
        k = (made - start + c.before) / 32;
        ++planted;
      }
      if (k % 8 == 0) --k;  // a multiple of 256 is no match word
      b.Match(32 * std::max<uint32_t>(k, 1));
      made += kShortMatchLength;
    }
    b.Literals(7);
    const auto expected = testing::ReferenceDecode(b.Stream());
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(DecodeBoth(b.Stream(), static_cast<uint32_t>(expected->size()) + 65536).is_valid);
  }
}

}  // namespace
}  // namespace lanternox
