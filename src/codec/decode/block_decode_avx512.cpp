// The block decoder for AVX-512 processors (F and BW), pass 1 over four windows, one in each
// 128-bit lane per step: this file alone is compiled for AVX-512, and the stream's walk calls
// it only where the processor has it.
//
// GCC 12's lane extract and insert and its byte permute pass an undefined vector through,
// and warn of it.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "codec/decode/block_decode.h"

namespace lanternox::detail {

template <class ChunkCopy>
DecodeCursor DecodeChunksFourWindows(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                                     DecodeProgress* progress) {
  return DecodeChunks<ChunkCopy, FourWindows>(in_end, out_limit, c, progress);
}

template DecodeCursor DecodeChunksFourWindows<CopyTwoWords>(uintptr_t, uintptr_t, DecodeCursor,
                                                            DecodeProgress*);
template DecodeCursor DecodeChunksFourWindows<CopyOneVector>(uintptr_t, uintptr_t, DecodeCursor,
                                                             DecodeProgress*);
template DecodeCursor DecodeChunksFourWindows<CountOnly>(uintptr_t, uintptr_t, DecodeCursor,
                                                         DecodeProgress*);

}  // namespace lanternox::detail
