// The streaming decoder against the one-shot call on the same stream, over the corpus: each
// stream repeated to 48 MiB of output, its output handed out into
// rooms of 1 MiB or 4 KiB that follow each other through one output buffer (the same memory
// the one-shot call writes), or decoded in place into that buffer; the input in one piece
// or read 64 KiB at a time. Run with repetitions and
// random interleaving:
//   stream_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
// `stream_bench --memory` instead decodes a generated 5 GiB stream through 1 MiB rooms and
// prints the process's peak memory beside the state's size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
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

}  // namespace
}  // namespace lanternox::bench

int main(int argc, char** argv) {
  using namespace lanternox::bench;
  if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) return MeasureMemory();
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
