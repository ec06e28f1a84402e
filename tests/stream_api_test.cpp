// The streaming calls through include/lanternox.h alone. The decoder: every way of cutting the
// input and the output gives the one-shot decoder's bytes and verdict, reading each input
// piece and writing each room exactly (both end against a guard page), in both forms of the
// call. The encoder: the one-shot stream and counters, its parameters, its end and its
// failures.
// The advanced section too: the chunk copies of both programs.
#define LANTERNOX_ADVANCED_API

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api_streams.h"
#include "guarded_buffer.h"
#include "lanternox.h"
#include "stream_bytes.h"

namespace {

using lanternox::testing::Bytes;
using lanternox::testing::CompressAll;
using lanternox::testing::Concat;
using lanternox::testing::Draw;
using lanternox::testing::GuardedBuffer;
using lanternox::testing::LiteralRun;

struct DecoderDeleter {
  void operator()(lanternox_decoder* d) const { lanternox_decoder_free(d); }
};
using DecoderPtr = std::unique_ptr<lanternox_decoder, DecoderDeleter>;

// What one-shot decoding says of a stream: its bytes, or only its verdict.
struct Verdict {
  lanternox_result result;
  Bytes bytes;
};

Verdict DecodeWhole(const Bytes& stream) {
  size_t size = 0;
  if (lanternox_decoded_size(stream.data(), stream.size(), &size) != LANTERNOX_SUCCESS) {
    return {LANTERNOX_BAD_DATA, {}};
  }
  Bytes out(size);
  EXPECT_EQ(lanternox_decompress(stream.data(), stream.size(), out.data(), out.size(), &size),
            LANTERNOX_SUCCESS);
  return {LANTERNOX_SUCCESS, out};
}

// The sizes a cutter hands out, one after the other.
struct Cutter {
  const char* name;
  size_t (*next)(std::mt19937& rng);
};

const Cutter kInputCuts[] = {
    {"1-byte pieces", [](std::mt19937&) -> size_t { return 1; }},
    {"2 or 3 bytes", [](std::mt19937& rng) -> size_t { return 2 + Draw(rng, 2); }},
    {"random up to 100", [](std::mt19937& rng) -> size_t { return 1 + Draw(rng, 100); }},
    {"random up to 70 KB", [](std::mt19937& rng) -> size_t { return 1 + Draw(rng, 70000); }},
    {"4 KiB", [](std::mt19937&) -> size_t { return 4096; }},
    {"whole", [](std::mt19937&) -> size_t { return size_t{1} << 30; }},
};

const Cutter kRoomCuts[] = {
    {"1-byte rooms", [](std::mt19937&) -> size_t { return 1; }},
    {"random up to 40", [](std::mt19937& rng) -> size_t { return 1 + Draw(rng, 40); }},
    {"random up to 200 KB", [](std::mt19937& rng) -> size_t { return 1 + Draw(rng, 200000); }},
    {"4 KiB", [](std::mt19937&) -> size_t { return 4096; }},
    {"1 MiB", [](std::mt19937&) -> size_t { return size_t{1} << 20; }},
};

// Pieces and rooms are the last bytes of guarded buffers: a read past a piece, or a write
// past a room, faults.
class GuardedPieces {
 public:
  explicit GuardedPieces(size_t largest) : buffer_(largest) {}
  uint8_t* Last(size_t n) { return buffer_.data() + buffer_.size() - n; }
  size_t Largest() const { return buffer_.size(); }

 private:
  GuardedBuffer buffer_;
};

// Hands `stream`, cut by `input_cut` into pieces that each end against a guard page, to
// `call(in, last, bytes)` until each piece is used; the verdict and the bytes handed out.
template <class Call>
Verdict DecodeCut(const Bytes& stream, const Cutter& input_cut, std::mt19937& rng, Call call) {
  GuardedPieces pieces(std::min<size_t>(stream.size() + 1, 1u << 21));
  Verdict got{LANTERNOX_SUCCESS, {}};
  for (size_t at = 0;;) {
    const size_t n = std::min({input_cut.next(rng), stream.size() - at, pieces.Largest()});
    uint8_t* piece = pieces.Last(n);
    if (n != 0) std::memcpy(piece, stream.data() + at, n);
    at += n;
    const int last = at == stream.size();
    lanternox_in_buffer in{piece, n, 0};
    lanternox_result r;
    do {
      r = call(in, last, got.bytes);
    } while (r == LANTERNOX_OUTPUT_FULL);
    if (r != LANTERNOX_SUCCESS) return {r, got.bytes};
    EXPECT_EQ(in.pos, n);
    if (last) return got;
  }
}

// Decodes `stream` cut by `input_cut` into rooms cut by `room_cut`, each against a guard
// page, copying each room's bytes out as a caller would.
Verdict DecodeInPieces(lanternox_decoder* d, const Bytes& stream, const Cutter& input_cut,
                       const Cutter& room_cut, uint32_t seed) {
  std::mt19937 rng(seed);
  GuardedPieces rooms(size_t{1} << 20);
  return DecodeCut(stream, input_cut, rng, [&](lanternox_in_buffer& in, int last, Bytes& got) {
    const size_t room_size = std::min(room_cut.next(rng), rooms.Largest());
    lanternox_out_buffer out{rooms.Last(room_size), room_size, 0};
    const lanternox_result r = lanternox_decompress_stream(d, &out, &in, last);
    EXPECT_LE(out.pos, room_size);
    got.insert(got.end(), rooms.Last(room_size), rooms.Last(room_size) + out.pos);
    return r;
  });
}

// The same in place: rooms follow each other through one ring of `ring_size` bytes, which
// wraps where the next room would not fit; the bytes are read back from the ring after each
// call, while the decoder's promise (64 KiB of output left in place) holds.
Verdict DecodeInRing(lanternox_decoder* d, const Bytes& stream, const Cutter& input_cut,
                     size_t ring_size, size_t room_size, uint32_t seed) {
  std::mt19937 rng(seed);
  GuardedBuffer ring(ring_size);
  size_t ring_at = 0;
  return DecodeCut(stream, input_cut, rng, [&](lanternox_in_buffer& in, int last, Bytes& got) {
    if (ring_size - ring_at < room_size) ring_at = 0;
    lanternox_out_buffer out{ring.data() + ring_at, room_size, 0};
    const lanternox_result r = lanternox_decompress_stream_in_place(d, &out, &in, last);
    got.insert(got.end(), ring.data() + ring_at, ring.data() + ring_at + out.pos);
    ring_at += out.pos;
    return r;
  });
}

// A stream's verdict and bytes in pieces against the one-shot call: the same verdict, and
// the same bytes or, for a broken stream, a true prefix of what it decodes to before the fault.
void ExpectSameAsWhole(const Verdict& got, const Bytes& stream, const Verdict& whole,
                       const std::string& what) {
  EXPECT_EQ(got.result, whole.result) << what;
  if (whole.result == LANTERNOX_SUCCESS) {
    EXPECT_TRUE(got.bytes == whole.bytes)
        << what << ": " << got.bytes.size() << " bytes of " << whole.bytes.size();
    return;
  }
  // The tokens before the fault decode to the true prefix: the stream cut there is valid,
  // or cut inside a token, so one byte less is.
  for (size_t cut = stream.size(); cut-- > 0;) {
    const Verdict prefix = DecodeWhole(Bytes(stream.begin(), stream.begin() + cut));
    if (prefix.result != LANTERNOX_SUCCESS) continue;
    ASSERT_LE(got.bytes.size(), prefix.bytes.size()) << what;
    EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), prefix.bytes.begin())) << what;
    return;
  }
}

// Data with repeats near and far, text-like and random, so that its stream holds literal
// runs, both match lengths, stretches the block decoder takes and ones it does not.
Bytes MixedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string words[] = {"lantern ", "stream ", "window ", "token ", "chunk ", "\n"};
  Bytes data;
  while (data.size() < size) {
    const uint32_t kind = Draw(rng, 10);
    if (kind < 5) {
      const std::string& w = words[Draw(rng, std::size(words))];
      data.insert(data.end(), w.begin(), w.end());
    } else if (kind < 7 && data.size() > 70000) {
      const size_t back = 32 + Draw(rng, 65000);
      const size_t from = data.size() - back;
      for (size_t i = 0; i < 13 + Draw(rng, 40); ++i) data.push_back(data[from + i]);
    } else {
      for (uint32_t i = Draw(rng, 60); i > 0; --i) data.push_back(static_cast<uint8_t>(rng()));
    }
  }
  data.resize(size);
  return data;
}

struct StreamCase {
  const char* name;
  Bytes stream;
};

std::vector<StreamCase> ValidStreams() {
  using lanternox::testing::Literals48;
  using lanternox::testing::LongMatches48;
  return {
      {"empty", {}},
      {"colours", lanternox::testing::ColourStream()},
      {"mixed data, 300 KB", CompressAll(MixedData(300000, 1))},
      {"random bytes, 150 KB", CompressAll(lanternox::testing::RandomBytes(150000, 2))},
      {"long matches, 460 KB out", Concat({Literals48(), LongMatches48(35000)})},
  };
}

TEST(StreamDecodeTest, EveryCutGivesTheWholeStreamsBytes) {
  DecoderPtr d(lanternox_decoder_create());
  ASSERT_NE(d, nullptr);
  uint32_t seed = 1;
  // Each program's chunk copy.
  for (const lanternox_chunk_copy copy : {LANTERNOX_COPY_ONE_VECTOR, LANTERNOX_COPY_TWO_WORDS}) {
    ASSERT_EQ(lanternox_decoder_set_chunk_copy(d.get(), copy), LANTERNOX_SUCCESS);
    for (const StreamCase& c : ValidStreams()) {
      const Verdict whole = DecodeWhole(c.stream);
      ASSERT_EQ(whole.result, LANTERNOX_SUCCESS) << c.name;
      for (const Cutter& input_cut : kInputCuts) {
        for (const Cutter& room_cut : kRoomCuts) {
          // Byte by byte on both sides is slow: only the short streams take it.
          if (input_cut.next == kInputCuts[0].next && room_cut.next == kRoomCuts[0].next &&
              c.stream.size() > 20000) {
            continue;
          }
          lanternox_decoder_reset(d.get());
          const std::string what = std::string(c.name) + ", " + input_cut.name + " into " +
                                   room_cut.name + ", copy " + std::to_string(copy);
          ExpectSameAsWhole(DecodeInPieces(d.get(), c.stream, input_cut, room_cut, ++seed),
                            c.stream, whole, what);
        }
      }
    }
  }
}

TEST(StreamDecodeTest, InPlaceThroughARingGivesTheWholeStreamsBytes) {
  struct Ring {
    const char* name;
    size_t size;
    size_t room;
  };
  const Ring kRings[] = {
      {"one buffer as large as the output", 600000, 600000},
      {"a ring of 64 KiB + 4 KiB, 4 KiB rooms", (64 + 4) << 10, 4 << 10},
      {"a ring of 64 KiB + 100 KB rooms, twice", 2 * (65536 + 100000), 100000},
      {"a ring of 200 KB, 9-byte rooms", 200000, 9},
      {"a ring of 300 KB, 40 KB rooms", 300000, 40000},
  };
  DecoderPtr d(lanternox_decoder_create());
  ASSERT_NE(d, nullptr);
  uint32_t seed = 100;
  for (const StreamCase& c : ValidStreams()) {
    const Verdict whole = DecodeWhole(c.stream);
    for (const Ring& ring : kRings) {
      for (const Cutter& input_cut : {kInputCuts[2], kInputCuts[3], kInputCuts[5]}) {
        lanternox_decoder_reset(d.get());
        const std::string what = std::string(c.name) + ", " + input_cut.name + " into " + ring.name;
        ExpectSameAsWhole(DecodeInRing(d.get(), c.stream, input_cut, ring.size, ring.room, ++seed),
                          c.stream, whole, what);
      }
    }
  }
}

TEST(StreamDecodeTest, BrokenStreamsGiveTheWholeVerdictAndATruePrefix) {
  std::vector<StreamCase> cases;
  for (const lanternox::testing::HostileCase& h : lanternox::testing::HostileStreams()) {
    cases.push_back({h.name, h.stream});
  }
  // Faults after the history has filled and the block decoder has run.
  const Bytes valid = CompressAll(MixedData(200000, 3));
  cases.push_back(
      {"a valid stream cut inside its last token", Bytes(valid.begin(), valid.end() - 1)});
  Bytes broken = valid;
  broken[broken.size() / 2] = 0x00;  // somewhere in the middle: a header of 0, or a bad byte
  cases.push_back({"a byte of 0 in the middle of a valid stream", broken});
  cases.push_back({"a header of 16 after a valid stream", Concat({valid, {0x10}, Bytes(16, 7)})});
  DecoderPtr d(lanternox_decoder_create());
  uint32_t seed = 500;
  for (const StreamCase& c : cases) {
    const Verdict whole = DecodeWhole(c.stream);
    for (const Cutter& input_cut : {kInputCuts[0], kInputCuts[2], kInputCuts[5]}) {
      for (const Cutter& room_cut : {kRoomCuts[1], kRoomCuts[4]}) {
        lanternox_decoder_reset(d.get());
        const std::string what =
            std::string(c.name) + ", " + input_cut.name + " into " + room_cut.name;
        ExpectSameAsWhole(DecodeInPieces(d.get(), c.stream, input_cut, room_cut, ++seed), c.stream,
                          whole, what);
      }
      lanternox_decoder_reset(d.get());
      ExpectSameAsWhole(DecodeInRing(d.get(), c.stream, input_cut, 1 << 18, 5000, ++seed), c.stream,
                        whole, std::string(c.name) + " in place");
    }
  }
}

// The streaming calls on a thread of 16 KiB, the system's smallest, as the one-shot calls: a
// stream long enough for the block decoder, in 64 KiB pieces, into 1 MiB rooms, both forms.
TEST(StreamDecodeTest, DecodesOnTheSmallestThreadStack) {
  struct Job {
    const Bytes* stream;
    lanternox_decoder* decoder;
    Bytes out;
    lanternox_result results[2];
  };
  const Bytes stream = CompressAll(MixedData(400000, 5));
  const Bytes data = DecodeWhole(stream).bytes;
  DecoderPtr d(lanternox_decoder_create());
  Job job{&stream, d.get(), Bytes(data.size()), {}};
  const auto run = [](void* arg) -> void* {
    Job& j = *static_cast<Job*>(arg);
    for (int in_place = 0; in_place < 2; ++in_place) {
      lanternox_decoder_reset(j.decoder);
      size_t produced = 0;
      lanternox_result r = LANTERNOX_SUCCESS;
      for (size_t at = 0; r == LANTERNOX_SUCCESS && at < j.stream->size();) {
        const size_t n = std::min<size_t>(65536, j.stream->size() - at);
        lanternox_in_buffer in{j.stream->data() + at, n, 0};
        at += n;
        do {
          lanternox_out_buffer out{j.out.data() + produced,
                                   std::min<size_t>(1u << 20, j.out.size() - produced), 0};
          r = in_place != 0
                  ? lanternox_decompress_stream_in_place(j.decoder, &out, &in,
                                                         at == j.stream->size())
                  : lanternox_decompress_stream(j.decoder, &out, &in, at == j.stream->size());
          produced += out.pos;
        } while (r == LANTERNOX_OUTPUT_FULL);
      }
      j.results[in_place] = produced == j.out.size() ? r : LANTERNOX_BAD_DATA;
    }
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 16384), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.results[0], LANTERNOX_SUCCESS);
  EXPECT_EQ(job.results[1], LANTERNOX_SUCCESS);
  EXPECT_TRUE(job.out == data);
}

TEST(StreamDecodeTest, StatesAndCallsOutsideTheRules) {
  // In the caller's memory: aligned and large enough, or refused.
  const size_t size = lanternox_decoder_state_size();
  std::vector<uint64_t> memory(size / 8 + 16);
  auto* aligned =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) / 64 * 64);
  EXPECT_EQ(lanternox_decoder_init(aligned + 8, size), nullptr);
  EXPECT_EQ(lanternox_decoder_init(aligned, size - 1), nullptr);
  EXPECT_EQ(lanternox_decoder_init(nullptr, size), nullptr);
  lanternox_decoder* d = lanternox_decoder_init(aligned, size);
  ASSERT_NE(d, nullptr);

  const Bytes stream = lanternox::testing::ColourStream();
  const Bytes data = DecodeWhole(stream).bytes;
  Bytes room(data.size());
  lanternox_in_buffer in{stream.data(), stream.size(), 0};
  lanternox_out_buffer out{room.data(), room.size(), 0};
  lanternox_out_buffer beyond{room.data(), 4, 5};
  EXPECT_EQ(lanternox_decompress_stream(nullptr, &out, &in, 1), LANTERNOX_BAD_PARAMETERS);
  EXPECT_EQ(lanternox_decompress_stream(d, nullptr, &in, 1), LANTERNOX_BAD_PARAMETERS);
  EXPECT_EQ(lanternox_decompress_stream(d, &beyond, &in, 1), LANTERNOX_BAD_PARAMETERS);
  // Empty pieces change nothing; the last one ends the stream.
  lanternox_in_buffer none{nullptr, 0, 0};
  lanternox_out_buffer no_room{nullptr, 0, 0};
  EXPECT_EQ(lanternox_decompress_stream(d, &no_room, &none, 0), LANTERNOX_SUCCESS);
  EXPECT_EQ(lanternox_decompress_stream(d, &out, &in, 0), LANTERNOX_SUCCESS);
  EXPECT_EQ(in.pos, in.size);
  EXPECT_EQ(lanternox_decompress_stream(d, &no_room, &none, 1), LANTERNOX_SUCCESS);
  EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<long>(out.pos)) == data);
  // One form a stream: the other is refused until a reset.
  EXPECT_EQ(lanternox_decompress_stream_in_place(d, &out, &in, 1), LANTERNOX_BAD_PARAMETERS);

  // A failure stays until the reset.
  lanternox_decoder_reset(d);
  const Bytes bad = {0x00};
  lanternox_in_buffer bad_in{bad.data(), bad.size(), 0};
  out.pos = 0;
  EXPECT_EQ(lanternox_decompress_stream_in_place(d, &out, &bad_in, 0), LANTERNOX_BAD_DATA);
  in.pos = 0;
  EXPECT_EQ(lanternox_decompress_stream_in_place(d, &out, &in, 1), LANTERNOX_BAD_DATA);
  lanternox_decoder_reset(d);
  out.pos = 0;
  EXPECT_EQ(lanternox_decompress_stream_in_place(d, &out, &in, 1), LANTERNOX_SUCCESS);
  EXPECT_EQ(out.pos, data.size());
  EXPECT_STRNE(lanternox_result_string(LANTERNOX_OUTPUT_FULL), "unknown result");
}

struct EncoderDeleter {
  void operator()(lanternox_encoder* e) const { lanternox_encoder_free(e); }
};
using EncoderPtr = std::unique_ptr<lanternox_encoder, EncoderDeleter>;

EncoderPtr MakeEncoder(const lanternox_compress_params* params) {
  lanternox_encoder* e = nullptr;
  EXPECT_EQ(lanternox_encoder_create(params, &e), LANTERNOX_SUCCESS);
  return EncoderPtr(e);
}

struct Compressed {
  lanternox_result result;
  Bytes stream;
  lanternox_counters counters;
};

// The input in random pieces of up to `piece` bytes, the stream into random rooms.
Compressed CompressInPieces(lanternox_encoder* e, const Bytes& input, size_t piece, uint32_t seed) {
  std::mt19937 rng(seed);
  Compressed c{LANTERNOX_SUCCESS, {}, {}};
  Bytes room(5000);
  for (size_t at = 0;;) {
    const size_t n =
        std::min<size_t>(input.size() - at, 1 + Draw(rng, static_cast<uint32_t>(piece)));
    const int last = at + n == input.size();
    lanternox_in_buffer in{input.data() + at, n, 0};
    do {
      lanternox_out_buffer out{room.data(), 1 + Draw(rng, 5000), 0};
      c.result = lanternox_compress_stream(e, &out, &in, last, &c.counters);
      c.stream.insert(c.stream.end(), room.begin(), room.begin() + static_cast<long>(out.pos));
    } while (c.result == LANTERNOX_OUTPUT_FULL);
    at += n;
    if (c.result != LANTERNOX_SUCCESS || last) return c;
  }
}

Compressed CompressWhole(const Bytes& input, const lanternox_compress_params* params) {
  Compressed c{LANTERNOX_SUCCESS, Bytes(lanternox_compress_bound(input.size())), {}};
  size_t size = 0;
  c.result = lanternox_compress_with(input.data(), input.size(), c.stream.data(), c.stream.size(),
                                     &size, params, &c.counters);
  c.stream.resize(size);
  return c;
}

bool operator==(const lanternox_counters& a, const lanternox_counters& b) {
  return a.full_literal_runs == b.full_literal_runs && a.short_matches == b.short_matches &&
         a.long_matches == b.long_matches;
}

TEST(StreamEncodeApiTest, PiecesGiveTheOneShotStream) {
  const Bytes input = MixedData(300000, 11);
  uint32_t seed = 1;
  for (const lanternox_parse parse : {LANTERNOX_PARSE_TIERED, LANTERNOX_PARSE_SMALLEST}) {
    lanternox_compress_params params;
    lanternox_compress_params_init(&params);
    params.parse = parse;
    const Compressed whole = CompressWhole(input, &params);
    ASSERT_EQ(whole.result, LANTERNOX_SUCCESS);
    for (const unsigned threads : {1u, 0u}) {
      params.threads = threads;
      EncoderPtr e = MakeEncoder(&params);
      for (const size_t piece : {size_t{100}, size_t{70000}, size_t{1} << 20}) {
        lanternox_encoder_reset(e.get());
        const Compressed got = CompressInPieces(e.get(), input, piece, ++seed);
        EXPECT_EQ(got.result, LANTERNOX_SUCCESS);
        EXPECT_TRUE(got.stream == whole.stream)
            << parse << ", " << threads << " threads, pieces of " << piece;
        EXPECT_TRUE(got.counters == whole.counters);
      }
    }
  }
}

TEST(StreamEncodeApiTest, ParametersEndAndFailures) {
  lanternox_encoder* e = nullptr;
  lanternox_compress_params bad;
  lanternox_compress_params_init(&bad);
  bad.size = 3;
  EXPECT_EQ(lanternox_encoder_create(&bad, &e), LANTERNOX_BAD_PARAMETERS);
  EXPECT_EQ(lanternox_encoder_create(nullptr, nullptr), LANTERNOX_BAD_PARAMETERS);

  const Bytes input = lanternox::testing::ToBytes(lanternox::testing::kColours);
  const Compressed whole = CompressWhole(input, nullptr);
  EncoderPtr encoder = MakeEncoder(nullptr);
  Bytes room(1000);
  lanternox_in_buffer in{input.data(), input.size(), 0};
  lanternox_out_buffer out{room.data(), room.size(), 0};
  lanternox_out_buffer beyond{room.data(), 4, 5};
  lanternox_counters counters{};
  EXPECT_EQ(lanternox_compress_stream(nullptr, &out, &in, 1, &counters), LANTERNOX_BAD_PARAMETERS);
  EXPECT_EQ(lanternox_compress_stream(encoder.get(), &beyond, &in, 1, &counters),
            LANTERNOX_BAD_PARAMETERS);
  // Empty pieces change nothing; the last one ends the stream.
  lanternox_in_buffer none{nullptr, 0, 0};
  EXPECT_EQ(lanternox_compress_stream(encoder.get(), &out, &none, 0, &counters), LANTERNOX_SUCCESS);
  EXPECT_EQ(lanternox_compress_stream(encoder.get(), &out, &in, 0, &counters), LANTERNOX_SUCCESS);
  EXPECT_EQ(lanternox_compress_stream(encoder.get(), &out, &none, 1, &counters), LANTERNOX_SUCCESS);
  EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<long>(out.pos)) == whole.stream);
  EXPECT_TRUE(counters == whole.counters);
  // After the end: nothing more to hand out, and no input taken.
  const size_t end = out.pos;
  EXPECT_EQ(lanternox_compress_stream(encoder.get(), &out, &none, 1, &counters), LANTERNOX_SUCCESS);
  EXPECT_EQ(out.pos, end);
  in.pos = 0;
  EXPECT_EQ(lanternox_compress_stream(encoder.get(), &out, &in, 1, &counters),
            LANTERNOX_BAD_PARAMETERS);

  // A cancelled stream stays cancelled until the reset.
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.progress = [](void*, size_t, size_t) { return 1; };
  EncoderPtr cancelled = MakeEncoder(&params);
  out.pos = 0;
  EXPECT_EQ(lanternox_compress_stream(cancelled.get(), &out, &in, 1, nullptr), LANTERNOX_CANCELLED);
  EXPECT_EQ(lanternox_compress_stream(cancelled.get(), &out, &none, 1, nullptr),
            LANTERNOX_CANCELLED);
  lanternox_encoder_reset(cancelled.get());
  EXPECT_EQ(lanternox_compress_stream(cancelled.get(), &out, &none, 0, nullptr), LANTERNOX_SUCCESS);
}

}  // namespace
