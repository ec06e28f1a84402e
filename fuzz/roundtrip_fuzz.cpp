// Compress arbitrary bytes, then decode with every decoder variant: the input must come back,
// and the stream must pass the decoder's checks. The input lies against its end exactly, so
// that a read past it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/buffer_slack.h"
#include "codec/decode/decoder.h"
#include "codec/decode/decoder_variants.h"
#include "codec/encode/encoder.h"
#include "fuzz_check.h"

using lanternox::fuzz::FuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // the encoder is slow by design
  std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> pool(lanternox::MaxCompressedSize(size) + lanternox::kBufferSlack);
  const lanternox::EncodeResult encoded = lanternox::Compress(
      input.data(), static_cast<uint32_t>(size), pool.data(), pool.size(), nullptr, nullptr);
  FuzzCheck(encoded.status == lanternox::EncodeStatus::kOk, "the encoder succeeds");
  const uint32_t count = encoded.count;
  FuzzCheck(count <= lanternox::MaxCompressedSize(size), "the stream stays within its bound");
  pool.resize(count + lanternox::kDecoderInputSlack);
  for (lanternox::DecodeMethod method :
       {lanternox::DecodeMethod::kScalar, lanternox::DecodeMethod::kAuto}) {
    lanternox::ForEachDecoderVariant([&]<class ChunkCopy>(const char*) {
      std::vector<uint8_t> out(size + lanternox::kDecoderOutputSlack);
      const lanternox::DecodeResult r = lanternox::DecompressWith<ChunkCopy>(
          method, pool.data(), count, out.data(), static_cast<uint32_t>(size), true);
      FuzzCheck(r.is_valid, "the encoder's stream is valid");
      FuzzCheck(r.count == size && (size == 0 || std::memcmp(out.data(), data, size) == 0),
                "the round trip gives the input back");
    });
  }
  return 0;
}
