// How a run ends: exit code 0, or 13 after one line that says why. Every failure of the
// programs is one of these kinds, printed from one table.
#pragma once

#include <string>

namespace lanternox {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 13;

enum class FailureKind {
  kUsage,          // no file name
  kCantOpen,       // the input cannot be opened
  kCantRead,       // not a regular file, or it cannot be measured or read whole
  kOutOfMemory,    // a block of `subject` bytes could not be mapped
  kEncoderMemory,  // the encoder's tables could not be allocated
  kNotAStream,     // the input breaks the format
  kOverflow,       // the encoder's overflow guard
  kCantWrite,      // the output cannot be written
};

struct Failure {
  FailureKind kind;
  std::string subject;  // the file name, or the size the message names
};

// Prints the failure's line and returns kExitFailure.
int Fail(const Failure& failure);

}  // namespace lanternox
