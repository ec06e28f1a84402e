// The stream's walk: checked steps over the output's first stretch, the block decoder over the
// long middle where the processor runs it, then the fast scalar loop and a checked or careful
// tail; and the decoder of each program (its chunk copy) and the size walk's (a copy that
// moves nothing), all from this one walk.
#include <algorithm>
#include <cstdint>

#include "codec/common/format.h"
#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decode_step.h"
#include "codec/decode/decoder.h"

namespace lanternox::detail {

// Where the buffers have slack, every step may copy its whole chunk and read 16 bytes past
// its token; without it, the fast stretches stop 16 bytes short of either end and the
// careful tail takes the rest.
template <class ChunkCopy>
DecodeResult DecodeWithChunks(ChunkDecoder chunks, const uint8_t* input, uint32_t n,
                              uint8_t* pool_start, uint32_t capacity, bool has_slack,
                              DecodeProgress* progress) {
  const uintptr_t pool = reinterpret_cast<uintptr_t>(pool_start);
  const uintptr_t in_end = reinterpret_cast<uintptr_t>(input) + n;
  DecodeCursor c{reinterpret_cast<uintptr_t>(input), pool, 0};
  capacity = std::min(capacity, kMaxDecodedSize);
  const uintptr_t out_limit = pool + capacity;
  // The ends the fast stretches work to: the real ones, or 16 bytes short of them.
  const uint32_t fast_capacity =
      has_slack ? capacity : capacity - std::min(capacity, kDecoderOutputSlack);
  const uintptr_t fast_in_end = has_slack ? in_end : in_end - std::min(n, kDecoderInputSlack);
  const uintptr_t fast_out_limit = pool + fast_capacity;

  // The output's first stretch, where a match could reach before the pool.
  // (With slack, a step may start at the capacity itself: its chunk lands in the slack.)
  const uint32_t first_stop = std::min(kMaxDistance, fast_capacity + (has_slack ? 1 : 0));
  DecodeCheckedSteps<ChunkCopy>(fast_in_end, pool, pool + first_stop, c);

  // No word can reach before the pool any more. The block decoder keeps its own margins
  // from both real ends.
  if (chunks != nullptr && c.in < in_end && c.out < out_limit &&
      HasRoomForChunk(in_end - c.in, out_limit - c.out)) {
    c = chunks(in_end, out_limit, c, progress);
  }

  DecodeFastSpans<ChunkCopy>(fast_in_end, pool, fast_out_limit, c);

  if (has_slack) {
    // The last stretch before the capacity, step by step.
    DecodeCheckedSteps<ChunkCopy>(in_end, pool, out_limit + 1, c);
  } else {
    DecodeCheckedSteps<ChunkCopy>(fast_in_end, pool, fast_out_limit, c);
    DecodeCarefully<ChunkCopy>(in_end, pool, out_limit, c);
  }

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
    method = BestDecodeMethod();
  } else if (!IsDecodeMethodAvailable(method)) {
    method = DecodeMethod::kScalar;
  }
  const detail::ChunkDecoder chunks =
      detail::ChunkDecoderFor<ChunkCopy>(method, detail::HasOutputPrefetch());
  return detail::DecodeWithChunks<ChunkCopy>(chunks, in, n, pool, capacity, has_slack, progress);
}

template <class ChunkCopy>
DecodeResult Decompress(const uint8_t* in, uint32_t n, uint8_t* pool, uint32_t capacity,
                        DecodeProgress* progress) {
  return DecompressWith<ChunkCopy>(DecodeMethod::kAuto, in, n, pool, capacity, true, progress);
}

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
