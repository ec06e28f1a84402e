// The block decoder of lanternox-simd for SSSE3 processors; this file alone is compiled
// for SSSE3, and the decoder calls it only where the processor has it.
#include "block_decode.h"

namespace lanternox::detail {

template <>
void DecodeChunksOneWindow<CopyOneVector>(uintptr_t in_end, uintptr_t out_limit, DecodeCursor& c) {
  DecodeChunks<CopyOneVector, OneWindow>(in_end, out_limit, c);
}

}  // namespace lanternox::detail
