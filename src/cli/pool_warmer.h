// Faults fresh memory in on several threads, ahead of the code that first writes it, so that
// neither the input's read nor the decoder waits while the kernel clears one fresh page after
// another on a single core; the input is read the same way, a piece a thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lanternox {

// The most threads that fault one block in: fresh pages come no faster with more (8 threads
// cleared 8 pieces in 6.8 ms together, 1.5 ms each alone).
inline constexpr uint32_t kMostWarmers = 4;

// What the warming threads share: the next piece to fault in, and how far they may go.
struct PageWarming {
  uint8_t* block;
  size_t limit;                    // bytes of `block` to fault in
  const uintptr_t* progress;       // the address the writer has reached; nullptr: no bound
  int fd = -1;                     // the file each piece is read from, at its offset; -1: none
  std::atomic<size_t> next{0};     // the first byte no thread has taken yet
  std::atomic<size_t> faulted{0};  // bytes faulted in so far
  std::atomic<bool> is_started{false};
  std::atomic<bool> is_done{false};
  std::atomic<bool> has_failed{false};  // a piece could not be read whole
};

// Reads the first `length` bytes of the file `fd` into `block`, in pieces on several threads:
// the kernel's copy and the first touches of fresh pages share the cores. False where a read
// failed or the file ended early.
bool ReadIn(int fd, uint8_t* block, size_t length);

class PoolWarmer {
 public:
  // Faults in the first stretch of `pool` at once and the rest, up to `limit` bytes, as
  // `progress` (the decoder's progress word: the address its output has reached) moves;
  // nothing more where the kernel cannot fault pages in on request or refuses every thread
  // (the decoder then faults its pages in itself).
  PoolWarmer(uint8_t* pool, size_t limit, uintptr_t& progress);
  PoolWarmer(const PoolWarmer&) = delete;
  PoolWarmer& operator=(const PoolWarmer&) = delete;
  // Stops the threads (the decoder is done) and waits for them.
  ~PoolWarmer();

 private:
  PageWarming warming_;
  pthread_t threads_[kMostWarmers]{};
  uint32_t thread_count_ = 0;
};

}  // namespace lanternox
