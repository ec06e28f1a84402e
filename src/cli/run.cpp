#include "run.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "encoder.h"
#include "format.h"
#include "timing.h"

#ifndef LANTERNOX_VERSION
#define LANTERNOX_VERSION "0"
#endif

namespace lanternox {

namespace {

constexpr char kSuffix[] = ".Lanternox";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;
constexpr int kExitFailure = 13;
// The decompression pool: the largest output plus the slack its 16-byte stores reach into.
constexpr size_t kDecompressionPool = size_t{kMaxDecodedSize} + kBufferSlack;
// Room the compression pool keeps beyond the input's size.
constexpr size_t kCompressionExtra = 0x2000200;

[[noreturn]] void Exit(int code) {
  std::fflush(stdout);
  std::exit(code);
}

[[noreturn]] void FailToRead(const char* name) {
  std::printf("Lanternox: Can't read '%s' file.\n", name);
  Exit(kExitFailure);
}

[[noreturn]] void FailToWrite(const std::string& name) {
  std::printf("Lanternox: Can't write '%s' file.\n", name.c_str());
  Exit(kExitFailure);
}

bool EndsInSuffix(const char* name, size_t length) {
  return length >= kSuffixLength &&
         std::memcmp(name + length - kSuffixLength, kSuffix, kSuffixLength) == 0;
}

// The input's size by seek and position query, or the end of the run.
int32_t MeasureInput(FILE* file, const char* name) {
  if (std::fseek(file, 0, SEEK_END) != 0) {
    FailToRead(name);
  }
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    FailToRead(name);
  }
  if (end > INT32_MAX) {
    // A directory reports a huge size too, but cannot be read at all.
    if (std::fgetc(file) == EOF && std::ferror(file)) {
      FailToRead(name);
    }
    std::printf("Lanternox: '%s' is too large: inputs must be below 2 GiB.\n", name);
    Exit(kExitFailure);
  }
  return static_cast<int32_t>(end);
}

void* Allocate(size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) {
    std::printf("Lanternox: Out of memory (%zu bytes).\n", size);
    Exit(kExitFailure);
  }
  return block;
}

// The output file while it is being written, for the interrupt handler: a cut stream could
// not be told from a whole one, so an interrupted write leaves no file behind.
const char* volatile partial_output = nullptr;

extern "C" void RemovePartialOutput(int) {
  if (partial_output != nullptr) unlink(partial_output);
  static const char kMessage[] = "Lanternox: Interrupted; the partial output was removed.\n";
  if (write(STDOUT_FILENO, kMessage, sizeof kMessage - 1) < 0) _exit(kExitFailure);
  _exit(kExitFailure);
}

void HandleInterrupts(void (*handler)(int)) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, handler);
}

// Writes the result in one call; a failed or short write leaves no partial file behind.
void WriteOutput(const std::string& name, const uint8_t* data, uint32_t count) {
  partial_output = name.c_str();
  HandleInterrupts(RemovePartialOutput);
  // Whatever the run printed so far must not be lost if an interrupt ends it.
  std::fflush(stdout);
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) {
    FailToWrite(name);
  }
  const bool is_written = std::fwrite(data, 1, count, file) == count;
  const bool is_flushed = std::fflush(file) == 0;
  const bool is_closed = std::fclose(file) == 0;
  if (!is_written || !is_flushed || !is_closed) {
    std::remove(name.c_str());
    FailToWrite(name);
  }
  HandleInterrupts(SIG_DFL);
  partial_output = nullptr;
}

}  // namespace

void RunLanternox(int argc, char** argv, DecompressFunction decompress) {
  std::printf("Lanternox %s, branch-free LZSS file compressor with a 64 KiB window\n",
              LANTERNOX_VERSION);
  if (argc < 2) {
    std::printf("Usage: Lanternox filename\n");
    Exit(kExitFailure);
  }
  const char* name = argv[1];
  const bool wants_benchmark = argc == 3;

  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    std::printf("Lanternox: Can't open '%s' file.\n", name);
    Exit(kExitFailure);
  }
  const int32_t input_size = MeasureInput(file, name);
  const uint32_t size = static_cast<uint32_t>(input_size);
  const size_t name_length = std::strlen(name);
  const bool is_decompression = EndsInSuffix(name, name_length);

  size_t pool_size = kDecompressionPool;
  if (!is_decompression) {
    pool_size = size + kCompressionExtra;
    // Few matches in a large input can outgrow the fixed extra room.
    const size_t worst_case = MaxCompressedSize(size) + kBufferSlack;
    if (pool_size < worst_case) pool_size = worst_case;
  }
  // The copy benchmark works inside the pool.
  if (wants_benchmark && pool_size < kCopyBenchmarkBytes) pool_size = kCopyBenchmarkBytes;

  uint8_t* input = static_cast<uint8_t*>(Allocate(size_t{size} + kBufferSlack));
  uint8_t* pool = static_cast<uint8_t*>(Allocate(pool_size));

  // One read of the whole file; the byte after it must be the end, or the file is not what
  // its size said (a directory, or a file that grew while it was read).
  if (std::fread(input, 1, size, file) != size || std::fgetc(file) != EOF || std::ferror(file)) {
    FailToRead(name);
  }
  std::fclose(file);

  std::string output_name;
  int32_t start = 0;
  int32_t end = 0;
  uint32_t output_count = 0;
  if (is_decompression) {
    std::printf("Decompressing %d bytes ...\n", input_size);
    start = WaitForClockChange();
    const DecodeResult result = decompress(input, size, pool, kMaxDecodedSize);
    end = ClockMilliseconds();
    if (!result.is_valid) {
      std::printf("Lanternox: '%s' is not a valid Lanternox stream.\n", name);
      Exit(kExitFailure);
    }
    output_count = result.count;
    PrintDecodeRate(output_count, start, end);
    output_name.assign(name, name_length - kSuffixLength);
  } else {
    std::printf("Compressing %d bytes ...\n", input_size);
    start = WaitForClockChange();
    output_count = Compress(input, size, pool, nullptr);
    end = ClockMilliseconds();
    PrintEncodeRate(size, start, end);
    output_name.assign(name, name_length);
    output_name += kSuffix;
  }

  WriteOutput(output_name, pool, output_count);
  if (wants_benchmark) RunCopyBenchmark(pool, output_count, start, end);

  std::free(pool);
  std::free(input);
  Exit(0);
}

}  // namespace lanternox
