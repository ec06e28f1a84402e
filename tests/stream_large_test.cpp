// Streams past 4 GiB through the streaming calls, generated and checked piece by piece:
// nothing of the stream or its output is held whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lanternox.h"
#include "stream_bytes.h"

namespace {

using lanternox::testing::Bytes;

struct DecoderDeleter {
  void operator()(lanternox_decoder* d) const { lanternox_decoder_free(d); }
};
using DecoderPtr = std::unique_ptr<lanternox_decoder, DecoderDeleter>;

Bytes DecodeWhole(const Bytes& stream) {
  Bytes out(stream.size() * 13);
  size_t size = 0;
  EXPECT_EQ(lanternox_decompress(stream.data(), stream.size(), out.data(), out.size(), &size),
            LANTERNOX_SUCCESS);
  out.resize(size);
  return out;
}

// Past 4 GiB of output: a stream of long matches that repeats 48 bytes, generated and checked
// piece by piece, through both forms.
TEST(StreamDecodeLargeTest, OutputsPast4GiB) {
  const Bytes prefix = lanternox::testing::Literals48();
  const Bytes period = DecodeWhole(prefix);
  ASSERT_EQ(period.size(), 48u);
  constexpr uint64_t kMatches = (uint64_t{1} << 32) / 13 + 100000;
  const Bytes words = lanternox::testing::LongMatches48(1 << 16);
  constexpr size_t kRoom = 48 << 16;  // a whole number of periods
  for (const bool in_place : {false, true}) {
    DecoderPtr d(lanternox_decoder_create());
    std::vector<uint8_t> ring(in_place ? 2 * kRoom + (1 << 16) : kRoom);
    size_t ring_at = 0;
    uint64_t produced = 0;
    uint64_t matches = 0;
    bool is_first = true;
    lanternox_result r = LANTERNOX_SUCCESS;
    while (r == LANTERNOX_SUCCESS && (is_first || matches < kMatches)) {
      const Bytes& piece = is_first ? prefix : words;
      const size_t n =
          is_first
              ? piece.size()
              : 2 * static_cast<size_t>(std::min<uint64_t>(words.size() / 2, kMatches - matches));
      if (!is_first) matches += n / 2;
      is_first = false;
      lanternox_in_buffer in{piece.data(), n, 0};
      const int last = matches == kMatches;
      do {
        if (ring.size() - ring_at < kRoom) ring_at = 0;
        lanternox_out_buffer out{ring.data() + ring_at, kRoom, 0};
        r = in_place ? lanternox_decompress_stream_in_place(d.get(), &out, &in, last)
                     : lanternox_decompress_stream(d.get(), &out, &in, last);
        for (size_t i = 0; i < out.pos;) {
          const size_t phase = (produced + i) % 48;
          const size_t k = std::min<size_t>(48 - phase, out.pos - i);
          ASSERT_EQ(std::memcmp(ring.data() + ring_at + i, period.data() + phase, k), 0)
              << produced + i;
          i += k;
        }
        produced += out.pos;
        if (in_place) ring_at += out.pos;
      } while (r == LANTERNOX_OUTPUT_FULL);
    }
    EXPECT_EQ(r, LANTERNOX_SUCCESS);
    EXPECT_EQ(produced, 48 + 13 * kMatches);
  }
}

// Bytes [from, from + n) of a generated input: each 4 KiB block a 16-byte stamp of its
// number, then zeros, so that it compresses fast yet every block differs from the one 64 KiB
// before.
void FillInput(uint8_t* p, uint64_t from, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t at = from + i;
    p[i] = static_cast<uint8_t>((at & 4095) < 16 ? (at >> 12) >> (8 * (at & 7)) : 0);
  }
}

// 4 GiB + 1 MiB + 3 bytes compressed by the streaming encoder on every core, the stream
// decoded by the streaming decoder as it comes, every byte checked: neither side holds more
// than its pieces.
TEST(StreamLargeTest, RoundTripPast4GiB) {
  constexpr uint64_t kSize = (uint64_t{1} << 32) + (1 << 20) + 3;
  lanternox_encoder* encoder = nullptr;
  ASSERT_EQ(lanternox_encoder_create(nullptr, &encoder), LANTERNOX_SUCCESS);
  DecoderPtr decoder(lanternox_decoder_create());
  Bytes piece(1 << 20);
  Bytes stream_room(1 << 20);
  Bytes room(3 << 20);
  Bytes expected(room.size());
  uint64_t taken = 0;
  uint64_t checked = 0;
  lanternox_counters counters{};
  bool is_done = false;
  while (!is_done) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), kSize - taken));
    FillInput(piece.data(), taken, n);
    taken += n;
    const int last = taken == kSize;
    lanternox_in_buffer in{piece.data(), n, 0};
    lanternox_result r;
    do {
      lanternox_out_buffer out{stream_room.data(), stream_room.size(), 0};
      r = lanternox_compress_stream(encoder, &out, &in, last, &counters);
      ASSERT_TRUE(r == LANTERNOX_SUCCESS || r == LANTERNOX_OUTPUT_FULL) << r;
      lanternox_in_buffer stream{stream_room.data(), out.pos, 0};
      const int stream_last = last && r == LANTERNOX_SUCCESS;
      lanternox_result d;
      do {
        lanternox_out_buffer decoded{room.data(), room.size(), 0};
        d = lanternox_decompress_stream(decoder.get(), &decoded, &stream, stream_last);
        ASSERT_TRUE(d == LANTERNOX_SUCCESS || d == LANTERNOX_OUTPUT_FULL) << d;
        FillInput(expected.data(), checked, decoded.pos);
        ASSERT_EQ(std::memcmp(room.data(), expected.data(), decoded.pos), 0) << checked;
        checked += decoded.pos;
      } while (d == LANTERNOX_OUTPUT_FULL);
    } while (r == LANTERNOX_OUTPUT_FULL);
    is_done = last != 0;
  }
  lanternox_encoder_free(encoder);
  EXPECT_EQ(checked, kSize);
  EXPECT_GT(counters.long_matches, 0u);
}

}  // namespace
