// The decoder's step: one token, whatever its kind, with no jump on the token's data. The
// stream's walk (decode_stream.cpp) and the block decoder's sparse chunks are made of it.
//
// Every step treats its token the same way, whatever its kind. The kind test yields a flag,
// and the flag selects (by conditional moves, never a jump) the chunk's source, the next
// input position and the output advance; then one 16-byte chunk is copied. A literal run
// copies from the stream just behind its header, a match from `word` bytes back in the
// output. The chunk may carry bytes past the token's end: they land where the next step's
// chunk starts, so they are overwritten, and after the last step they lie in the slack.
//
// Checks for hostile streams are kept off the loop-carried path (in -> word -> kind -> in):
//  - a bad literal header (0 or 16..31) is a property of the header byte alone: one table
//    entry OR-ed into a sticky fault word;
//  - a match can reach before the pool only while fewer than kMaxDistance bytes have been
//    produced, so only that first stretch pays for the reach test;
//  - the pool bound: a step produces at most 13 bytes per 2 stream bytes, so bounding the
//    stream position bounds the output, and the fast loop keeps one end test;
//  - a stream that ends inside a token leaves `in` past the stream's end.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "codec/common/format.h"
#include "codec/common/mem.h"

namespace lanternox::detail {

// The token's first byte, the count of a literal run. It is word & 0xFF, but loaded on its
// own so that the next position waits for one load and an add, not a load, an extension and
// an add: the compiler would otherwise take it from the word (asm keeps the load separate).
inline __attribute__((always_inline)) uint64_t LoadCount(const uint8_t* token) {
  uint64_t count;
  asm("movzbl (%1), %k0" : "=r"(count) : "r"(token), "m"(*token));
  return count;
}

// Set in the fault word by any step that met a broken token.
inline constexpr uint32_t kFaultBit = 1u << 31;

// Fault bits by a token's first byte: the literal headers 0 and 16..31 are broken. A match's
// first byte is 32 or more and never is. One OR with a memory operand per step, off the
// loop-carried path, where the arithmetic test took three operations and a register copy.
inline constexpr auto kHeaderFault = [] {
  std::array<uint32_t, 256> table{};
  table[0] = kFaultBit;
  for (uint32_t b = 16; b < 32; ++b) table[b] = kFaultBit;
  return table;
}();

// Position of a decoder between steps, as plain addresses: a broken stream may carry them
// past its blocks' ends, where they are compared but never dereferenced.
struct DecodeCursor {
  uintptr_t in;    // next token
  uintptr_t out;   // next output byte
  uint32_t fault;  // kFaultBit set once any step met a broken token (other bits with it)
};

// The output room left before `out_limit`: none once a broken literal header (16 to 31, whose
// step copies its 16 bytes but moves the output on by up to 31) has carried `out` past it,
// where the plain difference wraps to a huge room and lets further copies past the buffer.
inline uintptr_t RoomLeft(uintptr_t out, uintptr_t out_limit) {
  return out < out_limit ? out_limit - out : 0;
}

// What a step does with its token: where its chunk comes from, where the next token starts,
// how many bytes it produces.
struct StepChoice {
  uint64_t src;
  uint64_t in;
  uint64_t out_advance;
};

// `literal` when bits 5..7 of the word's first byte are clear, else `match`: one test and
// three conditional moves. gcc compiles the same selection written with ?: into a jump on
// the token kind, which mispredicts on every change of kind.
inline __attribute__((always_inline)) StepChoice ChooseByKind(uint32_t word, StepChoice literal,
                                                              StepChoice match) {
  asm("testl %[kind_mask], %k[word]\n\t"
      "cmovz %[literal_src], %[src]\n\t"
      "cmovz %[literal_in], %[in]\n\t"
      "cmovz %[literal_out], %[out]"
      : [src] "+r"(match.src), [in] "+r"(match.in), [out] "+r"(match.out_advance)
      : [word] "r"(word), [kind_mask] "i"(kKindMask), [literal_src] "r"(literal.src),
        [literal_in] "r"(literal.in), [literal_out] "r"(literal.out_advance)
      : "cc");
  return match;
}

// The distance of a match word, 0 for a literal header (whose word is no distance): the
// kind test and one conditional move, so that the reach test needs no kind of its own.
inline __attribute__((always_inline)) uint64_t MatchDistance(uint32_t word) {
  uint64_t distance = word;
  asm("testl %[kind_mask], %k[distance]\n\t"
      "cmovz %[zero], %[distance]"
      : [distance] "+r"(distance)
      : [kind_mask] "i"(kKindMask), [zero] "r"(uint64_t{0})
      : "cc");
  return distance;
}

// One token. kCheckReach: the output may still be shorter than the largest distance, so a
// match word is tested against the bytes produced and, if it reaches too far, copies from
// the pool's first byte instead (harmless; the fault is reported after the loop).
template <class ChunkCopy, bool kValidate, bool kCheckReach>
inline __attribute__((always_inline)) void DecodeStep(uintptr_t pool, DecodeCursor& c) {
  const uint8_t* token = reinterpret_cast<const uint8_t*>(c.in);
  const uint32_t word = Load16(token);
  const uint64_t count = LoadCount(token);
  const uint32_t length = MatchLength(word);

  uint64_t reach = word;
  if constexpr (kCheckReach) {
    const uint64_t produced = c.out - pool;
    // One comparison for both: its carry (the match reaches too far) selects the output so
    // far as the reach and, spread over the whole fault word, sets the fault (kFaultBit with
    // the rest, which nothing reads): 29 instructions a step. Where the kind was a flag of
    // its own, ANDed with the comparison's, and the comparison made twice (for the fault and
    // for the reach), 33: the walk's steps over 1 KiB blocks of text, source, JSON, ELF,
    // random bytes and docs.tar take 0.83-0.93x that time (both in one binary, 21-31
    // interleaved rounds, three runs, AMD family 26 model 2, Zen 5). Dropped: the source
    // clamped to the pool straight from the word, the kind for the fault alone (a shorter
    // way to the copy's load), 0.93-0.97x the old time; a broken header found by the same
    // comparison, a literal's reach from a table by its header byte, 1.04-1.07x the time of
    // this one (docs/performance.md).
    const uint64_t distance = MatchDistance(word);
    uint32_t too_far;
    reach = distance;
    asm("cmpq %[distance], %[produced]\n\t"
        "cmovb %[produced], %[reach]\n\t"
        "sbbl %[too_far], %[too_far]"
        : [reach] "+r"(reach), [too_far] "=r"(too_far)
        : [distance] "r"(distance), [produced] "r"(produced)
        : "cc");
    c.fault |= too_far;
  }
  if constexpr (kValidate) c.fault |= kHeaderFault[count];

  // Select the next token's address itself, not an amount to add: one conditional move
  // after the word's load is all that stands between one step's `in` and the next. The
  // unselected source may point anywhere; it is never used.
  const uintptr_t literal_src = c.in + kLiteralHeaderSize;
  const StepChoice literal{literal_src, literal_src + count, count};
  const StepChoice match{c.out - reach, c.in + kMatchTokenSize, length};
  const StepChoice step = ChooseByKind(word, literal, match);

  ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(c.out), reinterpret_cast<const uint8_t*>(step.src));
  c.in = step.in;
  c.out += step.out_advance;
}

// Steps with every check until the stream ends or the output reaches `out_stop`.
template <class ChunkCopy>
inline __attribute__((always_inline)) void DecodeCheckedSteps(uintptr_t in_end, uintptr_t pool,
                                                              uintptr_t out_stop, DecodeCursor& c) {
  while (c.in < in_end && c.out < out_stop) DecodeStep<ChunkCopy, true, true>(pool, c);
}

// Below this many stream bytes of guaranteed room the fast loop hands over to checked steps.
inline constexpr uint32_t kMinFastSpan = 256;

// Steps with no check but the position's, once no match can reach before the pool: each step
// turns at most 2 stream bytes into 13 output bytes (or 1 + K into K), so while `in` stays
// below in + room * 2 / 13 the output stays below `out_limit`.
template <class ChunkCopy>
inline __attribute__((always_inline)) void DecodeFastSpans(uintptr_t in_end, uintptr_t pool,
                                                           uintptr_t out_limit, DecodeCursor& c) {
  while (c.in < in_end && c.out < out_limit) {
    const uintptr_t span = (out_limit - c.out) * kMatchTokenSize / kLongMatchLength;
    if (span < kMinFastSpan) break;
    const uintptr_t in_stop = std::min(in_end, c.in + span);
    while (c.in < in_stop) DecodeStep<ChunkCopy, true, false>(pool, c);
  }
}

// What the careful loop does with a whole token that the buffers cut: the input ends inside
// it, or its output would pass `out_limit`.
enum class AtCut {
  kFault,  // the stream is whole: a cut token breaks it
  kStop,   // a piece of a longer stream: stop on the token, which the next piece completes
};

// The last tokens of a stream whose buffers end where the data does: one token at a time,
// each read and copied exactly (the word's second byte only if the stream holds it, the
// copy byte by byte), every bound tested; the kind still selects by conditional moves.
// With AtCut::kStop a token cut by either end leaves the cursor on it, with no fault.
template <class ChunkCopy, AtCut kAtCut = AtCut::kFault>
inline void DecodeCarefully(uintptr_t in_end, uintptr_t pool, uintptr_t out_limit,
                            DecodeCursor& c) {
  while (c.in < in_end && (c.fault & kFaultBit) == 0) {
    const uint8_t* token = reinterpret_cast<const uint8_t*>(c.in);
    const bool has_second = c.in + 1 < in_end;
    const uint32_t second = has_second ? token[1] : 0;
    const uint32_t word = token[0] | second << 8;
    const uint64_t count = token[0];
    const uint32_t length = MatchLength(word);
    const uintptr_t literal_src = c.in + kLiteralHeaderSize;
    const StepChoice literal{literal_src, literal_src + count, count};
    const StepChoice match{c.out - word, c.in + kMatchTokenSize, length};
    const StepChoice step = ChooseByKind(word, literal, match);
    const bool is_literal = (word & kKindMask) == 0;
    const bool is_too_far = !is_literal && has_second && word > c.out - pool;
    const bool is_cut = step.in > in_end || step.out_advance > out_limit - c.out;
    if ((kHeaderFault[count] != 0 && is_literal) || is_too_far) {
      c.fault |= kFaultBit;
      break;
    }
    if (is_cut) {
      if constexpr (kAtCut == AtCut::kFault) c.fault |= kFaultBit;
      break;
    }
    if constexpr (ChunkCopy::kWrites) {
      uint8_t* out = reinterpret_cast<uint8_t*>(c.out);
      const uint8_t* src = reinterpret_cast<const uint8_t*>(step.src);
      for (uint64_t i = 0; i < step.out_advance; ++i) out[i] = src[i];
    }
    c.in = step.in;
    c.out += step.out_advance;
  }
}

}  // namespace lanternox::detail
