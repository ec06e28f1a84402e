#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// Pieces of the write: the page cache behind one large write comes from fresh memory that
// the host may have to hand back first; in pieces of 1 MiB a cold run wrote 48 MiB in 37 ms
// where one call took 220 (AMD EPYC, family 26, a virtual machine after 5 s idle).
constexpr size_t kWritePiece = size_t{1} << 20;

bool WriteAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, data, std::min(count, kWritePiece));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Syncs the data if asked and closes the file; the file takes the input's permission bits
// and times. False if either failed.
bool CloseTemporary(int fd, const InputAttributes& attributes, bool is_synced) {
  const bool is_durable = !is_synced || fsync(fd) == 0;
  // Mode and times are the input's where the file system keeps them; one that does not is
  // no reason to lose the result.
  fchmod(fd, attributes.mode & 07777);
  const timespec times[2] = {attributes.accessed, attributes.modified};
  futimens(fd, times);
  const bool is_closed = close(fd) == 0;
  return is_durable && is_closed;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Discard() {
  if (fd_ < 0) return;
  const EndingSignalsHeld held;
  close(fd_);
  fd_ = -1;
  unlink(temporary_.c_str());
  SetPendingTemporary(nullptr, false);
}

bool OutputFile::Open(const std::string& name) {
  if (name.empty()) return false;
  name_ = name;
  temporary_ = DirectoryOf(name) + kTemporaryName;
  {
    const EndingSignalsHeld held;
    // mkostemp creates the file exclusively and so never follows a link.
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    SetPendingTemporary(temporary_.c_str(), false);
  }
  // The temporary file shows that the directory takes a new file; the rename then needs a
  // name the file system takes (not too long, through directories alone) where no directory
  // stands (a name that ends in a slash included).
  struct stat existing;
  const bool is_usable =
      lstat(name.c_str(), &existing) == 0 ? !S_ISDIR(existing.st_mode) : errno == ENOENT;
  if (!is_usable) Discard();
  return is_usable;
}

bool OutputFile::Write(const uint8_t* data, uint32_t count, const InputAttributes& attributes) {
  return Append(data, count) && Commit(attributes);
}

bool OutputFile::Append(const uint8_t* data, size_t count) {
  if (fd_ < 0) return false;
  if (!holds_output_) {
    // Only a file that the output replaces can be lost by a crash before the data is on
    // disk: then the data and the rename are synced. A new name loses nothing (the input is
    // kept), and the syncs would cost a quarter of a run.
    struct stat existing;
    replaces_ = lstat(name_.c_str(), &existing) == 0;
    // Whatever the run printed so far must be out before the slow part begins.
    std::fflush(stdout);
    const EndingSignalsHeld held;
    SetPendingTemporary(temporary_.c_str(), true);
    holds_output_ = true;
  }
  return WriteAll(fd_, data, count);
}

bool OutputFile::Commit(const InputAttributes& attributes) {
  if (fd_ < 0 || (!holds_output_ && !Append(nullptr, 0))) return false;
  const int fd = fd_;
  fd_ = -1;  // closed here; the temporary file is this call's to remove
  const bool is_closed = CloseTemporary(fd, attributes, replaces_);
  {
    const EndingSignalsHeld held;
    const bool is_renamed = is_closed && std::rename(temporary_.c_str(), name_.c_str()) == 0;
    if (!is_renamed) unlink(temporary_.c_str());
    SetPendingTemporary(nullptr, false);
    if (!is_renamed) return false;
    // The new file stands: a signal held over the rename, or one during the directory's
    // sync, must not report the run as failed.
    IgnoreEndingSignals();
  }
  if (replaces_) SyncDirectory(DirectoryOf(name_));
  return true;
}

}  // namespace lanternox
