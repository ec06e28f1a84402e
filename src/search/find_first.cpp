/*
 * Finds a needle's lowest occurrence with a scan picked by its length: byte by byte for 1,
 * first-byte skips for 2 and 3, the pair scan up to 19, an anchor search beyond. FindFirst first
 * settles empty and oversized needles, so each scan starts with an alignment that fits.
 */
#include "search/find_first.h"

#include "search/long_needle.h"
#include "search/pair_scan.h"

namespace lanternox {

namespace {

// Needles of 2 and 3 bytes: compare the first and last bytes (and the middle one), and skip
// as far as the next place where the needle's first byte could stand.
const uint8_t* ShortNeedleScan(const uint8_t* haystack, const uint8_t* needle,
                               uint32_t haystack_length, uint32_t n) {
  const uint8_t first = needle[0];
  const uint8_t last_byte = needle[n - 1];
  // Cannot wrap, since FindFirst has turned away needles longer than the haystack; i <= last keeps
  // every read inside it.
  const uint32_t last = haystack_length - n;
  uint32_t i = 0;
  if (n == 2) {
    for (;;) {
      if (haystack[i] == first && haystack[i + 1] == last_byte) return haystack + i;
      i += haystack[i + 1] == first ? 1 : 2;
      if (i > last) return nullptr;
    }
  }
  const uint8_t middle = needle[1];
  for (;;) {
    if (haystack[i] == first && haystack[i + 2] == last_byte && haystack[i + 1] == middle) {
      return haystack + i;
    }
    // The nearer byte must be tested first: for "aab" in "aaab", i goes from 0 to 1 and matches,
    // where a jump of 2 would miss it.
    if (haystack[i + 1] == first) {
      i += 1;
    } else if (haystack[i + 2] == first) {
      i += 2;
    } else {
      i += 3;
    }
    if (i > last) return nullptr;
  }
}

const uint8_t* SingleByteScan(const uint8_t* haystack, uint8_t byte, uint32_t haystack_length) {
  for (uint32_t i = 0; i < haystack_length; ++i) {
    if (haystack[i] == byte) return haystack + i;
  }
  return nullptr;
}

}  // namespace

const uint8_t* FindFirst(const uint8_t* haystack, const uint8_t* needle, uint32_t haystack_length,
                         uint32_t needle_length) {
  if (needle_length > haystack_length) return nullptr;
  if (needle_length == 0) return haystack;
  if (needle_length == 1) return SingleByteScan(haystack, needle[0], haystack_length);
  if (needle_length <= 3) return ShortNeedleScan(haystack, needle, haystack_length, needle_length);
  if (needle_length <= search::kMaxPairPattern) {
    // Accepts whatever occurrence comes first, which is the lowest because the scan moves upwards.
    return search::PairScanOfLength(haystack, haystack_length, needle, needle_length,
                                    [haystack](uint32_t i) { return haystack + i; });
  }
  return search::LongNeedleSearch(haystack, needle, haystack_length, needle_length);
}

}  // namespace lanternox
