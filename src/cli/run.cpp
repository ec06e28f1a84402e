#include "cli/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/encode_report.h"
#include "cli/output_file.h"
#include "cli/page_block.h"
#include "cli/pool_warmer.h"
#include "cli/timing.h"
#include "codec/common/format.h"

#ifndef LANTERNOX_VERSION
#define LANTERNOX_VERSION "0"
#endif

namespace lanternox {

namespace {

constexpr char kSuffix[] = ".Lanternox";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 13;
// The decompression pool: the largest output plus the slack its 16-byte stores reach into.
constexpr size_t kDecompressionPool = size_t{kMaxDecodedSize} + kBufferSlack;
// Room the compression pool keeps beyond the input's size.
constexpr size_t kCompressionExtra = 0x2000200;

// What the command line asks for.
struct RunArguments {
  const char* input_name;
  bool wants_benchmark;  // exactly one word after the file name
};

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The whole input in memory, and what its file tells about it.
struct Input {
  const char* name;
  PageBlock buffer;  // the bytes, then kBufferSlack bytes of slack
  uint32_t size;
  InputAttributes attributes;
};

// The result of the codec, ready to be written.
struct Output {
  std::string name;
  const uint8_t* data;
  uint32_t count;
  int32_t start;  // the codec's timed span
  int32_t end;
};

int FailToRead(const char* name) {
  std::printf("Lanternox: Can't read '%s' file.\n", name);
  return kExitFailure;
}

bool EndsInSuffix(const char* name, size_t length) {
  return length >= kSuffixLength &&
         std::memcmp(name + length - kSuffixLength, kSuffix, kSuffixLength) == 0;
}

// Opens the input without waiting: a FIFO that no one writes would otherwise block the open
// for ever. Once open, reads block again as usual.
FileHandle OpenInput(const char* name, InputAttributes* attributes) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &status) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  *attributes = {status.st_mode, status.st_atim, status.st_mtim};
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return FileHandle(file);
}

// The input's size by seek and position query; false after printing why there is none.
bool MeasureInput(FILE* file, const char* name, int32_t* size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return FailToRead(name), false;
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return FailToRead(name), false;
  if (end > INT32_MAX) {
    // A directory reports a huge size too, but cannot be read at all.
    if (std::fgetc(file) == EOF && std::ferror(file)) return FailToRead(name), false;
    std::printf("Lanternox: '%s' is too large: inputs must be below 2 GiB.\n", name);
    return false;
  }
  *size = static_cast<int32_t>(end);
  return true;
}

bool Allocate(PageBlock& block, size_t size) {
  if (block.Map(size)) return true;
  std::printf("Lanternox: Out of memory (%zu bytes).\n", size);
  return false;
}

size_t PoolSize(bool is_decompression, uint32_t input_size, bool wants_benchmark) {
  size_t size = kDecompressionPool;
  if (!is_decompression) {
    size = input_size + kCompressionExtra;
    // Few matches in a large input can outgrow the fixed extra room.
    const size_t worst_case = MaxCompressedSize(input_size) + kBufferSlack;
    if (size < worst_case) size = worst_case;
  }
  // The copy benchmark works inside the pool.
  if (wants_benchmark && size < kCopyBenchmarkBytes) size = kCopyBenchmarkBytes;
  return size;
}

int WriteResult(const RunArguments& arguments, const Input& input, PageBlock& pool,
                const Output& output) {
  if (!WriteOutputFile(output.name, output.data, output.count, input.attributes)) {
    std::printf("Lanternox: Can't write '%s' file.\n", output.name.c_str());
    return kExitFailure;
  }
  if (arguments.wants_benchmark) {
    RunCopyBenchmark(pool.data(), output.count, output.start, output.end);
  }
  return kExitSuccess;
}

int DecompressFile(const RunArguments& arguments, const Input& input, PageBlock& pool,
                   DecompressFunction decompress) {
  std::printf("Decompressing %d bytes ...\n", static_cast<int32_t>(input.size));
  DecodeProgress progress{reinterpret_cast<uintptr_t>(pool.data())};
  DecodeResult result{};
  int32_t start = 0;
  int32_t end = 0;
  {
    // The pool is faulted in ahead of the decoder, on another thread: the timed span holds
    // the decoding, not the kernel clearing fresh pages.
    const size_t most = MaxDecodedSizeOf(input.size) + kBufferSlack;
    const PoolWarmer warmer(pool.data(), std::min(most, pool.size()), progress);
    start = WaitForClockChange();
    result = decompress(input.buffer.data(), input.size, pool.data(), kMaxDecodedSize, &progress);
    end = ClockMilliseconds();
  }
  if (!result.is_valid) {
    std::printf("Lanternox: '%s' is not a valid Lanternox stream.\n", input.name);
    return kExitFailure;
  }
  PrintDecodeRate(result.count, start, end);
  const std::string name(input.name, std::strlen(input.name) - kSuffixLength);
  return WriteResult(arguments, input, pool, {name, pool.data(), result.count, start, end});
}

int CompressFile(const RunArguments& arguments, const Input& input, PageBlock& pool) {
  std::printf("Compressing %d bytes ...\n", static_cast<int32_t>(input.size));
  const int32_t start = WaitForClockChange();
  const EncodeResult result =
      CompressPrinting(input.buffer.data(), input.size, pool.data(), pool.size());
  if (result.status != EncodeStatus::kOk) {
    // The overflow guard: a distance the format cannot hold, which a correct search never
    // gives (and the pool always holds the longest stream).
    std::printf("\nFatal error: Overflow!\n");
    return kExitFailure;
  }
  const uint32_t count = result.count;
  const int32_t end = ClockMilliseconds();
  PrintEncodeRate(input.size, start, end);
  const std::string name = std::string(input.name) + kSuffix;
  return WriteResult(arguments, input, pool, {name, pool.data(), count, start, end});
}

int RunOnFile(const RunArguments& arguments, DecompressFunction decompress) {
  Input input{arguments.input_name, {}, 0, {}};
  FileHandle file = OpenInput(input.name, &input.attributes);
  if (file == nullptr) {
    std::printf("Lanternox: Can't open '%s' file.\n", input.name);
    return kExitFailure;
  }
  int32_t input_size = 0;
  if (!MeasureInput(file.get(), input.name, &input_size)) return kExitFailure;
  input.size = static_cast<uint32_t>(input_size);
  const bool is_decompression = EndsInSuffix(input.name, std::strlen(input.name));

  // Declared after the input buffer, so that it is released first.
  PageBlock pool;
  if (!Allocate(input.buffer, size_t{input.size} + kBufferSlack) ||
      !Allocate(pool, PoolSize(is_decompression, input.size, arguments.wants_benchmark))) {
    return kExitFailure;
  }
  // One read of the whole file; the byte after it must be the end, or the file is not what
  // its size said (a directory, or a file that grew while it was read).
  if (std::fread(input.buffer.data(), 1, input.size, file.get()) != input.size ||
      std::fgetc(file.get()) != EOF || std::ferror(file.get())) {
    return FailToRead(input.name);
  }
  file.reset();

  return is_decompression ? DecompressFile(arguments, input, pool, decompress)
                          : CompressFile(arguments, input, pool);
}

}  // namespace

int RunLanternox(int argc, char** argv, DecompressFunction decompress) {
  PrepareConsoleAndSignals();
  std::printf("Lanternox %s, branch-free LZSS file compressor with a 64 KiB window\n",
              LANTERNOX_VERSION);
  if (argc < 2) {
    std::printf("Usage: Lanternox filename\n");
    return kExitFailure;
  }
  return RunOnFile({argv[1], argc == 3}, decompress);
}

}  // namespace lanternox
