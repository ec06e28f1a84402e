// What a compression run shows while the encoder works: a progress line at every 64 KiB,
// then the final line and the three counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/encode/encoder.h"

namespace lanternox {

// Compresses as Compress does, printing the progress lines from its callback and then the
// final progress line and the counter lines from its result.
EncodeResult CompressPrinting(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity);

}  // namespace lanternox
