// The slack of the run's two heap blocks, which the tests, benchmarks and fuzz targets that
// build the programs' buffers take from here too.
#pragma once

#include <cstddef>

#include "lanternox.h"

namespace lanternox {

// Slack after the input's data and after the decoded output: the codec's wide loads and
// stores near the end of the data fall into it.
inline constexpr size_t kBufferSlack = 512;
static_assert(kBufferSlack >= LANTERNOX_INPUT_SLACK && kBufferSlack >= LANTERNOX_OUTPUT_SLACK);

}  // namespace lanternox
