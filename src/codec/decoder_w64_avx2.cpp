// The block decoder of lanternox-w64 for AVX2 processors; this file alone is compiled
// for AVX2, and the decoder calls it only where the processor has it.
#include "block_decode.h"

namespace lanternox::detail {

template <>
void DecodeChunksTwoWindows<CopyTwoWords>(uintptr_t in_end, uintptr_t out_limit, DecodeCursor& c) {
  DecodeChunks<CopyTwoWords, TwoWindows>(in_end, out_limit, c);
}

}  // namespace lanternox::detail
