// FindFirst against a plain search, for every needle length. Haystack and needle live in
// blocks of their own, sized exactly, so that AddressSanitizer sees any read outside them.
// The first two bytes pick the needle's length and where it is cut from.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "search/find_first.h"

using lanternox::fuzz::FuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t rest = size - 2;
  const size_t n = std::min<size_t>(rest, 2 + data[0] % 250);
  const size_t h = rest - n;
  // The needle is either the input's tail or, half of the time, cut from the haystack so that
  // occurrences are common.
  const uint8_t* body = data + 2;
  auto haystack = std::make_unique<uint8_t[]>(h);
  auto needle = std::make_unique<uint8_t[]>(n);
  std::memcpy(haystack.get(), body, h);
  if ((data[1] & 1) != 0 && h >= n) {
    std::memcpy(needle.get(), body + (data[1] >> 1) % (h - n + 1), n);
  } else {
    std::memcpy(needle.get(), body + h, n);
  }

  const uint8_t* expected = nullptr;
  for (size_t p = 0; n <= h && p + n <= h; ++p) {
    if (std::memcmp(haystack.get() + p, needle.get(), n) == 0) {
      expected = haystack.get() + p;
      break;
    }
  }
  const uint8_t* found = lanternox::FindFirst(haystack.get(), needle.get(),
                                              static_cast<uint32_t>(h), static_cast<uint32_t>(n));
  FuzzCheck(found == expected, "FindFirst gives the lowest occurrence");
  return 0;
}
