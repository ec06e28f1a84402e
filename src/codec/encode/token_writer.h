// The token writer: the parse's steps, in input order, as the stream's bytes. Internal to the
// encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "codec/common/format.h"
#include "codec/encode/encoder.h"
#include "codec/encode/parallel_parse.h"
#include "codec/encode/stage_search.h"

namespace lanternox::detail {

inline constexpr uint32_t kProgressStep = 1u << 16;

// Writes the stream from the parse's steps, in input order: literal runs of at most 15
// bytes, match words, the counters, and a progress report at every 64 KiB boundary. Every
// write is tested against the capacity; the first that does not fit stops the parse.
class TokenWriter {
 public:
  TokenWriter(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
              ProgressFunction progress, void* user)
      : in_(in), size_(size), out_(out), capacity_(capacity), progress_(progress), user_(user) {}

  bool Take(uint32_t position, ParseStep step) {
    if (step.length != 0) {
      ++(step.length == kLongMatchLength ? counters_.long_matches : counters_.short_matches);
      CloseRun();
      if (step.distance > kMaxDistance) return Stop(EncodeStatus::kOverflow);
      if (capacity_ - count_ < kMatchTokenSize) return Stop(EncodeStatus::kShortOutput);
      out_[count_] = static_cast<uint8_t>(step.distance & 0xFF);
      out_[count_ + 1] = static_cast<uint8_t>(step.distance >> 8);
      count_ += kMatchTokenSize;
    } else if (!AddLiteral(position)) {
      return false;
    }
    const uint32_t next = position + StepAdvance(step);
    const bool passes_boundary = (next & (kProgressStep - 1)) < (position & (kProgressStep - 1));
    return !passes_boundary || Report(next);
  }

  // `count` literal steps from `position` on, as that many calls of Take would write and
  // report them: the parse's literal stretches without a call a byte.
  bool TakeLiterals(uint32_t position, uint32_t count) {
    while (count > 0) {
      // Up to the next 64 KiB boundary, where a report falls.
      const uint32_t piece = std::min(count, kProgressStep - (position & (kProgressStep - 1)));
      if (!AddLiterals(position, piece)) return false;
      position += piece;
      count -= piece;
      if ((position & (kProgressStep - 1)) == 0 && !Report(position)) return false;
    }
    return true;
  }

  // The stream's last run closed and, on success, the last progress report.
  EncodeResult Finish(ParseEnd end) {
    CloseRun();
    if (end == ParseEnd::kOutOfMemory) status_ = EncodeStatus::kOutOfMemory;
    if (status_ == EncodeStatus::kOk && progress_ != nullptr && !progress_(user_, size_)) {
      status_ = EncodeStatus::kCancelled;
    }
    return {static_cast<uint32_t>(count_), counters_, status_};
  }

  // For a stream written in segments: the next segment's input (positions count from `in`)
  // and output, the open run and the counters kept. The output holds the open run at its
  // start (DropSettled moved it there).
  void Continue(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity) {
    in_ = in;
    size_ = size;
    out_ = out;
    capacity_ = capacity;
  }

  // Stream bytes at the output's start that no later step changes: all but the open run,
  // whose header waits for its count.
  size_t Settled() const { return run_count_ != 0 ? run_header_ : count_; }

  // Forgets the settled bytes (the caller has taken them), moving the open run to the
  // output's start.
  void DropSettled() {
    const size_t settled = Settled();
    std::memmove(out_, out_ + settled, count_ - settled);
    count_ -= settled;
    run_header_ = 0;
  }

  EncodeStatus Status() const { return status_; }
  const EncodeCounters& Counters() const { return counters_; }

  static bool TakeStep(void* writer, uint32_t position, ParseStep step) {
    return static_cast<TokenWriter*>(writer)->Take(position, step);
  }
  static bool TakeLiteralSteps(void* writer, uint32_t position, uint32_t count) {
    return static_cast<TokenWriter*>(writer)->TakeLiterals(position, count);
  }

  // Faults in the next piece of the output ahead of the stream, its bytes unchanged, for the
  // joiner of a parallel parse while it waits for the workers; false once it is kFaultLead
  // ahead, at the capacity's end, or where the system does not do it. The stream's writes
  // otherwise take the faults of a fresh output block (whose pages a virtual machine's host
  // clears slowly) on the one thread every chunk waits for, at the end of the parse too: 48
  // MiB of ELF on 7 cores, the join ended 14.5 ms after the last worker, 8.9 with this (5
  // alternating rounds, AMD family 26 model 2).
  static bool FaultInAhead(void* writer) {
    auto& w = *static_cast<TokenWriter*>(writer);
    const auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(w.out_) + offset; };
    // From the page after the stream's last (which the stream's writes fault in) to the end
    // of its huge page, each next piece one huge page, the output's partial last page left.
    const uintptr_t from = (std::max(at(w.count_), w.faulted_) + kPage - 1) / kPage * kPage;
    const uintptr_t to =
        std::min((from / kFaultPiece + 1) * kFaultPiece, at(w.capacity_) / kPage * kPage);
    if (to <= from || from >= at(w.count_) + kFaultLead) return false;
#ifdef MADV_POPULATE_WRITE
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) return false;
    w.faulted_ = to;
    return true;
#else
    return false;  // the system's headers predate the call: the stream's writes take the faults
#endif
  }

 private:
  // One input byte into the open run, or a new one past a full run; false where it does not
  // fit. Forced inline: as a call, Take's literals cost the one-core parse of 8 MiB of C
  // headers 1.06x the time (whole program, paired runs, AMD family 26 model 2).
  __attribute__((always_inline)) bool AddLiteral(uint32_t position) {
    if (run_count_ == kMaxLiteralCount) {
      CloseRun();
      ++counters_.full_literals;
    }
    const size_t needed = run_count_ == 0 ? 2 : 1;
    if (capacity_ - count_ < needed) return Stop(EncodeStatus::kShortOutput);
    if (run_count_ == 0) run_header_ = count_++;
    out_[count_++] = in_[position];
    ++run_count_;
    return true;
  }

  // The input's bytes from `position` on into runs of at most 15, a run's worth at a time;
  // where the capacity runs short, byte by byte to where AddLiteral stops.
  bool AddLiterals(uint32_t position, uint32_t count) {
    while (count > 0) {
      if (run_count_ == kMaxLiteralCount) {
        CloseRun();
        ++counters_.full_literals;
      }
      const uint32_t bytes = std::min(count, kMaxLiteralCount - run_count_);
      if (capacity_ - count_ < bytes + (run_count_ == 0 ? 1 : 0)) {
        // The room ends within these bytes: the byte writer stops where it does.
        while (AddLiteral(position)) ++position;
        return false;
      }
      if (run_count_ == 0) run_header_ = count_++;
      std::memcpy(out_ + count_, in_ + position, bytes);
      count_ += bytes;
      run_count_ += bytes;
      position += bytes;
      count -= bytes;
    }
    return true;
  }

  // The progress report as the parse reaches `next` past a 64 KiB boundary; one at the
  // input's end is made by the last call, in Finish.
  bool Report(uint32_t next) {
    if (next >= size_ || progress_ == nullptr || progress_(user_, next)) return true;
    return Stop(EncodeStatus::kCancelled);
  }

  void CloseRun() {
    if (run_count_ != 0) out_[run_header_] = static_cast<uint8_t>(run_count_);
    run_count_ = 0;
  }

  bool Stop(EncodeStatus status) {
    status_ = status;
    return false;
  }

  const uint8_t* in_;
  uint32_t size_;
  uint8_t* out_;
  size_t capacity_;
  const ProgressFunction progress_;
  void* const user_;
  EncodeCounters counters_{0, 0, 0};
  size_t count_ = 0;
  uint32_t run_count_ = 0;  // 0 while no literal run is open
  size_t run_header_ = 0;
  EncodeStatus status_ = EncodeStatus::kOk;
  uintptr_t faulted_ = 0;  // FaultInAhead's output pages are faulted in below this address

  // A huge page of the output a call, kept at most two ahead of the stream.
  static constexpr size_t kFaultPiece = size_t{2} << 20;
  static constexpr size_t kFaultLead = 2 * kFaultPiece;
  static constexpr size_t kPage = 4096;
};

}  // namespace lanternox::detail
