// Arbitrary bytes as a stream, in the front end's buffer layout (the stream, then the slack
// the decoder may read; a pool of capacity + slack). Both chunk copies must agree with the
// plain reference decoder on accept or reject and on every decoded byte. The first byte picks
// the pool's capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder.h"
#include "fuzz_check.h"
#include "test_support.h"

using lanternox::fuzz::FuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr uint32_t kCapacities[] = {64, 4096, 1u << 20};
  const uint32_t capacity = kCapacities[data[0] % 3];
  const lanternox::testing::Bytes stream(data + 1, data + size);

  const auto expected = lanternox::testing::ReferenceDecode(stream, capacity);
  std::vector<uint8_t> first;
  for (lanternox::DecompressFunction decompress :
       {&lanternox::Decompress<lanternox::CopyTwoWords>,
        &lanternox::Decompress<lanternox::CopyOneVector>}) {
    // Exactly the slack the contract asks for, so that any further read is out of bounds.
    std::vector<uint8_t> input(stream.size() + lanternox::kDecoderInputSlack);
    if (!stream.empty()) std::memcpy(input.data(), stream.data(), stream.size());
    std::vector<uint8_t> pool(size_t{capacity} + lanternox::kDecoderOutputSlack);
    const lanternox::DecodeResult r =
        decompress(input.data(), static_cast<uint32_t>(stream.size()), pool.data(), capacity);
    FuzzCheck(r.is_valid == expected.has_value(), "accept or reject as the reference does");
    if (r.is_valid) {
      FuzzCheck(r.count == expected->size() &&
                    (r.count == 0 || std::memcmp(pool.data(), expected->data(), r.count) == 0),
                "decoded bytes equal the reference's");
    }
  }
  return 0;
}
