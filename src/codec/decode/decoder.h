// Decompress: turns a whole stream held in memory back into the data it encodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "codec/common/format.h"
#include "codec/decode/chunk_copy.h"

namespace lanternox {

struct DecodeResult {
  uint32_t count;  // bytes written at the start of the pool
  bool is_valid;   // false: the stream breaks the format and count means nothing
};

// Where a decoding stands, for a watcher on another thread: the address just past the
// output written so far, stored after each block of stream (a relaxed atomic store); for a
// valid stream never beyond the result's count. Only the block decoder reports; the scalar
// loop does not. A plain word, so that C callers can hand one in.
using DecodeProgress = uintptr_t;

inline void ReportProgress(DecodeProgress* progress, uintptr_t out) {
  if (progress != nullptr) std::atomic_ref(*progress).store(out, std::memory_order_relaxed);
}

// Decodes the n stream bytes at `in` into `pool`. Needs kDecoderInputSlack readable bytes
// after the stream and capacity + kDecoderOutputSlack writable bytes in the pool; for every
// input, valid or not, it touches nothing else. A stream is rejected when it holds a
// literal header of 0 or 16..31, a match reaching before the first output byte, ends
// inside a token, or decodes to more than `capacity` (at most kMaxDecodedSize) bytes.
// The bytes after the result's count may hold leftovers of the chunk copy.
template <class ChunkCopy>
DecodeResult Decompress(const uint8_t* in, uint32_t n, uint8_t* pool,
                        uint32_t capacity = kMaxDecodedSize, DecodeProgress* progress = nullptr);

// How the decoder walks the stream; every method gives the same bytes and the same verdict.
enum class DecodeMethod {
  kAuto,         // the best that the processor runs
  kScalar,       // one token after the other; any x86-64 processor
  kOneWindow,    // the block decoder, one 16-byte window per step; SSSE3 and POPCNT
  kTwoWindows,   // the block decoder, two windows per step; AVX2 and POPCNT
  kFourWindows,  // the block decoder, four windows per step; AVX-512 F, BW, VL and VBMI, and POPCNT
};

// Whether this processor runs `method` (a method it does not run falls back to kScalar).
inline bool IsDecodeMethodAvailable(DecodeMethod method) {
  switch (method) {
    case DecodeMethod::kOneWindow:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case DecodeMethod::kTwoWindows:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case DecodeMethod::kFourWindows:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("popcnt");
    default:
      return true;
  }
}

inline DecodeMethod BestDecodeMethod() {
  for (DecodeMethod method :
       {DecodeMethod::kFourWindows, DecodeMethod::kTwoWindows, DecodeMethod::kOneWindow}) {
    if (IsDecodeMethodAvailable(method)) return method;
  }
  return DecodeMethod::kScalar;
}

// Decompress with a chosen method, and with or without the slack after both buffers
// (without it, reads stay within the n stream bytes and writes within `capacity`).
template <class ChunkCopy>
DecodeResult DecompressWith(DecodeMethod method, const uint8_t* in, uint32_t n, uint8_t* pool,
                            uint32_t capacity, bool has_slack = true,
                            DecodeProgress* progress = nullptr);

// Instantiated, with the size walk's DecompressWith<CountOnly> (every check, no byte
// written), for the variants of decoder_variants.h in decode_stream.cpp.

}  // namespace lanternox
