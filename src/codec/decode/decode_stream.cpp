// The one-shot call's walk over the whole stream (decode_walk.h), and the decoder of each
// program (its chunk copy) and the size walk's (a copy that moves nothing), all from it.
#include <algorithm>
#include <cstdint>

#include "codec/common/format.h"
#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decode_step.h"
#include "codec/decode/decode_walk.h"
#include "codec/decode/decoder.h"

namespace lanternox::detail {

// Chooses a chunk decoder, walks the whole stream once with a single cursor, and turns where that
// cursor stops into a byte count and a verdict. Decompress passes through DecompressWith, which
// settles the method, to DecodeWithChunks, which sets the bounds. Broken tokens do not return
// early from here: they leave their mark in the cursor's fault word or position, judged after the
// walk.
template <class ChunkCopy>
DecodeResult DecodeWithChunks(ChunkDecoder chunks, const uint8_t* input, uint32_t n,
                              uint8_t* pool_start, uint32_t capacity, bool has_slack,
                              DecodeProgress* progress) {
  const uintptr_t pool = reinterpret_cast<uintptr_t>(pool_start);
  const uintptr_t in_end = reinterpret_cast<uintptr_t>(input) + n;
  DecodeCursor c{reinterpret_cast<uintptr_t>(input), pool, 0};
  // A capacity above kMaxDecodedSize is cut to it, so a longer output is rejected even where the
  // pool has room.
  const uintptr_t out_limit = pool + std::min(capacity, kMaxDecodedSize);
  WalkStream<ChunkCopy>(chunks, in_end, pool, out_limit, has_slack, progress, c);
  // A token cut by the stream's end leaves in past in_end, and a full output can leave it short.
  // The out test is needed because steps with slack may overrun the limit: with capacity 10 and
  // out at 8, a final literal of 5 ends at 13, though in equals in_end. An empty stream takes no
  // step and is valid with count 0.
  const bool is_valid = c.in == in_end && c.out <= out_limit && (c.fault & kFaultBit) == 0;
  return {static_cast<uint32_t>(c.out - pool), is_valid};
}

}  // namespace lanternox::detail

namespace lanternox {

template <class ChunkCopy>
DecodeResult DecompressWith(DecodeMethod method, const uint8_t* in, uint32_t n, uint8_t* pool,
                            uint32_t capacity, bool has_slack, DecodeProgress* progress) {
  // A method the processor does not run falls back to the scalar loop.
  if (method == DecodeMethod::kAuto) {
    // Needs no availability test, since the search returns a method that passed one, or kScalar.
    method = BestDecodeMethod();
  } else if (!IsDecodeMethodAvailable(method)) {
    // kScalar yields a null chunk decoder, and the walk then uses single-token steps throughout.
    method = DecodeMethod::kScalar;
  }
  const detail::ChunkDecoder chunks =
      detail::ChunkDecoderFor<ChunkCopy>(method, detail::HasOutputPrefetch());
  return detail::DecodeWithChunks<ChunkCopy>(chunks, in, n, pool, capacity, has_slack, progress);
}

template <class ChunkCopy>
DecodeResult Decompress(const uint8_t* in, uint32_t n, uint8_t* pool, uint32_t capacity,
                        DecodeProgress* progress) {
  // Passing true for has_slack obliges the caller to provide the slack after both buffers.
  return DecompressWith<ChunkCopy>(DecodeMethod::kAuto, in, n, pool, capacity, true, progress);
}

// The template bodies live in this source file, so a new chunk copy needs its own instantiations
// here to link.
template DecodeResult Decompress<CopyTwoWords>(const uint8_t*, uint32_t, uint8_t*, uint32_t,
                                               DecodeProgress*);
template DecodeResult Decompress<CopyOneVector>(const uint8_t*, uint32_t, uint8_t*, uint32_t,
                                                DecodeProgress*);

template DecodeResult DecompressWith<CopyTwoWords>(DecodeMethod, const uint8_t*, uint32_t, uint8_t*,
                                                   uint32_t, bool, DecodeProgress*);
template DecodeResult DecompressWith<CopyOneVector>(DecodeMethod, const uint8_t*, uint32_t,
                                                    uint8_t*, uint32_t, bool, DecodeProgress*);
template DecodeResult DecompressWith<CountOnly>(DecodeMethod, const uint8_t*, uint32_t, uint8_t*,
                                                uint32_t, bool, DecodeProgress*);

}  // namespace lanternox

namespace lanternox::detail {

template DecodeResult DecodeWithChunks<CopyTwoWords>(ChunkDecoder, const uint8_t*, uint32_t,
                                                     uint8_t*, uint32_t, bool, DecodeProgress*);
template DecodeResult DecodeWithChunks<CopyOneVector>(ChunkDecoder, const uint8_t*, uint32_t,
                                                      uint8_t*, uint32_t, bool, DecodeProgress*);
template DecodeResult DecodeWithChunks<CountOnly>(ChunkDecoder, const uint8_t*, uint32_t, uint8_t*,
                                                  uint32_t, bool, DecodeProgress*);

}  // namespace lanternox::detail
