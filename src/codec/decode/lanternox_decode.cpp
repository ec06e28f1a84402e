// The C interface of the decoder library: lanternox_decompress and its variants, the size
// walk, and the programs' entry with a chosen chunk copy and a progress word.
#define LANTERNOX_ADVANCED_API
#include "codec/decode/decoder.h"
#include "lanternox.h"

namespace lanternox {

namespace {

static_assert(LANTERNOX_INPUT_SLACK == kDecoderInputSlack);
static_assert(LANTERNOX_OUTPUT_SLACK == kDecoderOutputSlack);
static_assert(LANTERNOX_MAX_INPUT_SIZE == kMaxDecodedSize);

static_assert(LANTERNOX_DECODED_SIZE_BOUND(4096) == MaxDecodedSizeOf(4096));

template <class ChunkCopy>
lanternox_result DecompressPublic(const void* in, size_t in_size, void* out, size_t out_capacity,
                                  size_t* out_size, bool has_slack,
                                  DecodeProgress* progress = nullptr) {
  if (in_size > LANTERNOX_MAX_INPUT_SIZE) return LANTERNOX_TOO_LARGE;
  // More room than the largest output changes nothing.
  const uint32_t capacity =
      static_cast<uint32_t>(out_capacity < kMaxDecodedSize ? out_capacity : kMaxDecodedSize);
  const DecodeResult r = DecompressWith<ChunkCopy>(
      DecodeMethod::kAuto, static_cast<const uint8_t*>(in), static_cast<uint32_t>(in_size),
      static_cast<uint8_t*>(out), capacity, has_slack, progress);
  if (!r.is_valid) {
    // Told apart after the fact: a stream that is valid but larger than the capacity.
    size_t decoded = 0;
    if (lanternox_decoded_size(in, in_size, &decoded) == LANTERNOX_SUCCESS) {
      return LANTERNOX_INSUFFICIENT_SPACE;
    }
    return LANTERNOX_BAD_DATA;
  }
  *out_size = r.count;
  return LANTERNOX_SUCCESS;
}

}  // namespace

}  // namespace lanternox

extern "C" {

lanternox_result lanternox_decompress_w64(const void* in, size_t in_size, void* out,
                                          size_t out_capacity, size_t* out_size) {
  return lanternox::DecompressPublic<lanternox::CopyTwoWords>(in, in_size, out, out_capacity,
                                                              out_size, false);
}

lanternox_result lanternox_decompress_simd(const void* in, size_t in_size, void* out,
                                           size_t out_capacity, size_t* out_size) {
  return lanternox::DecompressPublic<lanternox::CopyOneVector>(in, in_size, out, out_capacity,
                                                               out_size, false);
}

lanternox_result lanternox_decompress(const void* in, size_t in_size, void* out,
                                      size_t out_capacity, size_t* out_size) {
  return lanternox_decompress_simd(in, in_size, out, out_capacity, out_size);
}

lanternox_result lanternox_decompress_slack(const void* in, size_t in_size, void* out,
                                            size_t out_capacity, size_t* out_size) {
  return lanternox::DecompressPublic<lanternox::CopyOneVector>(in, in_size, out, out_capacity,
                                                               out_size, true);
}

lanternox_result lanternox_decompress_advanced(const void* in, size_t in_size, void* out,
                                               size_t out_capacity, size_t* out_size,
                                               lanternox_chunk_copy copy, uintptr_t* progress) {
  using namespace lanternox;
  switch (copy) {
    case LANTERNOX_COPY_ONE_VECTOR:
      return DecompressPublic<CopyOneVector>(in, in_size, out, out_capacity, out_size, true,
                                             progress);
    case LANTERNOX_COPY_TWO_WORDS:
      return DecompressPublic<CopyTwoWords>(in, in_size, out, out_capacity, out_size, true,
                                            progress);
  }
  return LANTERNOX_BAD_PARAMETERS;
}

// The decoder itself, walking the stream with a copy that moves nothing: the same checks,
// the same verdict, no write but the result.
lanternox_result lanternox_decoded_size(const void* in, size_t in_size, size_t* decoded_size) {
  using namespace lanternox;
  if (in_size > LANTERNOX_MAX_INPUT_SIZE) return LANTERNOX_TOO_LARGE;
  const DecodeResult r =
      DecompressWith<CountOnly>(DecodeMethod::kAuto, static_cast<const uint8_t*>(in),
                                static_cast<uint32_t>(in_size), nullptr, kMaxDecodedSize, false);
  if (!r.is_valid) return LANTERNOX_BAD_DATA;
  *decoded_size = r.count;
  return LANTERNOX_SUCCESS;
}

}  // extern "C"
