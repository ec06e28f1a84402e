// Both programs run as a user runs them, in a temporary directory: standard output byte for
// byte (rates masked), exit codes, the files left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_support.h"

namespace lanternox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::kBanner;
using testing::MaskRates;
using testing::ReadFile;
using testing::RunResult;
using testing::WriteFile;

class CliTest : public testing::ProgramTest {};

const std::string kEmptyCompression =
    "Compressing 0 bytes ...\n"
    "|; Each rotation means 64KB are encoded; Done 100%\n"
    "NumberOfFullLiterals (lower-the-better): 0\n"
    "NumberOfShortMatches: 0\n"
    "NumberOfLongMatches: 0\n"
    "RAM-to-RAM performance: # KB/s.\n";

TEST_F(CliTest, NamesMessagesAndExitCodes) {
  WriteFile(dir_ / ".Lanternox", {});
  WriteFile(dir_ / "empty", {});
  WriteFile(dir_ / "empty.Lanternox", {});
  WriteFile(dir_ / "bad.Lanternox", {0x05, 0x41});
  fs::create_directory(dir_ / "adir");
  fs::create_directory(dir_ / "taken");
  WriteFile(dir_ / "taken" / "x", {0x78});
  fs::create_directory(dir_ / "taken" / "x.Lanternox");
  fs::create_directory(dir_ / "d");
  WriteFile(dir_ / "d" / ".Lanternox", {0x01, 0x41});
  // 246 bytes: the output's 256 pass the 255 a name may have.
  const std::string kLongName(246, 'n');
  WriteFile(dir_ / kLongName, {0x78});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, 13, "Usage: Lanternox filename\n"},
      {"missing file", {"nope.txt"}, 13, "Lanternox: Can't open 'nope.txt' file.\n"},
      // An output name that no file can take is refused before the work.
      {"the bare suffix: the output name is empty",
       {".Lanternox"},
       13,
       "Lanternox: Can't write '' file.\n"},
      {"the bare suffix in a directory: the output name is the directory's",
       {"d/.Lanternox"},
       13,
       "Lanternox: Can't write 'd/' file.\n"},
      {"an output name longer than a file system takes",
       {kLongName},
       13,
       "Lanternox: Can't write '" + kLongName + ".Lanternox' file.\n"},
      {"empty file, compression", {"empty"}, 0, kEmptyCompression},
      {"empty stream, decompression",
       {"empty.Lanternox"},
       0,
       "Decompressing 0 bytes ...\nRAM-to-RAM performance: # MB/s.\n"},
      {"stream cut inside a literal run",
       {"bad.Lanternox"},
       13,
       "Decompressing 2 bytes ...\nLanternox: 'bad.Lanternox' is not a valid Lanternox stream.\n"},
      {"input is a directory", {"adir"}, 13, "Lanternox: Can't read 'adir' file.\n"},
      {"a directory stands where the output goes",
       {"taken/x"},
       13,
       "Lanternox: Can't write 'taken/x.Lanternox' file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Lanternox(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(MaskRates(run.out), kBanner + c.out);
  }
  EXPECT_TRUE(fs::exists(dir_ / "empty.Lanternox"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.Lanternox"), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "empty"));
  EXPECT_FALSE(fs::exists(dir_ / "bad")) << "a rejected stream leaves no output";
  EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "x.Lanternox"));
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".lanternox-tmp-"))
        << "temporary file left: " << entry.path();
  }
}

TEST_F(CliTest, OutputNamesFollowTheSuffix) {
  const Bytes data = testing::ToBytes("lantern light, lantern light, lantern light, lantern light");
  fs::create_directory(dir_ / "sub");
  WriteFile(dir_ / "a.txt", data);
  WriteFile(dir_ / "sub" / "b.LANTERNOX", data);
  WriteFile(dir_ / "a.txt.Lanternox", {0x01, 0x7A});  // replaced without a question

  EXPECT_EQ(Lanternox({"a.txt"}).exit_code, 0);
  EXPECT_EQ(Lanternox({"sub/b.LANTERNOX"}).exit_code, 0);
  ASSERT_TRUE(fs::exists(dir_ / "sub" / "b.LANTERNOX.Lanternox"));
  fs::rename(dir_ / "a.txt.Lanternox", dir_ / "file.Lanternox.Lanternox");
  EXPECT_EQ(Lanternox({"file.Lanternox.Lanternox"}, 1).exit_code, 0);
  EXPECT_EQ(ReadFile(dir_ / "file.Lanternox"), data);
}

TEST_F(CliTest, ProgressLinesOnStandardOutput) {
  WriteFile(dir_ / "z", Bytes(65536, 0));
  const RunResult run = Lanternox({"z"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Compressing 65536 bytes ...\n"
                         "|; Each rotation means 64KB are encoded; Done 100%\r"
                         "/; Each rotation means 64KB are encoded; Done 100%\n"),
            std::string::npos);
}

// Real files of the machine and synthetic ones: each program restores what either wrote,
// and both write the same streams.
TEST_F(CliTest, RoundTripsThroughBothPrograms) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"random", testing::RandomBytes(70000, 3)},
      {"repetitive", Bytes(70000, 0x41)},
  };
  for (const char* path :
       {"/usr/share/common-licenses/GPL-3", "/usr/include/stdlib.h", "/usr/bin/bash"}) {
    if (!fs::exists(path)) continue;
    Bytes bytes = ReadFile(path);
    if (bytes.size() > 120000) bytes.resize(120000);
    inputs.emplace_back(fs::path(path).filename(), bytes);
  }
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    Bytes streams[2];
    for (size_t p = 0; p < 2; ++p) {
      WriteFile(dir_ / name, bytes);
      ASSERT_EQ(Lanternox({name}, p).exit_code, 0);
      streams[p] = ReadFile(dir_ / (name + ".Lanternox"));
      for (size_t q = 0; q < 2; ++q) {
        fs::remove(dir_ / name);
        ASSERT_EQ(Lanternox({name + ".Lanternox"}, q).exit_code, 0);
        EXPECT_EQ(ReadFile(dir_ / name), bytes);
      }
    }
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_LT(streams[0].size(),
              testing::ReferenceDecode(streams[0])->size() + bytes.size() / 15 + 2);
  }
}

// The program under faults of the file system and hostile input: each ends with one clear
// line, exit code 13, no output file, and the input untouched.
TEST_F(CliTest, FaultsEndCleanly) {
  const Bytes text = ReadFile("/usr/share/common-licenses/GPL-3").empty()
                         ? testing::RandomBytes(20000, 9, 16)
                         : ReadFile("/usr/share/common-licenses/GPL-3");
  WriteFile(dir_ / "t", text);
  ASSERT_EQ(Lanternox({"t"}).exit_code, 0);
  Bytes flipped = ReadFile(dir_ / "t.Lanternox");
  flipped[0] = 0x10;  // a header byte the format never holds
  WriteFile(dir_ / "flip.Lanternox", flipped);
  fs::remove(dir_ / "t.Lanternox");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string last_line;
    const char* no_output;
  };
  const std::vector<Case> cases = {
      {"flipped header byte",
       {"flip.Lanternox"},
       "Lanternox: 'flip.Lanternox' is not a valid Lanternox stream.\n",
       "flip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Lanternox(c.args);
    EXPECT_EQ(run.exit_code, 13);
    EXPECT_TRUE(run.out.ends_with(c.last_line)) << run.out;
    EXPECT_FALSE(fs::exists(dir_ / c.no_output));
  }
}

// The input is read in pieces on several threads: a failed read of a piece, or of the byte
// after the last, is the "Can't read" failure, and nothing is written. strace counts each
// thread's reads of the file apart: the first fails every thread's first piece, the second
// the caller's next read (a piece, or the byte after the last). The run prints the banner
// and the failure, nothing between.
TEST_F(CliTest, AFailedReadOfAnyPieceIsReported) {
  if (!testing::HasStrace()) GTEST_SKIP() << "no strace";
  WriteFile(dir_ / "t", testing::RandomBytes(5000000, 9));
  for (const char* failing : {"1", "2"}) {
    SCOPED_TRACE(std::string("read ") + failing + " of each thread fails");
    const RunResult run = testing::RunShell(
        std::string("ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P t -e trace=pread64 "
                    "-e inject=pread64:error=EIO:when=") +
            failing + " " + testing::kPrograms[0] + " t",
        dir_);
    EXPECT_EQ(run.exit_code, 13) << run.out << run.err;
    EXPECT_EQ(run.out, testing::kBanner + "Lanternox: Can't read 't' file.\n");
    EXPECT_FALSE(fs::exists(dir_ / "t.Lanternox"));
  }
}

// Compression works its chunks on as many threads as the system gives: none, or some of
// those asked for, give the same stream.
TEST_F(CliTest, CompressesWhenThreadsAreRefused) {
  if (!testing::HasStrace()) GTEST_SKIP() << "no strace";
  const Bytes input = testing::RandomBytes(300000, 4, 16);
  WriteFile(dir_ / "t", input);
  ASSERT_EQ(Lanternox({"t"}).exit_code, 0);
  const Bytes stream = ReadFile(dir_ / "t.Lanternox");
  for (const char* refused : {"1+", "3+"}) {
    SCOPED_TRACE(std::string("threads refused from the ") + refused);
    fs::remove(dir_ / "t.Lanternox");
    const RunResult run =
        testing::RunShell(testing::WithThreadsRefused(testing::kPrograms[0], "t", refused), dir_);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(dir_ / "t.Lanternox"), stream);
  }
}

}  // namespace
}  // namespace lanternox
