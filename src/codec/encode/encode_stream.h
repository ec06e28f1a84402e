// The encoder's internal entry: Compress with the parse's threads, chunks and search mode
// chosen by the caller. Internal to the codec, its tests and benchmarks.
#pragma once

#include <cstdint>

#include "codec/encode/encoder.h"
#include "codec/encode/parallel_parse.h"

namespace lanternox::detail {

// With a workspace, the caller's thread parses with its tables (one caller at a time).
EncodeResult EncodeStream(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                          const ParseOptions& options, ProgressFunction progress, void* user,
                          ParseWorkspace* workspace = nullptr);

}  // namespace lanternox::detail
