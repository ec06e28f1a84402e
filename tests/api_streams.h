// The stream of an input through the public interface alone, for the tests that use nothing
// else: lanternox_compress with its defaults.
#pragma once

#include <gtest/gtest.h>

#include "lanternox.h"
#include "stream_bytes.h"

namespace lanternox::testing {

inline Bytes CompressAll(const Bytes& input) {
  Bytes out(lanternox_compress_bound(input.size()));
  size_t size = 0;
  EXPECT_EQ(lanternox_compress(input.data(), input.size(), out.data(), out.size(), &size, nullptr,
                               nullptr, nullptr),
            LANTERNOX_SUCCESS);
  out.resize(size);
  return out;
}

}  // namespace lanternox::testing
