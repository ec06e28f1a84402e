// Compression speed, measured in one process with the variants interleaved (medians of the
// rounds): the tests' reference parse (FindFirst called over each stage's region; FindFirst's
// scan with one table a needle, every tier scanned), the encoder on one thread (gram chains
// prove which tiers to skip) and on every thread the process may use, and the library's
// smallest parse on one thread and on all. Every variant of the tiered parse makes the same
// choices, and the smallest parse the same on any number of threads; the benchmark checks
// that too.
// Usage: encode_bench [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_inputs.h"
#include "codec/common/format.h"
#include "codec/encode/encode_stream.h"
#include "reference_parse.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lanternox::bench::Bytes;
using lanternox::detail::ParseOptions;
using lanternox::detail::ParseStep;
using lanternox::testing::ReferenceSearch;

struct Variant {
  const char* name;
  bool is_reference;
  ReferenceSearch reference;
  ParseOptions options;
  size_t prefix;  // the slow variants run on the input's first bytes only
};

// The matches a parse took, by input position and step.
using Matches = std::vector<std::pair<uint32_t, ParseStep>>;

struct Run {
  double kilobytes_per_second;
  Matches matches;
  size_t stream_size;
};

Matches MatchesOf(const Bytes& stream) {
  Matches matches;
  for (const auto& t : lanternox::testing::Tokens(stream)) {
    if (!t.is_literal)
      matches.push_back({static_cast<uint32_t>(t.input_position), {t.value, t.length}});
  }
  return matches;
}

Run Encode(const Bytes& input, const Variant& variant) {
  const size_t size = std::min(input.size(), variant.prefix);
  Bytes padded(input.begin(), input.begin() + static_cast<long>(size));
  padded.resize(size + lanternox::kDecoderInputSlack);
  const uint32_t n = static_cast<uint32_t>(size);
  const auto start = Clock::now();
  if (variant.is_reference) {
    Matches matches;
    for (uint32_t p = 0; p < n;) {
      const ParseStep step = ReferenceChoose(variant.reference, padded.data(), n, p);
      if (step.length != 0) matches.push_back({p, step});
      p += lanternox::detail::StepAdvance(step);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(size) / 1024.0 / seconds, std::move(matches), 0};
  }
  Bytes pool(lanternox::MaxCompressedSize(size));
  const lanternox::EncodeResult result = lanternox::detail::EncodeStream(
      padded.data(), n, pool.data(), pool.size(), variant.options, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pool.resize(result.count);
  return {static_cast<double>(size) / 1024.0 / seconds, MatchesOf(pool), pool.size()};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The concatenated headers below /usr/include, in name order, up to `limit` bytes.
Bytes SystemHeaders(size_t limit) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(
           "/usr/include", fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file() && entry.path().extension() == ".h") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  Bytes all;
  for (const auto& path : paths) {
    const Bytes bytes = lanternox::bench::ReadNamedInput(path.string()).bytes;
    all.insert(all.end(), bytes.begin(), bytes.end());
    if (all.size() >= limit) break;
  }
  all.resize(std::min(all.size(), limit));
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<lanternox::bench::NamedInput> inputs;
  Bytes block;
  // Past 64 KiB, so that the window is full.
  for (int i = 0; i < 72 * 1024; ++i) block.push_back(static_cast<uint8_t>(i % 32));
  inputs.push_back({"repeated-32-byte-block", block});
  Bytes random(1u << 20);
  uint32_t x = 1;
  for (auto& b : random) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  inputs.push_back({"random", random});
  inputs.push_back({"system-headers", SystemHeaders(20u << 20)});
  for (auto& input : lanternox::bench::RealInputs(0)) {
    if (input.name == "cmake.elf" || input.name == "licenses.txt") {
      inputs.push_back(std::move(input));
    }
  }

  const uint32_t threads = lanternox::detail::AvailableThreads();
  const Variant variants[] = {
      {"FindFirst calls", true, ReferenceSearch::kFindFirstCalls, {}, 256u << 10},
      {"every tier scanned", true, ReferenceSearch::kEveryTier, {}, 2u << 20},
      {"encoder, one thread", false, {}, {1, 0}, SIZE_MAX},
      {"encoder, all threads", false, {}, {threads, 0}, SIZE_MAX},
      {"smallest, one thread",
       false,
       {},
       {1, 0, lanternox::detail::ParseMethod::kSmallest},
       SIZE_MAX},
      {"smallest, all threads",
       false,
       {},
       {threads, 0, lanternox::detail::ParseMethod::kSmallest},
       SIZE_MAX},
  };
  constexpr size_t kVariants = std::size(variants);
  std::printf("KB/s, median of %d interleaved rounds; %u threads available\n", rounds, threads);
  std::printf("(FindFirst calls on the first 256 KiB, every tier scanned on the first 2 MiB)\n\n");
  std::printf("%-24s %9s %8s %8s", "input", "bytes", "ratio", "smallest");
  for (const Variant& v : variants) std::printf(" %22s", v.name);
  std::printf(" %9s %9s\n", "x 1 core", "x threads");
  for (const auto& input : inputs) {
    std::vector<double> rates[kVariants];
    Run runs[kVariants];
    for (int round = 0; round < rounds; ++round) {
      for (size_t v = 0; v < kVariants; ++v) {
        runs[v] = Encode(input.bytes, variants[v]);
        rates[v].push_back(runs[v].kilobytes_per_second);
      }
    }
    // Every variant's matches are the reference's, on the prefix both covered, away from
    // its end (where a shorter input gates the matches).
    const auto same_prefix = [&](size_t a, size_t b) {
      const size_t end = std::min(variants[a].prefix, variants[b].prefix);
      const auto before_end = [&](const Matches& m) {
        Matches kept;
        for (const auto& match : m) {
          if (match.first + 32 < end) kept.push_back(match);
        }
        return kept;
      };
      return before_end(runs[a].matches) == before_end(runs[b].matches);
    };
    if (!same_prefix(0, 1) || !same_prefix(1, 2) || runs[2].matches != runs[3].matches ||
        runs[4].matches != runs[5].matches) {
      std::printf("%s: the variants' choices differ\n", input.name.c_str());
      return 1;
    }
    const auto ratio = [&](size_t v) {
      return static_cast<double>(input.bytes.size()) / static_cast<double>(runs[v].stream_size);
    };
    std::printf("%-24s %9zu %8.3f %8.3f", input.name.c_str(), input.bytes.size(), ratio(2),
                ratio(4));
    double medians[kVariants];
    for (size_t v = 0; v < kVariants; ++v) {
      medians[v] = Median(rates[v]);
      std::printf(" %22.0f", medians[v]);
    }
    std::printf(" %9.1f %9.1f\n", medians[2] / medians[0], medians[3] / medians[2]);
  }
}
