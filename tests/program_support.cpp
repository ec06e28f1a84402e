/*
 * Starts a program in a child process, collects what it prints and how it ended, and gives each
 * test its own directory for that. Shell commands and the fixture's runs both go through
 * RunProgram, which reads the child's two output streams to their end before it waits for the exit
 * status.
 */
#include "program_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace lanternox::testing {

namespace fs = std::filesystem;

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
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is also a
    // shell's code for a command it cannot find.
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
  // A pipe reports its end only when every write end is closed, so ReadAll would never return if
  // the parent kept these open.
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

RunResult RunShell(const std::string& command, const fs::path& cwd) {
  return RunProgram("/bin/sh", {"-c", command}, cwd);
}

bool HasStrace() {
  return std::system("strace -V > /dev/null 2>&1") == 0;
}

std::string WithThreadsRefused(const std::string& program, const std::string& args,
                               const std::string& from) {
  // `from` goes unchanged into strace's when= expression: "3" there means the third call alone,
  // "3+" the third and all later ones.
  return "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -e trace=clone,clone3 "
         "-e inject=clone,clone3:error=EAGAIN:when=" +
         from + " " + program + " " + args;
}

std::string MaskRates(const std::string& text) {
  // "performance: 512 MB/s" becomes "performance: # MB/s"; the unit stays, so a run that prints
  // another unit still differs.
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

void ProgramTest::SetUp() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/lanternox-test-XXXXXX";
  dir_ = mkdtemp(pattern);
}

void ProgramTest::TearDown() {
  fs::remove_all(dir_);
}

RunResult ProgramTest::Lanternox(const std::vector<std::string>& args, size_t program) {
  RunResult run = RunProgram(kPrograms[program], args, dir_);
  EXPECT_EQ(run.err, "") << "nothing goes to the standard error stream";
  return run;
}

}  // namespace lanternox::testing
