// Arbitrary bytes as a stream, in the front end's buffer layout (the stream, then the slack
// the decoder may read; a pool of capacity + slack). Every decode method, with every decoder
// variant, must agree with the plain reference decoder on accept or reject and on every
// decoded byte. The first byte picks the pool's capacity and whether a valid prefix that
// puts 66,348 bytes out comes first: past it the block decoder takes the fuzzer's bytes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/decode/decoder.h"
#include "codec/decode/decoder_variants.h"
#include "fuzz_check.h"
#include "test_support.h"

using lanternox::fuzz::FuzzCheck;

namespace {

// 48 literal bytes, then 5,100 long matches at distance 48.
lanternox::testing::Bytes Prefix() {
  return lanternox::testing::Concat(
      {lanternox::testing::Literals48(), lanternox::testing::LongMatches48(5100)});
}

template <class ChunkCopy>
void CheckMethod(lanternox::DecodeMethod method, const lanternox::testing::Bytes& stream,
                 uint32_t capacity, const std::optional<lanternox::testing::Bytes>& expected) {
  // Exactly the slack the contract asks for, so that any further read is out of bounds.
  std::vector<uint8_t> input(stream.size() + lanternox::kDecoderInputSlack);
  if (!stream.empty()) std::memcpy(input.data(), stream.data(), stream.size());
  std::vector<uint8_t> pool(size_t{capacity} + lanternox::kDecoderOutputSlack);
  const lanternox::DecodeResult r = lanternox::DecompressWith<ChunkCopy>(
      method, input.data(), static_cast<uint32_t>(stream.size()), pool.data(), capacity);
  FuzzCheck(r.is_valid == expected.has_value(), "accept or reject as the reference does");
  if (r.is_valid) {
    FuzzCheck(r.count == expected->size() &&
                  (r.count == 0 || std::memcmp(pool.data(), expected->data(), r.count) == 0),
              "decoded bytes equal the reference's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr uint32_t kCapacities[] = {64, 4096, 1u << 20};
  const bool has_prefix = (data[0] & 4) != 0;
  lanternox::testing::Bytes stream = has_prefix ? Prefix() : lanternox::testing::Bytes{};
  const uint32_t capacity = kCapacities[data[0] % 3] + (has_prefix ? 66348 : 0);
  stream.insert(stream.end(), data + 1, data + size);

  const auto expected = lanternox::testing::ReferenceDecode(stream, capacity);
  for (lanternox::DecodeMethod method :
       {lanternox::DecodeMethod::kScalar, lanternox::DecodeMethod::kOneWindow,
        lanternox::DecodeMethod::kTwoWindows, lanternox::DecodeMethod::kFourWindows}) {
    if (!lanternox::IsDecodeMethodAvailable(method)) continue;
    lanternox::ForEachDecoderVariant([&]<class ChunkCopy>(const char*) {
      CheckMethod<ChunkCopy>(method, stream, capacity, expected);
    });
  }
  return 0;
}
