#include "cli/pool_warmer.h"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>

namespace lanternox {

namespace {

// The stretch faulted in before the decoder starts, and how far the warmer keeps ahead of
// it (at most this much is faulted in and never used). At about 4 GB/s the decoder takes
// 1 ms for 4 MiB; the kernel clears it in about 0.35 ms (2 MiB pages), and the warmer
// looks again every 50 us.
constexpr size_t kLead = size_t{4} << 20;
constexpr size_t kStep = size_t{2} << 20;
constexpr timespec kPause{0, 50'000};

}  // namespace

PoolWarmer::PoolWarmer(uint8_t* pool, size_t limit, uintptr_t& progress)
    : pool_(pool), limit_(limit), progress_(progress) {
  if (!FaultUpTo(std::min(limit_, kLead)) || faulted_ >= limit_) return;
  // The thread takes no signal: the run's handlers stay with the main thread.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  has_thread_ = pthread_create(&thread_, nullptr, &PoolWarmer::Run, this) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

PoolWarmer::~PoolWarmer() {
  is_done_.store(true, std::memory_order_relaxed);
  if (has_thread_) pthread_join(thread_, nullptr);
}

bool PoolWarmer::FaultUpTo(size_t target) {
#ifdef MADV_POPULATE_WRITE
  while (faulted_ < target) {
    const size_t length = std::min(kStep, limit_ - faulted_);
    if (madvise(pool_ + faulted_, length, MADV_POPULATE_WRITE) != 0) return false;
    faulted_ += length;
  }
  return true;
#else
  (void)target;
  return false;
#endif
}

void* PoolWarmer::Run(void* warmer) {
  PoolWarmer& w = *static_cast<PoolWarmer*>(warmer);
  while (!w.is_done_.load(std::memory_order_relaxed) && w.faulted_ < w.limit_) {
    const uintptr_t reached = std::atomic_ref(w.progress_).load(std::memory_order_relaxed);
    const uintptr_t start = reinterpret_cast<uintptr_t>(w.pool_);
    const size_t written = reached > start ? reached - start : 0;
    if (!w.FaultUpTo(std::min(w.limit_, written + kLead))) break;
    nanosleep(&kPause, nullptr);
  }
  return nullptr;
}

}  // namespace lanternox
