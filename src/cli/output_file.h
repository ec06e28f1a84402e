// How a run's result reaches the disk without ever destroying what is there: written beside
// the final name under a temporary name, made durable, then renamed into place. The
// temporary file is created before the work, as the probe of the name.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lanternox {

// What the output takes over from the input, as gzip and zstd do.
struct InputAttributes {
  mode_t mode;  // permission bits
  timespec accessed;
  timespec modified;
};

// The output of a run, from the probe of its name to the rename that puts it in place.
// Until that rename the final name is never touched: a failure, a signal or a crash leaves
// the old file (or none) there, never a cut one, and no temporary file except after a
// SIGKILL or a power cut (the destructor, and a signal, remove it).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Before the work: creates the temporary file beside `name` and refuses a name that no
  // file can take (empty, a directory, a name too long, a path through a non-directory), so
  // that a run never does its work for an output it cannot write. False on failure, with
  // nothing left behind.
  bool Open(const std::string& name);

  // Writes `count` bytes into the temporary file and renames it to the name. Where a file
  // stands at the name, the data and the rename are synced before the run reports success,
  // so that a power cut cannot lose it; a new name is not synced (a power cut may then leave
  // it empty or cut, with the input still whole). From the rename on the ending signals are
  // ignored (IgnoreEndingSignals): the run has succeeded. False on any failure.
  bool Write(const uint8_t* data, uint32_t count, const InputAttributes& attributes);

  // The same for an output that comes in pieces: Append adds `count` bytes to the temporary
  // file (false where they cannot all be written), Commit ends as Write does.
  bool Append(const uint8_t* data, size_t count);
  bool Commit(const InputAttributes& attributes);

 private:
  // Removes the temporary file, if there is one.
  void Discard();

  std::string name_;
  std::string temporary_;
  int fd_ = -1;
  bool replaces_ = false;  // a file stands at the name: the data and the rename are synced
  bool holds_output_ = false;
};

}  // namespace lanternox
