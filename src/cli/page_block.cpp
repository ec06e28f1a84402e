#include "cli/page_block.h"

#include <sys/mman.h>

namespace lanternox {

namespace {

constexpr size_t kPageSize = 4096;
constexpr size_t kHugePageSize = size_t{2} << 20;

constexpr size_t RoundUp(size_t size, size_t unit) {
  return (size + unit - 1) / unit * unit;
}

}  // namespace

PageBlock::~PageBlock() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

// A fresh pool faulted in 4 KiB at a time spends most of a decompression in the kernel (one
// fault per page, about 2.4 us each on the development machine). A block of whole 2 MiB
// pages, starting on a 2 MiB boundary and marked for huge pages, takes one fault per 2 MiB;
// the kernel's `madvise` policy (the usual default) then compacts memory for it on the
// fault. Where huge pages are refused the block stays on small pages, without a word.
bool PageBlock::Map(size_t size) {
  if (data_ != nullptr) return false;
  if (size < kHugePageSize) {
    const size_t length = RoundUp(size == 0 ? 1 : size, kPageSize);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(block);
    mapped_ = length;
    size_ = size;
    return true;
  }
  // Map one huge page more than needed, then trim both ends to the aligned span.
  const size_t length = RoundUp(size, kHugePageSize);
  void* block = mmap(nullptr, length + kHugePageSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t aligned = RoundUp(start, kHugePageSize);
  if (aligned > start) munmap(block, aligned - start);
  const size_t tail = start + length + kHugePageSize - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  data_ = reinterpret_cast<uint8_t*>(aligned);
  madvise(data_, length, MADV_HUGEPAGE);
  mapped_ = length;
  size_ = size;
  return true;
}

}  // namespace lanternox
