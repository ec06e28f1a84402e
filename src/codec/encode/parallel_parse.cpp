// The parse is a chain of positions: the choice at a position depends on the input alone,
// never on earlier choices, and it fixes the next position (1, 5 or 13 bytes on). So the
// input is cut into chunks, and each worker runs the stages along its own chain from its
// chunk's start. Joining in order, the true chain enters a chunk at most 12 bytes past its
// start; where it lands on a position the worker visited the two chains are one from there,
// and where it does not the joiner computes the few missing choices itself until they meet.
#include "codec/encode/parallel_parse.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace lanternox::detail {

namespace {

// A worker's chain over one chunk, as its matches: every position of the chain from the
// chunk's start that no match covers is a literal.
struct ChainMatch {
  uint32_t position;
  ParseStep step;
};

struct Chunk {
  std::vector<ChainMatch> matches;
  bool is_done = false;
};

// Runs the chain from `start` until it reaches `end` or beyond.
void RunChain(StageSearch& search, uint32_t start, uint32_t end, std::vector<ChainMatch>& out) {
  for (uint32_t p = start; p < end;) {
    const ParseStep step = search.Choose(p);
    if (step.length != 0) out.push_back({p, step});
    p += StepAdvance(step);
  }
}

uint32_t ChooseChunkSize(uint32_t size, uint32_t threads) {
  // Enough chunks to keep every thread busy to the end, and each long enough that the
  // 64 KiB of chains a worker links before it starts cost little.
  constexpr uint32_t kSmallest = 1u << 16;
  constexpr uint32_t kLargest = 1u << 20;
  const uint32_t even_share = size / (threads * 4) + 1;
  return std::clamp(even_share, kSmallest, kLargest);
}

class ParallelParse {
 public:
  ParallelParse(const uint8_t* in, uint32_t size, uint32_t threads, uint32_t chunk_size)
      : in_(in),
        size_(size),
        chunk_size_(chunk_size),
        chunk_count_((size + chunk_size - 1) / chunk_size),
        // Chunks in flight ahead of the join: memory stays bounded by the threads, not the
        // input.
        in_flight_(2 * threads + 2),
        chunks_(in_flight_),
        joiner_search_() {
    joiner_search_.Start(in, size, 0);
    // Plain threads, which report a refusal instead of throwing: the parse goes on with the
    // workers it got, or in sequence without any.
    workers_.reserve(threads);
    for (uint32_t t = 0; t < threads; ++t) {
      pthread_t worker;
      if (pthread_create(&worker, nullptr, &ParallelParse::RunWorker, this) != 0) break;
      workers_.push_back(worker);
    }
  }

  ~ParallelParse() {
    {
      const std::lock_guard lock(mutex_);
      is_stopping_ = true;
    }
    work_ready_.notify_all();
    for (pthread_t worker : workers_) pthread_join(worker, nullptr);
  }

  bool HasWorkers() const { return !workers_.empty(); }

  void Join(StepSink sink) {
    uint32_t position = 0;  // where the true chain stands
    for (uint32_t k = 0; k < chunk_count_; ++k) {
      std::vector<ChainMatch> matches;
      {
        std::unique_lock lock(mutex_);
        Chunk& chunk = chunks_[k % in_flight_];
        chunk_done_.wait(lock, [&] { return chunk.is_done; });
        matches = std::move(chunk.matches);
        chunk.matches = {};
        chunk.is_done = false;
        joined_ = k + 1;
      }
      work_ready_.notify_all();
      if (!JoinChunk(k, matches, position, sink)) return;
    }
  }

 private:
  static void* RunWorker(void* parse) {
    static_cast<ParallelParse*>(parse)->Work();
    return nullptr;
  }

  void Work() {
    StageSearch search;
    for (;;) {
      uint32_t k = 0;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] {
          return is_stopping_ || (next_chunk_ < chunk_count_ && next_chunk_ < joined_ + in_flight_);
        });
        if (is_stopping_) return;
        k = next_chunk_++;
      }
      const uint32_t start = k * chunk_size_;
      std::vector<ChainMatch> matches;
      search.Start(in_, size_, start);
      RunChain(search, start, ChunkEnd(k), matches);
      {
        const std::lock_guard lock(mutex_);
        Chunk& chunk = chunks_[k % in_flight_];
        chunk.matches = std::move(matches);
        chunk.is_done = true;
      }
      chunk_done_.notify_all();
    }
  }

  uint32_t ChunkEnd(uint32_t k) const {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{k + 1} * chunk_size_, size_));
  }

  // Hands on the true chain's steps through chunk k, entering at `position`, which then
  // holds where the chain stands after it; false once the sink stops the parse.
  bool JoinChunk(uint32_t k, const std::vector<ChainMatch>& matches, uint32_t& position,
                 StepSink sink) {
    const uint32_t end = ChunkEnd(k);
    // The worker's chain visits every position from the chunk's start that none of its
    // matches covers; `next` is the first of its matches at or after `position`.
    size_t next = 0;
    const auto worker_visits = [&](uint32_t p) {
      while (next < matches.size() && matches[next].position < p) ++next;
      if (next == 0) return true;
      const ChainMatch& before = matches[next - 1];
      return p >= before.position + before.step.length;
    };
    while (position < end && !worker_visits(position)) {
      const ParseStep step = joiner_search_.Choose(position);
      if (!sink.take(sink.user, position, step)) return false;
      position += StepAdvance(step);
    }
    // One chain from here: the worker's literals and matches, in order.
    while (position < end) {
      const bool is_match = next < matches.size() && matches[next].position == position;
      const ParseStep step = is_match ? matches[next].step : ParseStep{0, 0};
      if (!sink.take(sink.user, position, step)) return false;
      position += StepAdvance(step);
      next += is_match;
    }
    return true;
  }

  const uint8_t* const in_;
  const uint32_t size_;
  const uint32_t chunk_size_;
  const uint32_t chunk_count_;
  const uint32_t in_flight_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::vector<Chunk> chunks_;  // by chunk index modulo in_flight_
  uint32_t next_chunk_ = 0;
  uint32_t joined_ = 0;
  bool is_stopping_ = false;

  StageSearch joiner_search_;
  std::vector<pthread_t> workers_;  // last: they start once the rest is ready
};

}  // namespace

uint32_t AvailableThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<uint32_t>(std::max(1, CPU_COUNT(&set)));
}

void ParseInOrder(const uint8_t* in, uint32_t size, const ParseOptions& options, StepSink sink) {
  const uint32_t threads = options.threads != 0 ? options.threads : AvailableThreads();
  const uint32_t chunk_size =
      options.chunk_size != 0 ? options.chunk_size : ChooseChunkSize(size, threads);
  if (threads > 1 && size > chunk_size) {
    ParallelParse parse(in, size, threads, chunk_size);
    if (parse.HasWorkers()) {
      parse.Join(sink);
      return;
    }
  }
  StageSearch search;
  search.Start(in, size, 0);
  for (uint32_t position = 0; position < size;) {
    const ParseStep step = search.Choose(position);
    if (!sink.take(sink.user, position, step)) return;
    position += StepAdvance(step);
  }
}

}  // namespace lanternox::detail
