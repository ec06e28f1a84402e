#include "cli/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "cli/pool_warmer.h"

namespace lanternox {

std::optional<Failure> InputFile::Open(const char* name) {
  name_ = name;
  // Opened without waiting: a FIFO that no one writes would otherwise block the open for
  // ever. It is refused below with every other file that is not a regular one.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure{FailureKind::kCantOpen, name};
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return Failure{FailureKind::kCantRead, name};
  }
  const int flags = fcntl(fd, F_GETFL);
  FILE* file =
      flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    close(fd);
    return Failure{FailureKind::kCantOpen, name};
  }
  file_.reset(file);
  attributes_ = {status.st_mode, status.st_atim, status.st_mtim};

  if (std::fseek(file, 0, SEEK_END) != 0) return Failure{FailureKind::kCantRead, name};
  const long end = std::ftell(file);
  if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0) return Failure{FailureKind::kCantRead, name};
  size_ = static_cast<uint64_t>(end);
  return std::nullopt;
}

std::optional<Failure> InputFile::ReadAndClose(uint8_t* buffer) {
  // The whole file in pieces on several threads; the byte after it must be the end, or the
  // file is not what its size said (it grew while it was read).
  const int fd = fileno(file_.get());
  uint8_t after = 0;
  const bool is_whole =
      ReadIn(fd, buffer, size_) && pread(fd, &after, 1, static_cast<off_t>(size_)) == 0;
  file_.reset();
  if (!is_whole) return Failure{FailureKind::kCantRead, name_};
  return std::nullopt;
}

std::optional<Failure> InputFile::ReadNext(uint8_t* buffer, size_t count) {
  const int fd = fileno(file_.get());
  while (count > 0) {
    const ssize_t got = pread(fd, buffer, count, static_cast<off_t>(read_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Failure{FailureKind::kCantRead, name_};
    buffer += got;
    count -= static_cast<size_t>(got);
    read_ += static_cast<uint64_t>(got);
  }
  if (read_ == size_) {
    uint8_t after = 0;
    const bool is_end = pread(fd, &after, 1, static_cast<off_t>(size_)) == 0;
    file_.reset();
    if (!is_end) return Failure{FailureKind::kCantRead, name_};
  }
  return std::nullopt;
}

}  // namespace lanternox
