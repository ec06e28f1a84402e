// FindFirst: the first-occurrence substring search. The encoder's answers are the ones it
// gives, found through its pair scan (needle_scan.h) and the gram chains; FindFirst itself
// serves the tests' reference parse, the benchmarks and the fuzzers, and is built into no
// public library.
#pragma once

#include <cstdint>

namespace lanternox {

// Returns the lowest address haystack + p at which the needle's needle_length bytes equal
// haystack bytes p .. p + needle_length - 1 with p + needle_length <= haystack_length, or
// null when there is none. Reads the haystack's and the needle's bytes and nothing else, so
// the needle may lie directly behind the haystack. An empty needle is found at offset 0.
const uint8_t* FindFirst(const uint8_t* haystack, const uint8_t* needle, uint32_t haystack_length,
                         uint32_t needle_length);

}  // namespace lanternox
