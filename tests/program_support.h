// Running the built programs as a user runs them, in a temporary directory: standard output,
// standard error and the exit code, and the files around them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace lanternox::testing {

inline const std::vector<std::string> kPrograms = {LANTERNOX_W64, LANTERNOX_SIMD};
inline const std::string kBanner =
    "Lanternox " LANTERNOX_VERSION ", branch-free LZSS file compressor with a 64 KiB window\n";

struct RunResult {
  int exit_code;  // 128 + the signal for a process ended by one
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `cwd`, standard input from /dev/null.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd);

// Runs a shell command line in `cwd` and returns what it printed on standard output.
RunResult RunShell(const std::string& command, const std::filesystem::path& cwd);

// Whether strace runs here (its fault injection fails a call on request).
bool HasStrace();

// `program` and its arguments run under strace, every thread it asks for from the
// `from`-th on refused.
std::string WithThreadsRefused(const std::string& program, const std::string& args,
                               const std::string& from);

// The rates depend on the machine; everything else is fixed.
std::string MaskRates(const std::string& text);

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);
std::string ReadAll(int fd);

// A fresh directory under /tmp for each test, removed afterwards.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs program 0 (w64) or 1 (simd); nothing may reach standard error.
  RunResult Lanternox(const std::vector<std::string>& args, size_t program = 0);

  std::filesystem::path dir_;
};

}  // namespace lanternox::testing
