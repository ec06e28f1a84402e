#include "codec/encode/stream_encode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "codec/common/format.h"
#include "codec/encode/smallest_parse.h"

namespace lanternox::detail {

namespace {

// The window a segment's parse needs before it: a multiple of 64 KiB, so that the buffer's
// start stays on a progress boundary.
constexpr uint32_t kWindowKeep = 1u << 16;
static_assert(kWindowKeep > kMaxDistance && kWindowKeep % kProgressStep == 0);
// Bytes held past a segment's end before it is parsed: the 15 that its last choices read, and
// the 13 that the last step may run past the end; and as far again as the smallest parse's
// chain may run past its last block.
constexpr uint32_t kLookahead = 32 + kSmallestReach;
// What the output holds beyond a segment's stream: the open run carried in.
constexpr uint32_t kCarried = kLiteralHeaderSize + kMaxLiteralCount;

constexpr uint32_t kLeastSegment = 4u << 20;
constexpr uint32_t kLargestSegment = 64u << 20;
constexpr uint32_t kSegmentPerThread = 4u << 20;
static_assert(kLeastSegment % kSmallestBlock == 0 && kSegmentPerThread % kSmallestBlock == 0);

uint64_t OutputBytes(uint32_t segment) {
  return MaxCompressedSize(uint64_t{segment} + kLookahead) + kCarried;
}

// The writer's steps, and where the chain stands after the last of them.
struct TrackedWriter {
  TokenWriter* writer;
  uint32_t next;

  static bool Take(void* user, uint32_t position, ParseStep step) {
    auto& t = *static_cast<TrackedWriter*>(user);
    t.next = position + StepAdvance(step);
    return t.writer->Take(position, step);
  }
  static bool TakeLiterals(void* user, uint32_t position, uint32_t count) {
    auto& t = *static_cast<TrackedWriter*>(user);
    t.next = position + count;
    return t.writer->TakeLiterals(position, count);
  }
};

}  // namespace

uint32_t SegmentSize(uint32_t threads) {
  const uint64_t workers = threads != 0 ? threads : AvailableThreads();
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(workers * kSegmentPerThread, kLeastSegment, kLargestSegment));
}

StreamEncoder::StreamEncoder(const ParseOptions& options, StreamProgressFunction progress,
                             void* user, uint32_t segment)
    : options_(options),
      progress_(progress),
      user_(user),
      segment_(segment != 0 ? segment : SegmentSize(options.threads)),
      segment_end_(segment_),
      writer_(nullptr, 0, nullptr, 0, progress != nullptr ? &StreamEncoder::Report : nullptr,
              this) {}

void StreamEncoder::Restart() {
  base_ = 0;
  filled_ = 0;
  next_ = 0;
  segment_end_ = segment_;
  handed_out_ = 0;
  total_ = 0;
  is_finished_ = false;
  status_ = EncodeStatus::kOk;
  std::destroy_at(&writer_);
  std::construct_at(&writer_, nullptr, 0, nullptr, 0,
                    progress_ != nullptr ? &StreamEncoder::Report : nullptr, this);
}

bool StreamEncoder::Allocate() {
  input_.reset(new (std::nothrow) uint8_t[kWindowKeep + segment_ + kLookahead]);
  output_.reset(new (std::nothrow) uint8_t[OutputBytes(segment_)]);
  return input_ != nullptr && output_ != nullptr;
}

bool StreamEncoder::Report(void* encoder, uint32_t position) {
  const auto& e = *static_cast<const StreamEncoder*>(encoder);
  return e.progress_(e.user_, e.base_ + position, e.total_);
}

StreamStatus StreamEncoder::Encode(const uint8_t* in, size_t in_size, size_t& in_pos, uint8_t* out,
                                   size_t out_size, size_t& out_pos, bool is_last) {
  if (status_ != EncodeStatus::kOk) return StreamStatus::kFailed;
  if (input_ == nullptr && !Allocate()) {
    status_ = EncodeStatus::kOutOfMemory;
    return StreamStatus::kFailed;
  }
  for (;;) {
    const size_t settled = writer_.Settled();
    if (handed_out_ < settled) {
      const size_t n = std::min(settled - handed_out_, out_size - out_pos);
      if (n != 0) std::memcpy(out + out_pos, output_.get() + handed_out_, n);
      out_pos += n;
      handed_out_ += n;
      if (handed_out_ < settled) return StreamStatus::kOutputFull;
    }
    if (is_finished_) return StreamStatus::kDone;
    const size_t room = kWindowKeep + segment_ + kLookahead - filled_;
    const size_t n = std::min(in_size - in_pos, room);
    if (n != 0) std::memcpy(input_.get() + filled_, in + in_pos, n);
    in_pos += n;
    filled_ += static_cast<uint32_t>(n);
    const auto segment_end = static_cast<uint32_t>(segment_end_ - base_);
    if (filled_ >= segment_end + kLookahead) {
      if (!ParseSegment(false)) return StreamStatus::kFailed;
    } else if (is_last && in_pos == in_size) {
      total_ = base_ + filled_;
      if (!ParseSegment(true)) return StreamStatus::kFailed;
    } else {
      return StreamStatus::kDone;
    }
  }
}

// Parses the current segment (with is_last, the rest of the input) into the output after the
// open run, then moves the buffer on by a segment, keeping the window.
bool StreamEncoder::ParseSegment(bool is_last) {
  writer_.Continue(input_.get(), filled_, output_.get(), OutputBytes(segment_));
  writer_.DropSettled();
  handed_out_ = 0;
  const uint32_t end = is_last ? filled_ : static_cast<uint32_t>(segment_end_ - base_);
  TrackedWriter tracked{&writer_, next_};
  const ParseEnd parsed =
      next_ < end
          ? ParseInOrder(input_.get(), filled_,
                         {next_, end, static_cast<uint32_t>(segment_end_ - segment_ - base_)},
                         options_, {&TrackedWriter::Take, &TrackedWriter::TakeLiterals, &tracked})
          : ParseEnd::kComplete;
  if (parsed == ParseEnd::kOutOfMemory) status_ = EncodeStatus::kOutOfMemory;
  if (parsed == ParseEnd::kStopped) status_ = writer_.Status();
  if (status_ != EncodeStatus::kOk) return false;
  next_ = std::max(next_, tracked.next);
  if (is_last) {
    const EncodeResult r = writer_.Finish(ParseEnd::kComplete);
    status_ = r.status;
    is_finished_ = status_ == EncodeStatus::kOk;
    return is_finished_;
  }
  const auto drop = static_cast<uint32_t>(segment_end_ - kWindowKeep - base_);
  std::memmove(input_.get(), input_.get() + drop, filled_ - drop);
  filled_ -= drop;
  next_ -= drop;
  base_ += drop;
  segment_end_ += segment_;
  return true;
}

}  // namespace lanternox::detail
