// The streaming decoder against the one-shot call on the same stream, over the corpus: each
// stream repeated to 48 MiB of output, its output handed out into
// rooms of 1 MiB or 4 KiB that follow each other through one output buffer (the same memory
// the one-shot call writes), or decoded in place into that buffer; the input in one piece
// or read 64 KiB at a time. Run with repetitions and
// random interleaving:
//   stream_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
// `stream_bench --memory` instead decodes a generated 5 GiB stream through 1 MiB rooms and
// prints the process's peak memory beside the state's size; `stream_bench --encode-memory
// [threads]` compresses a generated 5 GiB input in 1 MiB pieces and prints the same.
// `stream_bench --encode [threads]` compresses 48 MiB of the corpus with the one-shot call
// and with the streaming encoder in 1 MiB pieces, in turn, and prints each one's seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "input_limit.h"
#include "lanternox.h"

namespace lanternox::bench {
namespace {

constexpr size_t kTargetOutput = 48u << 20;
// The generated stream's input pieces.
constexpr size_t kInputPiece = 64u << 10;

struct StreamInput {
  Bytes stream;
  size_t output_size;
};

StreamInput MakeStreamInput(const Bytes& input) {
  const Bytes one = CompressedStream(input);
  const size_t copies = std::max<size_t>(1, kTargetOutput / input.size());
  StreamInput s{{}, input.size() * copies};
  for (size_t i = 0; i < copies; ++i) s.stream.insert(s.stream.end(), one.begin(), one.end());
  return s;
}

enum class Form { kOneShot, kCopied, kInPlace };

// Decodes the whole stream; the bytes handed out.
size_t DecodeOnce(const StreamInput& s, Bytes& out, lanternox_decoder* d, Form form, size_t room,
                  size_t piece) {
  if (form == Form::kOneShot) {
    size_t size = 0;
    lanternox_decompress(s.stream.data(), s.stream.size(), out.data(), out.size(), &size);
    return size;
  }
  lanternox_decoder_reset(d);
  size_t produced = 0;
  for (size_t at = 0; at < s.stream.size();) {
    const size_t n = std::min(piece, s.stream.size() - at);
    lanternox_in_buffer in{s.stream.data() + at, n, 0};
    at += n;
    const int last = at == s.stream.size();
    lanternox_result r;
    do {
      lanternox_out_buffer o{out.data() + produced, std::min(room, out.size() - produced), 0};
      r = form == Form::kCopied ? lanternox_decompress_stream(d, &o, &in, last)
                                : lanternox_decompress_stream_in_place(d, &o, &in, last);
      produced += o.pos;
    } while (r == LANTERNOX_OUTPUT_FULL);
    if (r != LANTERNOX_SUCCESS) return 0;
  }
  return produced;
}

void BM_Stream(benchmark::State& state, const StreamInput* s, Form form, size_t room,
               size_t piece) {
  Bytes out(s->output_size);
  lanternox_decoder* d = lanternox_decoder_create();
  for (auto _ : state) {
    const size_t got = DecodeOnce(*s, out, d, form, room, piece);
    benchmark::ClobberMemory();
    if (got != s->output_size) state.SkipWithError("bad decode");
  }
  lanternox_decoder_free(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s->output_size));
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// 5 GiB of output from a generated stream (48 literal bytes, then long matches at distance
// 48), through 1 MiB rooms of one reused buffer: the process's memory is the state, the
// room and the input piece, whatever the stream's length.
int MeasureMemory() {
  constexpr uint64_t kOutput = uint64_t{5} << 30;
  Bytes prefix;
  for (int run = 0; run < 4; ++run) {
    prefix.push_back(run < 3 ? 15 : 3);
    for (int k = 0; k < (run < 3 ? 15 : 3); ++k)
      prefix.push_back(static_cast<uint8_t>(run * 16 + k));
  }
  Bytes words(kInputPiece);
  for (size_t i = 0; i < words.size(); i += 2) {
    words[i] = 0x30;
    words[i + 1] = 0;
  }
  Bytes room(1u << 20);
  const long before = PeakRssKiB();
  lanternox_decoder* d = lanternox_decoder_create();
  uint64_t produced = 0;
  bool is_first = true;
  lanternox_result r = LANTERNOX_SUCCESS;
  while (r == LANTERNOX_SUCCESS && produced < kOutput) {
    const Bytes& piece = is_first ? prefix : words;
    is_first = false;
    lanternox_in_buffer in{piece.data(), piece.size(), 0};
    do {
      lanternox_out_buffer o{room.data(), room.size(), 0};
      r = lanternox_decompress_stream(d, &o, &in, 0);
      produced += o.pos;
    } while (r == LANTERNOX_OUTPUT_FULL);
  }
  lanternox_decoder_free(d);
  std::printf(
      "decoded %llu bytes in 1 MiB rooms (%s); state %zu bytes; peak RSS %ld KiB "
      "before the stream, %ld KiB after\n",
      static_cast<unsigned long long>(produced), lanternox_result_string(r),
      lanternox_decoder_state_size(), before, PeakRssKiB());
  return r == LANTERNOX_SUCCESS ? 0 : 1;
}

// Bytes [from, from + n) of a generated input: each 4 KiB block a 16-byte stamp of its
// number, then text that repeats within the window.
void FillInput(uint8_t* p, uint64_t from, size_t n) {
  static const char kText[] = "the streaming encoder keeps its window and one segment; ";
  for (size_t i = 0; i < n; ++i) {
    const uint64_t at = from + i;
    p[i] = (at & 4095) < 16 ? static_cast<uint8_t>((at >> 12) >> (8 * (at & 7)))
                            : static_cast<uint8_t>(kText[at % (sizeof kText - 1)]);
  }
}

lanternox_compress_params ParamsFor(unsigned threads) {
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = threads;
  return params;
}

// Compresses `input` in 1 MiB pieces into 1 MiB rooms; the stream.
Bytes CompressInPieces(lanternox_encoder* e, const Bytes& input) {
  Bytes stream;
  Bytes room(1u << 20);
  for (size_t at = 0; at < input.size() || input.empty();) {
    const size_t n = std::min<size_t>(1u << 20, input.size() - at);
    lanternox_in_buffer in{input.data() + at, n, 0};
    at += n;
    const int last = at == input.size();
    lanternox_result r;
    do {
      lanternox_out_buffer o{room.data(), room.size(), 0};
      r = lanternox_compress_stream(e, &o, &in, last, nullptr);
      stream.insert(stream.end(), room.begin(), room.begin() + static_cast<long>(o.pos));
    } while (r == LANTERNOX_OUTPUT_FULL);
    if (r != LANTERNOX_SUCCESS || last) break;
  }
  return stream;
}

// The one-shot call and the streaming encoder in turn on 48 MiB of the corpus, `rounds`
// times each: their seconds, and whether the streams are the same.
int MeasureEncode(unsigned threads, int rounds) {
  Bytes input;
  const std::vector<NamedInput> files = RealInputs(kBenchInputLimit);
  while (input.size() < kTargetOutput) {
    for (const NamedInput& f : files) input.insert(input.end(), f.bytes.begin(), f.bytes.end());
  }
  input.resize(kTargetOutput);
  const lanternox_compress_params params = ParamsFor(threads);
  Bytes whole(lanternox_compress_bound(input.size()));
  lanternox_encoder* e = nullptr;
  if (lanternox_encoder_create(&params, &e) != LANTERNOX_SUCCESS) return 1;
  bool is_same = true;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    size_t size = 0;
    lanternox_compress_with(input.data(), input.size(), whole.data(), whole.size(), &size, &params,
                            nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    lanternox_encoder_reset(e);
    const Bytes stream = CompressInPieces(e, input);
    const auto t2 = std::chrono::steady_clock::now();
    is_same =
        is_same && stream.size() == size && std::memcmp(stream.data(), whole.data(), size) == 0;
    const double one_shot = std::chrono::duration<double>(t1 - t0).count();
    const double streamed = std::chrono::duration<double>(t2 - t1).count();
    std::printf("round %d: one-shot %.3f s, streaming %.3f s, %.3fx the speed\n", round, one_shot,
                streamed, one_shot / streamed);
  }
  lanternox_encoder_free(e);
  std::printf("streams %s\n", is_same ? "identical" : "DIFFERENT");
  return is_same ? 0 : 1;
}

// 5 GiB of generated input compressed in 1 MiB pieces into 1 MiB rooms: the process's memory
// is the encoder's buffers and the parse's, whatever the input's length.
int MeasureEncodeMemory(unsigned threads) {
  constexpr uint64_t kInput = uint64_t{5} << 30;
  const lanternox_compress_params params = ParamsFor(threads);
  lanternox_encoder* e = nullptr;
  if (lanternox_encoder_create(&params, &e) != LANTERNOX_SUCCESS) return 1;
  Bytes piece(1u << 20);
  Bytes room(1u << 20);
  const long before = PeakRssKiB();
  const auto start = std::chrono::steady_clock::now();
  uint64_t taken = 0;
  uint64_t stream = 0;
  lanternox_result r = LANTERNOX_SUCCESS;
  while (r == LANTERNOX_SUCCESS && taken < kInput) {
    FillInput(piece.data(), taken, piece.size());
    taken += piece.size();
    lanternox_in_buffer in{piece.data(), piece.size(), 0};
    do {
      lanternox_out_buffer o{room.data(), room.size(), 0};
      r = lanternox_compress_stream(e, &o, &in, taken == kInput, nullptr);
      stream += o.pos;
    } while (r == LANTERNOX_OUTPUT_FULL);
  }
  lanternox_encoder_free(e);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "compressed %llu bytes into %llu on %u threads (0: all) in %.1f s (%s); peak RSS "
      "%ld KiB before the input, %ld KiB after\n",
      static_cast<unsigned long long>(taken), static_cast<unsigned long long>(stream), threads,
      seconds, lanternox_result_string(r), before, PeakRssKiB());
  return r == LANTERNOX_SUCCESS ? 0 : 1;
}

}  // namespace
}  // namespace lanternox::bench

int main(int argc, char** argv) {
  using namespace lanternox::bench;
  if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) return MeasureMemory();
  const auto threads = [&] {
    return argc >= 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0u;
  };
  if (argc >= 2 && std::strcmp(argv[1], "--encode-memory") == 0) {
    return MeasureEncodeMemory(threads());
  }
  if (argc >= 2 && std::strcmp(argv[1], "--encode") == 0) return MeasureEncode(threads(), 5);
  benchmark::Initialize(&argc, argv);
  static std::vector<StreamInput> inputs;
  const std::vector<NamedInput> files = RealInputs(kBenchInputLimit);
  inputs.reserve(files.size());
  for (const NamedInput& in : files) {
    inputs.push_back(MakeStreamInput(in.bytes));
    const StreamInput* s = &inputs.back();
    const auto add = [&](const std::string& label, Form form, size_t room, size_t piece) {
      benchmark::RegisterBenchmark((label + "/" + in.name).c_str(), BM_Stream, s, form, room,
                                   piece);
    };
    add("oneshot", Form::kOneShot, 0, 0);
    // The input in one piece (a mapped file), or read 64 KiB at a time.
    for (const auto& [suffix, piece] :
         {std::pair{"", s->stream.size()}, {"-in64KiB", kInputPiece}}) {
      add(std::string("stream-1MiB") + suffix, Form::kCopied, 1u << 20, piece);
      add(std::string("stream-4KiB") + suffix, Form::kCopied, 4u << 10, piece);
      add(std::string("inplace-1MiB") + suffix, Form::kInPlace, 1u << 20, piece);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
