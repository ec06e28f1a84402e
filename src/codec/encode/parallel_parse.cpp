// The parse is a chain of positions: the choice at a position depends on the input alone,
// never on earlier choices, and it fixes the next position (1, 5 or 13 bytes on). So the
// input is cut into chunks, and each worker runs the stages along its own chain from its
// chunk's start. Joining in order, the true chain enters a chunk at most 12 bytes past its
// start; where it lands on a position the worker visited the two chains are one from there,
// and where it does not the joiner computes the few missing choices itself until they meet.
#include "codec/encode/parallel_parse.h"

#include "codec/encode/smallest_parse.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace lanternox::detail {

namespace {

struct Chunk {
  uint32_t start = 0;
  uint32_t end = 0;
  // Where the worker's chain starts: `start`, or, going on from the chunk before, where that
  // chunk's chain left it.
  uint32_t chain_start = 0;
  uint32_t reach = 0;  // where the worker's chain leaves it: `end`, or past it (smallest)
  // The tiered worker's chain is known below this, past `end` (0: not past it).
  uint32_t chain_end = 0;
  MatchList matches;
  bool is_done = false;
  bool is_parsed = false;  // false: the worker could not keep its matches
};

// The largest chunk: its matches wait in memory until the join reaches them. With chunks of
// up to 256 KiB and 8 for each worker in flight, one slow chunk (some stretches of an ELF
// binary parse at a third of the speed of the rest) no longer holds every worker up: 48 MiB
// of ELF compressed on 15 cores in 0.76x the wall time of chunks of up to 1 MiB, 2 for each
// worker, for the same peak memory (AMD family 26 model 2, 5 pairs).
constexpr uint32_t kLargestChunk = 1u << 18;
constexpr uint32_t kInFlightPerWorker = 8;

// A tiered worker's chain goes on this far past its chunk's end. The true chain, once on a
// worker's chain, enters the next chunk along it until it meets that chunk's worker's chain;
// without it the joiner computed those steps itself, from the tiers' scans (tens of us a
// step) or a window linked anew, on the one thread every chunk waits for: 571 steps and
// 9-15 ms of a 7 MiB input's 60 ms on 7 cores. Their chains met within 912 bytes of each
// chunk's start on 7 MiB of C headers, within 574 on ELF (AMD family 26 model 2).
constexpr uint32_t kChainPastEnd = 4096;

// A tiered worker claims up to this many chunks in a row at once, its chain going on from one
// to the next: one window linked (StageSearch::Start, 0.3-1 ms on 7 cores, the most on random
// bytes) for the claim instead of one a chunk. 48 MiB of random bytes on 7 cores took 1.5 s
// of CPU time against 2.0 with a chunk a claim, 222 ms against 271 at best (whole program,
// 5 alternating rounds on a shared machine, AMD family 26 model 2).
constexpr uint32_t kChunksPerClaim = 4;

// How long the chunks are: cut every `fixed` bytes from `origin`, or, with fixed 0, a share
// of what remains (about half a round of the workers' work), never below `smallest` but for
// the last two, which share what is left. Long chunks while much remains keep the 64 KiB of
// chains a worker links before each chunk cheap; short ones at the end let the workers finish
// together.
struct ChunkPlan {
  uint32_t fixed;
  uint32_t smallest;
  uint32_t threads;
  uint32_t origin;

  // The end of the chunk that starts at `start`, before the range's `end`.
  uint32_t EndFrom(uint32_t start, uint32_t end) const {
    if (fixed != 0) {
      const uint64_t cut = origin + (uint64_t{start - origin} / fixed + 1) * fixed;
      return static_cast<uint32_t>(std::min<uint64_t>(cut, end));
    }
    return start + LengthFrom(end - start, kLargestChunk);
  }

  // The end of a claim of up to `chunks` chunks from `start`. Cut like a chunk, but where a
  // quarter round of the workers' work exceeds the largest chunk, that much, up to `chunks`
  // of the largest: a worker slowed down by the machine holds up the end of the parse by its
  // claim, and with claims of half a round (two chunks on 7 MiB) one such claim ended 12 ms
  // after the rest of a 7 MiB parse.
  uint32_t ClaimEndFrom(uint32_t start, uint32_t end, uint32_t chunks) const {
    if (fixed == 0) {
      const uint64_t quarter = (end - start) / (4 * uint64_t{threads});
      const auto largest = static_cast<uint32_t>(
          std::clamp<uint64_t>(quarter, kLargestChunk, uint64_t{chunks} * kLargestChunk));
      return start + LengthFrom(end - start, largest);
    }
    for (uint32_t i = 0; i < chunks && start < end; ++i) start = EndFrom(start, end);
    return start;
  }

  // The end of the claim's chunk that starts at `start`, before the claim's end.
  uint32_t ChunkEndFrom(uint32_t start, uint32_t claim_end) const {
    return fixed != 0 ? EndFrom(start, claim_end)
                      : start + std::min(kLargestChunk, claim_end - start);
  }

  uint32_t LengthFrom(uint32_t remaining, uint32_t largest) const {
    const auto share = static_cast<uint32_t>(remaining / (2 * uint64_t{threads}));
    const uint32_t length = std::clamp(share, smallest, std::max(smallest, largest));
    if (length >= remaining) return remaining;
    // No sliver left for a chunk of its own: the rest in two halves.
    return remaining - length < smallest ? remaining - remaining / 2 : length;
  }
  uint32_t Shortest() const { return fixed != 0 ? fixed : smallest; }
};

template <class T>
std::unique_ptr<T[]> AllocateArray(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

class ParallelParse {
 public:
  // Starts up to `plan.threads` workers over [begin, end); HasWorkers() says whether any
  // started. The joiner parses with `joiner`, the caller's.
  ParallelParse(const uint8_t* in, uint32_t size, uint32_t begin, uint32_t end, ParseMethod method,
                ChunkPlan plan, ChunkParser* joiner)
      : in_(in),
        size_(size),
        begin_(begin),
        end_(end),
        method_(method),
        plan_(plan),
        // Chunks in flight ahead of the join: memory stays bounded by the threads, not the
        // input.
        in_flight_(kInFlightPerWorker * plan.threads + 2),
        chunks_(AllocateArray<Chunk>(in_flight_)),
        spares_(AllocateArray<MatchList>(plan.threads)),
        claimed_(begin),
        entries_(AllocateArray<uint32_t>(in_flight_)),
        joiner_(joiner),
        workers_(AllocateArray<Worker>(plan.threads)) {
    if (chunks_ == nullptr || spares_ == nullptr || entries_ == nullptr || workers_ == nullptr ||
        joiner_ == nullptr) {
      return;
    }
    entries_[0] = begin;
    // Plain threads, which report a refusal instead of throwing: the parse goes on with the
    // workers it got, or in sequence without any. So does a worker without tables.
    for (uint32_t t = 0; t < plan.threads; ++t) {
      Worker& worker = workers_[t];
      worker.parser = MakeChunkParser(method);
      if (worker.parser == nullptr) break;
      worker.parse = this;
      if (pthread_create(&worker.thread, nullptr, &ParallelParse::RunWorker, &worker) != 0) break;
      ++started_;
    }
  }

  ~ParallelParse() {
    {
      const std::lock_guard lock(mutex_);
      is_stopping_.store(true, std::memory_order_relaxed);
    }
    work_ready_.notify_all();
    entry_ready_.notify_all();
    for (uint32_t t = 0; t < started_; ++t) pthread_join(workers_[t].thread, nullptr);
  }

  bool HasWorkers() const { return started_ != 0; }

  ParseEnd Join(StepSink sink) {
    uint32_t position = begin_;  // where the true chain stands
    MatchList matches;           // the chunk's; then one the joiner is done with
    for (uint32_t k = 0, end = begin_; end < end_; ++k) {
      bool is_parsed = false;
      uint32_t start = 0;
      uint32_t reach = 0;
      uint32_t chain_start = 0;
      uint32_t chain_end = 0;
      {
        std::unique_lock lock(mutex_);
        Chunk& chunk = chunks_[k % in_flight_];
        // Waiting, the sink's own work first (the token writer faults in its output ahead).
        for (bool has_idle_work = sink.idle != nullptr; !chunk.is_done && has_idle_work;) {
          lock.unlock();
          has_idle_work = sink.idle(sink.user);
          lock.lock();
        }
        chunk_done_.wait(lock, [&] { return chunk.is_done; });
        if (spare_count_ < started_) {
          spares_[spare_count_++] = std::move(matches);
        } else {
          const MatchList freed(std::move(matches));
        }
        matches = std::move(chunk.matches);
        is_parsed = chunk.is_parsed;
        start = chunk.start;
        end = chunk.end;
        reach = chunk.reach;
        chain_start = chunk.chain_start;
        chain_end = chunk.chain_end;
        chunk.is_done = false;
        joined_ = k + 1;
      }
      work_ready_.notify_all();
      if (!is_parsed && method_ == ParseMethod::kSmallest) {
        // The worker could not keep its matches: the joiner parses the block itself.
        matches.Clear();
        KnownEntry entry(position);
        if (!joiner_->ParseChunk(in_, size_, start, end, matches, is_stopping_, entry.Entry())) {
          return ParseEnd::kOutOfMemory;
        }
        is_parsed = true;
        reach = entry.Left();
        chain_start = position;
      }
      if (!JoinChunk(reach, is_parsed ? &matches : nullptr, chain_start, chain_end, position,
                     sink)) {
        return ParseEnd::kStopped;
      }
    }
    return ParseEnd::kComplete;
  }

 private:
  // The smallest parse's chain from chunk to chunk: chunk k enters where chunk k - 1 left.
  struct ChunkHandOver {
    ParallelParse* parse;
    uint32_t k;
    uint32_t left;  // where the chain left the chunk: its end until told

    static bool Enter(void* user, uint32_t* position) {
      const auto& h = *static_cast<ChunkHandOver*>(user);
      ParallelParse& p = *h.parse;
      std::unique_lock lock(p.mutex_);
      p.entry_ready_.wait(lock, [&] { return p.IsStopping() || p.entries_known_ > h.k; });
      if (p.entries_known_ <= h.k) return false;
      *position = p.entries_[h.k % p.in_flight_];
      return true;
    }
    static void Leave(void* user, uint32_t position) {
      auto& h = *static_cast<ChunkHandOver*>(user);
      h.left = position;
      ParallelParse& p = *h.parse;
      {
        const std::lock_guard lock(p.mutex_);
        p.entries_[(h.k + 1) % p.in_flight_] = position;
        p.entries_known_ = h.k + 2;
      }
      p.entry_ready_.notify_all();
    }
  };

  struct Worker {
    ParallelParse* parse = nullptr;
    std::unique_ptr<ChunkParser> parser;
    pthread_t thread{};
  };

  static void* RunWorker(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.parse->Work(*w.parser);
    w.parser.reset();
    return nullptr;
  }

  bool IsStopping() const { return is_stopping_.load(std::memory_order_relaxed); }

  void Work(ChunkParser& parser) {
    const bool is_tiered = method_ == ParseMethod::kTiered;
    const uint32_t per_claim = is_tiered ? kChunksPerClaim : 1;
    MatchList matches;
    for (;;) {
      uint32_t k = 0;  // the claim's first chunk
      uint32_t ends[kChunksPerClaim];
      uint32_t count = 0;
      uint32_t start = 0;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] {
          return IsStopping() || claimed_ >= end_ ||
                 next_chunk_ + per_claim <= joined_ + in_flight_;
        });
        // Nothing left to claim: the worker ends, and frees its tables, while the join goes on.
        if (IsStopping() || claimed_ >= end_) return;
        k = next_chunk_;
        start = claimed_;
        const uint32_t claim_end = plan_.ClaimEndFrom(start, end_, per_claim);
        for (uint32_t at = start; at < claim_end && count < per_claim; ++count) {
          at = plan_.ChunkEndFrom(at, claim_end);
          ends[count] = at;
        }
        claimed_ = ends[count - 1];
        next_chunk_ += count;
      }
      uint32_t chain_start = start;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t chunk_start = i == 0 ? start : ends[i - 1];
        const uint32_t end = ends[i];
        {
          const std::lock_guard lock(mutex_);
          if (spare_count_ > 0) matches = std::move(spares_[--spare_count_]);
        }
        matches.Clear();
        ChunkHandOver hand_over{this, k + i, end};
        // The claim's last chunk: the chain on past its end.
        const uint32_t chain_end =
            is_tiered && i + 1 == count ? end + std::min(kChainPastEnd, end_ - end) : end;
        const bool is_parsed =
            parser.ParseChunk(in_, size_, chain_start, chain_end, matches, is_stopping_,
                              {&ChunkHandOver::Enter, &ChunkHandOver::Leave, &hand_over});
        // The next chunk's chain goes on from where this one leaves it, or, without its
        // matches, starts afresh at the chunk's start.
        const uint32_t next_chain_start = is_parsed ? ChainLeaves(matches, end) : end;
        {
          const std::lock_guard lock(mutex_);
          Chunk& chunk = chunks_[(k + i) % in_flight_];
          chunk.start = chunk_start;
          chunk.end = end;
          chunk.chain_start = chain_start;
          chunk.reach = hand_over.left;
          chunk.chain_end = chain_end > end ? chain_end : 0;
          chunk.matches = std::move(matches);
          chunk.is_parsed = is_parsed;
          chunk.is_done = true;
        }
        chunk_done_.notify_all();
        chain_start = next_chain_start;
      }
    }
  }

  // Hands on the true chain's steps through the chunk until `end` (the chunk's, or where the
  // smallest parse's chain leaves it) or beyond, entering at `position`, which then holds
  // where the chain stands after it; false once the sink stops the parse. Without the
  // worker's matches (null) the joiner parses the whole chunk itself. The worker's chain
  // starts at `chain_start` and is known up to `chain_end` past `end` (0: not past it).
  bool JoinChunk(uint32_t end, MatchList* matches, uint32_t chain_start, uint32_t chain_end,
                 uint32_t& position, StepSink sink) {
    // The worker's chain visits every position from its start that none of its matches
    // covers; `next` is the first of its matches at or after `position`.
    size_t next = 0;
    const auto worker_visits = [&](uint32_t p) {
      if (matches == nullptr || p < chain_start) return false;
      while (next < matches->size() && (*matches)[next].position < p) ++next;
      if (next == 0) return true;
      const ChainMatch& before = (*matches)[next - 1];
      return p >= before.position + before.step.length;
    };
    while (position < end && !worker_visits(position)) {
      // Along the last worker's chain the true chain met, while it is known; then the
      // joiner's own steps.
      ParseStep step{0, 0};
      if (position < along_end_) {
        step = StepOn(along_, along_next_, position);
      } else {
        along_end_ = 0;
        step = joiner_->StepAt(in_, size_, position);
      }
      if (!sink.take(sink.user, position, step)) return false;
      position += StepAdvance(step);
    }
    if (matches == nullptr || position >= end) return true;
    // One chain from here: the worker's literals and matches, in order; the next chunk
    // enters along it.
    if (!TakeChain(*matches, next, position, end, sink)) return false;
    std::swap(along_, *matches);
    along_next_ = next;
    along_end_ = chain_end;
    return true;
  }

  // Where a chain from before `end` whose steps until `end` or beyond `matches` gives stands
  // after them: past `end` where its last match crosses it.
  static uint32_t ChainLeaves(const MatchList& matches, uint32_t end) {
    if (matches.size() == 0) return end;
    const ChainMatch& last = matches[matches.size() - 1];
    return std::max(end, last.position + last.step.length);
  }

  // The step at `position`, one of the positions of the chain that `matches` give; `next`:
  // the first match at or after the last position asked, moved on.
  static ParseStep StepOn(const MatchList& matches, size_t& next, uint32_t position) {
    while (next < matches.size() && matches[next].position < position) ++next;
    return next < matches.size() && matches[next].position == position ? matches[next].step
                                                                       : ParseStep{0, 0};
  }

  const uint8_t* const in_;
  const uint32_t size_;
  const uint32_t begin_;
  const uint32_t end_;
  const ParseMethod method_;
  const ChunkPlan plan_;
  const uint32_t in_flight_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::unique_ptr<Chunk[]> chunks_;  // by chunk index modulo in_flight_
  // Lists the joiner is done with, up to one a worker, for the workers' next chunks: a list
  // keeps its memory from chunk to chunk, instead of a list's pages faulted in and handed
  // back for each chunk. Those past spare_count_ are empty.
  std::unique_ptr<MatchList[]> spares_;
  uint32_t spare_count_ = 0;
  uint32_t next_chunk_ = 0;  // the index of the next chunk a worker claims
  uint32_t claimed_;         // where it starts
  uint32_t joined_ = 0;
  std::atomic<bool> is_stopping_{false};
  // Where the chain enters each chunk in flight, by index modulo in_flight_, known for the
  // chunks below entries_known_.
  std::unique_ptr<uint32_t[]> entries_;
  uint32_t entries_known_ = 1;
  std::condition_variable entry_ready_;

  ChunkParser* const joiner_;
  // The worker's chain the true chain last met, known below along_end_ (0: none), and its
  // first match at or after where the true chain stands.
  MatchList along_;
  size_t along_next_ = 0;
  uint32_t along_end_ = 0;
  std::unique_ptr<Worker[]> workers_;  // last: they start once the rest is ready
  uint32_t started_ = 0;
};

// The parser of the caller's thread. Tried twice: as a worker's refused tables cost only that
// worker, a parse survives any one refused allocation.
std::unique_ptr<ChunkParser> MakeCallersParser(ParseMethod method) {
  std::unique_ptr<ChunkParser> parser = MakeChunkParser(method);
  return parser != nullptr ? std::move(parser) : MakeChunkParser(method);
}

}  // namespace

uint32_t AvailableThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<uint32_t>(std::max(1, CPU_COUNT(&set)));
}

ChunkParser* ParseWorkspace::ParserFor(ParseMethod method) {
  std::unique_ptr<ChunkParser>& parser = parsers_[method == ParseMethod::kSmallest ? 1 : 0];
  if (parser == nullptr) parser = MakeCallersParser(method);
  return parser.get();
}

ParseEnd ParseInOrder(const uint8_t* in, uint32_t size, ParseRange range,
                      const ParseOptions& options, StepSink sink, ParseWorkspace* workspace) {
  const auto [begin, end, origin] = range;
  if (begin >= end) return ParseEnd::kComplete;
  std::unique_ptr<ChunkParser> own;
  ChunkParser* parser = nullptr;
  if (workspace != nullptr) {
    parser = workspace->ParserFor(options.method);
    if (parser != nullptr) parser->NewInput();
  } else {
    own = MakeCallersParser(options.method);
    parser = own.get();
  }
  if (parser == nullptr) return ParseEnd::kOutOfMemory;
  const uint32_t length = end - begin;
  // The smallest parse's blocks are its chunks, whatever the threads.
  const bool is_smallest = options.method == ParseMethod::kSmallest;
  ChunkPlan plan{is_smallest ? kSmallestBlock : options.chunk_size,
                 std::max(options.smallest_chunk, 1u), 1, is_smallest ? origin : begin};
  // No more workers than chunks; the affinity is asked only where two could run
  // (sched_getaffinity takes 0.37 us, 5% of a 1 KiB call; AMD family 26 model 2).
  const uint32_t chunks = length / plan.Shortest() + 1;
  const uint32_t threads = options.threads != 0 ? options.threads
                           : chunks > 1         ? AvailableThreads()
                                                : 1;
  plan.threads = std::min(threads, chunks);
  if (plan.threads > 1 && plan.EndFrom(begin, end) < end) {
    ParallelParse parse(in, size, begin, end, options.method, plan, parser);
    if (parse.HasWorkers()) return parse.Join(sink);
  }
  return parser->ParseSteps(in, size, origin, begin, end, sink);
}

}  // namespace lanternox::detail
