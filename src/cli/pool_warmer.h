// Faults the decompression pool in on another thread, a few MiB ahead of the decoder, so
// that the decoder itself never waits for the kernel to clear a fresh page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "decoder.h"

namespace lanternox {

class PoolWarmer {
 public:
  // Faults in the first stretch of `pool` at once and the rest, up to `limit` bytes, as
  // `progress` moves; nothing where the kernel cannot fault pages in on request.
  PoolWarmer(uint8_t* pool, size_t limit, const DecodeProgress& progress);
  PoolWarmer(const PoolWarmer&) = delete;
  PoolWarmer& operator=(const PoolWarmer&) = delete;
  // Stops the thread (the decoder is done) and waits for it.
  ~PoolWarmer();

 private:
  void Run();
  // Faults in the pool up to `target` bytes; false once the kernel refuses.
  bool FaultUpTo(size_t target);

  uint8_t* pool_;
  size_t limit_;
  size_t faulted_ = 0;
  const DecodeProgress& progress_;
  std::atomic<bool> is_done_{false};
  std::thread thread_;
};

}  // namespace lanternox
