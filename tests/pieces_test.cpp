// The run in pieces: taken where the process cannot have the whole input and output (here an
// address-space limit that leaves too little for the blocks), it writes the whole-buffer
// run's files and prints its lines. Decompressions go in pieces in any case; the limit shows
// that they need no more. (Files of 2 GiB and more: cli_large_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_support.h"

namespace lanternox {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::RunResult;
using testing::WriteFile;

class PiecesTest : public testing::ProgramTest {
 protected:
  // The program on `name` with the address space limited to `megabytes` (0: no limit).
  RunResult RunLimited(size_t program, const std::string& name, int megabytes) {
    const std::string limit =
        megabytes == 0 ? "" : "prlimit --as=" + std::to_string(megabytes << 20) + " ";
    return testing::RunShell(limit + testing::kPrograms[program] + " " + name + " 2>&1", dir_);
  }
};

// Text-like data with near and far repeats over more than one of the encoder's segments'
// worth of 64 KiB boundaries: both match lengths, full runs and many progress lines.
[[maybe_unused]] Bytes PieceInput() {
  Bytes data = testing::RandomBytes(3 << 20, 31, 16, 'a');
  for (size_t i = 70000; i + 40 < data.size(); i += 97) {
    std::copy(data.begin() + static_cast<long>(i - 65000 + (i % 900)),
              data.begin() + static_cast<long>(i - 65000 + (i % 900) + 20),
              data.begin() + static_cast<long>(i));
  }
  return data;
}

TEST_F(PiecesTest, AShortAddressSpaceGivesTheSameFilesAndLines) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#else
  const Bytes data = PieceInput();
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(testing::kPrograms[p]);
    WriteFile(dir_ / "in", data);
    const RunResult whole = RunLimited(p, "in", 0);
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    const Bytes stream = ReadFile(dir_ / "in.Lanternox");
    fs::remove(dir_ / "in.Lanternox");
    // 64 MiB of address space holds neither the compression's blocks and workers nor the
    // decompression's 2 GiB pool.
    const RunResult pieces = RunLimited(p, "in", 64);
    ASSERT_EQ(pieces.exit_code, 0) << pieces.out;
    EXPECT_EQ(testing::MaskRates(pieces.out), testing::MaskRates(whole.out));
    EXPECT_EQ(ReadFile(dir_ / "in.Lanternox"), stream);

    fs::remove(dir_ / "in");
    const RunResult whole_back = RunLimited(p, "in.Lanternox", 0);
    ASSERT_EQ(whole_back.exit_code, 0) << whole_back.out;
    EXPECT_EQ(ReadFile(dir_ / "in"), data);
    fs::remove(dir_ / "in");
    const RunResult pieces_back = RunLimited(p, "in.Lanternox", 64);
    ASSERT_EQ(pieces_back.exit_code, 0) << pieces_back.out;
    EXPECT_EQ(testing::MaskRates(pieces_back.out), testing::MaskRates(whole_back.out));
    EXPECT_EQ(ReadFile(dir_ / "in"), data);

    // A broken stream in pieces (a header of 0 after the valid ones): the same line, and no
    // output.
    Bytes broken = stream;
    broken.push_back(0);
    WriteFile(dir_ / "broken.Lanternox", broken);
    const RunResult refused = RunLimited(p, "broken.Lanternox", 64);
    EXPECT_EQ(refused.exit_code, 13);
    EXPECT_TRUE(
        refused.out.ends_with("Lanternox: 'broken.Lanternox' is not a valid Lanternox "
                              "stream.\n"))
        << refused.out;
    EXPECT_FALSE(fs::exists(dir_ / "broken"));
  }
#endif
}

}  // namespace
}  // namespace lanternox
