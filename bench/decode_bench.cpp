// Decompress over real streams, each repeated until it decodes to tens of MB, so that the
// output does not sit in the caches. Compares the two chunk copies and the checked loop with
// the trusting one (no checks at all) in one binary; run with repetitions and random
// interleaving so that drift and code placement hit all variants alike:
//   decode_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_inputs.h"
#include "decode_loop.h"
#include "input_limit.h"

namespace lanternox::bench {
namespace {

constexpr size_t kTargetOutput = 48u << 20;

struct DecodeInput {
  Bytes stream;  // the stream repeated, with the input slack after it
  uint32_t stream_size;
  uint32_t output_size;
  uint64_t tokens;
};

DecodeInput MakeDecodeInput(const Bytes& input) {
  const Bytes one = CompressedStream(input);
  DecodeInput d{};
  const size_t copies = std::max<size_t>(1, kTargetOutput / input.size());
  for (size_t i = 0; i < copies; ++i) d.stream.insert(d.stream.end(), one.begin(), one.end());
  d.stream_size = static_cast<uint32_t>(d.stream.size());
  d.output_size = static_cast<uint32_t>(input.size() * copies);
  d.stream.resize(d.stream.size() + kBufferSlack);
  for (size_t pos = 0; pos < d.stream_size;) {
    pos += (d.stream[pos] & kKindMask) == 0 ? 1 + d.stream[pos] : 2;
    ++d.tokens;
  }
  return d;
}

template <class ChunkCopy, bool kValidate>
void BM_Decode(benchmark::State& state, const DecodeInput* d) {
  Bytes pool(size_t{d->output_size} + kBufferSlack);
  for (auto _ : state) {
    const DecodeResult r = detail::DecodeStream<ChunkCopy, kValidate>(
        d->stream.data(), d->stream_size, pool.data(), d->output_size);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (!r.is_valid || r.count != d->output_size) state.SkipWithError("bad decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d->output_size);
  state.counters["tokens_per_byte"] = static_cast<double>(d->tokens) / d->output_size;
  state.counters["ns_per_token"] = benchmark::Counter(
      static_cast<double>(d->tokens) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace
}  // namespace lanternox::bench

int main(int argc, char** argv) {
  using namespace lanternox;
  using namespace lanternox::bench;
  static std::vector<DecodeInput> inputs;
  static std::vector<std::string> names;
  for (const NamedInput& in : RealInputs(kBenchInputLimit)) {
    inputs.push_back(MakeDecodeInput(in.bytes));
    names.push_back(in.name);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    const DecodeInput* d = &inputs[i];
    benchmark::RegisterBenchmark(("w64/checked/" + names[i]).c_str(), BM_Decode<CopyTwoWords, true>,
                                 d);
    benchmark::RegisterBenchmark(("w64/trusting/" + names[i]).c_str(),
                                 BM_Decode<CopyTwoWords, false>, d);
    benchmark::RegisterBenchmark(("simd/checked/" + names[i]).c_str(),
                                 BM_Decode<CopyOneVector, true>, d);
    benchmark::RegisterBenchmark(("simd/trusting/" + names[i]).c_str(),
                                 BM_Decode<CopyOneVector, false>, d);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
