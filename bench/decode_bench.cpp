// Decompress over real streams, each repeated until it decodes to tens of MB, so that the
// output does not sit in the caches. Compares the two chunk copies and the checked loop with
// the trusting one (no checks at all) in one binary; run with repetitions and random
// interleaving so that drift and code placement hit all variants alike:
//   decode_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_inputs.h"
#include "cli/buffer_slack.h"
#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decode_step.h"
#include "codec/decode/decoder_variants.h"
#include "input_limit.h"
#include "lanternox.h"

#if LANTERNOX_HAS_PEERS
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>
#endif

namespace lanternox::bench {
namespace {

#if LANTERNOX_HAS_PEERS
constexpr bool kHasPeers = true;
#else
constexpr bool kHasPeers = false;
#endif

// Every contender decodes into this much fresh output per iteration, far beyond the caches.
constexpr size_t kTargetOutput = 48u << 20;

size_t CopiesOf(const Bytes& input) {
  return std::max<size_t>(1, kTargetOutput / input.size());
}

struct DecodeInput {
  Bytes stream;  // the stream repeated, with the input slack after it
  uint32_t stream_size;
  uint32_t output_size;
  uint64_t tokens;
  double ratio;
  double compress_mb_per_s;  // measured here for the smallest parse (on every core); else 0
};

// A valid stream repeated k times decodes to its input repeated k times: large outputs
// without compressing large inputs.
DecodeInput MakeDecodeInput(const Bytes& input, bool is_smallest = false) {
  DecodeInput d{};
  if (is_smallest) {
    // Timed afresh, not from the cache: the library's own encoder on every core.
    Bytes out(lanternox_compress_bound(input.size()));
    lanternox_compress_params params;
    lanternox_compress_params_init(&params);
    params.parse = LANTERNOX_PARSE_SMALLEST;
    size_t size = 0;
    const auto start = std::chrono::steady_clock::now();
    lanternox_compress_with(input.data(), input.size(), out.data(), out.size(), &size, &params,
                            nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    d.compress_mb_per_s = static_cast<double>(input.size()) / (1 << 20) / seconds;
  }
  const Bytes one = CompressedStream(input, is_smallest);
  const size_t copies = CopiesOf(input);
  for (size_t i = 0; i < copies; ++i) d.stream.insert(d.stream.end(), one.begin(), one.end());
  d.stream_size = static_cast<uint32_t>(d.stream.size());
  d.output_size = static_cast<uint32_t>(input.size() * copies);
  d.stream.resize(d.stream.size() + kBufferSlack);
  for (size_t pos = 0; pos < d.stream_size;) {
    pos += (d.stream[pos] & kKindMask) == 0 ? 1 + d.stream[pos] : 2;
    ++d.tokens;
  }
  d.ratio = static_cast<double>(input.size()) / static_cast<double>(one.size());
  return d;
}

// What a row measures: the programs' own decoders (from the codec library, as they ship),
// with the block decoder the processor runs best, with each other form, each form also
// without the output prefetch (where the processor has it), or with the scalar loop, and the
// trusting scalar loop without any check.
enum class Variant {
  kBest,
  kTwoWindows,
  kOneWindow,
  kBestNoFetch,
  kTwoWindowsNoFetch,
  kOneWindowNoFetch,
  kScalar,
  kTrusting,
  kNoSlack,
  kSizeWalk
};

// The format's trusting loop, without any check: only for streams known to be valid, as a
// yardstick for what the checks cost. It lives here, not in the codec, which never trusts.
template <class ChunkCopy>
DecodeResult DecodeTrusting(const uint8_t* in, uint32_t n, uint8_t* pool_start) {
  const uintptr_t pool = reinterpret_cast<uintptr_t>(pool_start);
  const uintptr_t in_end = reinterpret_cast<uintptr_t>(in) + n;
  detail::DecodeCursor c{reinterpret_cast<uintptr_t>(in), pool, 0};
  while (c.in < in_end) detail::DecodeStep<ChunkCopy, false, false>(pool, c);
  return {static_cast<uint32_t>(c.out - pool), true};
}

template <class ChunkCopy, Variant kVariant>
DecodeResult DecodeAs(const DecodeInput* d, uint8_t* pool) {
  if constexpr (kVariant == Variant::kTrusting) {
    return DecodeTrusting<ChunkCopy>(d->stream.data(), d->stream_size, pool);
  } else if constexpr (kVariant == Variant::kNoSlack) {
    // The public entry for buffers without slack: fast stretches, then the careful tail.
    return DecompressWith<ChunkCopy>(DecodeMethod::kAuto, d->stream.data(), d->stream_size, pool,
                                     d->output_size, false);
  } else if constexpr (kVariant == Variant::kSizeWalk) {
    // The size walk reads the stream and writes nothing.
    size_t size = 0;
    const bool is_valid =
        lanternox_decoded_size(d->stream.data(), d->stream_size, &size) == LANTERNOX_SUCCESS;
    return {static_cast<uint32_t>(size), is_valid};
  } else if constexpr (kVariant == Variant::kBestNoFetch ||
                       kVariant == Variant::kTwoWindowsNoFetch ||
                       kVariant == Variant::kOneWindowNoFetch) {
    const DecodeMethod method = kVariant == Variant::kBestNoFetch ? BestDecodeMethod()
                                : kVariant == Variant::kTwoWindowsNoFetch
                                    ? DecodeMethod::kTwoWindows
                                    : DecodeMethod::kOneWindow;
    return detail::DecodeWithChunks<ChunkCopy>(detail::ChunkDecoderFor<ChunkCopy>(method, false),
                                               d->stream.data(), d->stream_size, pool,
                                               d->output_size, true, nullptr);
  } else {
    constexpr DecodeMethod method = kVariant == Variant::kBest         ? DecodeMethod::kAuto
                                    : kVariant == Variant::kTwoWindows ? DecodeMethod::kTwoWindows
                                    : kVariant == Variant::kOneWindow  ? DecodeMethod::kOneWindow
                                                                       : DecodeMethod::kScalar;
    return DecompressWith<ChunkCopy>(method, d->stream.data(), d->stream_size, pool,
                                     d->output_size);
  }
}

template <class ChunkCopy, Variant kVariant>
void BM_Decode(benchmark::State& state, const DecodeInput* d) {
  Bytes pool(size_t{d->output_size} + kBufferSlack);
  for (auto _ : state) {
    const DecodeResult r = DecodeAs<ChunkCopy, kVariant>(d, pool.data());
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (!r.is_valid || r.count != d->output_size) state.SkipWithError("bad decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * d->output_size);
  state.counters["ratio"] = d->ratio;
  if (d->compress_mb_per_s > 0) state.counters["compress_MBps"] = d->compress_mb_per_s;
  state.counters["tokens_per_byte"] = static_cast<double>(d->tokens) / d->output_size;
  state.counters["ns_per_token"] = benchmark::Counter(
      static_cast<double>(d->tokens) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Small blocks, one call a block, the caches hot: a caller decoding records or pages. The
// file's first 256 KiB cut into blocks of `block` bytes, each compressed alone; every call
// decodes one block into a buffer that ends where its data does (lanternox_decompress_simd,
// lz4's LZ4_decompress_safe), so the figure is the fixed cost of a call plus its tokens.
constexpr size_t kSmallBlocksInput = 256 << 10;

struct SmallBlocks {
  size_t block;
  bool is_lz4;
  std::vector<Bytes> streams;
  std::vector<size_t> sizes;  // each block's decoded size
};

SmallBlocks MakeSmallBlocks(const Bytes& input, size_t block, bool is_lz4) {
  SmallBlocks b{block, is_lz4, {}, {}};
  const size_t total = std::min(input.size(), kSmallBlocksInput);
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = 1;
  for (size_t at = 0; at < total; at += block) {
    const size_t size = std::min(block, total - at);
    Bytes stream(lanternox_compress_bound(size) + 64);
    size_t stream_size = 0;
#if LANTERNOX_HAS_PEERS
    if (is_lz4) {
      stream_size = static_cast<size_t>(LZ4_compress_default(
          reinterpret_cast<const char*>(input.data() + at), reinterpret_cast<char*>(stream.data()),
          static_cast<int>(size), static_cast<int>(stream.size())));
    }
#endif
    if (!is_lz4) {
      lanternox_compress_with(input.data() + at, size, stream.data(), stream.size(), &stream_size,
                              &params, nullptr);
    }
    stream.resize(stream_size);
    b.streams.push_back(std::move(stream));
    b.sizes.push_back(size);
  }
  return b;
}

void BM_SmallBlocks(benchmark::State& state, const SmallBlocks* b) {
  Bytes out(b->block);
  for (auto _ : state) {
    for (size_t i = 0; i < b->streams.size(); ++i) {
      const Bytes& stream = b->streams[i];
      size_t got = 0;
#if LANTERNOX_HAS_PEERS
      if (b->is_lz4) {
        got = static_cast<size_t>(LZ4_decompress_safe(
            reinterpret_cast<const char*>(stream.data()), reinterpret_cast<char*>(out.data()),
            static_cast<int>(stream.size()), static_cast<int>(b->sizes[i])));
      }
#endif
      if (!b->is_lz4 && lanternox_decompress_simd(stream.data(), stream.size(), out.data(),
                                                  b->sizes[i], &got) != LANTERNOX_SUCCESS) {
        got = 0;
      }
      if (got != b->sizes[i]) state.SkipWithError("bad decode");
      benchmark::ClobberMemory();
    }
  }
  size_t total = 0;
  for (size_t size : b->sizes) total += size;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.counters["us_per_block"] = benchmark::Counter(
      static_cast<double>(b->streams.size()) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#if LANTERNOX_HAS_PEERS
struct PeerInput {
  const char* codec;
  int level;
  Bytes compressed;  // one compressed copy of the input
  Bytes stream;      // `copies` of it back to back: read from memory, as Lanternox's is
  size_t input_size;
  size_t copies;
  double compress_mb_per_s;
};

PeerInput MakePeerInput(const Bytes& input, const char* codec, int level) {
  PeerInput p{codec, level, {}, {}, input.size(), CopiesOf(input), 0};
  const bool is_lz4 = std::string(codec) == "lz4";
  p.compressed.resize(is_lz4
                          ? static_cast<size_t>(LZ4_compressBound(static_cast<int>(input.size())))
                          : ZSTD_compressBound(input.size()));
  const char* src = reinterpret_cast<const char*>(input.data());
  char* dst = reinterpret_cast<char*>(p.compressed.data());
  const int src_size = static_cast<int>(input.size());
  const int dst_size = static_cast<int>(p.compressed.size());
  const auto start = std::chrono::steady_clock::now();
  size_t size = 0;
  if (is_lz4 && level <= 1) {
    size = static_cast<size_t>(LZ4_compress_default(src, dst, src_size, dst_size));
  } else if (is_lz4) {
    size = static_cast<size_t>(LZ4_compress_HC(src, dst, src_size, dst_size, level));
  } else {
    size = ZSTD_compress(dst, p.compressed.size(), src, input.size(), level);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  p.compressed.resize(size);
  for (size_t k = 0; k < p.copies; ++k) {
    p.stream.insert(p.stream.end(), p.compressed.begin(), p.compressed.end());
  }
  p.compress_mb_per_s = static_cast<double>(input.size()) / (1 << 20) / seconds;
  return p;
}

void BM_Peer(benchmark::State& state, const PeerInput* p) {
  Bytes out(p->input_size * p->copies);
  const bool is_lz4 = std::string(p->codec) == "lz4";
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  for (auto _ : state) {
    for (size_t k = 0; k < p->copies; ++k) {
      uint8_t* dst = out.data() + k * p->input_size;
      const uint8_t* src = p->stream.data() + k * p->compressed.size();
      size_t got = 0;
      if (is_lz4) {
        got = static_cast<size_t>(LZ4_decompress_safe(
            reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
            static_cast<int>(p->compressed.size()), static_cast<int>(p->input_size)));
      } else {
        got = ZSTD_decompressDCtx(dctx, dst, p->input_size, src, p->compressed.size());
      }
      if (got != p->input_size) state.SkipWithError("bad decode");
    }
    benchmark::ClobberMemory();
  }
  ZSTD_freeDCtx(dctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p->copies * p->input_size));
  state.counters["ratio"] =
      static_cast<double>(p->input_size) / static_cast<double>(p->compressed.size());
  state.counters["compress_MBps"] = p->compress_mb_per_s;
}
#endif

}  // namespace
}  // namespace lanternox::bench

// Files named after the benchmark's own flags are the inputs; without any, the built-in ones.
int main(int argc, char** argv) {
  using namespace lanternox;
  using namespace lanternox::bench;
  benchmark::Initialize(&argc, argv);
  std::vector<NamedInput> files;
  for (int a = 1; a < argc; ++a) {
    files.push_back(ReadNamedInput(argv[a]));
    // Rates and ratios of nothing would divide by zero.
    if (files.back().bytes.empty()) {
      std::fprintf(stderr, "decode_bench: %s is missing or empty\n", argv[a]);
      return 1;
    }
  }
  if (files.empty()) files = RealInputs(kBenchInputLimit);

  static std::vector<DecodeInput> inputs;
  inputs.reserve(2 * files.size());
  static std::vector<SmallBlocks> small_blocks;
  small_blocks.reserve(6 * files.size());
#if LANTERNOX_HAS_PEERS
  static std::vector<PeerInput> peers;
  peers.reserve(files.size() * 4);
#endif
  for (const NamedInput& in : files) {
    inputs.push_back(MakeDecodeInput(in.bytes));
    const DecodeInput* d = &inputs.back();
    const std::string& name = in.name;
    // lanternox-*: what the programs run here (four windows per step with AVX-512, two with
    // AVX2).
    ForEachDecoderVariant([&]<class ChunkCopy>(const char* variant) {
      const auto add = [&]<Variant kVariant>(const std::string& label) {
        benchmark::RegisterBenchmark((label + "-" + variant + "/" + name).c_str(),
                                     BM_Decode<ChunkCopy, kVariant>, d);
      };
      add.template operator()<Variant::kBest>("lanternox");
      const bool has_fetch = detail::HasOutputPrefetch();
      if (has_fetch && BestDecodeMethod() != DecodeMethod::kScalar) {
        add.template operator()<Variant::kBestNoFetch>("nofetch");
      }
      if (BestDecodeMethod() != DecodeMethod::kTwoWindows &&
          IsDecodeMethodAvailable(DecodeMethod::kTwoWindows)) {
        add.template operator()<Variant::kTwoWindows>("twowindows");
        if (has_fetch) add.template operator()<Variant::kTwoWindowsNoFetch>("twowindows-nofetch");
      }
      if (IsDecodeMethodAvailable(DecodeMethod::kOneWindow)) {
        add.template operator()<Variant::kOneWindow>("onewindow");
        if (has_fetch) add.template operator()<Variant::kOneWindowNoFetch>("onewindow-nofetch");
      }
      add.template operator()<Variant::kNoSlack>("noslack");
      add.template operator()<Variant::kScalar>("scalar");
      add.template operator()<Variant::kTrusting>("trusting");
    });
    benchmark::RegisterBenchmark(("sizewalk/" + name).c_str(),
                                 BM_Decode<CopyOneVector, Variant::kSizeWalk>, d);
    // The library's smallest parse, decoded as lanternox-simd decodes.
    inputs.push_back(MakeDecodeInput(in.bytes, true));
    benchmark::RegisterBenchmark(("smallest-simd/" + name).c_str(),
                                 BM_Decode<CopyOneVector, Variant::kBest>, &inputs.back());
    for (const auto& [block, label] :
         {std::pair{size_t{1} << 10, "1k"}, {size_t{4} << 10, "4k"}, {size_t{64} << 10, "64k"}}) {
      for (bool is_lz4 : {false, true}) {
        if (is_lz4 && !kHasPeers) continue;
        small_blocks.push_back(MakeSmallBlocks(in.bytes, block, is_lz4));
        const std::string contender = is_lz4 ? "lz4-1" : "lanternox-simd";
        benchmark::RegisterBenchmark(
            ("blocks" + std::string(label) + "-" + contender + "/" + name).c_str(), BM_SmallBlocks,
            &small_blocks.back());
      }
    }
#if LANTERNOX_HAS_PEERS
    for (const auto& [codec, level] :
         {std::pair{"lz4", 1}, {"lz4", 12}, {"zstd", 1}, {"zstd", 19}}) {
      peers.push_back(MakePeerInput(in.bytes, codec, level));
      benchmark::RegisterBenchmark(
          (std::string(codec) + "-" + std::to_string(level) + "/" + name).c_str(), BM_Peer,
          &peers.back());
    }
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
