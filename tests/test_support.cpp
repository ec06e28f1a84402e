#include "test_support.h"

#include <gtest/gtest.h>

namespace lanternox::testing {

Encoded CompressCapturing(const Bytes& input) {
  // The input ends against a guard page: Compress must read nothing past the data.
  GuardedBuffer guarded(input.data(), input.size());
  Bytes pool(MaxCompressedSize(input.size()) + kBufferSlack);
  Encoded encoded{};
  ::testing::internal::CaptureStdout();
  const uint32_t count =
      Compress(guarded.data(), static_cast<uint32_t>(input.size()), pool.data(), &encoded.counters);
  encoded.printed = ::testing::internal::GetCapturedStdout();
  encoded.stream.assign(pool.begin(), pool.begin() + count);
  return encoded;
}

}  // namespace lanternox::testing
