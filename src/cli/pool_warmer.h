// Faults the decompression pool in on another thread, a few MiB ahead of the decoder, so
// that the decoder itself never waits for the kernel to clear a fresh page.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lanternox {

class PoolWarmer {
 public:
  // Faults in the first stretch of `pool` at once and the rest, up to `limit` bytes, as
  // `progress` (the decoder's progress word: the address its output has reached) moves;
  // nothing more where the kernel cannot fault pages in on request or refuses a thread (the
  // decoder then faults its pages in itself).
  PoolWarmer(uint8_t* pool, size_t limit, uintptr_t& progress);
  PoolWarmer(const PoolWarmer&) = delete;
  PoolWarmer& operator=(const PoolWarmer&) = delete;
  // Stops the thread (the decoder is done) and waits for it.
  ~PoolWarmer();

 private:
  static void* Run(void* warmer);
  // Faults in the pool up to `target` bytes; false once the kernel refuses.
  bool FaultUpTo(size_t target);

  uint8_t* pool_;
  size_t limit_;
  size_t faulted_ = 0;
  uintptr_t& progress_;
  std::atomic<bool> is_done_{false};
  pthread_t thread_{};
  bool has_thread_ = false;
};

}  // namespace lanternox
