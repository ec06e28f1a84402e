// The block decoder for AVX2 processors, pass 1 over two windows, one in each 128-bit lane per
// step: this file alone is compiled for AVX2, and the stream's walk calls it only where the
// processor has it.
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

template <class ChunkCopy, bool kPrefetchesOutput>
DecodeCursor DecodeChunksTwoWindows(uintptr_t in_end, uintptr_t out_limit, uintptr_t pool,
                                    DecodeCursor c, DecodeProgress* progress) {
  return DecodeChunks<ChunkCopy, TwoWindows, kPrefetchesOutput>(in_end, out_limit, pool, c,
                                                                progress);
}

template DecodeCursor DecodeChunksTwoWindows<CopyTwoWords, false>(uintptr_t, uintptr_t, uintptr_t,
                                                                  DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksTwoWindows<CopyTwoWords, true>(uintptr_t, uintptr_t, uintptr_t,
                                                                 DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksTwoWindows<CopyOneVector, false>(uintptr_t, uintptr_t, uintptr_t,
                                                                   DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksTwoWindows<CopyOneVector, true>(uintptr_t, uintptr_t, uintptr_t,
                                                                  DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksTwoWindows<CountOnly, false>(uintptr_t, uintptr_t, uintptr_t,
                                                               DecodeCursor, DecodeProgress*);

}  // namespace lanternox::detail
