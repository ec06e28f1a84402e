// The run, read top to bottom: the command line becomes a plan before anything is opened;
// the input is read; the codec runs from memory to memory inside the timed span; the output
// is written; the copy benchmark follows if asked for. Every failure is one Failure, printed
// from one table, with one exit code.
#include "cli/run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/buffer_slack.h"
#include "cli/console.h"
#include "cli/copy_benchmark.h"
#include "cli/encode_report.h"
#include "cli/failure.h"
#include "cli/input_file.h"
#include "cli/memory_room.h"
#include "cli/output_file.h"
#include "cli/page_block.h"
#include "cli/piece_run.h"
#include "cli/pool_warmer.h"
#include "cli/timing.h"

namespace lanternox {

namespace {

constexpr char kSuffix[] = ".Lanternox";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
// The decompression pool: the largest output plus the slack its 16-byte stores reach into.
constexpr size_t kDecompressionPool = LANTERNOX_MAX_INPUT_SIZE + kBufferSlack;
// Room the compression pool keeps beyond the input's size: 32 MiB for the literal headers
// by which a stream outgrows its input (one per 15 bytes, so enough for any input up to
// 480 MiB; PoolSize takes the bound past that), then the slack. The pool is mapped, so the
// room costs address space only, never pages the stream does not touch.
constexpr size_t kCompressionExtra = (size_t{32} << 20) + kBufferSlack;
static_assert(kCompressionExtra == 0x2000200);

// What the command line asks for, decided from the names alone.
struct RunPlan {
  const char* input_name;
  std::string output_name;
  bool is_decompression;
  bool wants_benchmark;  // exactly one word after the file name
};

RunPlan PlanRun(const char* name, bool wants_benchmark) {
  const size_t length = std::strlen(name);
  const bool is_decompression =
      length >= kSuffixLength &&
      std::memcmp(name + length - kSuffixLength, kSuffix, kSuffixLength) == 0;
  std::string output = is_decompression ? std::string(name, length - kSuffixLength)
                                        : std::string(name, length) + kSuffix;
  return {name, std::move(output), is_decompression, wants_benchmark};
}

size_t PoolSize(const RunPlan& plan, uint32_t input_size) {
  size_t size = kDecompressionPool;
  if (!plan.is_decompression) {
    // Few matches in a large input can outgrow the fixed extra room.
    size = std::max(input_size + kCompressionExtra,
                    LANTERNOX_COMPRESS_BOUND(input_size) + kBufferSlack);
  }
  // The copy benchmark works inside the pool.
  if (plan.wants_benchmark) size = std::max<size_t>(size, kCopyBenchmarkBytes);
  return size;
}

// Whether the whole input and output fit in what the system leaves the process: the input,
// the pool's bytes that the codec may touch (to decompress, at most what the stream can
// decode to) and the encoder's tables and matches a worker, in memory; the blocks as mapped,
// and the workers' stacks, in the address space. A stream of more than 330 MB may decode to
// more than the pool holds (2 GiB - 1): it goes in pieces, whose output has no bound.
bool FitsWhole(const RunPlan& plan, uint64_t input_size, size_t pool_size, MemoryRoom room) {
  const uint64_t input = input_size + kBufferSlack;
  uint64_t touched = pool_size;
  uint64_t mapped = pool_size;
  if (plan.is_decompression) {
    const uint64_t most = LANTERNOX_DECODED_SIZE_BOUND(input_size);
    if (most > LANTERNOX_MAX_INPUT_SIZE) return false;
    touched = most + kBufferSlack;
  } else {
    touched += kPieceEncodeMemoryPerWorker * AvailableWorkers();
    mapped += kPieceEncodeMemoryPerWorker * AvailableWorkers();
  }
  return input + touched <= room.resident && input + mapped <= room.address_space;
}

// The codec's result and its timed span.
struct Coded {
  uint32_t count;  // bytes at the start of the pool
  int32_t start;
  int32_t end;
};

std::optional<Failure> Decode(const RunPlan& plan, const uint8_t* in, uint32_t size,
                              PageBlock& pool, lanternox_chunk_copy copy, Coded& coded) {
  std::printf("Decompressing %d bytes ...\n", static_cast<int32_t>(size));
  uintptr_t progress = reinterpret_cast<uintptr_t>(pool.data());
  size_t count = 0;
  lanternox_result result = LANTERNOX_SUCCESS;
  {
    // The pool is faulted in ahead of the decoder, on another thread: the timed span holds
    // the decoding, not the kernel clearing fresh pages.
    const size_t most = LANTERNOX_DECODED_SIZE_BOUND(size) + kBufferSlack;
    const PoolWarmer warmer(pool.data(), std::min(most, pool.size()), progress);
    coded.start = WaitForClockChange();
    result = lanternox_decompress_advanced(in, size, pool.data(), LANTERNOX_MAX_INPUT_SIZE, &count,
                                           copy, &progress);
    coded.end = ClockMilliseconds();
  }
  if (result != LANTERNOX_SUCCESS) return Failure{FailureKind::kNotAStream, plan.input_name};
  coded.count = static_cast<uint32_t>(count);
  PrintDecodeRate(coded.count, coded.start, coded.end);
  return std::nullopt;
}

std::optional<Failure> Encode(const uint8_t* in, uint32_t size, PageBlock& pool, Coded& coded) {
  std::printf("Compressing %d bytes ...\n", static_cast<int32_t>(size));
  coded.start = WaitForClockChange();
  size_t count = 0;
  const lanternox_result result = CompressPrinting(in, size, pool.data(), pool.size(), &count);
  if (result == LANTERNOX_MEMORY_ERROR) return Failure{FailureKind::kEncoderMemory, {}};
  // The overflow guard: a distance the format cannot hold, which a correct search never
  // gives (and the pool always holds the longest stream).
  if (result != LANTERNOX_SUCCESS) return Failure{FailureKind::kOverflow, {}};
  coded.end = ClockMilliseconds();
  coded.count = static_cast<uint32_t>(count);
  PrintEncodeRate(size, coded.start, coded.end);
  return std::nullopt;
}

// The run with the whole input and output in memory, once both blocks are mapped; false in
// *is_mapped (and nothing done) where the kernel refuses either.
std::optional<Failure> RunWhole(const RunPlan& plan, InputFile& file, OutputFile& output,
                                lanternox_chunk_copy copy, size_t pool_size, bool* is_mapped) {
  const auto size = static_cast<uint32_t>(file.size());
  // The pool is declared after the input buffer, so that it is released first.
  PageBlock input;
  PageBlock pool;
  *is_mapped = input.Map(size_t{size} + kBufferSlack) && pool.Map(pool_size);
  if (!*is_mapped) return std::nullopt;
  if (auto failure = file.ReadAndClose(input.data())) return failure;

  Coded coded{};
  if (auto failure = plan.is_decompression ? Decode(plan, input.data(), size, pool, copy, coded)
                                           : Encode(input.data(), size, pool, coded)) {
    return failure;
  }
  if (!output.Write(pool.data(), coded.count, file.attributes())) {
    return Failure{FailureKind::kCantWrite, plan.output_name};
  }
  if (plan.wants_benchmark) {
    // The output is in place; an interrupt now ends only the benchmark.
    CatchEndingSignals();
    RunCopyBenchmark(pool.data(), coded.count, coded.start, coded.end);
  }
  return std::nullopt;
}

std::optional<Failure> Run(const RunPlan& plan, lanternox_chunk_copy copy) {
  InputFile file;
  if (auto failure = file.Open(plan.input_name)) return failure;
  // The output's name is tried before the work, so that a name no file can take fails at
  // once, not after minutes of compressing.
  OutputFile output;
  if (!output.Open(plan.output_name)) return Failure{FailureKind::kCantWrite, plan.output_name};
  // Inputs of 2 GiB or more, and runs whose blocks the process cannot have, go in pieces:
  // the blocks are mapped only where the system leaves room for them, and a refused mapping
  // sends the run to the pieces too.
  const MemoryRoom room = MemoryRoomNow();
  const PieceRunPlan pieces{plan.input_name, plan.output_name, plan.is_decompression,
                            plan.wants_benchmark, copy};
  // A decompression goes in pieces too, unless the copy benchmark is asked for (which
  // compares the codec and memcpy in one pool): its output passes through a ring of a few
  // MiB on its way to the file, as the output of `lz4 -d` does, where the whole-buffer run
  // first touches a fresh page for every output byte, and fresh pages come slowly from a
  // virtual machine's host after idle. 39 MB of licence texts after 5 s idle (AMD EPYC family
  // 26 model 2): 20-33 ms in pieces, 84-189 ms whole, `lz4 -d` 53-69 ms; back to back 22-31,
  // 27-77 and 55-66 ms.
  if (file.size() > LANTERNOX_MAX_INPUT_SIZE || (plan.is_decompression && !plan.wants_benchmark)) {
    return RunInPieces(pieces, file, output, room);
  }
  const size_t pool_size = PoolSize(plan, static_cast<uint32_t>(file.size()));
  if (!FitsWhole(plan, file.size(), pool_size, room)) {
    return RunInPieces(pieces, file, output, room);
  }
  bool is_mapped = false;
  auto failure = RunWhole(plan, file, output, copy, pool_size, &is_mapped);
  if (!is_mapped) return RunInPieces(pieces, file, output, MemoryRoomNow());
  return failure;
}

}  // namespace

int RunLanternox(int argc, char** argv, lanternox_chunk_copy copy) {
  PrepareConsoleAndSignals();
  std::printf("Lanternox %s, branch-free LZSS file compressor with a 64 KiB window\n",
              lanternox_version_string());
  if (argc < 2) return Fail({FailureKind::kUsage, {}});
  const RunPlan plan = PlanRun(argv[1], argc == 3);
  if (const auto failure = Run(plan, copy)) return Fail(*failure);
  return kExitSuccess;
}

}  // namespace lanternox
