// The streaming encoder: input taken in pieces into a buffer of the window and one segment,
// each segment parsed (on every worker) once the bytes after it are known, the stream handed
// out in pieces. The stream is the one-shot encoder's on the whole input, byte for byte: the
// parse's choice at a position depends only on the window before it and the 15 bytes from it
// (the end of the input only where fewer remain), and the token writer carries its open
// literal run and its counters from one segment to the next. Internal to the encoder.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/encode/encoder.h"
#include "codec/encode/parallel_parse.h"
#include "codec/encode/token_writer.h"

namespace lanternox::detail {

// The progress of a stream whose total is known only at its end (0 before).
using StreamProgressFunction = bool (*)(void* user, uint64_t consumed, uint64_t total);

// Input bytes a segment holds for `threads` workers (0: every CPU the process may use):
// 4 MiB for each, between 4 and 64 MiB, a whole number of the smallest parse's blocks. With
// 2 MiB for each, 48 MiB compressed in 1 MiB pieces on 15 threads took two segments and
// 0.93x the one-shot call's speed; with 4 MiB, one, and 0.97x (AMD family 26 model 2,
// bench/stream_bench --encode 15, medians of 5 rounds on a busy machine).
uint32_t SegmentSize(uint32_t threads);

enum class StreamStatus {
  kDone,        // every byte taken and every byte of stream ready handed out
  kOutputFull,  // the room filled first
  kFailed,      // the encoder stopped: status() says why
};

class StreamEncoder {
 public:
  // `segment`: a multiple of kSmallestBlock, or 0 for SegmentSize(options.threads).
  StreamEncoder(const ParseOptions& options, StreamProgressFunction progress, void* user,
                uint32_t segment = 0);

  // Takes input from `in` (moving in_pos) and hands stream bytes out into `out` (moving
  // out_pos). With is_last, the input ends after this piece.
  StreamStatus Encode(const uint8_t* in, size_t in_size, size_t& in_pos, uint8_t* out,
                      size_t out_size, size_t& out_pos, bool is_last);

  // Forgets the stream, keeping the buffers for the next one.
  void Restart();

  EncodeStatus status() const { return status_; }
  bool IsComplete() const { return is_finished_ && handed_out_ == writer_.Settled(); }
  const EncodeCounters& counters() const { return writer_.Counters(); }

 private:
  bool Allocate();
  bool ParseSegment(bool is_last);
  static bool Report(void* encoder, uint32_t position);

  const ParseOptions options_;
  const StreamProgressFunction progress_;
  void* const user_;
  const uint32_t segment_;
  std::unique_ptr<uint8_t[]> input_;   // window, segment and the bytes after it
  std::unique_ptr<uint8_t[]> output_;  // the segment's stream, the open run first
  uint64_t base_ = 0;                  // the input position of input_[0]
  uint32_t filled_ = 0;                // input bytes held
  uint32_t next_ = 0;                  // where the parse's chain stands, from input_[0]
  uint64_t segment_end_;               // the input position where the current segment ends
  size_t handed_out_ = 0;              // stream bytes of output_ handed out
  uint64_t total_ = 0;                 // the input's size, once the last piece has come
  bool is_finished_ = false;
  EncodeStatus status_ = EncodeStatus::kOk;
  TokenWriter writer_;
};

}  // namespace lanternox::detail
