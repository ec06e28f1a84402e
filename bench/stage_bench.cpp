// The tiered parse's stage search on small inputs, its ways against each other in one
// process with the variants interleaved (medians of the rounds), on one thread: the long
// needles on a chain of their own or on the short chain, with forward links or without, with
// more hash bits or without. Each input is the start of a file, cut to 1, 4, 8, 16, 32 and
// 64 KiB. Every variant must make the same choices; the benchmark checks that too.
// Usage: stage_bench FILE... [--rounds N, default 7]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "cli/buffer_slack.h"
#include "codec/encode/stage_search.h"

namespace {

using lanternox::detail::ParseStep;
using lanternox::detail::StageSearch;
using Clock = std::chrono::steady_clock;

struct Variant {
  const char* name;
  uint32_t single_chain_size;
  uint32_t forward_size;
  uint32_t extra_bits_size;
  uint32_t extra_bits = StageSearch::kExtraHashBits;
};

// "fwd": with forward links wherever the input allows them; "8 KiB, none": one chain up to
// 8 KiB, two above, no forward links (the choice before the forward links); "+0 bits": the
// kept chains and links with the hash bits the size takes (the choice before the extra
// bits); "+1 bit": one more up to 32 KiB; "+2 to 32K": the extra bits up to 32 KiB.
const Variant kVariants[] = {
    {"two chains", 0, 0, 0},
    {"one chain", ~0u, 0, 0},
    {"8 KiB, none", 8192, 0, 0},
    {"two fwd", 0, ~0u, 0},
    {"one fwd", ~0u, ~0u, 0},
    {"+0 bits", StageSearch::kSingleChainSize, StageSearch::kForwardLinkSize, 0},
    {"+1 bit", StageSearch::kSingleChainSize, StageSearch::kForwardLinkSize, 32768, 1},
    {"+2 to 32K", StageSearch::kSingleChainSize, StageSearch::kForwardLinkSize, 32768},
    {"kept", StageSearch::kSingleChainSize, StageSearch::kForwardLinkSize,
     StageSearch::kExtraBitsSize},
};

// The greedy parse over the `size` bytes at `in`, `calls` times, as the encoder's loop runs
// it (StageSearch::Steps); a digest of its choices.
uint64_t Parse(StageSearch& search, const uint8_t* in, uint32_t size, uint32_t calls) {
  uint64_t digest = 14695981039346656037ull;
  const auto take_literals = [](uint32_t, uint32_t) { return true; };
  const auto take = [&](uint32_t p, const ParseStep& step) {
    digest = (digest ^ (uint64_t{p} << 20 ^ step.distance << 4 ^ step.length)) * 1099511628211ull;
    return true;
  };
  for (uint32_t call = 0; call < calls; ++call) {
    search.Start(in, size, 0);
    search.Steps(0, size, 4096, take_literals, take);
  }
  return digest;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [files, rounds] = lanternox::bench::ReadFilesAndRounds(argc, argv, 7);
  constexpr size_t kCount = std::size(kVariants);
  std::vector<std::unique_ptr<StageSearch>> searches;
  for (const Variant& v : kVariants) {
    searches.push_back(std::make_unique<StageSearch>(v.single_chain_size, v.forward_size,
                                                     v.extra_bits_size, v.extra_bits));
    if (!searches.back()->HasTables()) return 1;
  }
  std::printf("us a call, one thread, median of %d interleaved rounds\n%-22s", rounds, "input");
  for (const Variant& v : kVariants) std::printf(" %11s", v.name);
  std::printf("\n");
  int status = 0;
  for (const std::string& file : files) {
    const lanternox::bench::Bytes whole = lanternox::bench::ReadNamedInput(file).bytes;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    for (uint32_t size : {1u << 10, 4u << 10, 8u << 10, 16u << 10, 32u << 10, 64u << 10}) {
      if (whole.size() < size) continue;
      lanternox::bench::Bytes bytes(whole.begin(), whole.begin() + size);
      bytes.resize(size + lanternox::kBufferSlack);
      const uint32_t calls = std::max(1u, (4u << 20) / size);
      std::vector<std::vector<double>> times(kCount);
      std::vector<uint64_t> digests(kCount);
      for (int r = 0; r < rounds; ++r) {
        for (size_t v = 0; v < kCount; ++v) {
          const auto start = Clock::now();
          digests[v] = Parse(*searches[v], bytes.data(), size, calls);
          const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
          times[v].push_back(seconds * 1e6 / calls);
        }
      }
      std::printf("%-22s", (name + " " + std::to_string(size >> 10) + " KiB").c_str());
      bool differ = false;
      for (size_t v = 0; v < kCount; ++v) {
        std::sort(times[v].begin(), times[v].end());
        std::printf(" %11.2f", times[v][times[v].size() / 2]);
        differ |= digests[v] != digests[0];
      }
      if (differ) status = 2;
      std::printf("%s\n", differ ? "  CHOICES DIFFER" : "");
    }
  }
  return status;
}
