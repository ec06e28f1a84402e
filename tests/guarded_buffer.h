// Buffers against inaccessible pages, for tests of any interface; no codec header needed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lanternox::testing {

// Where a GuardedBuffer's bytes lie against its inaccessible pages.
enum class Guard {
  kAfter,   // they end exactly where a guard page begins: a read one byte past faults
  kBefore,  // they begin exactly where a guard page ends: a read one byte before faults
};

// `size` usable bytes between two inaccessible pages, against one of them, so that a stray
// access faults even where a sanitizer's redzone would not catch it.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, Guard guard = Guard::kAfter) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (size + page - 1) / page;
    mapped_size_ = (data_pages + 2) * page;
    void* base =
        mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(base);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + (data_pages + 1) * page, page, PROT_NONE);
    data_ = guard == Guard::kBefore ? base_ + page : base_ + (data_pages + 1) * page - size;
  }
  GuardedBuffer(const uint8_t* bytes, size_t size, size_t slack = 0, Guard guard = Guard::kAfter)
      : GuardedBuffer(size + slack, guard) {
    if (size != 0) std::memcpy(data_, bytes, size);
  }
  ~GuardedBuffer() { munmap(base_, mapped_size_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_size_ = 0;
};

}  // namespace lanternox::testing
