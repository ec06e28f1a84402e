// Every decoder variant, one per program: its chunk copy and its name. Tests, fuzz targets
// and benchmarks take their variants from here. Adding one means its copy type
// (chunk_copy.h), its instantiations (decode_stream.cpp, block_decode_*.cpp), an entry here
// and its program's main.
#pragma once

#include <cstddef>
#include <tuple>
#include <utility>

#include "codec/decode/chunk_copy.h"

namespace lanternox {

using DecoderVariants = std::tuple<CopyTwoWords, CopyOneVector>;
inline constexpr const char* kDecoderVariantNames[] = {"w64", "simd"};

// Calls f.template operator()<ChunkCopy>(name) for every variant, in order.
template <class F>
void ForEachDecoderVariant(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f.template operator()<std::tuple_element_t<I, DecoderVariants>>(kDecoderVariantNames[I]), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<DecoderVariants>>{});
}

}  // namespace lanternox
