// The public C interface, through include/lanternox.h alone: round trips of real files,
// every result code, the size walk against the decoder, exact capacities, and no byte read
// or written outside the caller's buffers (guard pages before and after).
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "api_streams.h"
#include "guarded_buffer.h"
#include "lanternox.h"
#include "stream_bytes.h"

namespace {

using lanternox::testing::Bytes;
using lanternox::testing::CompressAll;
using lanternox::testing::Guard;
using lanternox::testing::GuardedBuffer;

using DecompressFn = lanternox_result (*)(const void*, size_t, void*, size_t, size_t*);

struct NamedDecompress {
  const char* name;
  DecompressFn decompress;
};

const NamedDecompress kSlackFree[] = {
    {"lanternox_decompress", &lanternox_decompress},
    {"lanternox_decompress_w64", &lanternox_decompress_w64},
    {"lanternox_decompress_simd", &lanternox_decompress_simd},
};

Bytes ReadFile(const std::string& path, size_t limit) {
  std::ifstream file(path, std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(file), {});
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

// Decodes with the stream and the destination each against guard pages, exactly as large
// as their data: any access outside them faults.
lanternox_result DecodeGuarded(DecompressFn decompress, const Bytes& stream, size_t capacity,
                               Guard guard, Bytes* decoded) {
  GuardedBuffer in(stream.data(), stream.size(), 0, guard);
  GuardedBuffer out(capacity, guard);
  size_t size = 12345;
  const lanternox_result r = decompress(in.data(), stream.size(), out.data(), capacity, &size);
  if (r == LANTERNOX_SUCCESS) {
    decoded->assign(out.data(), out.data() + size);
  } else {
    EXPECT_EQ(size, 12345u) << "a failure leaves *out_size alone";
  }
  return r;
}

std::vector<std::pair<std::string, Bytes>> Inputs() {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x61}},
      {"random", lanternox::testing::RandomBytes(90000, 5)},
      {"zeros", Bytes(150000, 0)},
  };
  for (const char* path :
       {"/usr/share/common-licenses/GPL-3", "/usr/include/stdlib.h", "/usr/bin/bash"}) {
    if (std::filesystem::exists(path)) inputs.emplace_back(path, ReadFile(path, 300000));
  }
  return inputs;
}

TEST(ApiTest, RealFilesRoundTripWithExactBuffers) {
  for (const auto& [name, input] : Inputs()) {
    SCOPED_TRACE(name);
    const Bytes stream = CompressAll(input);
    EXPECT_LE(stream.size(), LANTERNOX_COMPRESS_BOUND(input.size()));
    size_t size = 0;
    ASSERT_EQ(lanternox_decoded_size(stream.data(), stream.size(), &size), LANTERNOX_SUCCESS);
    EXPECT_EQ(size, input.size());
    for (const NamedDecompress& d : kSlackFree) {
      for (Guard guard : {Guard::kAfter, Guard::kBefore}) {
        SCOPED_TRACE(d.name);
        Bytes decoded;
        ASSERT_EQ(DecodeGuarded(d.decompress, stream, input.size(), guard, &decoded),
                  LANTERNOX_SUCCESS);
        EXPECT_EQ(decoded, input);
        if (!input.empty()) {
          EXPECT_EQ(DecodeGuarded(d.decompress, stream, input.size() - 1, guard, &decoded),
                    LANTERNOX_INSUFFICIENT_SPACE);
        }
      }
    }
    // The entry for buffers with slack.
    Bytes in = stream;
    in.resize(stream.size() + LANTERNOX_INPUT_SLACK);
    Bytes out(input.size() + LANTERNOX_OUTPUT_SLACK);
    ASSERT_EQ(lanternox_decompress_slack(in.data(), stream.size(), out.data(), input.size(), &size),
              LANTERNOX_SUCCESS);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(size)), input);
  }
}

TEST(ApiTest, SizeWalkAndDecodersAgreeOnHostileStreams) {
  for (const lanternox::testing::HostileCase& c : lanternox::testing::HostileStreams()) {
    SCOPED_TRACE(c.name);
    size_t size = 7;
    EXPECT_EQ(lanternox_decoded_size(c.stream.data(), c.stream.size(), &size), LANTERNOX_BAD_DATA);
    EXPECT_EQ(size, 7u);
    for (const NamedDecompress& d : kSlackFree) {
      Bytes decoded;
      EXPECT_EQ(DecodeGuarded(d.decompress, c.stream, c.capacity, Guard::kAfter, &decoded),
                LANTERNOX_BAD_DATA)
          << d.name;
    }
  }
}

// What one thread decodes and what it got, so that the small thread runs nothing but the calls.
struct SmallStackJob {
  const Bytes* stream;
  size_t capacity;
  std::vector<lanternox_result> results;
  std::vector<size_t> sizes;
};

void* RunDecoders(void* arg) {
  SmallStackJob& job = *static_cast<SmallStackJob*>(arg);
  Bytes out(job.capacity);
  for (const NamedDecompress& d : kSlackFree) {
    size_t size = 0;
    job.results.push_back(
        d.decompress(job.stream->data(), job.stream->size(), out.data(), job.capacity, &size));
    job.sizes.push_back(size);
  }
  size_t size = 0;
  job.results.push_back(lanternox_decoded_size(job.stream->data(), job.stream->size(), &size));
  job.sizes.push_back(size);
  return nullptr;
}

// The header promises the decoder a small stack: every decoding call on a thread of 16 KiB
// (the system's smallest; fibers often have no more), on streams long enough for the block
// decoder, valid, too large for the room (the verdict walks the stream again) and broken.
TEST(ApiTest, DecodesOnTheSmallestThreadStack) {
  for (const auto& [name, input] : Inputs()) {
    SCOPED_TRACE(name);
    const Bytes stream = CompressAll(input);
    // A literal header of 16 past the end: bad, and cut.
    Bytes broken = stream;
    broken.push_back(0x10);
    for (const auto& [job_stream, capacity, result] :
         {std::tuple{&stream, input.size(), LANTERNOX_SUCCESS},
          {&stream, input.size() / 2,
           input.empty() ? LANTERNOX_SUCCESS : LANTERNOX_INSUFFICIENT_SPACE},
          {&broken, input.size(), LANTERNOX_BAD_DATA}}) {
      SmallStackJob job{job_stream, capacity, {}, {}};
      job.results.reserve(8);
      job.sizes.reserve(8);
      pthread_attr_t attr;
      ASSERT_EQ(pthread_attr_init(&attr), 0);
      ASSERT_EQ(pthread_attr_setstacksize(&attr, 16384), 0);
      pthread_t thread;
      ASSERT_EQ(pthread_create(&thread, &attr, &RunDecoders, &job), 0);
      ASSERT_EQ(pthread_join(thread, nullptr), 0);
      pthread_attr_destroy(&attr);
      ASSERT_EQ(job.results.size(), std::size(kSlackFree) + 1);
      for (size_t call = 0; call < std::size(kSlackFree); ++call) {
        EXPECT_EQ(job.results[call], result) << kSlackFree[call].name;
        if (result == LANTERNOX_SUCCESS) {
          EXPECT_EQ(job.sizes[call], input.size());
        }
      }
      const bool is_valid = result != LANTERNOX_BAD_DATA;
      EXPECT_EQ(job.results.back(), is_valid ? LANTERNOX_SUCCESS : LANTERNOX_BAD_DATA);
      if (is_valid) {
        EXPECT_EQ(job.sizes.back(), input.size());
      }
    }
  }
}

TEST(ApiTest, CompressReportsCapacityProgressAndCounters) {
  const Bytes input = ReadFile("/usr/share/common-licenses/GPL-3", 200000).empty()
                          ? lanternox::testing::RandomBytes(200000, 3, 8)
                          : ReadFile("/usr/share/common-licenses/GPL-3", 200000);
  // Exactly the stream's size is enough; one byte less is not, nor half, and nothing past the
  // capacity is written. Random bytes end their streams in long stretches of literals.
  for (const Bytes& data : {input, lanternox::testing::RandomBytes(200000, 4)}) {
    const Bytes stream = CompressAll(data);
    for (size_t capacity : {stream.size(), stream.size() - 1, stream.size() / 2}) {
      SCOPED_TRACE(capacity);
      GuardedBuffer out(capacity);
      size_t size = 0;
      const lanternox_result r = lanternox_compress(data.data(), data.size(), out.data(), capacity,
                                                    &size, nullptr, nullptr, nullptr);
      EXPECT_EQ(r, capacity == stream.size() ? LANTERNOX_SUCCESS : LANTERNOX_INSUFFICIENT_SPACE);
    }
  }
  struct Seen {
    std::vector<size_t> consumed;
    size_t total = 0;
  } seen;
  lanternox_counters counters{};
  Bytes out(lanternox_compress_bound(input.size()));
  size_t size = 0;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(lanternox_compress(
                input.data(), input.size(), out.data(), out.size(), &size,
                [](void* user, size_t consumed, size_t total) {
                  static_cast<Seen*>(user)->consumed.push_back(consumed);
                  static_cast<Seen*>(user)->total = total;
                  return 0;
                },
                &seen, &counters),
            LANTERNOX_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the library prints nothing";
  // One report a boundary, then the last one at the end.
  ASSERT_EQ(seen.consumed.size(), input.size() / 65536 + 1);
  for (size_t k = 0; k + 1 < seen.consumed.size(); ++k) {
    EXPECT_GE(seen.consumed[k], (k + 1) * 65536);
    EXPECT_LT(seen.consumed[k], (k + 1) * 65536 + 13);
  }
  EXPECT_EQ(seen.consumed.back(), input.size());
  EXPECT_EQ(seen.total, input.size());
  EXPECT_GT(counters.short_matches + counters.long_matches, 0u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(size)), CompressAll(input));
}

// The bound holds for every integer type up to the limit and is 0 past it, at compile time.
static_assert(LANTERNOX_COMPRESS_BOUND(int32_t{2147483647}) == 2290649224u);
static_assert(LANTERNOX_COMPRESS_BOUND(uint32_t{2147483647}) == 2290649224u);
static_assert(LANTERNOX_COMPRESS_BOUND(size_t{2147483647}) == 2290649224u);
static_assert(LANTERNOX_COMPRESS_BOUND(uint32_t{2147483648u}) == 0);
static_assert(LANTERNOX_COMPRESS_BOUND(-1) == 0);
static_assert(LANTERNOX_COMPRESS_BOUND(0) == 0 && LANTERNOX_COMPRESS_BOUND(1) == 2);

TEST(ApiTest, BoundFunctionMatchesTheMacro) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, LANTERNOX_MAX_INPUT_SIZE,
                   LANTERNOX_MAX_INPUT_SIZE + 1, SIZE_MAX}) {
    EXPECT_EQ(lanternox_compress_bound(n), LANTERNOX_COMPRESS_BOUND(n)) << n;
  }
  EXPECT_EQ(lanternox_compress_bound(SIZE_MAX), 0u);
}

struct Reports {
  std::vector<size_t> consumed;
  size_t stop_at = SIZE_MAX;  // the call (0, 1, ...) that asks to stop
};

int Record(void* user, size_t consumed, size_t total) {
  Reports& r = *static_cast<Reports*>(user);
  EXPECT_LE(consumed, total);
  r.consumed.push_back(consumed);
  return r.consumed.size() - 1 == r.stop_at ? 1 : 0;
}

lanternox_result CompressWith(const Bytes& input, const lanternox_compress_params* params,
                              Bytes* stream) {
  stream->assign(lanternox_compress_bound(input.size()), 0);
  size_t size = 0;
  const lanternox_result r = lanternox_compress_with(input.data(), input.size(), stream->data(),
                                                     stream->size(), &size, params, nullptr);
  stream->resize(r == LANTERNOX_SUCCESS ? size : 0);
  return r;
}

// The last report is the input's size, for any size; a non-zero return stops the job at
// any report, on one thread or many, with either parse.
TEST(ApiTest, ProgressEndsAtTheTotalAndCanCancel) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{65536}, size_t{300000}}) {
    const Bytes input = lanternox::testing::RandomBytes(size, 9, 8);
    for (const auto& [parse, threads] : {std::pair{LANTERNOX_PARSE_TIERED, 1u},
                                         {LANTERNOX_PARSE_TIERED, 4u},
                                         {LANTERNOX_PARSE_SMALLEST, 1u},
                                         {LANTERNOX_PARSE_SMALLEST, 4u}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads, " +
                   (parse == LANTERNOX_PARSE_SMALLEST ? "smallest" : "tiered"));
      lanternox_compress_params params;
      lanternox_compress_params_init(&params);
      params.threads = threads;
      params.parse = parse;
      params.progress = &Record;
      Reports all;
      params.user = &all;
      Bytes stream;
      ASSERT_EQ(CompressWith(input, &params, &stream), LANTERNOX_SUCCESS);
      ASSERT_EQ(all.consumed.size(), size / 65536 + (size % 65536 != 0 || size == 0 ? 1 : 0));
      EXPECT_EQ(all.consumed.back(), size);
      EXPECT_TRUE(std::is_sorted(all.consumed.begin(), all.consumed.end()));
      for (size_t stop = 0; stop < all.consumed.size(); ++stop) {
        Reports stopping;
        stopping.stop_at = stop;
        params.user = &stopping;
        EXPECT_EQ(CompressWith(input, &params, &stream), LANTERNOX_CANCELLED);
        EXPECT_EQ(stopping.consumed.size(), stop + 1);
      }
    }
  }
}

// The thread count never changes the stream; parameters are read by their size.
TEST(ApiTest, ParametersChooseThreadsNotTheStream) {
  const Bytes input = lanternox::testing::RandomBytes(400000, 11, 6);
  Bytes reference;
  ASSERT_EQ(CompressWith(input, nullptr, &reference), LANTERNOX_SUCCESS);
  EXPECT_EQ(CompressAll(input), reference);
  for (unsigned threads : {0u, 1u, 2u, 5u, 64u}) {
    SCOPED_TRACE(threads);
    lanternox_compress_params params;
    lanternox_compress_params_init(&params);
    params.threads = threads;
    Bytes stream;
    ASSERT_EQ(CompressWith(input, &params, &stream), LANTERNOX_SUCCESS);
    EXPECT_EQ(stream, reference);
  }
  // A newer caller's larger struct: unknown fields at 0 are read as absent, set ones refused.
  struct Newer {
    lanternox_compress_params known;
    uint64_t unknown;
  } newer{};
  lanternox_compress_params_init(&newer.known);
  newer.known.size = sizeof newer;
  Bytes stream;
  EXPECT_EQ(CompressWith(input, &newer.known, &stream), LANTERNOX_SUCCESS);
  EXPECT_EQ(stream, reference);
  newer.unknown = 1;
  EXPECT_EQ(CompressWith(input, &newer.known, &stream), LANTERNOX_BAD_PARAMETERS);
  lanternox_compress_params small;
  lanternox_compress_params_init(&small);
  small.size = sizeof(size_t);
  EXPECT_EQ(CompressWith(input, &small, &stream), LANTERNOX_BAD_PARAMETERS);
}

// A size no struct has (an uninitialised one) is refused before anything past the fields is
// read; up to 1024 bytes, zeros past the known fields are a newer caller's defaults.
TEST(ApiTest, ParameterSizesPastTheBoundAreRefused) {
  const Bytes input = lanternox::testing::RandomBytes(1000, 3, 6);
  struct Case {
    size_t size;
    lanternox_result result;
  };
  const Case cases[] = {
      {1024, LANTERNOX_SUCCESS},
      {1025, LANTERNOX_BAD_PARAMETERS},
      {size_t{1} << 40, LANTERNOX_BAD_PARAMETERS},
      {SIZE_MAX, LANTERNOX_BAD_PARAMETERS},
  };
  // Zeros up to the bound, so that only the size decides.
  union {
    lanternox_compress_params params;
    unsigned char bytes[1024];
  } given{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    lanternox_compress_params_init(&given.params);
    given.params.size = c.size;
    Bytes stream;
    EXPECT_EQ(CompressWith(input, &given.params, &stream), c.result);
  }
}

// Progress calls as a list, for comparing two calls.
int NoteProgress(void* user, size_t consumed, size_t total) {
  static_cast<std::vector<size_t>*>(user)->push_back(consumed);
  static_cast<std::vector<size_t>*>(user)->push_back(total);
  return 0;
}

struct CallResult {
  lanternox_result result;
  Bytes stream;
  lanternox_counters counters;
  std::vector<size_t> progress;
};

// One call, kept compressor or none, with the input in `buffer` (the same memory for every
// input, so that what a compressor kept of the last one would show).
CallResult CompressCall(lanternox_compressor* kept, const Bytes& buffer, size_t size,
                        lanternox_parse parse, unsigned threads, size_t capacity) {
  CallResult call{};
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.parse = parse;
  params.threads = threads;
  params.progress = &NoteProgress;
  params.user = &call.progress;
  Bytes out(capacity + 1);
  size_t out_size = 12345;
  call.result = kept != nullptr
                    ? lanternox_compress_ctx(kept, buffer.data(), size, out.data(), capacity,
                                             &out_size, &params, &call.counters)
                    : lanternox_compress_with(buffer.data(), size, out.data(), capacity, &out_size,
                                              &params, &call.counters);
  if (call.result == LANTERNOX_SUCCESS) call.stream.assign(out.begin(), out.begin() + out_size);
  return call;
}

TEST(ApiTest, KeptCompressorWritesTheOneShotStream) {
  lanternox_compressor* kept = lanternox_compressor_create();
  ASSERT_NE(kept, nullptr);
  // Sizes on both sides of the hash's sizes, the window and the threads' chunks, in an order
  // that goes down as well as up; contents that differ from call to call.
  const size_t sizes[] = {5000, 0,     1,      15,   16,   1000,  65535,  100, 4096,  65536,
                          31,   70000, 300000, 1023, 1024, 20000, 600000, 13,  140000};
  Bytes buffer(600000);
  uint32_t call_index = 0;
  // The calls on many threads one after another: the joiner's tables are kept too.
  for (const lanternox_parse parse : {LANTERNOX_PARSE_TIERED, LANTERNOX_PARSE_SMALLEST}) {
    for (const unsigned threads : {0u, 1u}) {
      for (const size_t size : sizes) {
        ++call_index;
        // Five letters; a block repeated, short, or on a long input long enough that every
        // match lies in the far tier; random bytes.
        const uint32_t kind = call_index % 3;
        const uint32_t period = size > 80000 ? 40000 + 7 * call_index : 29 + call_index;
        const Bytes content = kind == 0 ? lanternox::testing::RandomBytes(size, call_index, 5, 0x61)
                              : kind == 1 ? lanternox::testing::Repeat(
                                                lanternox::testing::RandomBytes(period, call_index),
                                                size / period + 1)
                                          : lanternox::testing::RandomBytes(size, call_index);
        std::copy(content.begin(), content.begin() + static_cast<long>(size), buffer.begin());
        SCOPED_TRACE("parse " + std::to_string(parse) + ", " + std::to_string(size) + " bytes, " +
                     std::to_string(threads) + " threads");
        const size_t bound = lanternox_compress_bound(size);
        const CallResult one_shot = CompressCall(nullptr, buffer, size, parse, threads, bound);
        ASSERT_EQ(one_shot.result, LANTERNOX_SUCCESS);
        const CallResult with_kept = CompressCall(kept, buffer, size, parse, threads, bound);
        ASSERT_EQ(with_kept.result, LANTERNOX_SUCCESS);
        EXPECT_EQ(with_kept.stream, one_shot.stream);
        EXPECT_EQ(std::memcmp(&with_kept.counters, &one_shot.counters, sizeof one_shot.counters),
                  0);
        EXPECT_EQ(with_kept.progress, one_shot.progress);
        // A failed call leaves the compressor as good as before.
        if (size > 0 && call_index % 4 == 0) {
          EXPECT_EQ(
              CompressCall(kept, buffer, size, parse, threads, one_shot.stream.size() - 1).result,
              LANTERNOX_INSUFFICIENT_SPACE);
          EXPECT_EQ(CompressCall(kept, buffer, size, parse, threads, bound).stream,
                    one_shot.stream);
        }
      }
    }
  }
  lanternox_compressor_free(kept);
  lanternox_compressor_free(nullptr);
  size_t size = 0;
  const uint8_t byte = 0;
  EXPECT_EQ(lanternox_compress_ctx(nullptr, &byte, 1, nullptr, 0, &size, nullptr, nullptr),
            LANTERNOX_BAD_PARAMETERS);
}

TEST(ApiTest, InputsPastTheLimitAreTooLarge) {
  const uint8_t byte = 0;
  size_t size = 0;
  const size_t too_large = LANTERNOX_MAX_INPUT_SIZE + 1;
  // Nothing is read: the size alone decides.
  EXPECT_EQ(lanternox_decoded_size(&byte, too_large, &size), LANTERNOX_TOO_LARGE);
  EXPECT_EQ(lanternox_decompress(&byte, too_large, nullptr, 0, &size), LANTERNOX_TOO_LARGE);
  EXPECT_EQ(lanternox_compress(&byte, too_large, nullptr, 0, &size, nullptr, nullptr, nullptr),
            LANTERNOX_TOO_LARGE);
  EXPECT_STREQ(lanternox_result_string(LANTERNOX_BAD_DATA), "not a valid Lanternox stream");
}

TEST(ApiTest, VersionOfHeaderAndLibraryAgree) {
  EXPECT_EQ(lanternox_version_number(), static_cast<unsigned>(LANTERNOX_VERSION_NUMBER));
  EXPECT_STREQ(lanternox_version_string(), LANTERNOX_VERSION_STRING);
  for (int r = LANTERNOX_SUCCESS; r <= LANTERNOX_OUTPUT_FULL; ++r) {
    EXPECT_STRNE(lanternox_result_string(static_cast<lanternox_result>(r)), "unknown result") << r;
  }
  EXPECT_EQ(std::string(lanternox_version_string()), std::to_string(LANTERNOX_VERSION_MAJOR) + "." +
                                                         std::to_string(LANTERNOX_VERSION_MINOR) +
                                                         "." +
                                                         std::to_string(LANTERNOX_VERSION_RELEASE));
}

}  // namespace
