#include "cli/pool_warmer.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

namespace lanternox {

namespace {

// Pieces of one huge page. Fresh memory that the host has taken back clears at about
// 1.3 GB/s on one core here (1.6 ms for 2 MiB), about twice that on several, while the
// decoder writes 4-6 GB/s: one warming thread held a 38.8 MB decompression at 1849-4110
// MB/s, and the 14.9 MB read spent 13.7 ms of 14 in first touches. Whole runs after 5 s
// idle (AMD family 26 model 2, 39 MB of licence texts, medians of 6-7 in three rounds):
// one warmer and one-thread reads 41-50 ms, four of each 29-37 ms (lz4 -d 46-53); back to
// back the same within the noise (19-34 against 25-34).
constexpr size_t kStep = size_t{2} << 20;
// How far the warmers keep ahead of the decoder (at most this much is faulted in and never
// used): a piece for each thread. The first stretch is faulted in before the decoder starts.
constexpr size_t kLead = size_t{8} << 20;
constexpr timespec kPause{0, 50'000};
constexpr timespec kStartPause{0, 10'000};

// Threads for `length` bytes: one per core the run may use but one (the writer's), and one
// piece for each besides the caller's.
uint32_t WarmersFor(size_t length) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const size_t pieces = (length + kStep - 1) / kStep;
  const size_t cores = static_cast<size_t>(std::max(CPU_COUNT(&set), 1));
  return static_cast<uint32_t>(
      std::min({cores - 1, pieces > 0 ? pieces - 1 : 0, size_t{kMostWarmers}}));
}

// Reads a piece whole from w.fd at its own offset; false where a read fails or the file
// ends within it.
bool ReadPiece(const PageWarming& w, size_t at, size_t length) {
  for (size_t done = 0; done < length;) {
    const ssize_t got =
        pread(w.fd, w.block + at + done, length - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Takes pieces of the file and reads each in until none is left or one fails.
void Read(PageWarming& w) {
  while (!w.is_done.load(std::memory_order_relaxed)) {
    const size_t at = w.next.fetch_add(kStep, std::memory_order_relaxed);
    if (at >= w.limit) return;
    if (!ReadPiece(w, at, std::min(kStep, w.limit - at))) {
      w.has_failed.store(true, std::memory_order_relaxed);
      w.is_done.store(true, std::memory_order_relaxed);
    }
  }
}

// Takes and faults in pieces until none is left below `until`, the warming is done, or the
// kernel refuses (which ends it for every thread); a piece beyond the lead waits for the
// writer to come nearer.
void Warm(PageWarming& w, size_t until) {
#ifdef MADV_POPULATE_WRITE
  while (!w.is_done.load(std::memory_order_relaxed)) {
    size_t at = w.next.load(std::memory_order_relaxed);
    if (at >= until) return;
    if (w.progress != nullptr) {
      const uintptr_t reached = std::atomic_ref(*w.progress).load(std::memory_order_relaxed);
      const uintptr_t start = reinterpret_cast<uintptr_t>(w.block);
      const size_t written = reached > start ? reached - start : 0;
      if (at >= written + kLead) {
        nanosleep(&kPause, nullptr);
        continue;
      }
    }
    if (!w.next.compare_exchange_weak(at, at + kStep, std::memory_order_relaxed)) continue;
    const size_t length = std::min(kStep, w.limit - at);
    if (madvise(w.block + at, length, MADV_POPULATE_WRITE) != 0) {
      w.is_done.store(true, std::memory_order_relaxed);
      return;
    }
    w.faulted.fetch_add(length, std::memory_order_release);
  }
#else
  (void)until;
  w.is_done.store(true, std::memory_order_relaxed);
#endif
}

void* RunWarm(void* warming) {
  PageWarming& w = *static_cast<PageWarming*>(warming);
  // Not before every thread is there: a thread's stack is mapped under the lock that each
  // fault-in holds, so threads started while others fault in came one per 1.5-3 ms.
  while (!w.is_started.load(std::memory_order_acquire)) nanosleep(&kStartPause, nullptr);
  if (w.fd >= 0) {
    Read(w);
  } else {
    Warm(w, w.limit);
  }
  return nullptr;
}

// Starts WarmersFor(its length) threads on `w`; how many the system gave. They take no
// signal: the run's handlers stay with the main thread.
uint32_t StartWarmers(PageWarming& w, pthread_t* threads) {
  const uint32_t most = WarmersFor(w.limit);
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  uint32_t count = 0;
  while (count < most && pthread_create(&threads[count], nullptr, &RunWarm, &w) == 0) ++count;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  w.is_started.store(true, std::memory_order_release);
  return count;
}

void JoinWarmers(pthread_t* threads, uint32_t count) {
  for (uint32_t t = 0; t < count; ++t) pthread_join(threads[t], nullptr);
}

}  // namespace

bool ReadIn(int fd, uint8_t* block, size_t length) {
  PageWarming w{block, length, nullptr, fd};
  pthread_t threads[kMostWarmers];
  const uint32_t count = StartWarmers(w, threads);
  Read(w);
  JoinWarmers(threads, count);
  return !w.has_failed.load(std::memory_order_relaxed);
}

PoolWarmer::PoolWarmer(uint8_t* pool, size_t limit, uintptr_t& progress)
    : warming_{pool, limit, &progress} {
  thread_count_ = StartWarmers(warming_, threads_);
  // The first stretch before the decoder starts, this thread helping: until the progress
  // word moves, no thread takes a piece beyond it, so the bytes faulted tell when it is in.
  const size_t first = std::min(limit, kLead);
  Warm(warming_, first);
  while (warming_.faulted.load(std::memory_order_acquire) < first &&
         !warming_.is_done.load(std::memory_order_relaxed)) {
    nanosleep(&kPause, nullptr);
  }
}

PoolWarmer::~PoolWarmer() {
  warming_.is_done.store(true, std::memory_order_relaxed);
  JoinWarmers(threads_, thread_count_);
}

}  // namespace lanternox
