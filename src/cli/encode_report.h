// What a compression run shows while the encoder works: a progress line at every 64 KiB,
// then the final line and the three counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lanternox.h"

namespace lanternox {

// Compresses as lanternox_compress does, printing a progress line for each 64 KiB boundary
// the encoder passes and, on success, the final progress line and the counter lines.
lanternox_result CompressPrinting(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                                  size_t* out_size);

}  // namespace lanternox
