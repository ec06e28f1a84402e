// The block decoder of lanternox-simd for AVX2 processors; this file alone is compiled
// for AVX2, and the decoder calls it only where the processor has it.
#include "block_decode.h"

namespace lanternox::detail {

template <>
void DecodeChunksTwoWindows<CopyOneVector>(uintptr_t in_end, uintptr_t out_limit, DecodeCursor& c) {
  DecodeChunks<CopyOneVector, TwoWindows>(in_end, out_limit, c);
}

}  // namespace lanternox::detail
