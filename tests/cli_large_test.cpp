// The programs' slow cases: the copy benchmark's 256 GiB of copies, outputs past 1 GiB, and
// files of 2 GiB and more, which go in pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "program_support.h"

namespace lanternox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::RunResult;
using testing::WriteFile;

class CliLargeTest : public testing::ProgramTest {};

// One run with the copy benchmark per program. The figures depend on the machine; what the
// lines must show is the arithmetic between them.
TEST_F(CliLargeTest, CopyBenchmarkFollowsTheOutput) {
  const Bytes data = testing::RandomBytes(20000, 4, 8);
  WriteFile(dir_ / "d", data);
  ASSERT_EQ(Lanternox({"d"}).exit_code, 0);
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(testing::kPrograms[p]);
    fs::remove(dir_ / "d");
    const RunResult plain = Lanternox({"d.Lanternox", "x", "y"}, p);
    EXPECT_EQ(plain.out.find("memcpy"), std::string::npos) << "two extra words: no benchmark";
    fs::remove(dir_ / "d");
    const RunResult bench = Lanternox({"d.Lanternox", "bench"}, p);
    ASSERT_EQ(bench.exit_code, 0);
    EXPECT_EQ(ReadFile(dir_ / "d"), data);
    const std::regex shape(
        "Decompressing [0-9]+ bytes \\.\\.\\.\n"
        "RAM-to-RAM performance: ([0-9]+) MB/s\\.\n"
        "Memory pool starting address: (0x)?[0-9a-f]+ \\.\\.\\. 64 byte aligned, OK\n"
        "Copying a 256MB block 1024 times i\\.e\\. 256GB READ \\+ 256GB WRITTEN \\.\\.\\.\n"
        "memcpy\\(\\): \\(256MB block\\); 262144MB copied in ([0-9]+) clocks or "
        "([0-9]+\\.[0-9]{3})MB per clock\n"
        "RAM-to-RAM performance vs memcpy\\(\\) ratio \\(bigger-the-better\\): ([0-9]+)%\n");
    std::smatch m;
    const std::string after_banner = bench.out.substr(testing::kBanner.size());
    ASSERT_TRUE(std::regex_match(after_banner, m, shape)) << bench.out;
    const uint64_t decode_rate = std::stoull(m[1]);
    const int clocks = std::stoi(m[3]);
    char per_clock[64];
    std::snprintf(per_clock, sizeof per_clock, "%.3f",
                  static_cast<double>(262144.0f / static_cast<float>(clocks)));
    EXPECT_EQ(m[4].str(), per_clock);
    const auto copy_rate = static_cast<uint64_t>(262144000.0f / static_cast<float>(clocks));
    EXPECT_EQ(std::stoull(m[5]), decode_rate * 100 / copy_rate);
  }
}

// With the copy benchmark the output is held whole in its pool, which threads fault in ahead
// of the decoder: a stream large enough (4.8 MB) for several gives the same output where the
// system refuses every thread and where it gives only the first.
TEST_F(CliLargeTest, TheBenchmarksPoolIsFilledWithOrWithoutItsWarmers) {
  if (!testing::HasStrace()) GTEST_SKIP() << "no strace";
  Bytes stream;
  const Bytes random = testing::RandomBytes(60 + 300000, 11);
  size_t next = 0;
  const auto literals = [&](size_t count) {
    stream.push_back(static_cast<uint8_t>(count));
    stream.insert(stream.end(), random.begin() + next, random.begin() + next + count);
    next += count;
  };
  for (int i = 0; i < 4; ++i) literals(15);
  for (int group = 0; group < 300000; ++group) {  // 16 stream bytes give 36 output bytes
    literals(1);
    for (int m = 0; m < 7; ++m) stream.insert(stream.end(), {0x30, 0x00});
  }
  const auto expected = testing::ReferenceDecode(stream);
  ASSERT_TRUE(expected.has_value());
  WriteFile(dir_ / "s.Lanternox", stream);
  for (const char* refused_from : {"1+", "2+"}) {
    SCOPED_TRACE(std::string("threads refused from ") + refused_from);
    fs::remove(dir_ / "s");
    const RunResult refused = testing::RunShell(
        testing::WithThreadsRefused(testing::kPrograms[1], "s.Lanternox bench", refused_from),
        dir_);
    EXPECT_EQ(refused.exit_code, 0) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("ratio (bigger-the-better)"), std::string::npos) << refused.out;
    EXPECT_EQ(ReadFile(dir_ / "s"), *expected);
  }
}

// 48 literal bytes, then `matches` long matches at distance 48: a stream that decodes to
// 48 + 13 * matches bytes.
void WriteLongMatchStream(const fs::path& path, size_t matches) {
  Bytes stream =
      testing::Concat({testing::LiteralRun(Bytes(15, 'a')), testing::LiteralRun(Bytes(15, 'b')),
                       testing::LiteralRun(Bytes(15, 'c')), testing::LiteralRun(Bytes(3, 'd'))});
  stream.resize(stream.size() + 2 * matches);
  for (size_t i = stream.size() - 2 * matches; i < stream.size(); i += 2) stream[i] = 0x30;
  WriteFile(path, stream);
}

// Outputs past 1 GiB and past 2 GiB - 1 bytes are restored.
TEST_F(CliLargeTest, OutputsUpToTheInputLimitAreRestored) {
  constexpr size_t kPastOneGibibyte = ((size_t{1} << 30) - 48) / 13 + 1;
  WriteLongMatchStream(dir_ / "large.Lanternox", kPastOneGibibyte);
  const RunResult restored = Lanternox({"large.Lanternox"});
  EXPECT_EQ(restored.exit_code, 0) << restored.out;
  EXPECT_EQ(fs::file_size(dir_ / "large"), 48 + 13 * kPastOneGibibyte);
  fs::remove(dir_ / "large");
  fs::remove(dir_ / "large.Lanternox");

  constexpr size_t kPastTheLimit = (size_t{0x7FFFFFFF} - 48) / 13 + 1;
  WriteLongMatchStream(dir_ / "huge.Lanternox", kPastTheLimit);
  const RunResult huge = Lanternox({"huge.Lanternox"}, 1);
  EXPECT_EQ(huge.exit_code, 0) << huge.out;
  EXPECT_EQ(fs::file_size(dir_ / "huge"), 48 + 13 * kPastTheLimit);
}

// Files of 2^31 - 1, 2^31 and 2^32 + 1 bytes (sparse: zeros, with a few bytes set) through
// both programs, and 2^31 + 1 MiB of random bytes once: the stream and the file restored.
TEST_F(CliLargeTest, FilesOf2GiBAndMoreRoundTrip) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "minutes under the sanitizers";
#else
  struct Case {
    const char* name;
    uint64_t size;
    bool is_random;
  };
  const Case kCases[] = {
      {"2^31 - 1 bytes", (uint64_t{1} << 31) - 1, false},
      {"2^31 bytes", uint64_t{1} << 31, false},
      {"2^32 + 1 bytes", (uint64_t{1} << 32) + 1, false},
      {"2^31 + 1 MiB of random bytes", (uint64_t{1} << 31) + (1 << 20), true},
  };
  for (size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    SCOPED_TRACE(c.name);
    const size_t p = k % 2;
    {
      std::ofstream file(dir_ / "big", std::ios::binary);
      if (c.is_random) {
        const Bytes block = testing::RandomBytes(1 << 20, 77);
        for (uint64_t at = 0; at < c.size; at += block.size()) {
          file.write(reinterpret_cast<const char*>(block.data()),
                     static_cast<std::streamsize>(std::min<uint64_t>(block.size(), c.size - at)));
        }
      }
    }
    if (!c.is_random) {
      fs::resize_file(dir_ / "big", c.size);
      // A few bytes set, the last among them, so that a lost or shifted piece shows.
      std::fstream file(dir_ / "big", std::ios::binary | std::ios::in | std::ios::out);
      for (const uint64_t at : {uint64_t{12345}, c.size / 3, c.size - 1}) {
        file.seekp(static_cast<std::streamoff>(at));
        file.put('x');
      }
    }
    const RunResult compressed = Lanternox({"big"}, p);
    ASSERT_EQ(compressed.exit_code, 0) << compressed.out.substr(0, 200);
    EXPECT_NE(compressed.out.find("Compressing " + std::to_string(c.size) + " bytes ..."),
              std::string::npos);
    fs::rename(dir_ / "big", dir_ / "original");
    const RunResult restored = Lanternox({"big.Lanternox"}, 1 - p);
    ASSERT_EQ(restored.exit_code, 0) << restored.out;
    EXPECT_EQ(testing::RunShell("cmp original big && echo same", dir_).out, "same\n");
    fs::remove(dir_ / "original");
    fs::remove(dir_ / "big");
    fs::remove(dir_ / "big.Lanternox");
  }
#endif
}

}  // namespace
}  // namespace lanternox
