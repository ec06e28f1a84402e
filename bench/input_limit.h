// How much of each real file the benchmarks compress: enough to be representative, little
// enough that the encoder (tens to hundreds of KB/s) is done in seconds.
#pragma once

#include <cstddef>

namespace lanternox::bench {
inline constexpr size_t kBenchInputLimit = 512u << 10;
}
