#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/console.h"

namespace lanternox {

namespace {

// The temporary file's name in the output's directory: short, so that it works wherever the
// final name does (a final name of 255 bytes included), and plainly not a result.
constexpr char kTemporaryName[] = ".lanternox-tmp-XXXXXX";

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

bool WriteOutputFile(const std::string& name, const uint8_t* data, uint32_t count,
                     const InputAttributes& attributes) {
  if (name.empty()) return false;
  std::string temporary = DirectoryOf(name) + kTemporaryName;
  // Whatever the run printed so far must be out before the slow part begins.
  std::fflush(stdout);
  int fd = -1;
  {
    const EndingSignalsHeld held;
    // mkostemp creates the file exclusively and so never follows a link.
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    SetPendingTemporary(temporary.c_str());
  }
  const bool is_filled = FillTemporary(fd, data, count, attributes);
  {
    const EndingSignalsHeld held;
    const bool is_renamed = is_filled && std::rename(temporary.c_str(), name.c_str()) == 0;
    if (!is_renamed) unlink(temporary.c_str());
    SetPendingTemporary(nullptr);
    if (!is_renamed) return false;
    // The new file stands: a signal held over the rename, or one during the directory's
    // sync, must not report the run as failed.
    IgnoreEndingSignals();
  }
  SyncDirectory(DirectoryOf(name));
  return true;
}

}  // namespace lanternox
