// Exact heap blocks for the fuzz targets: nothing readable or writable past the end, so that
// ASan sees a read or write one byte past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace lanternox::fuzz {

// `size` bytes; 1 for size 0 (malloc(0) may give null), which the calls are never handed.
struct HeapBlock {
  explicit HeapBlock(size_t size)
      : data(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size))) {}
  ~HeapBlock() { std::free(data); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  uint8_t* data;
};

}  // namespace lanternox::fuzz
