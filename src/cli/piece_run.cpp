#include "cli/piece_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "cli/console.h"
#include "cli/copy_benchmark.h"
#include "cli/encode_report.h"
#include "cli/output_file.h"
#include "cli/page_block.h"
#include "cli/timing.h"

namespace lanternox {

namespace {

// Input read at a time, and decoded output: rooms of 1 MiB through a ring of 2 MiB, which keeps
// the 64 KiB before each room in place, so that the decoder reads its history there and
// copies nothing, and the room goes to the file while it is still in the core's cache. 39 MB
// of licence texts to a new name (AMD EPYC family 26 model 2, 8 alternating rounds, a shared
// machine): 1 MiB pieces and 4 MiB rooms 35-40 ms, 256 KiB and 1 MiB 30-34, 512 KiB and 2 MiB
// 30-35, 256 KiB and 512 KiB 29-35, `lz4 -d` 63-70. The compressed stream: rooms of 1 MiB.
constexpr size_t kInputPiece = size_t{1} << 18;
constexpr size_t kDecodeRoom = size_t{1} << 20;
constexpr size_t kDecodeRing = 2 * kDecodeRoom;
constexpr size_t kEncodeRoom = size_t{1} << 20;

// The workers the room leaves for: every CPU where it is large enough, else as many as fit.
unsigned WorkersFor(MemoryRoom room) {
  const uint64_t fit = std::min(room.resident, room.address_space) / kPieceEncodeMemoryPerWorker;
  return static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, AvailableWorkers()));
}

struct Coded {
  uint64_t count;
  // Time inside the codec's calls: the reads and writes between them are not the codec's
  // memory-to-memory work that the rate line reports.
  uint64_t nanoseconds;
  // A decompression whose output could not be written goes on to the end of the stream,
  // handing out nothing more, so that its lines are those of the whole-buffer run, which
  // decodes before it writes: the rate, or the stream's fault, and then this failure.
  std::optional<Failure> unwritten;
};

// What one streaming call handed out, and its result.
struct Handed {
  lanternox_result result;
  const uint8_t* data;
  size_t size;
};

// Reads the input a piece at a time into `piece` and makes `call(in, last)` until each piece
// is used (LANTERNOX_OUTPUT_FULL: once more), appending what every call hands out to the
// output; a result other than those two becomes failure_of(result). A failed write ends a
// compression at once and a decompression at the stream's end (Coded::unwritten).
template <class Call, class FailureOf>
std::optional<Failure> Pump(const PieceRunPlan& plan, InputFile& file, OutputFile& output,
                            uint8_t* piece, Coded& coded, Call call, FailureOf failure_of) {
  for (uint64_t read = 0;;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kInputPiece, file.size() - read));
    if (auto failure = file.ReadNext(piece, n)) return failure;
    read += n;
    const int last = read == file.size();
    lanternox_in_buffer in{piece, n, 0};
    Handed handed{};
    do {
      const uint64_t begin = ClockNanoseconds();
      handed = call(in, last);
      coded.nanoseconds += ClockNanoseconds() - begin;
      if (handed.result != LANTERNOX_SUCCESS && handed.result != LANTERNOX_OUTPUT_FULL) {
        return failure_of(handed.result);
      }
      if (!coded.unwritten && !output.Append(handed.data, handed.size)) {
        coded.unwritten = Failure{FailureKind::kCantWrite, plan.output_name};
        if (!plan.is_decompression) return coded.unwritten;
      }
      coded.count += handed.size;
    } while (handed.result == LANTERNOX_OUTPUT_FULL);
    if (last) return std::nullopt;
  }
}

std::optional<Failure> Decode(const PieceRunPlan& plan, InputFile& file, OutputFile& output,
                              Coded& coded) {
  std::unique_ptr<lanternox_decoder, decltype(&lanternox_decoder_free)> decoder(
      lanternox_decoder_create(), &lanternox_decoder_free);
  const std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kInputPiece]);
  const std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[kDecodeRing]);
  if (decoder == nullptr || piece == nullptr || ring == nullptr) {
    return Failure{FailureKind::kOutOfMemory, std::to_string(kDecodeRing + kInputPiece)};
  }
  lanternox_decoder_set_chunk_copy(decoder.get(), plan.copy);
  size_t ring_at = 0;
  return Pump(
      plan, file, output, piece.get(), coded,
      [&](lanternox_in_buffer& in, int last) {
        if (kDecodeRing - ring_at < kDecodeRoom) ring_at = 0;
        lanternox_out_buffer out{ring.get() + ring_at, kDecodeRoom, 0};
        const lanternox_result r =
            lanternox_decompress_stream_in_place(decoder.get(), &out, &in, last);
        const Handed handed{r, ring.get() + ring_at, out.pos};
        ring_at += out.pos;
        return handed;
      },
      [&](lanternox_result) {
        return Failure{FailureKind::kNotAStream, plan.input_name};
      });
}

std::optional<Failure> Encode(const PieceRunPlan& plan, InputFile& file, OutputFile& output,
                              unsigned workers, Coded& coded) {
  ProgressLines lines(file.size());
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = workers;
  params.progress = &ProgressLines::Print;
  params.user = &lines;
  lanternox_encoder* made = nullptr;
  if (lanternox_encoder_create(&params, &made) != LANTERNOX_SUCCESS) {
    return Failure{FailureKind::kEncoderMemory, {}};
  }
  const std::unique_ptr<lanternox_encoder, decltype(&lanternox_encoder_free)> encoder(
      made, &lanternox_encoder_free);
  const std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kInputPiece]);
  const std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[kEncodeRoom]);
  if (piece == nullptr || room == nullptr) return Failure{FailureKind::kEncoderMemory, {}};
  lanternox_counters counters{};
  auto failure = Pump(
      plan, file, output, piece.get(), coded,
      [&](lanternox_in_buffer& in, int last) {
        lanternox_out_buffer out{room.get(), kEncodeRoom, 0};
        const lanternox_result r =
            lanternox_compress_stream(encoder.get(), &out, &in, last, &counters);
        return Handed{r, room.get(), out.pos};
      },
      [](lanternox_result r) {
        // The overflow guard, as in the whole-buffer run.
        return Failure{
            r == LANTERNOX_MEMORY_ERROR ? FailureKind::kEncoderMemory : FailureKind::kOverflow, {}};
      });
  if (!failure) lines.PrintEnd(counters);
  return failure;
}

}  // namespace

std::optional<Failure> RunInPieces(const PieceRunPlan& plan, InputFile& file, OutputFile& output,
                                   MemoryRoom room) {
  std::printf(plan.is_decompression ? "Decompressing %" PRIu64 " bytes ...\n"
                                    : "Compressing %" PRIu64 " bytes ...\n",
              file.size());
  Coded coded{};
  if (auto failure = plan.is_decompression ? Decode(plan, file, output, coded)
                                           : Encode(plan, file, output, WorkersFor(room), coded)) {
    return failure;
  }
  const ClockSpan span = SpanOf(coded.nanoseconds);
  if (plan.is_decompression) {
    PrintDecodeRate(coded.count, span.start, span.end);
  } else {
    PrintEncodeRate(file.size(), span.start, span.end);
  }
  if (coded.unwritten) return coded.unwritten;
  if (!output.Commit(file.attributes())) return Failure{FailureKind::kCantWrite, plan.output_name};
  if (plan.wants_benchmark) {
    // The output is in place; an interrupt now ends only the benchmark.
    CatchEndingSignals();
    PageBlock block;
    if (!block.Map(kCopyBenchmarkBytes)) {
      return Failure{FailureKind::kOutOfMemory, std::to_string(kCopyBenchmarkBytes)};
    }
    RunCopyBenchmark(block.data(), coded.count, span.start, span.end);
  }
  return std::nullopt;
}

}  // namespace lanternox
