// The run's two big blocks, the input buffer and the output pool: anonymous memory mapped
// once, on transparent huge pages where the kernel offers them, and unmapped by its owner.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanternox {

class PageBlock {
 public:
  PageBlock() = default;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
  ~PageBlock();

  // Maps `size` bytes (not cleared: untouched pages cost nothing); false when the kernel
  // refuses the mapping.
  bool Map(size_t size);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace lanternox
