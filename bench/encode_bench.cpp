// Compression speed on real files and synthetic inputs, with what FindFirst costs: its calls
// per input byte, its share of the time, and the share of the fixed 64 KiB table clearing.
// FindFirst is reached through the linker's --wrap, so the codec itself is not touched:
// one pass counts calls without timing them, a second pass times every call.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "encoder.h"
#include "format.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t g_calls = 0;
bool g_is_timing = false;
Clock::duration g_search_time{};

}  // namespace

extern "C" const uint8_t* __real__ZN9lanternox9FindFirstEPKhS1_jj(const uint8_t*, const uint8_t*,
                                                                  uint32_t, uint32_t);
extern "C" const uint8_t* __wrap__ZN9lanternox9FindFirstEPKhS1_jj(const uint8_t* haystack,
                                                                  const uint8_t* needle, uint32_t h,
                                                                  uint32_t n) {
  ++g_calls;
  if (!g_is_timing) return __real__ZN9lanternox9FindFirstEPKhS1_jj(haystack, needle, h, n);
  const auto start = Clock::now();
  const uint8_t* found = __real__ZN9lanternox9FindFirstEPKhS1_jj(haystack, needle, h, n);
  g_search_time += Clock::now() - start;
  return found;
}

namespace {

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The best of several rounds: the machine's noise only ever adds time.
double ClearSeconds() {
  constexpr int kRounds = 20000;
  static uint8_t flags[65536];
  double best = 1.0;
  for (int round = 0; round < 7; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::memset(flags, 0, sizeof flags);
      asm volatile("" : : "r"(flags) : "memory");
    }
    best = std::min(best, Seconds(Clock::now() - start) / kRounds);
  }
  return best;
}

double CompressSeconds(const lanternox::bench::Bytes& input, uint32_t* stream_size) {
  lanternox::bench::Bytes padded = input;
  padded.resize(input.size() + lanternox::kBufferSlack);
  lanternox::bench::Bytes pool(lanternox::MaxCompressedSize(input.size()) +
                               lanternox::kBufferSlack);
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  const auto start = Clock::now();
  *stream_size =
      lanternox::Compress(padded.data(), static_cast<uint32_t>(input.size()), pool.data(), nullptr);
  const double seconds = Seconds(Clock::now() - start);
  std::fclose(stdout);
  stdout = saved;
  return seconds;
}

}  // namespace

int main() {
  using lanternox::bench::Bytes;
  std::vector<lanternox::bench::NamedInput> inputs = lanternox::bench::RealInputs(256u << 10);
  Bytes random(128u << 10);
  uint32_t x = 1;
  for (auto& b : random) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  inputs.push_back({"random", random});
  Bytes block;
  // Past 64 KiB, so that the window is full: each token then costs thousands of calls.
  for (int i = 0; i < 72 * 1024; ++i) block.push_back(static_cast<uint8_t>(i % 32));
  inputs.push_back({"repeated-32-byte-block", block});

  const double clear = ClearSeconds();
  std::printf("64 KiB table clearing: %.0f ns per call\n\n", clear * 1e9);
  std::printf("%-24s %9s %8s %9s %11s %12s %12s\n", "input", "bytes", "ratio", "KB/s", "calls/byte",
              "FindFirst %", "clearing %");
  for (const auto& in : inputs) {
    uint32_t stream_size = 0;
    g_calls = 0;
    g_is_timing = false;
    const double seconds = CompressSeconds(in.bytes, &stream_size);
    const uint64_t calls = g_calls;
    g_is_timing = true;
    g_search_time = {};
    const double timed_seconds = CompressSeconds(in.bytes, &stream_size);
    g_is_timing = false;
    std::printf("%-24s %9zu %8.3f %9.0f %11.2f %12.1f %12.1f\n", in.name.c_str(), in.bytes.size(),
                static_cast<double>(in.bytes.size()) / stream_size,
                static_cast<double>(in.bytes.size()) / 1024.0 / seconds,
                static_cast<double>(calls) / static_cast<double>(in.bytes.size()),
                100.0 * Seconds(g_search_time) / timed_seconds,
                100.0 * clear * static_cast<double>(calls) / seconds);
  }
}
