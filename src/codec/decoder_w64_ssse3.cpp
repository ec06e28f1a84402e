// The block decoder of lanternox-w64 for SSSE3 processors; this file alone is compiled
// for SSSE3, and the decoder calls it only where the processor has it.
#include "block_decode.h"

namespace lanternox::detail {

template <>
void DecodeChunksOneWindow<CopyTwoWords>(uintptr_t in_end, uintptr_t out_limit, DecodeCursor& c) {
  DecodeChunks<CopyTwoWords, OneWindow>(in_end, out_limit, c);
}

}  // namespace lanternox::detail
