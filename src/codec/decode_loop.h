// The decoder's loop, shared by both chunk copies. Internal to the codec and its benchmarks.
//
// Every step treats its token the same way, whatever its kind. The kind test yields a flag,
// and the flag selects (by conditional moves, never a jump) the chunk's source, the next
// input position and the output advance; then one 16-byte chunk is copied. A literal run
// copies from the stream just behind its header, a match from `word` bytes back in the
// output. The chunk may carry bytes past the token's end: they land where the next step's
// chunk starts, so they are overwritten, and after the last step they lie in the slack.
//
// Checks for hostile streams are kept off the loop-carried path (in -> word -> kind -> in):
//  - a bad literal header (0 or 16..31) is a property of the header byte alone, folded into a
//    sticky fault word with the same flag arithmetic;
//  - a match can reach before the pool only while fewer than kMaxDistance bytes have been
//    produced, so only that first stretch pays for the reach test;
//  - the pool bound: a step produces at most 13 bytes per 2 stream bytes, so bounding the
//    stream position bounds the output, and the fast loop keeps one end test;
//  - a stream that ends inside a token leaves `in` past the stream's end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decoder.h"
#include "format.h"

namespace lanternox::detail {

inline uint32_t LoadWord(const uint8_t* p) {
  uint16_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Set in the fault word by any step that met a broken token.
inline constexpr uint32_t kFaultBit = 1u << 31;

// Position of a decoder between steps.
struct DecodeCursor {
  uint32_t in;     // stream offset of the next token
  uint32_t out;    // bytes produced so far
  uint32_t fault;  // kFaultBit set once any step met a broken token
};

// One token. kCheckReach: the output may still be shorter than the largest distance, so a
// match word is tested against the bytes produced and, if it reaches too far, copies from
// the pool's first byte instead (harmless; the fault is reported after the loop).
template <class ChunkCopy, bool kValidate, bool kCheckReach>
inline __attribute__((always_inline)) void DecodeStep(const uint8_t* input, uint8_t* pool,
                                                      DecodeCursor& c) {
  const uint32_t word = LoadWord(input + c.in);
  const uint32_t count = word & 0xFF;
  const bool is_literal = (word & kKindMask) == 0;
  const uint32_t length = kShortMatchLength + ((word & kLengthBit) >> 1);

  uint32_t reach = word;
  if constexpr (kCheckReach) {
    const bool is_too_far = !is_literal && word > c.out;
    c.fault |= static_cast<uint32_t>(is_too_far) << 31;
    reach = std::min(word, c.out);
  }
  // Both candidates are formed as plain integers; the unselected one may point anywhere.
  const uintptr_t literal_src = reinterpret_cast<uintptr_t>(input) + c.in + kLiteralHeaderSize;
  const uintptr_t match_src = reinterpret_cast<uintptr_t>(pool) + (c.out - reach);
  const uintptr_t src = is_literal ? literal_src : match_src;
  ChunkCopy::Copy16(pool + c.out, reinterpret_cast<const uint8_t*>(src));

  if constexpr (kValidate) {
    // (count ^ 0x10) - 17 wraps below zero exactly for the header bytes 0 and 16..31; the
    // low byte of a match word is 32 or more and never does.
    c.fault |= ((count ^ kLengthBit) - (kLengthBit + 1)) & kFaultBit;
  }
  // Select the next stream position itself, not an amount to add: one conditional move
  // after the word's load is all that stands between one step's `in` and the next.
  const uint32_t in_after_literal = c.in + kLiteralHeaderSize + count;
  const uint32_t in_after_match = c.in + kMatchTokenSize;
  c.in = is_literal ? in_after_literal : in_after_match;
  c.out += is_literal ? count : length;
}

// Steps with every check until the stream ends or `out_stop` bytes have been produced.
template <class ChunkCopy>
inline void DecodeCheckedSteps(const uint8_t* input, uint32_t n, uint8_t* pool, uint32_t out_stop,
                               DecodeCursor& c) {
  while (c.in < n && c.out < out_stop) DecodeStep<ChunkCopy, true, true>(input, pool, c);
}

// Below this many stream bytes of guaranteed room the fast loop hands over to checked steps.
inline constexpr uint32_t kMinFastSpan = 256;

template <class ChunkCopy, bool kValidate>
DecodeResult DecodeStream(const uint8_t* input, uint32_t n, uint8_t* pool, uint32_t capacity) {
  DecodeCursor c{0, 0, 0};
  if constexpr (!kValidate) {
    // The format's trusting loop: only for streams known to be valid (benchmarks).
    while (c.in < n) DecodeStep<ChunkCopy, false, false>(input, pool, c);
    return {c.out, true};
  }
  capacity = std::min(capacity, kMaxDecodedSize);

  // The output's first stretch, where a match could reach before the pool.
  DecodeCheckedSteps<ChunkCopy>(input, n, pool, std::min(kMaxDistance, capacity + 1), c);

  // No word can reach before the pool any more. Each step turns at most 2 stream bytes into
  // 13 output bytes, so while `in` stays below in + room * 2 / 13 the output stays below the
  // capacity, and the loop needs no test but the position's.
  while (c.in < n && c.out < capacity) {
    const uint64_t span = (uint64_t{capacity} - c.out) * kMatchTokenSize / kLongMatchLength;
    if (span < kMinFastSpan) break;
    const uint32_t in_stop = static_cast<uint32_t>(std::min<uint64_t>(n, c.in + span));
    while (c.in < in_stop) DecodeStep<ChunkCopy, true, false>(input, pool, c);
  }

  // The last stretch before the capacity, step by step.
  DecodeCheckedSteps<ChunkCopy>(input, n, pool, capacity + 1, c);

  const bool is_valid = c.in == n && c.out <= capacity && (c.fault & kFaultBit) == 0;
  return {c.out, is_valid};
}

}  // namespace lanternox::detail

namespace lanternox {

template <class ChunkCopy>
DecodeResult Decompress(const uint8_t* in, uint32_t n, uint8_t* pool, uint32_t capacity) {
  return detail::DecodeStream<ChunkCopy, true>(in, n, pool, capacity);
}

}  // namespace lanternox
