// The C interface of the decoder library: lanternox_decompress and its variants, the size
// walk, the version and the results' names.
#include "codec/decode/decoder.h"
#include "lanternox.h"

namespace lanternox {

namespace {

static_assert(LANTERNOX_INPUT_SLACK == kDecoderInputSlack);
static_assert(LANTERNOX_OUTPUT_SLACK == kDecoderOutputSlack);
static_assert(LANTERNOX_MAX_INPUT_SIZE == kMaxDecodedSize);

template <class ChunkCopy>
lanternox_result DecompressPublic(const void* in, size_t in_size, void* out, size_t out_capacity,
                                  size_t* out_size, bool has_slack) {
  if (in_size > LANTERNOX_MAX_INPUT_SIZE) return LANTERNOX_TOO_LARGE;
  // More room than the largest output changes nothing.
  const uint32_t capacity =
      static_cast<uint32_t>(out_capacity < kMaxDecodedSize ? out_capacity : kMaxDecodedSize);
  const DecodeResult r = DecompressWith<ChunkCopy>(
      DecodeMethod::kAuto, static_cast<const uint8_t*>(in), static_cast<uint32_t>(in_size),
      static_cast<uint8_t*>(out), capacity, has_slack);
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

unsigned lanternox_version_number(void) {
  return LANTERNOX_VERSION_NUMBER;
}

const char* lanternox_version_string(void) {
  return LANTERNOX_VERSION;
}

const char* lanternox_result_string(lanternox_result result) {
  switch (result) {
    case LANTERNOX_SUCCESS:
      return "success";
    case LANTERNOX_BAD_DATA:
      return "not a valid Lanternox stream";
    case LANTERNOX_INSUFFICIENT_SPACE:
      return "the destination is too small";
    case LANTERNOX_TOO_LARGE:
      return "the input is larger than 2 GiB - 1 bytes";
    case LANTERNOX_INTERNAL_ERROR:
      return "internal error";
  }
  return "unknown result";
}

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
