// Compress arbitrary bytes, then decode with both chunk copies: the input must come back,
// and the stream must pass the decoder's checks. The input lies against its end exactly, so
// that a read past it is caught.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "fuzz_check.h"

using lanternox::fuzz::FuzzCheck;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The encoder's progress and counter lines are of no use here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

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
    for (const auto decompress : {&lanternox::DecompressWith<lanternox::CopyTwoWords>,
                                  &lanternox::DecompressWith<lanternox::CopyOneVector>}) {
      std::vector<uint8_t> out(size + lanternox::kDecoderOutputSlack);
      const lanternox::DecodeResult r =
          decompress(method, pool.data(), count, out.data(), static_cast<uint32_t>(size), true);
      FuzzCheck(r.is_valid, "the encoder's stream is valid");
      FuzzCheck(r.count == size && (size == 0 || std::memcmp(out.data(), data, size) == 0),
                "the round trip gives the input back");
    }
  }
  return 0;
}
