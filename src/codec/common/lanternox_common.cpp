// The C interface's plain values, in every library: the version and the results' names.
#include "lanternox.h"

extern "C" {

// The value is fixed when the library is compiled, so a caller can compare it with the constant in
// its own header to detect a mismatch.
unsigned lanternox_version_number(void) {
  return LANTERNOX_VERSION_NUMBER;
}

const char* lanternox_version_string(void) {
  return LANTERNOX_VERSION_STRING;
}

// Each path returns a string literal, so the result is never null, stays valid for the program's
// life and must not be freed.
const char* lanternox_result_string(lanternox_result result) {
  switch (result) {
    case LANTERNOX_SUCCESS:
      return "success";
    case LANTERNOX_BAD_DATA:
      return "not a valid Lanternox stream";
    case LANTERNOX_INSUFFICIENT_SPACE:
      return "the destination is too small";
    case LANTERNOX_TOO_LARGE:
      // This wording repeats kMaxDecodedSize in format.h, 0x7FFFFFFF = 2147483647 bytes; change
      // both together.
      return "the input is larger than 2 GiB - 1 bytes";
    case LANTERNOX_INTERNAL_ERROR:
      return "internal error";
    case LANTERNOX_MEMORY_ERROR:
      return "out of memory";
    case LANTERNOX_CANCELLED:
      return "cancelled by the progress callback";
    case LANTERNOX_BAD_PARAMETERS:
      return "parameters this library cannot read";
    case LANTERNOX_OUTPUT_FULL:
      return "the output room is full: more output follows";
  }
  // Sits after the switch, not in a default case, so values outside the listed results, which a C
  // caller can pass, still get a string.
  return "unknown result";
}

}  // extern "C"
