// The block decoder for AVX2 processors, pass 1 over two windows, one in each 128-bit lane per
// step: this file alone is compiled for AVX2, and the stream's walk calls it only where the
// processor has it.
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

template <class ChunkCopy, bool kPrefetchesOutput>
ChunksEnd DecodeChunksTwoWindows(uintptr_t in, uintptr_t out, uintptr_t in_end, uintptr_t out_limit,
                                 uintptr_t pool, DecodeProgress* progress, uint32_t* fault) {
  return DecodeChunks<ChunkCopy, TwoWindows, kPrefetchesOutput>(in, out, in_end, out_limit, pool,
                                                                progress, fault);
}

template ChunksEnd DecodeChunksTwoWindows<CopyTwoWords, false>(uintptr_t, uintptr_t, uintptr_t,
                                                               uintptr_t, uintptr_t,
                                                               DecodeProgress*, uint32_t*);
template ChunksEnd DecodeChunksTwoWindows<CopyTwoWords, true>(uintptr_t, uintptr_t, uintptr_t,
                                                              uintptr_t, uintptr_t, DecodeProgress*,
                                                              uint32_t*);
template ChunksEnd DecodeChunksTwoWindows<CopyOneVector, false>(uintptr_t, uintptr_t, uintptr_t,
                                                                uintptr_t, uintptr_t,
                                                                DecodeProgress*, uint32_t*);
template ChunksEnd DecodeChunksTwoWindows<CopyOneVector, true>(uintptr_t, uintptr_t, uintptr_t,
                                                               uintptr_t, uintptr_t,
                                                               DecodeProgress*, uint32_t*);
template ChunksEnd DecodeChunksTwoWindows<CountOnly, false>(uintptr_t, uintptr_t, uintptr_t,
                                                            uintptr_t, uintptr_t, DecodeProgress*,
                                                            uint32_t*);

}  // namespace lanternox::detail
