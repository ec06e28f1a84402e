// A check that stays on in every build: release builds drop assert, and a fuzzer that checks
// nothing finds nothing but crashes.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lanternox::fuzz {

inline void FuzzCheck(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace lanternox::fuzz
