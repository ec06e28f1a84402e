// The parse against its reference: the stage search chooses what FindFirst finds at every
// position, and the parse on many threads gives the sequential stream, counters and
// progress reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/buffer_slack.h"
#include "codec/encode/encode_stream.h"
#include "codec/encode/window_search.h"
#include "reference_parse.h"
#include "test_support.h"

namespace lanternox {
namespace {

using detail::ParseStep;
using testing::Bytes;
using testing::ReferenceChoose;
using testing::ReferenceSearch;

Bytes Text(size_t size) {
  Bytes text;
  for (uint32_t line = 0; text.size() < size; ++line) {
    const std::string s = "line " + std::to_string(line * 7919 % 1009) + ": the quick brown fox, " +
                          std::to_string(line % 13) + " jumps\n";
    text.insert(text.end(), s.begin(), s.end());
  }
  text.resize(size);
  return text;
}

// A random block of `period` bytes over and over: the worker's chain and the true one step
// alike and may take long to meet.
Bytes Periodic(uint32_t period, size_t size) {
  Bytes all = testing::Repeat(testing::RandomBytes(period, period), size / period + 1);
  all.resize(size);
  return all;
}

// Random bytes (from `seed`) with copies of short and long patterns: one at each target from
// `first` on, every `step` bytes, and others at the starts that starts(pattern, target) lists.
template <class Starts>
Bytes PlantedCopies(size_t size, uint32_t seed, uint32_t first, uint32_t step, Starts starts) {
  Bytes input = testing::RandomBytes(size, seed);
  uint32_t pattern_seed = 1;
  for (uint32_t target = first; target + 16 < size; target += step) {
    const uint32_t length = pattern_seed % 2 == 0 ? 13 : 5;
    const Bytes pattern = testing::RandomBytes(length, ++pattern_seed);
    for (uint32_t start : starts(pattern_seed, target)) {
      std::copy(pattern.begin(), pattern.end(), input.begin() + start);
    }
    std::copy(pattern.begin(), pattern.end(), input.begin() + target);
  }
  return input;
}

// Random bytes with copies of short and long patterns planted at the tiers' edges.
Bytes Planted(size_t size) {
  return PlantedCopies(size, 77, 66000, 2111, [](uint32_t seed, uint32_t target) {
    std::vector<uint32_t> starts;
    for (uint32_t d : {16383u, 16384u, 31743u, 31744u, 65535u, 16352u + seed % 64}) {
      if (d <= target) starts.push_back(target - d);
    }
    return starts;
  });
}

// The same for an input whose window starts at 0 at every position (64 KiB or less): copies
// about the fixed tier edges, at the far tier's bottom and near the later copy.
Bytes PlantedAtFixedEdges(size_t size) {
  return PlantedCopies(size, 78, 50000, 1111, [](uint32_t seed, uint32_t target) {
    return std::vector<uint32_t>{33792u - seed % 15, 49152u - seed % 15, seed % 64,
                                 33792u + seed % 7, target - 32 - seed % 40};
  });
}

// Random gaps of every length from 1 to 30 between copies of one 13-byte pattern: literal
// runs of every length, ended by long matches.
Bytes RunsOfEveryLength(size_t size) {
  const Bytes pattern = testing::RandomBytes(13, 5);
  const Bytes noise = testing::RandomBytes(size, 6);
  Bytes input;
  for (uint32_t i = 0; input.size() < size; ++i) {
    const uint32_t gap = i * 7 % 30 + 1;
    input.insert(input.end(), noise.begin() + input.size() % (size - 64),
                 noise.begin() + input.size() % (size - 64) + gap);
    input.insert(input.end(), pattern.begin(), pattern.end());
  }
  input.resize(size);
  return input;
}

struct NamedInput {
  const char* name;
  Bytes bytes;
  uint32_t stride;  // FindFirst's calls, slow, see every stride-th position
};

std::vector<NamedInput> Inputs() {
  return {
      {"text", Text(90000), 8},
      {"four letters", testing::RandomBytes(70000, 3, 4), 16},
      {"random", testing::RandomBytes(70000, 4), 8},
      {"planted at tier edges", Planted(100000), 8},
      {"32-byte block", Periodic(32, 75000), 331},
      {"period 5", Periodic(5, 70000), 8},
      {"period 13", Periodic(13, 70000), 8},
      {"period 14", Periodic(14, 70000), 8},
      {"zeros", Bytes(70000, 0), 8},
  };
}

// Every position, not only those the parse visits: the stage search chooses what the tiers
// scanned with one table a needle find, and at every stride-th position so do its scans alone,
// and those scans find what fresh FindFirst calls find.
void ExpectReferenceChoices(const Bytes& input, uint32_t stride,
                            uint32_t single_chain_size = detail::StageSearch::kSingleChainSize,
                            uint32_t forward_size = detail::StageSearch::kForwardLinkSize) {
  const uint32_t size = static_cast<uint32_t>(input.size());
  testing::GuardedBuffer guarded(input.data(), size);
  const uint8_t* in = guarded.data();
  detail::StageSearch search(single_chain_size, forward_size);
  search.Start(in, size, 0);
  EXPECT_EQ(search.IsSingleChain(), size <= single_chain_size);
  EXPECT_EQ(search.IsForward(), size <= std::min(forward_size, detail::window::kForwardSize));
  uint32_t mismatches = 0;
  for (uint32_t p = 0; p < size && mismatches < 5; ++p) {
    const ParseStep s = search.Choose(p);
    const ParseStep t = ReferenceChoose(ReferenceSearch::kEveryTier, in, size, p);
    if (s != t) {
      ++mismatches;
      ADD_FAILURE() << "stage search at " << p << ": " << s.distance << "/" << s.length
                    << ", every tier scanned " << t.distance << "/" << t.length;
    }
    if (p % stride != 0) continue;
    // The joiner's way into a chunk, between two of the chains' choices: the same answer,
    // and the chains go on undisturbed.
    const ParseStep b = search.ChooseByScan(in, size, p);
    if (b != t) {
      ++mismatches;
      ADD_FAILURE() << "scans alone at " << p << ": " << b.distance << "/" << b.length
                    << ", every tier scanned " << t.distance << "/" << t.length;
    }
    const ParseStep c = ReferenceChoose(ReferenceSearch::kFindFirstCalls, in, size, p);
    if (t != c) {
      ++mismatches;
      ADD_FAILURE() << "one table at " << p << ": " << t.distance << "/" << t.length
                    << ", FindFirst calls " << c.distance << "/" << c.length;
    }
  }
}

// The walk never stops short of a tier that the plain scans find a match in, nor takes
// another start than theirs.
TEST(ParseTest, StageSearchChoosesWhatFindFirstFinds) {
  for (const NamedInput& input : Inputs()) {
    SCOPED_TRACE(input.name);
    ExpectReferenceChoices(input.bytes, input.stride);
  }
}

// Small inputs, whose long needles walk the short chain, at the largest size searched so and
// just past it (FindFirst's own calls checked at every position up to 8 KiB, every stride-th
// past it); and larger inputs searched so too, where the long walks meet the budget and the
// tiers' edges.
TEST(ParseTest, StageSearchOnOneChain) {
  constexpr uint32_t kLargest = detail::StageSearch::kSingleChainSize;
  for (const NamedInput& input : Inputs()) {
    SCOPED_TRACE(input.name);
    for (const uint32_t size : {1000u, 8192u, kLargest, kLargest + 1}) {
      SCOPED_TRACE(std::to_string(size) + " bytes");
      ExpectReferenceChoices(Bytes(input.bytes.begin(), input.bytes.begin() + size),
                             size <= 8192 ? 1 : input.stride);
    }
    ExpectReferenceChoices(input.bytes, input.stride * 4, ~0u);
  }
}

// Inputs of up to 64 KiB, linked forward too: the far tier's answers by the walk up its
// chain, where the far tier alone runs and below the first acceptable start the walk down
// meets; on two chains and on one, at the largest size linked so and just past it; and the
// backward walks alone on a small input.
TEST(ParseTest, StageSearchWithForwardLinks) {
  constexpr uint32_t kLargest = detail::StageSearch::kForwardLinkSize;
  struct Way {
    uint32_t size;
    uint32_t single_chain_size;
    uint32_t forward_size;
  };
  const Way ways[] = {
      {kLargest, 0, kLargest},
      {kLargest, ~0u, kLargest},
      {kLargest + 1, 0, ~0u},
      {1000, ~0u, 0},
  };
  std::vector<NamedInput> inputs = Inputs();
  inputs.push_back({"planted at fixed tier edges", PlantedAtFixedEdges(kLargest + 1), 8});
  for (const NamedInput& input : inputs) {
    SCOPED_TRACE(input.name);
    for (const Way& way : ways) {
      SCOPED_TRACE(std::to_string(way.size) + " bytes, one chain up to " +
                   std::to_string(way.single_chain_size) + ", forward up to " +
                   std::to_string(way.forward_size));
      ExpectReferenceChoices(Bytes(input.bytes.begin(), input.bytes.begin() + way.size),
                             input.stride * 16, way.single_chain_size, way.forward_size);
    }
  }
}

// The parse's loop (StageSearch::Steps, which passes the positions whose short gram is new
// in a loop of its own) takes the steps Choose takes position by position, the literals
// handed on in runs of at most the length given, in order; and it stops where a callback
// says so, calling none after it. On one chain with the extra hash bits and without them, on
// two chains with forward links and without.
TEST(ParseTest, StepsTakeWhatChooseTakes) {
  struct Way {
    uint32_t size;
    uint32_t extra_bits_size;
    uint32_t literal_run;
  };
  constexpr uint32_t kExtra = detail::StageSearch::kExtraBitsSize;
  const Way ways[] = {
      {1000, kExtra, 4096},
      {kExtra, kExtra, 4096},
      {kExtra, kExtra, 7},
      {kExtra, 0, 4096},
      {kExtra + 1, kExtra, 4096},
      {detail::StageSearch::kSingleChainSize + 1, kExtra, 4096},
      {detail::StageSearch::kForwardLinkSize + 1, kExtra, 100},
  };
  for (const NamedInput& input : Inputs()) {
    SCOPED_TRACE(input.name);
    for (const Way& way : ways) {
      SCOPED_TRACE(std::to_string(way.size) + " bytes, extra bits up to " +
                   std::to_string(way.extra_bits_size) + ", runs of " +
                   std::to_string(way.literal_run));
      testing::GuardedBuffer guarded(input.bytes.data(), way.size);
      const uint8_t* in = guarded.data();
      // Each step as Steps hands it on: {0, 0} for a literal.
      std::vector<std::pair<uint32_t, ParseStep>> steps;
      uint32_t next = 0;
      bool in_order = true;
      const auto take_literals = [&](uint32_t position, uint32_t count) {
        in_order &= position == next && count != 0 && count <= way.literal_run;
        for (uint32_t i = 0; i < count; ++i) steps.push_back({position + i, {0, 0}});
        next = position + count;
        return true;
      };
      const auto take = [&](uint32_t position, const ParseStep& step) {
        in_order &= position == next && step.length != 0;
        steps.push_back({position, step});
        next = position + step.length;
        return true;
      };
      detail::StageSearch search(detail::StageSearch::kSingleChainSize,
                                 detail::StageSearch::kForwardLinkSize, way.extra_bits_size);
      search.Start(in, way.size, 0);
      EXPECT_TRUE(search.Steps(0, way.size, way.literal_run, take_literals, take));
      EXPECT_TRUE(in_order);
      EXPECT_EQ(next, way.size);

      detail::StageSearch by_position;
      by_position.Start(in, way.size, 0);
      std::vector<std::pair<uint32_t, ParseStep>> expected;
      uint32_t matches = 0;
      for (uint32_t p = 0; p < way.size; p += detail::StepAdvance(expected.back().second)) {
        expected.push_back({p, by_position.Choose(p)});
        matches += expected.back().second.length != 0 ? 1 : 0;
      }
      EXPECT_TRUE(steps == expected);

      // Stopped by the match after the middle one, or by the first run of literals.
      for (const bool by_literals : {false, true}) {
        uint32_t calls = 0;
        uint32_t calls_after_stop = 0;
        bool stopped = false;
        const auto stop_literals = [&](uint32_t, uint32_t) {
          calls_after_stop += stopped ? 1 : 0;
          stopped |= by_literals;
          return !by_literals;
        };
        const auto stop = [&](uint32_t, const ParseStep&) {
          calls_after_stop += stopped ? 1 : 0;
          stopped |= !by_literals && ++calls > matches / 2;
          return !stopped;
        };
        search.Start(in, way.size, 0);
        const bool completed = search.Steps(0, way.size, way.literal_run, stop_literals, stop);
        EXPECT_EQ(completed, !stopped);
        EXPECT_EQ(calls_after_stop, 0u);
      }
    }
  }
}

// Periodic data of every period up to 64 and of periods around the distances the format
// rejects, where the walk meets long stretches of rejected starts and the answer lies at a
// tier's bottom: the stage search against the references, and the stream on 1, 2 and many
// threads (below).
std::vector<uint32_t> Periods() {
  std::vector<uint32_t> periods;
  for (uint32_t period = 1; period <= 64; ++period) periods.push_back(period);
  for (uint32_t period : {96u, 128u, 255u, 256u, 257u, 272u, 288u, 512u, 4096u, 16352u, 16384u}) {
    periods.push_back(period);
  }
  return periods;
}

TEST(ParseTest, StageSearchOnPeriodicData) {
  for (uint32_t period : Periods()) {
    SCOPED_TRACE("period " + std::to_string(period));
    ExpectReferenceChoices(Periodic(period, 70000), 4093);
  }
}

// The walk's notes of runs at rejected distances, kept from one 64 KiB of input to the next
// and wiped every 8 MiB, against the walk that takes every step: stretches of a repeated
// 32-byte block (where the notes serve) among random bytes, past 16 MiB, so that every
// epoch's note meets a later start of its epoch modulo 256.
TEST(ParseTest, RunNotesGiveTheWalksChoices) {
  Bytes input;
  const Bytes block = Periodic(32, 70000);
  for (uint32_t k = 0; input.size() < (17u << 20); ++k) {
    input.insert(input.end(), block.begin(), block.end());
    const Bytes noise = testing::RandomBytes(1u << 20, 100 + k);
    input.insert(input.end(), noise.begin(), noise.end());
  }
  using Matches = std::vector<std::array<uint32_t, 3>>;
  const auto parse = [&](auto choices) {
    const detail::window::WindowTablesPtr tables = detail::window::AllocateWindowTables();
    Matches matches;
    detail::window::ParseWithChoices<decltype(choices)::value>(
        *tables, input.data(), static_cast<uint32_t>(input.size()),
        [&](uint32_t p, uint32_t d, uint32_t length) {
          matches.push_back({p, d, length});
        });
    return matches;
  };
  constexpr detail::window::WalkChoices kEveryStep{256, 2, true, false};
  const Matches with_notes =
      parse(std::integral_constant<detail::window::WalkChoices, detail::window::kWalk>{});
  const Matches every_step =
      parse(std::integral_constant<detail::window::WalkChoices, kEveryStep>{});
  EXPECT_EQ(with_notes.size(), every_step.size());
  EXPECT_TRUE(with_notes == every_step);
}

struct Encoding {
  Bytes stream;
  EncodeCounters counters;
  std::vector<uint32_t> progress;
};

Encoding Encode(const Bytes& input, const detail::ParseOptions& options) {
  testing::GuardedBuffer guarded(input.data(), input.size());
  Bytes pool(MaxCompressedSize(input.size()) + kBufferSlack);
  Encoding encoding;
  const EncodeResult result = detail::EncodeStream(
      guarded.data(), static_cast<uint32_t>(input.size()), pool.data(), pool.size(), options,
      [](void* user, uint32_t position) {
        static_cast<std::vector<uint32_t>*>(user)->push_back(position);
        return true;
      },
      &encoding.progress);
  EXPECT_EQ(result.status, EncodeStatus::kOk);
  encoding.stream.assign(pool.begin(), pool.begin() + result.count);
  encoding.counters = result.counters;
  return encoding;
}

// Where chunk boundaries fell in the true chain: inside a long match, inside a short one,
// inside a full literal run, on a token's first byte.
struct BoundaryKinds {
  bool in_long = false;
  bool in_short = false;
  bool in_full_run = false;
  bool on_token = false;
};

void NoteBoundaries(const Bytes& stream, uint32_t chunk, BoundaryKinds& kinds) {
  for (const testing::Token& t : testing::Tokens(stream)) {
    const uint32_t first = static_cast<uint32_t>(t.input_position);
    const uint32_t length = t.length;
    for (uint32_t b = (first / chunk + 1) * chunk; b < first + length; b += chunk) {
      if (!t.is_literal) (length == 13 ? kinds.in_long : kinds.in_short) = true;
      if (t.is_literal && length == 15) kinds.in_full_run = true;
    }
    if (first % chunk == 0) kinds.on_token = true;
  }
}

TEST(ParseTest, ThreadsGiveTheSequentialStream) {
  BoundaryKinds kinds;
  for (const NamedInput& input : Inputs()) {
    SCOPED_TRACE(input.name);
    const Encoding sequential = Encode(input.bytes, {1, 0});
    for (uint32_t threads : {1u, 2u, 3u, 7u, 16u}) {
      // Chunks of one length, then lengths that shrink down to the smallest.
      for (const auto& [chunk, smallest] : {std::pair{997u, 0u},
                                            {4096u + 7u, 0u},
                                            {33792u, 0u},
                                            {49152u, 0u},
                                            {0u, 997u},
                                            {0u, 4096u + 7u}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk) +
                     ", at least " + std::to_string(smallest));
        const Encoding parallel =
            Encode(input.bytes, {threads, chunk, detail::ParseMethod::kTiered, smallest});
        EXPECT_EQ(parallel.stream, sequential.stream);
        EXPECT_EQ(parallel.counters, sequential.counters);
        EXPECT_EQ(parallel.progress, sequential.progress);
        if (chunk != 0) NoteBoundaries(sequential.stream, chunk, kinds);
      }
    }
  }
  EXPECT_TRUE(kinds.in_long && kinds.in_short && kinds.in_full_run && kinds.on_token)
      << "the inputs no longer put chunk boundaries everywhere they should";
}

TEST(ParseTest, ThreadsGiveTheSequentialStreamOnPeriodicData) {
  for (uint32_t period : Periods()) {
    SCOPED_TRACE("period " + std::to_string(period));
    const Bytes input = Periodic(period, 140000);
    const Encoding sequential = Encode(input, {1, 0});
    for (const auto& [threads, chunk] : {std::pair{2u, 4099u}, {2u, 0u}, {16u, 997u}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
      const Encoding parallel = Encode(input, {threads, chunk, detail::ParseMethod::kTiered, 4096});
      EXPECT_EQ(parallel.stream, sequential.stream);
      EXPECT_EQ(parallel.counters, sequential.counters);
      EXPECT_EQ(parallel.progress, sequential.progress);
    }
  }
}

// Inputs long enough that the workers claim several chunks in a row, their chains going on
// from chunk to chunk (with lengths that shrink, a quarter round of the work goes past the
// largest chunk from a megabyte a worker up).
TEST(ParseTest, ClaimsOfSeveralChunksGiveTheSequentialStream) {
  const size_t size = 4u << 20;
  Bytes mixed = Text(size);
  const Bytes noise = Planted(size / 2);
  std::copy(noise.begin(), noise.end(), mixed.begin() + size / 4);
  for (const auto& [name, input] :
       {std::pair{"text", Text(size)}, {"text, random bytes between", mixed}}) {
    SCOPED_TRACE(name);
    const Encoding sequential = Encode(input, {1, 0});
    for (uint32_t threads : {2u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Encoding parallel = Encode(input, {threads, 0});
      EXPECT_EQ(parallel.stream, sequential.stream);
      EXPECT_EQ(parallel.counters, sequential.counters);
      EXPECT_EQ(parallel.progress, sequential.progress);
    }
  }
}

// Where the room runs out or the progress function stops the parse, the parallel parse stops
// where the sequential one does: the same status, bytes, counters and progress calls.
TEST(ParseTest, StopsWhereTheSequentialParseStops) {
  const size_t size = 3u << 20;
  Bytes input = Text(size);
  const Bytes noise = Planted(size / 3);
  std::copy(noise.begin(), noise.end(), input.begin() + size / 3);
  const size_t whole = Encode(input, {1, 0}).stream.size();
  struct Stop {
    size_t capacity;
    size_t reports;  // progress calls until the one that stops the parse
  };
  // Rooms that end within the first chunks and within the random bytes; reports within the
  // first chunks.
  for (const Stop stop : {Stop{whole / 40, SIZE_MAX},
                          {whole / 12, SIZE_MAX},
                          {whole / 3, SIZE_MAX},
                          {whole, 2},
                          {whole, 5}}) {
    SCOPED_TRACE("room " + std::to_string(stop.capacity) + ", reports " +
                 std::to_string(stop.reports));
    struct Run {
      EncodeResult result;
      Bytes written;
      std::vector<uint32_t> progress;
      size_t reports;
    };
    const auto run = [&](uint32_t threads) {
      Run done{{}, Bytes(stop.capacity), {}, stop.reports};
      done.result = detail::EncodeStream(
          input.data(), static_cast<uint32_t>(input.size()), done.written.data(), stop.capacity,
          {threads, 0},
          [](void* user, uint32_t position) {
            Run& r = *static_cast<Run*>(user);
            r.progress.push_back(position);
            return r.progress.size() < r.reports;
          },
          &done);
      done.written.resize(done.result.count);
      return done;
    };
    const Run sequential = run(1);
    ASSERT_NE(sequential.result.status, EncodeStatus::kOk);
    for (uint32_t threads : {2u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Run parallel = run(threads);
      EXPECT_EQ(parallel.result.status, sequential.result.status);
      EXPECT_EQ(parallel.written, sequential.written);
      EXPECT_EQ(parallel.result.counters, sequential.result.counters);
      EXPECT_EQ(parallel.progress, sequential.progress);
    }
  }
}

// The joiner faults in the output ahead of the stream while it waits: the bytes past the
// stream stay what the caller left there.
TEST(ParseTest, OutputPastTheStreamIsLeftAsItWas) {
  const Bytes input = Text(4u << 20);
  const size_t capacity = MaxCompressedSize(input.size()) + kBufferSlack;
  Bytes pool(capacity, 0xA5);
  const EncodeResult result =
      detail::EncodeStream(input.data(), static_cast<uint32_t>(input.size()), pool.data(), capacity,
                           {3, 0}, nullptr, nullptr);
  ASSERT_EQ(result.status, EncodeStatus::kOk);
  EXPECT_EQ(Bytes(pool.begin(), pool.begin() + result.count), Encode(input, {1, 0}).stream);
  EXPECT_EQ(std::count(pool.begin() + result.count, pool.end(), 0xA5),
            static_cast<ptrdiff_t>(capacity - result.count));
}

// The first chunk boundary on every byte of a literal run of each length 1-15, and just past
// it: the joiner hands stretches of literals on whole, and a run may cross into the chunk.
TEST(ParseTest, BoundariesInRunsOfEveryLength) {
  const Bytes input = RunsOfEveryLength(40000);
  const Encoding sequential = Encode(input, {1, 0});
  std::vector<uint32_t> chunks;
  for (uint32_t length = 1; length <= kMaxLiteralCount; ++length) {
    for (const testing::Token& t : testing::Tokens(sequential.stream)) {
      if (!t.is_literal || t.length != length || t.input_position < 2000) continue;
      for (uint32_t at = 0; at <= length; ++at) {
        chunks.push_back(static_cast<uint32_t>(t.input_position) + at);
      }
      break;
    }
  }
  ASSERT_EQ(chunks.size(), 135u) << "a run length is missing from the input";
  for (uint32_t chunk : chunks) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    const Encoding parallel = Encode(input, {3, chunk});
    EXPECT_EQ(parallel.stream, sequential.stream);
    EXPECT_EQ(parallel.counters, sequential.counters);
    EXPECT_EQ(parallel.progress, sequential.progress);
  }
}

}  // namespace
}  // namespace lanternox
