/*
 * Compresses a guarded input into worst-case room, then trims the stream to the reported count. A
 * bad status fails the test without stopping it.
 */
#include "test_support.h"

#include <gtest/gtest.h>

namespace lanternox::testing {

Encoded EncodeGuarded(const Bytes& input) {
  GuardedBuffer guarded(input.data(), input.size());
  Bytes pool(MaxCompressedSize(input.size()));
  const EncodeResult result = Compress(guarded.data(), static_cast<uint32_t>(input.size()),
                                       pool.data(), pool.size(), nullptr, nullptr);
  EXPECT_EQ(result.status, EncodeStatus::kOk);
  pool.resize(result.count);
  return {pool, result.counters};
}

}  // namespace lanternox::testing
