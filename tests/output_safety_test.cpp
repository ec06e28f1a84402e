// The output never destroys data: whatever fails or interrupts a run, the final name holds
// the old file or the new complete one, and no temporary file is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "program_support.h"

namespace lanternox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::WriteFile;

const std::string kOldOutput = "OLD OUTPUT\n";

bool CanRun(const char* command) {
  return system(command) == 0;
}

// What stands at the final name after the run.
enum class Final {
  kNone,         // nothing
  kOld,          // the old output, untouched
  kSameAsInput,  // still the hard link to the input
  kNew,          // a regular file that restores the input
};

struct SafetyCase {
  const char* name;
  const char* setup;    // shell lines that lay out the directory beside the input "t"
  const char* command;  // {prog} stands for the program under test
  bool on_full_disk;    // the directory is a tmpfs with room for the input alone
  bool needs_strace;
  int exit_code;
  const char* last_lines;  // what standard output ends with
  const char* final_name;
  Final final;
};

constexpr char kCantWrite[] = "Lanternox: Can't write 't.Lanternox' file.\n";
constexpr char kRemoved[] = "Lanternox: Interrupted; the partial output was removed.\n";
constexpr char kDone[] = "RAM-to-RAM performance: # KB/s.\n";

const SafetyCase kCases[] = {
    {"disk full while an older output exists", "printf 'OLD OUTPUT\\n' > t.Lanternox", "{prog} t",
     true, false, 13, kCantWrite, "t.Lanternox", Final::kOld},
    {"disk full, the output name a hard link to the input", "ln t t.Lanternox", "{prog} t", true,
     false, 13, kCantWrite, "t.Lanternox", Final::kSameAsInput},
    {"SIGTERM during the write", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=TERM:when=1 {prog} t", false,
     true, 13, kRemoved, "t.Lanternox", Final::kOld},
    {"SIGINT during the write", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=INT:when=1 {prog} t", false,
     true, 13, kRemoved, "t.Lanternox", Final::kOld},
    {"SIGHUP during the write", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=HUP:when=1 {prog} t", false,
     true, 13, kRemoved, "t.Lanternox", Final::kOld},
    {"a signal before the write: the lines so far are out", "",
     "strace -f -o /dev/null -e trace=write -e inject=write:signal=TERM:when=2 {prog} t", false,
     true, 13, "\nCompressing 30000 bytes ...\nLanternox: Interrupted.\n", "t.Lanternox",
     Final::kNone},
    // Once the rename has happened the run has succeeded, whatever signal comes: one held
    // pending over the rename, or one during the directory's sync.
    {"a signal held over the rename", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=rename -e inject=rename:signal=TERM {prog} t", false, true, 0,
     kDone, "t.Lanternox", Final::kNew},
    {"a signal during the directory's sync", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=INT:when=2 {prog} t", false,
     true, 0, kDone, "t.Lanternox", Final::kNew},
    {"the file size limit", "", "(ulimit -f 8; exec {prog} t)", false, false, 13, kCantWrite,
     "t.Lanternox", Final::kNone},
    {"the rename fails", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=rename -e inject=rename:error=EIO {prog} t", false, true, 13,
     kCantWrite, "t.Lanternox", Final::kOld},
    {"the sync fails", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=1 {prog} t", false, true,
     13, kCantWrite, "t.Lanternox", Final::kOld},
    {"a symbolic link at the output name is replaced, its target kept",
     "printf 'OLD OUTPUT\\n' > target && ln -s target t.Lanternox", "{prog} t", false, false, 0,
     kDone, "t.Lanternox", Final::kNew},
    {"a broken stream keeps the file of its name",
     "printf 'OLD OUTPUT\\n' > x && printf '\\005A' > x.Lanternox", "{prog} x.Lanternox", false,
     false, 13, "Lanternox: 'x.Lanternox' is not a valid Lanternox stream.\n", "x", Final::kOld},
    // What is not a regular file is refused before anything is created; a link to a regular
    // file is followed.
    {"a FIFO with no writer", "mkfifo f", "timeout 20 {prog} f", false, false, 13,
     "Lanternox: Can't read 'f' file.\n", "f.Lanternox", Final::kNone},
    {"a link to a device", "ln -s /dev/zero f", "timeout 20 {prog} f", false, false, 13,
     "Lanternox: Can't read 'f' file.\n", "f.Lanternox", Final::kNone},
    {"a link to the input", "ln -s t f", "{prog} f", false, false, 0, kDone, "f.Lanternox",
     Final::kNew},
#if !defined(__SANITIZE_ADDRESS__)
    // The run in pieces (an address space too small for the whole-buffer run's blocks; the
    // sanitizers' shadow memory needs more) keeps every promise of the write.
    {"in pieces: disk full while an older output exists", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "prlimit --as=67108864 {prog} t", true, false, 13, kCantWrite, "t.Lanternox", Final::kOld},
    {"in pieces: SIGTERM during the write", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=TERM:when=1 prlimit "
     "--as=67108864 {prog} t",
     false, true, 13, kRemoved, "t.Lanternox", Final::kOld},
    {"in pieces: the file size limit", "", "(ulimit -f 8; exec prlimit --as=67108864 {prog} t)",
     false, false, 13, kCantWrite, "t.Lanternox", Final::kNone},
    {"in pieces: a replaced output", "printf 'OLD OUTPUT\\n' > t.Lanternox",
     "prlimit --as=67108864 {prog} t", false, false, 0, kDone, "t.Lanternox", Final::kNew},
#endif
};

class OutputSafetyTest : public testing::ProgramTest {
 protected:
  // Runs one row with one program; the directory's contents afterwards land in after/.
  testing::RunResult RunCase(const SafetyCase& c, const std::string& program) {
    fs::remove_all(dir_ / "work");
    fs::remove_all(dir_ / "after");
    fs::create_directory(dir_ / "work");
    fs::create_directory(dir_ / "after");
    std::string command = c.command;
    command.replace(command.find("{prog}"), 6, program);
    std::string script = "export ASAN_OPTIONS=detect_leaks=0\n";  // no leak checker under ptrace
    // Room for the 30,000-byte input and one more page: the output cannot fit.
    if (c.on_full_disk) script += "mount -t tmpfs -o size=40k lanternox-full work || exit 99\n";
    script += "cp original work/t && cd work\n";
    script += std::string(c.setup) + "\n";
    script += command + " > ../out.txt 2> ../err.txt\necho $? > ../status\ncd ..\n";
    script += "cp -a work/. after/\n";
    WriteFile(dir_ / "row.sh", testing::ToBytes(script));
    const std::string shell = c.on_full_disk ? "unshare -m sh row.sh" : "sh row.sh";
    const testing::RunResult ran = testing::RunShell(shell, dir_);
    EXPECT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    const Bytes status = ReadFile(dir_ / "status");
    const Bytes out = ReadFile(dir_ / "out.txt");
    const Bytes err = ReadFile(dir_ / "err.txt");
    return {std::stoi(std::string(status.begin(), status.end())),
            std::string(out.begin(), out.end()), std::string(err.begin(), err.end())};
  }

  Bytes input_;
};

TEST_F(OutputSafetyTest, FinalNameHoldsTheOldFileOrTheNewOne) {
  input_ = ReadFile("/usr/share/common-licenses/GPL-3");
  if (input_.size() < 30000) input_ = testing::RandomBytes(30000, 5, 16);
  input_.resize(30000);
  WriteFile(dir_ / "original", input_);
  const bool has_strace = CanRun("strace -V > /dev/null 2>&1");
  const bool can_mount =
      CanRun("unshare -m sh -c 'mount -t tmpfs -o size=4k probe /mnt' > /dev/null 2>&1");

  for (const SafetyCase& c : kCases) {
    if ((c.needs_strace && !has_strace) || (c.on_full_disk && !can_mount)) {
      std::printf("[ skipped ] %s: %s\n", c.name, c.needs_strace ? "no strace" : "no mount");
      continue;
    }
    for (const std::string& program : testing::kPrograms) {
      SCOPED_TRACE(std::string(c.name) + ", " + program);
      const testing::RunResult run = RunCase(c, program);
      EXPECT_EQ(run.exit_code, c.exit_code);
      EXPECT_TRUE(testing::MaskRates(run.out).ends_with(c.last_lines)) << run.out;
      EXPECT_TRUE(run.out.starts_with(testing::kBanner)) << run.out;
      EXPECT_EQ(run.err, "");

      const fs::path after = dir_ / "after";
      for (const auto& entry : fs::directory_iterator(after)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".lanternox-tmp-"))
            << "temporary file left: " << entry.path();
      }
      EXPECT_EQ(ReadFile(after / "t"), input_) << "the input is untouched";
      const fs::path final_name = after / c.final_name;
      switch (c.final) {
        case Final::kNone:
          EXPECT_FALSE(fs::exists(fs::symlink_status(final_name)));
          break;
        case Final::kOld:
          EXPECT_EQ(ReadFile(final_name), testing::ToBytes(kOldOutput));
          break;
        case Final::kSameAsInput:
          EXPECT_EQ(fs::hard_link_count(final_name), 2u);
          EXPECT_EQ(ReadFile(final_name), input_);
          break;
        case Final::kNew: {
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(final_name)));
          const auto decoded = testing::ReferenceDecode(ReadFile(final_name));
          ASSERT_TRUE(decoded.has_value());
          EXPECT_EQ(*decoded, input_);
          break;
        }
      }
      if (fs::exists(after / "target")) {
        EXPECT_EQ(ReadFile(after / "target"), testing::ToBytes(kOldOutput));
      }
    }
  }
}

// A decompression whose output does not fit on the disk still decodes its whole stream before
// it reports, as a run that holds the output in memory does: a valid stream ends with its rate
// line and the write's failure, one broken at its very end with the stream's fault, and
// neither leaves a file. 9 MiB of zeros take several rooms after the first failed write.
TEST_F(OutputSafetyTest, AFullDiskEndsADecompressionWithTheWholeStreamsVerdict) {
  if (!CanRun("unshare -m sh -c 'mount -t tmpfs -o size=4k probe /mnt' > /dev/null 2>&1")) {
    GTEST_SKIP() << "no mount";
  }
  const Bytes stream = testing::EncodeGuarded(Bytes(9 << 20, 0)).stream;
  Bytes broken = stream;
  broken.push_back(0);  // a literal header of 0: the stream's fault comes after all its output
  const struct {
    const Bytes* stream;
    const char* last_lines;
  } rows[] = {
      {&stream, "RAM-to-RAM performance: # MB/s.\nLanternox: Can't write 's' file.\n"},
      {&broken, "Lanternox: 's.Lanternox' is not a valid Lanternox stream.\n"},
  };
  for (const auto& row : rows) {
    WriteFile(dir_ / "s.Lanternox", *row.stream);
    for (const std::string& program : testing::kPrograms) {
      SCOPED_TRACE(program + (row.stream == &stream ? ", valid" : ", broken"));
      // Room for the stream and a little more: the 9 MiB output cannot fit.
      const std::string script = "mkdir -p work && mount -t tmpfs -o size=" +
                                 std::to_string(row.stream->size() + (256 << 10)) +
                                 " full work && cp s.Lanternox work/ && cd work && " + program +
                                 " s.Lanternox; echo \"exit $?\"; ls -A";
      const testing::RunResult run = testing::RunShell("unshare -m sh -c '" + script + "'", dir_);
      const std::string expected_end =
          std::string(row.last_lines) + "exit 13\ns.Lanternox\n";  // nothing beside the input
      EXPECT_TRUE(testing::MaskRates(run.out).ends_with(expected_end)) << run.out << run.err;
    }
  }
}

// The output and its directory are synced where the output replaces a file, and not where
// its name is new.
TEST_F(OutputSafetyTest, SyncsOnlyWhatItReplaces) {
  if (!CanRun("strace -V > /dev/null 2>&1")) GTEST_SKIP() << "no strace";
  WriteFile(dir_ / "t", testing::RandomBytes(20000, 8, 8));
  for (const std::string& program : testing::kPrograms) {
    for (bool replaces : {false, true}) {
      SCOPED_TRACE(program + (replaces ? ", replacing a file" : ", a new name"));
      std::filesystem::remove(dir_ / "t.Lanternox");
      if (replaces) WriteFile(dir_ / "t.Lanternox", testing::ToBytes(kOldOutput));
      // No leak checker under ptrace.
      const testing::RunResult run =
          testing::RunShell("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync -o fsyncs " +
                                program + " t > /dev/null; echo $?",
                            dir_);
      EXPECT_EQ(run.out, "0\n");
      const Bytes trace = ReadFile(dir_ / "fsyncs");
      const auto syncs = std::count(trace.begin(), trace.end(), '\n');
      EXPECT_EQ(syncs, replaces ? 2 : 0) << std::string(trace.begin(), trace.end());
    }
  }
}

// The output takes the input's permission bits and times, in both directions; a final name
// of 255 bytes works, its temporary file too.
TEST_F(OutputSafetyTest, OutputKeepsModeAndTimes) {
  const std::string long_name(245, 'n');
  WriteFile(dir_ / long_name, testing::ToBytes("mode bits and times travel with the data"));
  fs::permissions(dir_ / long_name,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(system(("touch -d '2001-02-03 04:05:06' " + (dir_ / long_name).string()).c_str()), 0);
  struct stat input_status;
  ASSERT_EQ(stat((dir_ / long_name).c_str(), &input_status), 0);

  ASSERT_EQ(Lanternox({long_name}).exit_code, 0);
  fs::rename(dir_ / long_name, dir_ / "original");
  ASSERT_EQ(Lanternox({long_name + ".Lanternox"}, 1).exit_code, 0);
  for (const std::string& name : {long_name + ".Lanternox", long_name}) {
    SCOPED_TRACE(name.size());
    struct stat status;
    ASSERT_EQ(stat((dir_ / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_mtim.tv_sec, input_status.st_mtim.tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, input_status.st_mtim.tv_nsec);
  }
  EXPECT_EQ(ReadFile(dir_ / long_name), ReadFile(dir_ / "original"));
}

// A reader that opens the output while runs replace it sees one whole file or the other,
// never an empty or partial one.
TEST_F(OutputSafetyTest, ReaderSeesTheOldFileOrTheNewOne) {
  const Bytes first = testing::RandomBytes(60000, 6, 4);
  const Bytes second = testing::RandomBytes(50000, 7, 4);
  const Bytes streams[2] = {testing::EncodeGuarded(first).stream,
                            testing::EncodeGuarded(second).stream};
  WriteFile(dir_ / "x", first);
  std::atomic<bool> is_running{true};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (is_running) {
      const Bytes seen = ReadFile(dir_ / "x");
      if (seen != first && seen != second) ++torn;
      ++reads;
    }
  });
  for (int run = 0; run < 12; ++run) {
    WriteFile(dir_ / "x.Lanternox", streams[run % 2]);
    EXPECT_EQ(Lanternox({"x.Lanternox"}, static_cast<size_t>(run % 2)).exit_code, 0);
  }
  is_running = false;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace lanternox
