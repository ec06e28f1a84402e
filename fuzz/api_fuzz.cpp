// Arbitrary bytes through the public interface alone: every public decoder and
// lanternox_decoded_size on heap buffers exactly as large as their data (ASan sees any byte
// outside), into capacities exact, one short, larger and small; all must agree with each
// other and with the plain reference decoder on the result and on every decoded byte. The
// first byte picks the capacity and whether a valid prefix that puts 66,348 bytes out comes
// first, so that the block decoder takes the fuzzer's bytes. Where its bits 4 and 5 are both
// set, the bytes are compressed instead, on one compressor kept from input to input, against
// the one-shot call: the same stream and counters, LANTERNOX_INSUFFICIENT_SPACE one byte
// short, and the compressor as good as new after it; bit 6 picks the parse.
#include <cstdint>
#include <cstring>
#include <optional>

#define LANTERNOX_ADVANCED_API
#include "fuzz_check.h"
#include "heap_block.h"
#include "lanternox.h"
#include "test_support.h"

using lanternox::fuzz::FuzzCheck;
using lanternox::fuzz::HeapBlock;
using lanternox::testing::Bytes;

namespace {

// An exact heap copy with `slack` bytes after it: nothing readable past their end.
struct HeapCopy : HeapBlock {
  explicit HeapCopy(const Bytes& bytes, size_t slack = 0) : HeapBlock(bytes.size() + slack) {
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  }
};

using Decompress = lanternox_result (*)(const void*, size_t, void*, size_t, size_t*);

lanternox_result DecodeAdvancedWords(const void* in, size_t n, void* out, size_t capacity,
                                     size_t* size) {
  return lanternox_decompress_advanced(in, n, out, capacity, size, LANTERNOX_COPY_TWO_WORDS,
                                       nullptr);
}

lanternox_result DecodeAdvancedVector(const void* in, size_t n, void* out, size_t capacity,
                                      size_t* size) {
  uintptr_t progress = 0;
  return lanternox_decompress_advanced(in, n, out, capacity, size, LANTERNOX_COPY_ONE_VECTOR,
                                       &progress);
}

struct PublicDecoder {
  Decompress decompress;
  bool needs_slack;
};

constexpr PublicDecoder kDecoders[] = {
    {&lanternox_decompress, false},      {&lanternox_decompress_w64, false},
    {&lanternox_decompress_simd, false}, {&lanternox_decompress_slack, true},
    {&DecodeAdvancedWords, true},        {&DecodeAdvancedVector, true},
};

void Check(const PublicDecoder& d, const Bytes& stream, size_t capacity,
           const std::optional<Bytes>& full) {
  const size_t slack = d.needs_slack ? LANTERNOX_INPUT_SLACK : 0;
  HeapCopy in(stream, slack);
  HeapBlock out(capacity + slack);
  size_t size = 12345;
  const lanternox_result r =
      d.decompress(stream.empty() ? nullptr : in.data, stream.size(),
                   capacity + slack == 0 ? nullptr : out.data, capacity, &size);
  if (!full) {
    FuzzCheck(r == LANTERNOX_BAD_DATA && size == 12345, "a broken stream is LANTERNOX_BAD_DATA");
  } else if (full->size() > capacity) {
    FuzzCheck(r == LANTERNOX_INSUFFICIENT_SPACE && size == 12345,
              "a valid stream too large for the capacity is LANTERNOX_INSUFFICIENT_SPACE");
  } else {
    FuzzCheck(r == LANTERNOX_SUCCESS && size == full->size() &&
                  (size == 0 || std::memcmp(out.data, full->data(), size) == 0),
              "decoded bytes equal the reference's");
  }
}

// The compressor kept from call to call, as a caller compressing many buffers keeps it.
void CheckKeptCompressor(const uint8_t* data, size_t size, bool is_smallest) {
  static lanternox_compressor* const kept = lanternox_compressor_create();
  FuzzCheck(kept != nullptr, "a compressor is made");
  const Bytes input(data, data + size);
  HeapCopy in(input);
  const void* bytes = input.empty() ? nullptr : in.data;
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = 1;
  params.parse = is_smallest ? LANTERNOX_PARSE_SMALLEST : LANTERNOX_PARSE_TIERED;
  const size_t bound = lanternox_compress_bound(size);
  Bytes one_shot(bound + 1);
  size_t one_shot_size = 0;
  lanternox_counters one_shot_counters{};
  FuzzCheck(lanternox_compress_with(bytes, size, one_shot.data(), bound, &one_shot_size, &params,
                                    &one_shot_counters) == LANTERNOX_SUCCESS,
            "the one-shot call compresses");
  one_shot.resize(one_shot_size);
  FuzzCheck(lanternox::testing::ReferenceDecode(one_shot) == input, "the stream decodes back");
  if (one_shot_size > 0) {
    uint8_t* short_out = static_cast<uint8_t*>(std::malloc(one_shot_size - 1 + 1));
    size_t short_size = 12345;
    FuzzCheck(lanternox_compress_ctx(kept, bytes, size, short_out, one_shot_size - 1, &short_size,
                                     &params, nullptr) == LANTERNOX_INSUFFICIENT_SPACE &&
                  short_size == 12345,
              "one byte short is LANTERNOX_INSUFFICIENT_SPACE");
    std::free(short_out);
  }
  uint8_t* out = static_cast<uint8_t*>(std::malloc(one_shot_size + 1));
  size_t kept_size = 0;
  lanternox_counters counters{};
  FuzzCheck(lanternox_compress_ctx(kept, bytes, size, out, one_shot_size, &kept_size, &params,
                                   &counters) == LANTERNOX_SUCCESS &&
                kept_size == one_shot_size &&
                (kept_size == 0 || std::memcmp(out, one_shot.data(), kept_size) == 0) &&
                std::memcmp(&counters, &one_shot_counters, sizeof counters) == 0,
            "the kept compressor writes the one-shot stream and counters");
  std::free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 0x30) == 0x30) {
    CheckKeptCompressor(data + 1, size - 1, (data[0] & 0x40) != 0);
    return 0;
  }
  const bool has_prefix = (data[0] & 8) != 0;
  Bytes stream = has_prefix ? lanternox::testing::Concat({lanternox::testing::Literals48(),
                                                          lanternox::testing::LongMatches48(5100)})
                            : Bytes{};
  stream.insert(stream.end(), data + 1, data + size);

  const auto full = lanternox::testing::ReferenceDecode(stream);
  size_t walked = 7;
  const lanternox_result walk = lanternox_decoded_size(
      stream.empty() ? nullptr : HeapCopy(stream).data, stream.size(), &walked);
  FuzzCheck(full ? walk == LANTERNOX_SUCCESS && walked == full->size()
                 : walk == LANTERNOX_BAD_DATA && walked == 7,
            "the size walk agrees with the reference");

  const size_t decoded = full ? full->size() : 4096;
  const size_t capacities[] = {decoded, decoded == 0 ? 0 : decoded - 1, decoded + 37, 64};
  const size_t capacity = capacities[data[0] % 4];
  for (const PublicDecoder& d : kDecoders) Check(d, stream, capacity, full);
  return 0;
}
