// One compression call on a small buffer, on the caller's thread: the one-shot call (tables
// made and freed every call), the same with the default parameters (lanternox_compress,
// which may start workers), the call on a kept lanternox_compressor, and the peers with a
// kept state (LZ4_compress_fast_extState, zstd -1 with a kept ZSTD_CCtx) beside
// LZ4_compress_default. The input is the start of FILE (default: the GPL-3 text), 1 KiB,
// 4 KiB and 64 KiB of it.
// Usage: small_call_bench [FILE] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_inputs.h"
#include "lanternox.h"

#ifdef LANTERNOX_HAS_PEERS
#include <lz4.h>
#include <zstd.h>
#endif

namespace {

using lanternox::bench::Bytes;

// Holds the one input that the benchmarks share. main fills it before it runs them, and they only
// read it through Slice.
Bytes& Input() {
  static Bytes input;
  return input;
}

// Repeats the input until it covers the size asked for, then cuts it: a 35,000-byte file at 64 KiB
// is appended twice to 70,000 bytes and cut to 65,536. The input must not be empty, or the loop
// would never end.
Bytes Slice(const benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  Bytes slice;
  while (slice.size() < size) slice.insert(slice.end(), Input().begin(), Input().end());
  slice.resize(size);
  return slice;
}

// Runs after the timing loop, when the iteration count is final. The ratio comes from the last
// call's output size, which stands for all of them because each call compresses the same slice.
void Report(benchmark::State& state, size_t in_size, size_t out_size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_size));
  state.counters["ratio"] = static_cast<double>(in_size) / static_cast<double>(out_size);
}

// The init call has to come first, since it fills in the fields that are not set here.
lanternox_compress_params OneThread() {
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = 1;
  return params;
}

void LanternoxOneShot(benchmark::State& state) {
  const Bytes in = Slice(state);
  // Allocated once at the worst-case size outside the loop, so the buffer's allocation is not part
  // of the measured time.
  Bytes out(lanternox_compress_bound(in.size()));
  const lanternox_compress_params params = OneThread();
  size_t size = 0;
  for (auto _ : state) {
    if (lanternox_compress_with(in.data(), in.size(), out.data(), out.size(), &size, &params,
                                nullptr) != LANTERNOX_SUCCESS) {
      state.SkipWithError("compression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, in.size(), size);
}

// lanternox_compress: the default parameters, every core the process may use.
void LanternoxDefault(benchmark::State& state) {
  const Bytes in = Slice(state);
  Bytes out(lanternox_compress_bound(in.size()));
  size_t size = 0;
  for (auto _ : state) {
    if (lanternox_compress(in.data(), in.size(), out.data(), out.size(), &size, nullptr, nullptr,
                           nullptr) != LANTERNOX_SUCCESS) {
      state.SkipWithError("compression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, in.size(), size);
}

void LanternoxKept(benchmark::State& state) {
  const Bytes in = Slice(state);
  Bytes out(lanternox_compress_bound(in.size()));
  const lanternox_compress_params params = OneThread();
  // Created before the loop and freed after it, so the time covers just the calls that reuse it.
  lanternox_compressor* kept = lanternox_compressor_create();
  size_t size = 0;
  for (auto _ : state) {
    if (lanternox_compress_ctx(kept, in.data(), in.size(), out.data(), out.size(), &size, &params,
                               nullptr) != LANTERNOX_SUCCESS) {
      state.SkipWithError("compression failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  lanternox_compressor_free(kept);
  Report(state, in.size(), size);
}

#ifdef LANTERNOX_HAS_PEERS
void Lz4Default(benchmark::State& state) {
  const Bytes in = Slice(state);
  // With LZ4_compressBound bytes of room LZ4 can't run out of output space. The sizes, at most
  // 65,536, fit its int parameters.
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  int size = 0;
  for (auto _ : state) {
    size = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), out.data(),
                                static_cast<int>(in.size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, in.size(), static_cast<size_t>(size));
}

void Lz4KeptState(benchmark::State& state) {
  const Bytes in = Slice(state);
  std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
  std::vector<char> lz4_state(static_cast<size_t>(LZ4_sizeofState()));
  int size = 0;
  for (auto _ : state) {
    // Acceleration 1 is what LZ4_compress_default uses too, so the two rows differ in where the
    // state lives, not in how hard they search.
    size = LZ4_compress_fast_extState(lz4_state.data(), reinterpret_cast<const char*>(in.data()),
                                      out.data(), static_cast<int>(in.size()),
                                      static_cast<int>(out.size()), 1);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, in.size(), static_cast<size_t>(size));
}

void ZstdKeptContext(benchmark::State& state) {
  const Bytes in = Slice(state);
  std::vector<char> out(ZSTD_compressBound(in.size()));
  // The context keeps its working memory between calls, so later iterations avoid allocating it
  // again.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  size_t size = 0;
  for (auto _ : state) {
    size = ZSTD_compressCCtx(cctx, out.data(), out.size(), in.data(), in.size(), 1);
    benchmark::DoNotOptimize(out.data());
  }
  ZSTD_freeCCtx(cctx);
  Report(state, in.size(), size);
}
#endif

// Each argument reaches Slice as state.range(0): 1,024, 4,096 and 65,536 bytes.
void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 10)->Arg(4 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);
}

}  // namespace

// Registration happens during static initialisation, before main has read the file; this works
// because the input is first touched when the benchmarks run.
BENCHMARK(LanternoxOneShot)->Apply(Sizes);
BENCHMARK(LanternoxDefault)->Apply(Sizes);
BENCHMARK(LanternoxKept)->Apply(Sizes);
#ifdef LANTERNOX_HAS_PEERS
BENCHMARK(Lz4Default)->Apply(Sizes);
BENCHMARK(Lz4KeptState)->Apply(Sizes);
BENCHMARK(ZstdKeptContext)->Apply(Sizes);
#endif

int main(int argc, char** argv) {
  std::string path = "/usr/share/common-licenses/GPL-3";
  // A file is recognised only as the first argument. Dropping it shifts the rest down, so with
  // "text.txt --benchmark_filter=Kept" the flag becomes argv[1], where Initialize starts to look.
  if (argc > 1 && argv[1][0] != '-') {
    path = argv[1];
    --argc;
    ++argv;
  }
  Input() = lanternox::bench::ReadNamedInput(path).bytes;
  // Also catches a path that can't be read, and upholds the non-empty input that Slice relies on.
  if (Input().empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
