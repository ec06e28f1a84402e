#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace lanternox {

namespace {

constexpr int kExitFailure = 13;
// The temporary file's name in the output's directory: short, so that it works wherever the
// final name does (a final name of 255 bytes included), and plainly not a result.
constexpr char kTemporaryName[] = ".lanternox-tmp-XXXXXX";

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one piece of state a signal handler needs: the temporary file to remove. It is set and
// cleared only while the ending signals are blocked, so a handler never sees it half made.
const char* volatile pending_temporary = nullptr;

extern "C" void EndOnSignal(int) {
  static const char kRemoved[] = "Lanternox: Interrupted; the partial output was removed.\n";
  static const char kInterrupted[] = "Lanternox: Interrupted.\n";
  const char* temporary = pending_temporary;
  if (temporary != nullptr) unlink(temporary);
  const char* line = temporary != nullptr ? kRemoved : kInterrupted;
  const size_t length = temporary != nullptr ? sizeof kRemoved - 1 : sizeof kInterrupted - 1;
  // Nothing is left to do if standard output is gone.
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line, length);
  _exit(kExitFailure);
}

// Blocks the ending signals for its lifetime.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The directory part of `name`, slash included; empty for a name in the working directory.
std::string DirectoryOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The rename is durable only once the directory that holds it is.
void SyncDirectory(const std::string& directory) {
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes the data with one write call, then flushes, syncs and closes the file; the file
// takes the input's permission bits and times. False if any of it failed.
bool FillTemporary(int fd, const uint8_t* data, uint32_t count, const InputAttributes& attributes) {
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    return false;
  }
  const bool is_written = std::fwrite(data, 1, count, file) == count;
  const bool is_flushed = std::fflush(file) == 0;
  const bool is_synced = fsync(fd) == 0;
  // Mode and times are the input's where the file system keeps them; one that does not is
  // no reason to lose the result.
  fchmod(fd, attributes.mode & 07777);
  const timespec times[2] = {attributes.accessed, attributes.modified};
  futimens(fd, times);
  const bool is_closed = std::fclose(file) == 0;
  return is_written && is_flushed && is_synced && is_closed;
}

}  // namespace

void PrepareConsoleAndSignals() {
  // Line by line, so that a signal's line never overtakes lines still in the buffer; the
  // progress lines, which end in a carriage return, are flushed where they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  for (int signal : kEndingSignals) std::signal(signal, EndOnSignal);
  // Past a file size limit a write then fails with EFBIG, like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool WriteOutputFile(const std::string& name, const uint8_t* data, uint32_t count,
                     const InputAttributes& attributes) {
  if (name.empty()) return false;
  std::string temporary = DirectoryOf(name) + kTemporaryName;
  // Whatever the run printed so far must be out before the slow part begins.
  std::fflush(stdout);
  int fd = -1;
  {
    const SignalsHeld held;
    // mkostemp creates the file exclusively and so never follows a link.
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    pending_temporary = temporary.c_str();
  }
  const bool is_filled = FillTemporary(fd, data, count, attributes);
  {
    const SignalsHeld held;
    const bool is_renamed = is_filled && std::rename(temporary.c_str(), name.c_str()) == 0;
    if (!is_renamed) unlink(temporary.c_str());
    pending_temporary = nullptr;
    if (!is_renamed) return false;
  }
  SyncDirectory(DirectoryOf(name));
  return true;
}

}  // namespace lanternox
