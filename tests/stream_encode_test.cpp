// The streaming encoder gives the one-shot encoder's stream, counters and progress, whatever
// the segments, the pieces, the rooms, the parse and the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/encode/encode_stream.h"
#include "codec/encode/smallest_parse.h"
#include "codec/encode/stream_encode.h"
#include "test_support.h"

namespace lanternox {
namespace {

using testing::Bytes;
using testing::Draw;

// Text-like words, far and near repeats, random bytes, zeros and a short period, so that
// segment ends fall inside every kind of token.
Bytes MixedInput(size_t size, uint32_t seed) {
  // Each round draws one of twelve kinds: six give words, two repeats, two random bytes, one zeros
  // and one the short period. Until the data passes 70,000 bytes, the two repeat kinds fall
  // through to random bytes, so a shorter input holds no copied repeats.
  std::mt19937 rng(seed);
  const std::string words[] = {"segment ", "window ", "chain ", "parse ", "\n", "token "};
  Bytes data;
  while (data.size() < size) {
    const uint32_t kind = Draw(rng, 12);
    if (kind < 6) {
      const std::string& w = words[Draw(rng, std::size(words))];
      data.insert(data.end(), w.begin(), w.end());
    } else if (kind < 8 && data.size() > 70000) {
      // The source starts 32 to 65,031 bytes back, which the 70,000-byte condition keeps inside
      // the data.
      const size_t from = data.size() - 32 - Draw(rng, 65000);
      // A copy can run to 64 bytes, past the nearest distance of 32, and then reads bytes it has
      // itself just appended; copying byte by byte allows that.
      for (size_t i = 0, n = 5 + Draw(rng, 60); i < n; ++i) data.push_back(data[from + i]);
    } else if (kind < 10) {
      for (uint32_t i = Draw(rng, 80); i > 0; --i) data.push_back(static_cast<uint8_t>(rng()));
    } else if (kind < 11) {
      data.insert(data.end(), Draw(rng, 3000), 0);
    } else {
      for (uint32_t i = 0, n = Draw(rng, 2000); i < n; ++i) data.push_back("abcdefg"[i % 7]);
    }
  }
  // The last chunk may overshoot, so the data is cut to the exact size.
  data.resize(size);
  return data;
}

// The defaulted equality covers all three fields, so one comparison checks stream, counters and
// progress together.
struct Encoding {
  Bytes stream;
  EncodeCounters counters{};
  std::vector<uint64_t> progress;
  bool operator==(const Encoding&) const = default;
};

Encoding EncodeWhole(const Bytes& input, const detail::ParseOptions& options) {
  Bytes out(MaxCompressedSize(input.size()));
  Encoding e;
  const EncodeResult r = detail::EncodeStream(
      input.data(), static_cast<uint32_t>(input.size()), out.data(), out.size(), options,
      [](void* user, uint32_t position) {
        // Positions widen to 64 bits here, so that they compare directly with what the streaming
        // callback reports.
        static_cast<std::vector<uint64_t>*>(user)->push_back(position);
        return true;
      },
      &e.progress);
  EXPECT_EQ(r.status, EncodeStatus::kOk);
  e.stream.assign(out.begin(), out.begin() + r.count);
  e.counters = r.counters;
  return e;
}

// The input in pieces of up to `piece` bytes, the stream into rooms of up to `room` bytes.
Encoding EncodeInPieces(const Bytes& input, const detail::ParseOptions& options, uint32_t segment,
                        size_t piece, size_t room, uint32_t seed) {
  std::mt19937 rng(seed);
  Encoding e;
  struct Reports {
    std::vector<uint64_t>* progress;
    uint64_t size;
  } reports{&e.progress, input.size()};
  detail::StreamEncoder encoder(
      options,
      [](void* user, uint64_t consumed, uint64_t total) {
        auto& r = *static_cast<Reports*>(user);
        // The total is known once the last piece has come, and not before it.
        EXPECT_TRUE(total == 0 || total == r.size) << total;
        r.progress->push_back(consumed);
        return true;
      },
      &reports, segment);
  Bytes buffer(room);
  for (size_t at = 0;;) {
    // Takes 1 to `piece` bytes, clipped to what is left. Empty input gives n = 0 with is_last set
    // at once, so the encoder still gets one finishing call.
    const size_t n =
        std::min<size_t>(input.size() - at, 1 + Draw(rng, static_cast<uint32_t>(piece)));
    const bool is_last = at + n == input.size();
    // Stays outside the inner loop: after kOutputFull the same piece is offered again, and the
    // encoder goes on from in_pos.
    size_t in_pos = 0;
    detail::StreamStatus status;
    do {
      const size_t size = 1 + Draw(rng, static_cast<uint32_t>(room));
      size_t out_pos = 0;
      status = encoder.Encode(input.data() + at, n, in_pos, buffer.data(), size, out_pos, is_last);
      // The bytes must be saved now, because the next call writes over the same buffer from its
      // start.
      e.stream.insert(e.stream.end(), buffer.begin(), buffer.begin() + out_pos);
    } while (status == detail::StreamStatus::kOutputFull);
    EXPECT_EQ(status, detail::StreamStatus::kDone);
    EXPECT_EQ(in_pos, n);
    at += n;
    if (is_last) break;
  }
  EXPECT_TRUE(encoder.IsComplete());
  e.counters = encoder.counters();
  return e;
}

TEST(StreamEncodeTest, SegmentsGiveTheOneShotStream) {
  const Bytes input = MixedInput(1100000, 7);
  struct Pieces {
    const char* name;
    uint32_t segment;
    size_t piece;
    size_t room;
  };
  // With 1,100,000 bytes, 256 KiB segments make five (four full ones cover 1,048,576) and 512 KiB
  // segments make three, so both end in a partial segment.
  const Pieces kPieces[] = {
      {"256 KiB segments, pieces up to 100 KB, rooms up to 3 KB", 1u << 18, 100000, 3000},
      {"512 KiB segments, pieces up to 2 MB, rooms up to 1 MB", 1u << 19, 2000000, 1000000},
      {"one segment, pieces up to 40 bytes, rooms up to 7", 0, 40, 7},
  };
  uint32_t seed = 1;
  for (const detail::ParseMethod method :
       {detail::ParseMethod::kTiered, detail::ParseMethod::kSmallest}) {
    detail::ParseOptions options;
    options.method = method;
    options.threads = 1;
    // One single-threaded one-shot run per parse method is the reference for every thread count
    // and way of cutting below.
    const Encoding whole = EncodeWhole(input, options);
    for (const uint32_t threads : {1u, 2u, 0u}) {
      options.threads = threads;
      for (const Pieces& p : kPieces) {
        // A new seed for each combination varies where the pieces and rooms are cut, yet keeps a
        // failure repeatable.
        const Encoding got = EncodeInPieces(input, options, p.segment, p.piece, p.room, ++seed);
        const std::string what =
            std::string(method == detail::ParseMethod::kTiered ? "tiered" : "smallest") + ", " +
            std::to_string(threads) + " threads, " + p.name;
        // Compared as a bool so that a mismatch reports the two sizes instead of listing bytes.
        EXPECT_TRUE(got.stream == whole.stream)
            << what << ": " << got.stream.size() << " bytes against " << whole.stream.size();
        EXPECT_EQ(got.counters, whole.counters) << what;
        EXPECT_EQ(got.progress, whole.progress) << what;
      }
    }
  }
}

// Even the longest input, 70,000 bytes, stays below the 262,144-byte segment, so these cases
// exercise piece and room edges rather than segment joins. With pieces of up to 1 byte the input
// arrives strictly byte by byte, into rooms of 1 to 5 bytes.
TEST(StreamEncodeTest, ShortAndEmptyInputs) {
  for (const Bytes& input : {Bytes{}, Bytes{'a'}, testing::Example47(),
                             testing::ToBytes(testing::kColours), MixedInput(70000, 3)}) {
    const Encoding whole = EncodeWhole(input, {});
    for (const size_t piece : {size_t{1}, size_t{13}, size_t{100000}}) {
      const Encoding got = EncodeInPieces(input, {}, 1u << 18, piece, 5, 9);
      EXPECT_EQ(got, whole) << input.size() << " bytes in pieces of up to " << piece;
    }
  }
}

}  // namespace
}  // namespace lanternox
