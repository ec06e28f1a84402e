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
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace lanternox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

const std::vector<std::string> kPrograms = {LANTERNOX_W64, LANTERNOX_SIMD};
const std::string kBanner =
    "Lanternox " LANTERNOX_VERSION ", branch-free LZSS file compressor with a 64 KiB window\n";

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& cwd) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult run;
  run.out = ReadAll(out_pipe[0]);
  run.err = ReadAll(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The rates depend on the machine; everything else is fixed.
std::string MaskRates(const std::string& text) {
  return std::regex_replace(text, std::regex("performance: [0-9]+ (MB|KB)/s"),
                            "performance: # $1/s");
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lanternox-cli-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RunResult Lanternox(const std::vector<std::string>& args, size_t program = 0) {
    RunResult run = RunProgram(kPrograms[program], args, dir_);
    EXPECT_EQ(run.err, "") << "nothing goes to the standard error stream";
    return run;
  }

  fs::path dir_;
};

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
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"no argument", {}, 13, "Usage: Lanternox filename\n"},
      {"missing file", {"nope.txt"}, 13, "Lanternox: Can't open 'nope.txt' file.\n"},
      {"the bare suffix: the output name is empty",
       {".Lanternox"},
       13,
       "Decompressing 0 bytes ...\nRAM-to-RAM performance: # MB/s.\nLanternox: Can't write '' "
       "file.\n"},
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
       "Compressing 1 bytes ...\n"
       "|; Each rotation means 64KB are encoded; Done 100%\n"
       "NumberOfFullLiterals (lower-the-better): 0\nNumberOfShortMatches: 0\nNumberOfLongMatches: "
       "0\n"
       "RAM-to-RAM performance: # KB/s.\nLanternox: Can't write 'taken/x.Lanternox' file.\n"},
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

TEST_F(CliTest, FailedWriteLeavesNoFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(dir_ / "x.Lanternox", {0x03, 0x61, 0x62, 0x63});
  fs::create_symlink("/dev/full", dir_ / "x");
  const RunResult run = Lanternox({"x.Lanternox"});
  EXPECT_EQ(run.exit_code, 13);
  EXPECT_EQ(MaskRates(run.out), kBanner +
                                    "Decompressing 4 bytes ...\nRAM-to-RAM performance: # MB/s.\n"
                                    "Lanternox: Can't write 'x' file.\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "x")));
  EXPECT_EQ(ReadFile(dir_ / "x.Lanternox"), Bytes({0x03, 0x61, 0x62, 0x63}));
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

// One run with the copy benchmark per program: it takes tens of seconds.
TEST_F(CliTest, CopyBenchmarkFollowsTheOutput) {
  const Bytes data = testing::RandomBytes(20000, 4, 8);
  WriteFile(dir_ / "d", data);
  ASSERT_EQ(Lanternox({"d"}).exit_code, 0);
  const Bytes stream = ReadFile(dir_ / "d.Lanternox");
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(kPrograms[p]);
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
        "[0-9]+\\.[0-9]{3}MB per clock\n"
        "RAM-to-RAM performance vs memcpy\\(\\) ratio \\(bigger-the-better\\): ([0-9]+)%\n");
    std::smatch m;
    const std::string after_banner = bench.out.substr(kBanner.size());
    ASSERT_TRUE(std::regex_match(after_banner, m, shape)) << bench.out;
    const double decode_rate = std::stod(m[1]);
    const double clocks = std::stod(m[3]);
    const double copy_rate = 262144000.0 / clocks;
    EXPECT_GT(copy_rate, 500.0) << "a copy rate below 0.5 GB/s is not plausible here";
    EXPECT_NEAR(std::stod(m[4]), std::floor(decode_rate * 100 / std::floor(copy_rate)), 1.0);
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
  { std::ofstream big(dir_ / "big"); }
  fs::resize_file(dir_ / "big", 1ull << 31);  // sparse: 2 GiB, one more than the limit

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
      {"input of 2 GiB",
       {"big"},
       "Lanternox: 'big' is too large: inputs must be below 2 GiB.\n",
       "big.Lanternox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Lanternox(c.args);
    EXPECT_EQ(run.exit_code, 13);
    EXPECT_TRUE(run.out.ends_with(c.last_line)) << run.out;
    EXPECT_FALSE(fs::exists(dir_ / c.no_output));
  }
  EXPECT_EQ(fs::file_size(dir_ / "big"), 1ull << 31);

  // A full disk met by the output's write, through strace's fault injection.
  if (system("strace -V >/dev/null 2>&1") == 0) {
    // LeakSanitizer cannot run under ptrace.
    const std::string command =
        "cd " + dir_.string() + " && ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P " +
        (dir_ / "t.Lanternox").string() + " -e trace=write -e inject=write:error=ENOSPC " +
        kPrograms[0] + " t > out.txt";
    const int status = system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 13);
    const Bytes printed = ReadFile(dir_ / "out.txt");
    EXPECT_TRUE(std::string(printed.begin(), printed.end())
                    .ends_with("Lanternox: Can't write 't.Lanternox' file.\n"));
    EXPECT_FALSE(fs::exists(dir_ / "t.Lanternox"));
    EXPECT_EQ(ReadFile(dir_ / "t"), text);
  }
}

// 48 literal bytes, then `matches` long matches at distance 48: 165 MB of stream that
// decode to 48 + 13 * matches bytes.
void WriteLongMatchStream(const fs::path& path, size_t matches) {
  Bytes stream =
      testing::Concat({testing::LiteralRun(Bytes(15, 'a')), testing::LiteralRun(Bytes(15, 'b')),
                       testing::LiteralRun(Bytes(15, 'c')), testing::LiteralRun(Bytes(3, 'd'))});
  stream.resize(stream.size() + 2 * matches);
  for (size_t i = stream.size() - 2 * matches; i < stream.size(); i += 2) stream[i] = 0x30;
  WriteFile(path, stream);
}

TEST_F(CliTest, StreamOverOneGibibyteIsRejected) {
  constexpr size_t kMatchesToFill = ((1u << 30) - 48) / 13;
  WriteLongMatchStream(dir_ / "huge.Lanternox", kMatchesToFill + 1);
  const RunResult run = Lanternox({"huge.Lanternox"});
  EXPECT_EQ(run.exit_code, 13);
  EXPECT_TRUE(run.out.ends_with("Lanternox: 'huge.Lanternox' is not a valid Lanternox stream.\n"));
  EXPECT_FALSE(fs::exists(dir_ / "huge"));
}

// An interrupt while the 1 GiB output is being written removes the partial file.
TEST_F(CliTest, InterruptDuringWriteRemovesThePartialOutput) {
  WriteLongMatchStream(dir_ / "full.Lanternox", ((1u << 30) - 48) / 13);
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    execl(kPrograms[0].c_str(), kPrograms[0].c_str(), "full.Lanternox", nullptr);
    _exit(127);
  }
  close(out_pipe[1]);
  std::string out;
  char buffer[4096];
  // The rate line is flushed just before the output file is opened.
  while (out.find("MB/s.\n") == std::string::npos) {
    const ssize_t got = read(out_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  kill(pid, SIGTERM);
  out += ReadAll(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 13);
  EXPECT_TRUE(out.ends_with("Lanternox: Interrupted; the partial output was removed.\n")) << out;
  EXPECT_FALSE(fs::exists(dir_ / "full"));
  EXPECT_TRUE(fs::exists(dir_ / "full.Lanternox"));
}

}  // namespace
}  // namespace lanternox
