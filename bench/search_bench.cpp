// FindFirst against glibc memmem on the encoder's own workload: 5- and 13-byte needles taken
// from just behind haystacks of 16,383, 31,743 and 65,535 bytes (the three tiers), over real
// text and a real binary. Each iteration cycles through 64 positions of the file. The fixed
// clearing of the 64 KiB pair table is measured alone for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "search/find_first.h"

namespace lanternox::bench {
namespace {

constexpr int kPositions = 64;

template <bool kUseMemmem>
void BM_Search(benchmark::State& state, const Bytes* data, uint32_t h, uint32_t n) {
  const size_t span = data->size() - h - n;
  size_t found = 0;
  int k = 0;
  for (auto _ : state) {
    const uint8_t* hay = data->data() + (static_cast<size_t>(k) * 7919 * 13) % span;
    const uint8_t* needle = hay + h;
    const void* r = kUseMemmem ? memmem(hay, h, needle, n) : FindFirst(hay, needle, h, n);
    benchmark::DoNotOptimize(r);
    found += r != nullptr;
    k = (k + 1) % kPositions;
  }
  state.counters["found_share"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_ClearTable(benchmark::State& state) {
  for (auto _ : state) {
    uint8_t flags[65536];
    std::memset(flags, 0, sizeof flags);
    benchmark::DoNotOptimize(flags);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClearTable);

}  // namespace
}  // namespace lanternox::bench

int main(int argc, char** argv) {
  using namespace lanternox::bench;
  static std::vector<NamedInput> inputs = RealInputs(0);
  for (const NamedInput& in : inputs) {
    // The texts and the binary; the synthetic files say little about a search.
    if (in.name == "licenses.txt" || in.name.ends_with(".bin")) continue;
    for (uint32_t h : {16383u, 31743u, 65535u}) {
      for (uint32_t n : {5u, 13u}) {
        const std::string suffix = in.name + "/H" + std::to_string(h) + "/n" + std::to_string(n);
        benchmark::RegisterBenchmark(("FindFirst/" + suffix).c_str(), BM_Search<false>, &in.bytes,
                                     h, n);
        benchmark::RegisterBenchmark(("memmem/" + suffix).c_str(), BM_Search<true>, &in.bytes, h,
                                     n);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
