// The run's input: a regular file opened, measured by seek and position query, then read
// whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/failure.h"
#include "cli/output_file.h"

namespace lanternox {

class InputFile {
 public:
  // Opens and measures `name`; a failure if it cannot be opened, is not a regular file (a
  // link to one is followed) or cannot be measured.
  std::optional<Failure> Open(const char* name);

  uint64_t size() const { return size_; }
  const InputAttributes& attributes() const { return attributes_; }

  // Reads the whole file into `buffer` (size() bytes), in pieces on several threads, and
  // closes it; a failure if fewer bytes came, or more were there than measured.
  std::optional<Failure> ReadAndClose(uint8_t* buffer);

  // For a run in pieces: the next `count` bytes into `buffer` (count at most what remains);
  // once all size() bytes are read, the check that no more are there, and the close. A
  // failure as ReadAndClose's.
  std::optional<Failure> ReadNext(uint8_t* buffer, size_t count);

 private:
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  const char* name_ = nullptr;
  std::unique_ptr<FILE, Closer> file_;
  uint64_t size_ = 0;
  uint64_t read_ = 0;  // bytes ReadNext has read
  InputAttributes attributes_{};
};

}  // namespace lanternox
