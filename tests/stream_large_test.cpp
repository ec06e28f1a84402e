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

}  // namespace
