/*
 * Turns a failure into its console line and the exit code, choosing the format by kind and filling
 * in the subject.
 */
#include "cli/failure.h"

#include <cstdio>

namespace lanternox {

namespace {

// One line a kind, each with at most one %s: the subject.
const char* MessageOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUsage:
      return "Usage: Lanternox filename\n";
    case FailureKind::kCantOpen:
      return "Lanternox: Can't open '%s' file.\n";
    case FailureKind::kCantRead:
      return "Lanternox: Can't read '%s' file.\n";
    case FailureKind::kOutOfMemory:
      return "Lanternox: Out of memory (%s bytes).\n";
    case FailureKind::kEncoderMemory:
      return "Lanternox: Out of memory.\n";
    case FailureKind::kNotAStream:
      return "Lanternox: '%s' is not a valid Lanternox stream.\n";
    // Progress lines end in a carriage return, so the leading newline keeps this message from
    // overwriting the last one.
    case FailureKind::kOverflow:
      return "\nFatal error: Overflow!\n";
    case FailureKind::kCantWrite:
      return "Lanternox: Can't write '%s' file.\n";
  }
  return "Lanternox: Failed.\n";
}

}  // namespace

int Fail(const Failure& failure) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Formats without %s ignore the extra argument. The subject is never the format itself, so a
  // percent sign in a file name prints as it is.
  std::printf(MessageOf(failure.kind), failure.subject.c_str());
#pragma GCC diagnostic pop
  return kExitFailure;
}

}  // namespace lanternox
