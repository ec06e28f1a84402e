// Allocations refused: the encoder's tables and match lists fail at every allocation it
// makes (the test replaces operator new and wraps realloc), and the programs run under
// address-space limits. Neither the library's caller nor a program may end any other way
// than through a result or exit code 13: the stream of any thread count, or
// LANTERNOX_MEMORY_ERROR, and "Out of memory".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "lanternox.h"
#include "program_support.h"

// Every replaced allocation function below takes its memory from malloc and gives it back to
// free; gcc, seeing free called on what operator new returned, cannot know that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long> allocations{0};
std::atomic<long> fail_from{-1};  // the allocation from which on (or at which) to refuse
std::atomic<bool> fails_once{false};

bool ShouldFail() {
  const long n = allocations.fetch_add(1);
  const long from = fail_from.load();
  return from >= 0 && (fails_once ? n == from : n >= from);
}

void* Allocate(size_t size) {
  return ShouldFail() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}

extern "C" void* __real_realloc(void* p, size_t size);
extern "C" void* __wrap_realloc(void* p, size_t size) {
  return ShouldFail() ? nullptr : __real_realloc(p, size);
}

namespace lanternox {
namespace {

using testing::Bytes;

struct Compressed {
  lanternox_result result;
  Bytes stream;
};

// One compression with allocations counted from 0, refused as set.
Compressed CompressRefusing(const Bytes& input, unsigned threads, long from, bool once,
                            lanternox_parse parse = LANTERNOX_PARSE_TIERED) {
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = threads;
  params.parse = parse;
  Bytes out(lanternox_compress_bound(input.size()));
  size_t size = 0;
  fails_once = once;
  allocations = 0;
  fail_from = from;
  const lanternox_result r = lanternox_compress_with(input.data(), input.size(), out.data(),
                                                     out.size(), &size, &params, nullptr);
  fail_from = -1;
  out.resize(r == LANTERNOX_SUCCESS ? size : 0);
  return {r, out};
}

TEST(MemoryTest, EveryRefusedAllocationEndsInAResult) {
  // Several 64 KiB chunks, so that workers, their tables and their match lists all allocate.
  const Bytes input = testing::RandomBytes(200000, 21, 4);
  const Compressed reference = CompressRefusing(input, 1, -1, false);
  ASSERT_EQ(reference.result, LANTERNOX_SUCCESS);
  for (unsigned threads : {1u, 3u}) {
    CompressRefusing(input, threads, -1, false);
    const long reached = allocations.load();
    ASSERT_GT(reached, 0);
    for (long n = 0; n <= reached; ++n) {
      for (bool once : {true, false}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, refused " +
                     (once ? "at allocation " : "from allocation ") + std::to_string(n));
        const Compressed c = CompressRefusing(input, threads, n, once);
        if (c.result == LANTERNOX_SUCCESS) {
          EXPECT_EQ(c.stream, reference.stream);
        } else {
          EXPECT_EQ(c.result, LANTERNOX_MEMORY_ERROR);
        }
        // One refusal among workers costs only a worker: the stream comes all the same.
        if (once && threads > 1) {
          EXPECT_EQ(c.result, LANTERNOX_SUCCESS);
        }
      }
    }
  }
  EXPECT_EQ(CompressRefusing(input, 1, 0, false).result, LANTERNOX_MEMORY_ERROR);
}

TEST(MemoryTest, TheSmallestParseEndsInAResultToo) {
  // Three blocks of the smallest parse.
  const Bytes input = testing::RandomBytes(600000, 22, 4);
  const Compressed reference = CompressRefusing(input, 1, -1, false, LANTERNOX_PARSE_SMALLEST);
  ASSERT_EQ(reference.result, LANTERNOX_SUCCESS);
  for (unsigned threads : {1u, 3u}) {
    CompressRefusing(input, threads, -1, false, LANTERNOX_PARSE_SMALLEST);
    const long reached = allocations.load();
    for (long n = 0; n <= reached; ++n) {
      for (bool once : {true, false}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, refused " +
                     (once ? "at allocation " : "from allocation ") + std::to_string(n));
        const Compressed c = CompressRefusing(input, threads, n, once, LANTERNOX_PARSE_SMALLEST);
        if (c.result == LANTERNOX_SUCCESS) {
          EXPECT_EQ(c.stream, reference.stream);
        } else {
          EXPECT_EQ(c.result, LANTERNOX_MEMORY_ERROR);
        }
      }
    }
  }
}

// The streaming encoder, refused at every allocation of its own and of its parse: the stream,
// or LANTERNOX_MEMORY_ERROR from the call that met the refusal and from every later one.
Compressed CompressInPiecesRefusing(const Bytes& input, long from) {
  Compressed c{LANTERNOX_SUCCESS, {}};
  c.stream.reserve(lanternox_compress_bound(input.size()));
  Bytes room(4096);
  fails_once = true;
  allocations = 0;
  fail_from = from;
  lanternox_encoder* e = nullptr;
  c.result = lanternox_encoder_create(nullptr, &e);
  for (size_t at = 0; c.result == LANTERNOX_SUCCESS && at < input.size();) {
    const size_t n = std::min<size_t>(50000, input.size() - at);
    lanternox_in_buffer in{input.data() + at, n, 0};
    at += n;
    do {
      lanternox_out_buffer out{room.data(), room.size(), 0};
      c.result = lanternox_compress_stream(e, &out, &in, at == input.size(), nullptr);
      c.stream.insert(c.stream.end(), room.begin(), room.begin() + static_cast<long>(out.pos));
    } while (c.result == LANTERNOX_OUTPUT_FULL);
  }
  if (c.result == LANTERNOX_MEMORY_ERROR && e != nullptr) {
    lanternox_in_buffer none{nullptr, 0, 0};
    lanternox_out_buffer out{room.data(), room.size(), 0};
    EXPECT_EQ(lanternox_compress_stream(e, &out, &none, 1, nullptr), LANTERNOX_MEMORY_ERROR);
  }
  fail_from = -1;
  lanternox_encoder_free(e);
  return c;
}

TEST(MemoryTest, TheStreamingEncoderEndsInAResult) {
  const Bytes input = testing::RandomBytes(200000, 23, 4);
  const Compressed reference = CompressRefusing(input, 0, -1, false);
  CompressInPiecesRefusing(input, -1);
  const long reached = allocations.load();
  ASSERT_GT(reached, 0);
  for (long n = 0; n <= reached; ++n) {
    SCOPED_TRACE("refused at allocation " + std::to_string(n));
    const Compressed c = CompressInPiecesRefusing(input, n);
    if (c.result == LANTERNOX_SUCCESS) {
      EXPECT_EQ(c.stream, reference.stream);
    } else {
      EXPECT_EQ(c.result, LANTERNOX_MEMORY_ERROR);
    }
  }
}

class MemoryLimitTest : public testing::ProgramTest {};

// Under every address-space limit from too little for the blocks to enough for all, a
// compression ends with 0 and its stream, or with 13 and an out-of-memory line.
TEST_F(MemoryLimitTest, ProgramsEndCleanlyUnderAddressLimits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit here";
#else
  testing::WriteFile(dir_ / "in", testing::RandomBytes(1u << 20, 4));
  int ended_short = 0;
  int completed = 0;
  for (int megabytes = 8; megabytes <= 200; megabytes += 8) {
    for (const std::string& program : testing::kPrograms) {
      SCOPED_TRACE(program + " under " + std::to_string(megabytes) + " MB");
      std::filesystem::remove(dir_ / "in.Lanternox");
      const testing::RunResult run = testing::RunShell(
          "prlimit --as=" + std::to_string(megabytes << 20) + " " + program + " in 2>&1", dir_);
      ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 13) << run.exit_code << run.out;
      if (run.exit_code == 13) {
        EXPECT_NE(run.out.find("Lanternox: Out of memory"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "in.Lanternox"));
        ++ended_short;
      } else {
        ++completed;
      }
    }
  }
  EXPECT_GT(ended_short, 0) << "no limit was low enough to refuse anything";
  EXPECT_GT(completed, 0) << "no limit was high enough to compress";
#endif
}

}  // namespace
}  // namespace lanternox
