// The block decoder for SSSE3 processors, pass 1 over one window per step: this file alone
// is compiled for SSSE3, and the stream's walk calls it only where the processor has it.
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

template <class ChunkCopy, bool kPrefetchesOutput>
DecodeCursor DecodeChunksOneWindow(uintptr_t in_end, uintptr_t out_limit, uintptr_t pool,
                                   DecodeCursor c, DecodeProgress* progress) {
  return DecodeChunks<ChunkCopy, OneWindow, kPrefetchesOutput>(in_end, out_limit, pool, c,
                                                               progress);
}

template DecodeCursor DecodeChunksOneWindow<CopyTwoWords, false>(uintptr_t, uintptr_t, uintptr_t,
                                                                 DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksOneWindow<CopyTwoWords, true>(uintptr_t, uintptr_t, uintptr_t,
                                                                DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksOneWindow<CopyOneVector, false>(uintptr_t, uintptr_t, uintptr_t,
                                                                  DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksOneWindow<CopyOneVector, true>(uintptr_t, uintptr_t, uintptr_t,
                                                                 DecodeCursor, DecodeProgress*);
template DecodeCursor DecodeChunksOneWindow<CountOnly, false>(uintptr_t, uintptr_t, uintptr_t,
                                                              DecodeCursor, DecodeProgress*);

}  // namespace lanternox::detail
