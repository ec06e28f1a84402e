// How a run's result reaches the disk without ever destroying what is there: written beside
// the final name under a temporary name, made durable, then renamed into place.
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

// Writes `count` bytes under `name`. Until the rename that ends it, the final name is never
// touched: a failure, a signal or a crash leaves the old file (or none) there, never a cut
// one, and no temporary file except after a SIGKILL or a power cut. Where a file stands at
// the name, the data and the rename are synced before the run reports success, so that a
// power cut cannot lose it; a new name is not synced (a power cut may then leave it empty or
// cut, with the input still whole). From the rename on the ending signals are ignored
// (IgnoreEndingSignals): the run has succeeded. False on any failure.
bool WriteOutputFile(const std::string& name, const uint8_t* data, uint32_t count,
                     const InputAttributes& attributes);

// The same written in pieces, for a run whose output does not come whole: Begin creates the
// temporary file, Write appends to it, Commit ends as WriteOutputFile does. Destroyed before
// a Commit, or after a failed one, it leaves no temporary file.
class OutputWriter {
 public:
  OutputWriter() = default;
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  ~OutputWriter();

  // False where the temporary file cannot be created.
  bool Begin(const std::string& name);
  // False where the bytes cannot all be written.
  bool Write(const uint8_t* data, size_t count);
  // Syncs (where a file is replaced), takes the input's attributes, closes and renames; false
  // on any failure.
  bool Commit(const InputAttributes& attributes);

 private:
  void Discard();

  std::string name_;
  std::string temporary_;
  int fd_ = -1;
  bool replaces_ = false;
};

}  // namespace lanternox
