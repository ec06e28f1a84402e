// The block decoder for SSSE3 processors, pass 1 over one window per step: this file alone
// is compiled for SSSE3, and the stream's walk calls it only where the processor has it.
#include "codec/decode/block_driver.h"

namespace lanternox::detail {

template <class ChunkCopy, bool kPrefetchesOutput>
ChunksEnd DecodeChunksOneWindow(uintptr_t in, uintptr_t out, uintptr_t in_end, uintptr_t out_limit,
                                uintptr_t pool, DecodeProgress* progress, uint32_t* fault) {
  return DecodeChunks<ChunkCopy, OneWindow, kPrefetchesOutput>(in, out, in_end, out_limit, pool,
                                                               progress, fault);
}

template ChunksEnd DecodeChunksOneWindow<CopyTwoWords, false>(uintptr_t, uintptr_t, uintptr_t,
                                                              uintptr_t, uintptr_t, DecodeProgress*,
                                                              uint32_t*);
template ChunksEnd DecodeChunksOneWindow<CopyTwoWords, true>(uintptr_t, uintptr_t, uintptr_t,
                                                             uintptr_t, uintptr_t, DecodeProgress*,
                                                             uint32_t*);
template ChunksEnd DecodeChunksOneWindow<CopyOneVector, false>(uintptr_t, uintptr_t, uintptr_t,
                                                               uintptr_t, uintptr_t,
                                                               DecodeProgress*, uint32_t*);
template ChunksEnd DecodeChunksOneWindow<CopyOneVector, true>(uintptr_t, uintptr_t, uintptr_t,
                                                              uintptr_t, uintptr_t, DecodeProgress*,
                                                              uint32_t*);
template ChunksEnd DecodeChunksOneWindow<CountOnly, false>(uintptr_t, uintptr_t, uintptr_t,
                                                           uintptr_t, uintptr_t, DecodeProgress*,
                                                           uint32_t*);

}  // namespace lanternox::detail
