// The block decoder's entry points, one per instruction set and chunk copy, each compiled in
// a file of its own for its instruction set (block_decode_ssse3.cpp, block_decode_avx2.cpp,
// block_decode_avx512.cpp);
// the stream's walk calls whichever the processor runs. The body is in block_decode.h.
#pragma once

#include <cstdint>

#include "codec/decode/decode_step.h"
#include "codec/decode/decoder.h"

namespace lanternox::detail {

// Decodes whole chunks of stream from the cursor on, within in_end and out_limit, and returns
// the cursor on the next token; the output's end goes to `progress` (if any) as it moves.
// The cursor travels by value: one whose address escaped would be kept in memory by every
// loop of the caller's, since any chunk copy's store might change it.
using ChunkDecoder = DecodeCursor (*)(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                                      DecodeProgress* progress);
template <class ChunkCopy>
DecodeCursor DecodeChunksOneWindow(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                                   DecodeProgress* progress);
template <class ChunkCopy>
DecodeCursor DecodeChunksTwoWindows(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                                    DecodeProgress* progress);
template <class ChunkCopy>
DecodeCursor DecodeChunksFourWindows(uintptr_t in_end, uintptr_t out_limit, DecodeCursor c,
                                     DecodeProgress* progress);

}  // namespace lanternox::detail
