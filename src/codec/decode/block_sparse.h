// The block decoder's sparse chunks: stretches of full literal runs (incompressible data),
// runs of one match word (zeros, padding) and stretches of short match words (a repeated
// block), which pass 1 would find few tokens in or spend too much on, taken by the scalar
// steps and by copies that wait for no header. The driver (block_driver.h) sends a chunk
// here when the one before held few tokens or it starts with a run or such a stretch.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/decode/block_vectors.h"
#include "codec/decode/decode_step.h"

namespace lanternox::detail {
inline namespace LANTERNOX_BLOCK_ISA {

// Four full literal runs: 64 stream bytes that decode to 60.
inline constexpr uint32_t kFullRunsStep = 4 * (kLiteralHeaderSize + kMaxLiteralCount);
// Chunks the scalar steps may take in one go while the stream stays sparse: 64 KiB of
// stream. decode_bench, random bytes, 48 MiB out, Zen 5, with 4 KiB chunks: one chunk at a
// time 3.3-3.8 ms, 16 at a time 2.5-3.1 (64: no better); the chunks' loop exit cost the
// difference.
inline constexpr uintptr_t kSparseSpan = 65536 / kBlockChunk;
// The last run's chunk copy ends one byte past the four runs: within a chunk's read-ahead.
static_assert(3 * kFullRunsStep / 4 + kLiteralHeaderSize + kChunkSize - kFullRunsStep <=
              kChunkReadAhead);

inline __attribute__((always_inline)) bool AreFourFullRuns(uintptr_t in) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
  return ((p[0] ^ kMaxLiteralCount) | (p[16] ^ kMaxLiteralCount) | (p[32] ^ kMaxLiteralCount) |
          (p[48] ^ kMaxLiteralCount)) == 0;
}

// The bytes four full runs' copies write from the output position: one past their 60.
inline constexpr uint32_t kFullRunsWrite = 3 * kMaxLiteralCount + kChunkSize;

// Copies 16 bytes from behind each header to out, out + 15, out + 30, out + 45: may write one
// byte past the 60 (the next step overwrites it).
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyFourFullRuns(uintptr_t in, uintptr_t out) {
  for (uint32_t run = 0; run < 4; ++run) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out + run * kMaxLiteralCount),
                      reinterpret_cast<const uint8_t*>(in + run * 16 + kLiteralHeaderSize));
  }
}

// Runs of one match word: zeros, padding and short repeated records decode to them (48 MiB
// of zeros is 3.9 million copies of one 13-byte match). A run's output repeats with the
// word's distance as its period, so the whole run is one copy from that far back, in 16-byte
// chunks that each read bytes already final (every distance is 32 or more). 48 MiB of one
// word after 70 KB of literals, lanternox_decompress_simd, AMD family 26 model 2 (Zen 5),
// medians of 15: token by token 14-18 ms (5-byte copies) and 6-9 ms (13-byte), as runs
// 2.5-3.7 and 2.1-3.0; zeros in decode_bench 4.9 -> 2.4 ms (lz4 -1: 2.4-2.5).
inline constexpr uint32_t kRunTokens = 32;
inline constexpr uint32_t kRunStep = kRunTokens * kMatchTokenSize;
// Every run step's output is a whole number of chunks: no byte past it is written.
static_assert(kRunTokens * kShortMatchLength % kChunkSize == 0 &&
              kRunTokens * kLongMatchLength % kChunkSize == 0);

// Whether the 64 stream bytes at `in` are 32 copies of `word`.
inline __attribute__((always_inline)) bool IsRunOf(uint32_t word, uintptr_t in) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
  const __m128i words = _mm_set1_epi16(static_cast<int16_t>(word));
  const __m128i same =
      And(And(Equal8(Load<__m128i>(p), words), Equal8(Load<__m128i>(p + 16), words)),
          And(Equal8(Load<__m128i>(p + 32), words), Equal8(Load<__m128i>(p + 48), words)));
  return MoveMask(same) == 0xFFFF;
}

// Whether a run step starts at `in`: most streams fail on their first two words.
inline __attribute__((always_inline)) bool IsMatchRun(uintptr_t in) {
  const uint32_t pair = Load32(reinterpret_cast<const uint8_t*>(in));
  return (pair & kKindMask) != 0 && (pair >> 16) == (pair & 0xFFFF) && IsRunOf(pair & 0xFFFF, in);
}

// Below this distance a run copies from a multiple of it instead, at least this far back and
// a multiple of 16: each chunk's load then meets a store of the same 16 bytes made 16 chunks
// earlier. From the distance itself, each load waited for the chunk two back at distance 32,
// and at any distance not a multiple of 16 for two stores it half covers: the runs above at
// distance 32, 33, 40 took 6-10 ms that way, 2.9 ms from far back (Zen 5, same binary build
// apart from this constant, alternating).
inline constexpr uint32_t kFarSource = 256;

// `length` bytes at `out`, a whole number of chunks, each the byte `distance` back.
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyPeriodic(uintptr_t out, uintptr_t length,
                                                        uint32_t distance) {
  uint32_t far = distance;
  if (distance < kFarSource) {
    // A multiple of the period that is also one of 16: 16 / gcd(distance, 16) periods at a
    // time.
    const uint32_t periods = kChunkSize >> std::min(__builtin_ctz(distance), 4);
    const uint32_t needed = (kFarSource + distance - 1) / distance;
    far = (needed + periods - 1) / periods * periods * distance;
  }
  // A byte `far` back repeats this one once the run has put out `far - distance` bytes.
  const uintptr_t near_end = std::min<uintptr_t>(length, far - distance);
  uintptr_t at = 0;
  for (; at < near_end; at += kChunkSize) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out + at),
                      reinterpret_cast<const uint8_t*>(out + at - distance));
  }
  for (; at < length; at += kChunkSize) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(out + at),
                      reinterpret_cast<const uint8_t*>(out + at - far));
  }
}

#ifdef __AVX512VBMI__
// Long runs of one word are written past the caches: a cached copy reads every output line from
// memory before writing it, which was the difference to lz4 here (lz4 -1 codes zeros as one
// match at distance 1 and writes it from a register, with no load). 48 MiB of zeros (one word,
// distance 16,191), decode_bench, AMD family 26 model 2 (Zen 5), the build before and this one
// alternating, 4 rounds, medians, the machine shared: 2.46 -> 1.48 ms, 0.98 -> 1.58x lz4 -1.
// The last bytes of a long run stay in the caches: as far back as a match can reach.
inline constexpr uintptr_t kRunCachedTail = kMaxDistance + 1;
// Runs shorter than this beyond their first period and cached tail are copied as above.
inline constexpr uintptr_t kRunStreamedLeast = 4096;

// A long run of one word in whole 64-byte lines written past the caches, all but its first
// period and its last kRunCachedTail bytes. Each line takes its bytes from the run's first
// period (its output at that offset modulo the period), which the cached copy wrote and which
// stays in the caches, never from lines already streamed. The period is the distance, or twice
// it below 64, so that one subtraction keeps the source within it after each line.
constexpr uintptr_t RunPeriod(uint32_t distance) {
  return distance < 64 ? 2 * distance : distance;
}

template <class ChunkCopy>
inline void StreamPeriodic(uintptr_t out, uintptr_t length, uint32_t distance) {
  const uintptr_t period = RunPeriod(distance);
  const uintptr_t end = out + length;
  const uintptr_t period_end = out + period;
  // Lines from `first` read up to 64 bytes past the first period: the cached copy covers them.
  const uintptr_t first = (period_end + 2 * 64 - 1) & ~uintptr_t{63};
  CopyPeriodic<ChunkCopy>(out, (first - out + kChunkSize - 1) & ~uintptr_t{kChunkSize - 1},
                          distance);
  uintptr_t from = out + (first - out) % period;
  uintptr_t at = first;
  const auto next = [&](uintptr_t step) {
    at += step;
    from += step;
    from = from >= period_end ? from - period : from;
  };
  const uintptr_t streamed_end = (end - kRunCachedTail) & ~uintptr_t{63};
  while (at < streamed_end) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(at),
                        _mm512_loadu_si512(reinterpret_cast<const void*>(from)));
    next(64);
  }
  while (at + 64 <= end) {
    _mm512_storeu_si512(reinterpret_cast<void*>(at),
                        _mm512_loadu_si512(reinterpret_cast<const void*>(from)));
    next(64);
  }
  while (at + kChunkSize <= end) {
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(at), reinterpret_cast<const uint8_t*>(from));
    next(kChunkSize);
  }
  // The last chunk ends on the run's end, over bytes already written with the same values.
  if (at < end) {
    const uintptr_t last = end - kChunkSize;
    ChunkCopy::Copy16(reinterpret_cast<uint8_t*>(last),
                      reinterpret_cast<const uint8_t*>(out + (last - out) % period));
  }
}
#endif

// Run steps from the cursor while the stream holds them before `stop`, the steps of one word
// copied together; returns the tokens taken.
template <class ChunkCopy>
inline uint32_t CopyMatchRuns(uintptr_t stop, DecodeCursor& c) {
  uint32_t tokens = 0;
  while (stop - c.in >= kRunStep && IsMatchRun(c.in)) {
    const uint32_t word = Load16(reinterpret_cast<const uint8_t*>(c.in));
    uintptr_t in = c.in + kRunStep;
    while (stop - in >= kRunStep && IsRunOf(word, in)) in += kRunStep;
    const uintptr_t run_tokens = (in - c.in) / kMatchTokenSize;
    const uintptr_t length = run_tokens * MatchLength(word);
#ifdef __AVX512VBMI__
    if (ChunkCopy::kWrites &&
        length >= RunPeriod(word) + 2 * 64 + kRunCachedTail + kRunStreamedLeast) {
      StreamPeriodic<ChunkCopy>(c.out, length, word);
    } else {
      CopyPeriodic<ChunkCopy>(c.out, length, word);
    }
#else
    CopyPeriodic<ChunkCopy>(c.out, length, word);
#endif
    c.in = in;
    c.out += length;
    tokens += static_cast<uint32_t>(run_tokens);
  }
  return tokens;
}

// Stretches of short match words (data whose period is a multiple of 32: a repeated block
// copied from its first occurrence again and again): 32 words a step, each token 5 bytes out,
// so that token i of a step writes at out + 5i whatever the words hold, and no token waits for
// the one before. Three tokens' 5 bytes are joined in a register and stored once: 16-byte
// stores 5 bytes apart cost about 1.3 cycles each on this processor, whatever they copy, and
// pass 1 and pass 2 spend about 10 instructions a token. One test per 64 stream bytes, as for
// four full runs. decode_bench, block32.bin, 48 MiB out, AMD family 26 model 2 (Zen 5), old
// and new builds alternating, medians: 0.49 -> 1.16x lz4 -1; one copy a token 0.84-0.91x. In
// one process, old / joined by shifts and byte alignments / joined by blends that take two of
// the three loads: 0.33 / 0.89 / 1.03x on a loaded machine (the shapes measured are in
// docs/performance.md).
inline constexpr uint32_t kShortMatchesStep = 32 * kMatchTokenSize;
inline constexpr uint32_t kShortMatchesOutput = 32 * kShortMatchLength;
// A step's last store ends 6 bytes past its 160: the next step overwrites them, and after the
// last step they lie within a chunk's room.
static_assert(30 * kShortMatchLength + kChunkSize - kShortMatchesOutput <= kChunkSize);
// Three tokens' sources end before the first one's output: every distance is 32 or more, so a
// joined store never holds a byte that its own tokens read.
static_assert(2 * kShortMatchLength + kChunkSize <= kMinDistance);

// Whether the 64 stream bytes at `in` are 32 short match words (kind bits set, length bit
// clear).
inline __attribute__((always_inline)) bool AreShortMatches(uintptr_t in) {
#ifdef __AVX512BW__
  const __m512i words = _mm512_loadu_si512(reinterpret_cast<const void*>(in));
  const __mmask32 is_match = _mm512_test_epi16_mask(words, _mm512_set1_epi16(kKindMask));
  const __mmask32 is_long = _mm512_test_epi16_mask(words, _mm512_set1_epi16(kLengthBit));
  return static_cast<__mmask32>(~is_match | is_long) == 0;
#else
  const __m128i zero = _mm_setzero_si128();
  const __m128i kind = _mm_set1_epi16(kKindMask);
  const __m128i length_bit = _mm_set1_epi16(kLengthBit);
  __m128i bad = zero;
  for (uint32_t q = 0; q < 4; ++q) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * q));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi16(_mm_and_si128(words, kind), zero));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi16(_mm_and_si128(words, length_bit), length_bit));
  }
  return _mm_movemask_epi8(bad) == 0;
#endif
}

// `low` below byte kBytes, `high` from it on.
template <int kBytes>
inline __attribute__((always_inline)) __m128i Join(__m128i low, __m128i high) {
  const __m128i is_high =
      _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                     _mm_set1_epi8(kBytes - 1));
#ifdef __SSE4_1__
  return _mm_blendv_epi8(low, high, is_high);
#else
  return _mm_or_si128(_mm_andnot_si128(is_high, low), _mm_and_si128(is_high, high));
#endif
}

// One step of 32 short match words at the cursor, three tokens a store. Token j of a store at
// `at` loads its 16 bytes from at - W: its source (at + 5j - W) lands at byte 5j, where its
// output goes, and the three are joined by two byte blends. The load never starts before the
// pool: every output byte of the block decoder lies more than the largest distance past it.
inline __attribute__((always_inline)) void CopyThirtyTwoShortMatches(const DecodeCursor& c) {
  // The stream a chunk ahead: without it, the step's test waited for its bytes to come from
  // memory.
  _mm_prefetch(reinterpret_cast<const char*>(c.in + kBlockChunk), _MM_HINT_T0);
  // Token i's 16 bytes from `at` - W.
  const auto back_from = [&](uintptr_t at, uint32_t i) {
    uintptr_t back = Load16(reinterpret_cast<const uint8_t*>(c.in + kMatchTokenSize * i));
    // Negated in place, so that the load's address is at + back: the compiler's own form took
    // a register copy and a subtract a token.
    asm("negq %0" : "+r"(back));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + back));
  };
#pragma GCC unroll 10
  for (uint32_t i = 0; i < 30; i += 3) {
    const uintptr_t at = c.out + i * kShortMatchLength;
    const __m128i two = Join<kShortMatchLength>(back_from(at, i), back_from(at, i + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     Join<2 * kShortMatchLength>(two, back_from(at, i + 2)));
  }
  const uintptr_t at = c.out + 30 * kShortMatchLength;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   Join<kShortMatchLength>(back_from(at, 30), back_from(at, 31)));
}

// Scalar steps between two looks for a stretch of short match words: a look at every step
// cost the mixed tarball (sparse chunks with text between the full runs) 2-4% of its time.
inline constexpr uint32_t kShortMatchesEvery = 8;

// A repeated 32-byte block decodes to short match words only (a long word's distance is never
// a multiple of 32), each from a multiple of 32 back. Where every source of a step lies within
// output known to repeat every 32 bytes, each of the step's bytes is the one 32 before it: the
// step is the 32 bytes before it put out again, stored from one register with no load behind
// each store, where the joined copies take three loads and two blends a store. What is known
// is found by comparing the output with itself, never assumed: from `from` to `to` every byte
// is the one 32 after it, as far as that lies before `to` (any 32 bytes are such a stretch),
// and every such stretch that reaches `to` or later starts after `floor` (a byte past it
// differs from the one 32 after). The output before the cursor is final, so what is known
// stays true, and no byte is compared more than a few times, whatever the stream. decode_bench,
// block32.bin, 48 MiB out, AMD family 26 model 2 (Zen 5), the build before and this one
// alternating, 8 rounds, medians, the machine heavily loaded: 0.95 -> 1.29x lz4 -1 (6.26 ->
// 5.21 ms; the cached stores alone, without the lines below, 0.95x).
inline constexpr uint32_t kPeriod = 32;
static_assert(kShortMatchesOutput % kPeriod == 0 && kPeriod <= kMinDistance);

struct KnownPeriod {
  uintptr_t from;
  uintptr_t to;  // from + 32 or more
  uintptr_t floor;
};

// Whether the 32 output bytes at `at` are the 32 after them.
inline __attribute__((always_inline)) bool IsPeriodAt(uintptr_t at) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(at);
  const __m128i same = And(Equal8(Load<__m128i>(p), Load<__m128i>(p + kPeriod)),
                           Equal8(Load<__m128i>(p + 16), Load<__m128i>(p + kPeriod + 16)));
  return MoveMask(same) == 0xFFFF;
}

// Makes `known` reach from `lo` or before up to `out` if the output repeats there (true); else
// it keeps what the comparisons found (false). Every comparison reads at `lo` or later, or
// within the 64 bytes before `out`: within a match's reach of `out`, inside the output.
inline __attribute__((noinline)) bool ExtendPeriod(KnownPeriod& known, uintptr_t lo,
                                                   uintptr_t out) {
  if (known.to != out) {
    // The bytes put out since, compared from the last 32 down until they overlap the known
    // stretch by 32 bytes (or reach `lo`): the stretch then goes on to `out`.
    const uintptr_t target = std::max(known.to - kPeriod, lo);
    uintptr_t covered = out - kPeriod;
    while (covered > target) {
      const uintptr_t at = std::max(covered - kPeriod, std::min(target, out - 2 * kPeriod));
      if (!IsPeriodAt(at)) {
        known = {covered, out, at};
        return false;
      }
      covered = at;
    }
    known.from = covered <= known.to - kPeriod ? std::min(known.from, covered) : covered;
    known.to = out;
  }
  if (lo >= known.from) return true;
  if (lo <= known.floor) return false;
  while (known.from > lo) {
    const uintptr_t at = std::max(known.from - kPeriod, lo);
    if (!IsPeriodAt(at)) {
      known.floor = at;
      return false;
    }
    known.from = at;
  }
  return true;
}

// The output offsets of a step's 32 tokens, 5 bytes apart.
struct TokenOffsets {
  alignas(64) uint16_t at[32];
};
inline constexpr TokenOffsets kTokenOffsets = [] {
  TokenOffsets t{};
  for (uint32_t i = 0; i < 32; ++i) t.at[i] = static_cast<uint16_t>(i * kShortMatchLength);
  return t;
}();

// Whether the 32 short match words at `in` are each a multiple of 32 (`*in_period`), and then
// whether each source lies no farther back than `reach` from the step's output.
inline __attribute__((always_inline)) bool KeepsPeriod(uintptr_t in, uint32_t reach,
                                                       bool* in_period) {
#ifdef __AVX512BW__
  const __m512i words = _mm512_loadu_si512(reinterpret_cast<const void*>(in));
  const __mmask32 off = _mm512_test_epi16_mask(words, _mm512_set1_epi16(kPeriod - 1));
  const __m512i back =
      _mm512_subs_epu16(words, _mm512_load_si512(reinterpret_cast<const void*>(kTokenOffsets.at)));
  const __mmask32 far =
      _mm512_cmpgt_epu16_mask(back, _mm512_set1_epi16(static_cast<int16_t>(reach)));
  *in_period = off == 0;
  return static_cast<__mmask32>(off | far) == 0;
#else
  const __m128i low = _mm_set1_epi16(kPeriod - 1);
  const __m128i reach_words = _mm_set1_epi16(static_cast<int16_t>(reach));
  __m128i off = _mm_setzero_si128();
  __m128i far = _mm_setzero_si128();
  for (uint32_t q = 0; q < 4; ++q) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * q));
    const __m128i offsets =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kTokenOffsets.at + 8 * q));
    off = _mm_or_si128(off, _mm_and_si128(words, low));
    far = _mm_or_si128(far, _mm_subs_epu16(_mm_subs_epu16(words, offsets), reach_words));
  }
  const __m128i zero = _mm_setzero_si128();
  *in_period = _mm_movemask_epi8(_mm_cmpeq_epi8(off, zero)) == 0xFFFF;
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(off, far), zero)) == 0xFFFF;
#endif
}

// How far back a step at `out` may read within what is known.
inline __attribute__((always_inline)) uint32_t KnownReach(const KnownPeriod& known, uintptr_t out) {
  return known.to == out
             ? static_cast<uint32_t>(std::min<uintptr_t>(out - known.from, kMaxDistance))
             : 0;
}

// Whether the step at the cursor is 32 short match words that keep the known period.
inline __attribute__((always_inline)) bool RepeatsPeriod(uintptr_t stop, const DecodeCursor& c,
                                                         const KnownPeriod& known) {
  bool in_period = false;
  return stop - c.in >= kShortMatchesStep && AreShortMatches(c.in) &&
         KeepsPeriod(c.in, KnownReach(known, c.out), &in_period);
}

// The lowest source of the 32 short match words at `in`, the step's output at `out`.
inline __attribute__((noinline)) uintptr_t LowestSource(uintptr_t in, uintptr_t out) {
  uintptr_t lowest = out;
  for (uint32_t i = 0; i < 32; ++i) {
    const uintptr_t word = Load16(reinterpret_cast<const uint8_t*>(in + kMatchTokenSize * i));
    lowest = std::min(lowest, out + i * kShortMatchLength - word);
  }
  return lowest;
}

#ifdef __AVX512VBMI__
// After this many steps (2.5 KB) a stretch that repeats its period writes whole 64-byte lines
// past the caches (each line the same 64 bytes, the period at its offset): a cached store reads
// its line from memory before writing it. The comparisons then read streamed lines back from
// memory where a stretch is extended, so what is known is kept from span to span (without,
// they took 14% of block32.bin's time).
inline constexpr uint32_t kRepeatsStreamedAfter = 16;
#endif

// Steps that repeat the 32 bytes before the cursor, the first one's test passed, while the next
// ones keep the known period; `known` then reaches the cursor.
inline __attribute__((always_inline)) void RepeatPeriod(uintptr_t stop, DecodeCursor& c,
                                                        KnownPeriod& known) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(c.out - kPeriod);
#ifdef __AVX2__
  const __m256i period = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
#else
  const __m128i low = Load<__m128i>(from);
  const __m128i high = Load<__m128i>(from + 16);
#endif
  [[maybe_unused]] uint32_t steps = 0;
  do {
    // The stream a chunk ahead, as the joined copies fetch it.
    _mm_prefetch(reinterpret_cast<const char*>(c.in + kBlockChunk), _MM_HINT_T0);
    uint8_t* to = reinterpret_cast<uint8_t*>(c.out);
#ifdef __AVX512F__
    const __m512i two = _mm512_inserti64x4(_mm512_castsi256_si512(period), period, 1);
    _mm512_storeu_si512(reinterpret_cast<void*>(to), two);
    _mm512_storeu_si512(reinterpret_cast<void*>(to + 64), two);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 128), period);
#elif defined(__AVX2__)
    for (uint32_t k = 0; k < kShortMatchesOutput; k += kPeriod) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), period);
    }
#else
    for (uint32_t k = 0; k < kShortMatchesOutput; k += kPeriod) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 16), high);
    }
#endif
    c.in += kShortMatchesStep;
    c.out += kShortMatchesOutput;
    known.to = c.out;
#ifdef __AVX512VBMI__
    if (++steps == kRepeatsStreamedAfter) break;
#endif
  } while (RepeatsPeriod(stop, c, known));
#ifdef __AVX512VBMI__
  if (steps < kRepeatsStreamedAfter || !RepeatsPeriod(stop, c, known)) return;
  // Every aligned line from here on holds the period from byte (-out) mod 32 on. The line the
  // cursor is in was written by the steps above, with the same bytes.
  const __m512i at = _mm512_and_si512(
      _mm512_add_epi8(
          _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                          45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                          27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                          8, 7, 6, 5, 4, 3, 2, 1, 0),
          _mm512_set1_epi8(static_cast<char>(-c.out))),
      _mm512_set1_epi8(kPeriod - 1));
  const __m512i line_bytes = _mm512_permutexvar_epi8(at, _mm512_castsi256_si512(period));
  // The lines stream one behind the step, and the last 64 to 127 bytes before the cursor are
  // stored through the caches when the stretch ends: the tokens after it read them back.
  uintptr_t line = c.out & ~uintptr_t{63};
  do {
    _mm_prefetch(reinterpret_cast<const char*>(c.in + kBlockChunk), _MM_HINT_T0);
    const uintptr_t end = c.out + kShortMatchesOutput;
    for (; line + 2 * 64 <= end; line += 64) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(line), line_bytes);
    }
    c.in += kShortMatchesStep;
    c.out = end;
    known.to = c.out;
  } while (RepeatsPeriod(stop, c, known));
  _mm512_store_si512(reinterpret_cast<void*>(line), line_bytes);
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(line + 64),
                          (__mmask64{1} << (c.out - line - 64)) - 1, line_bytes);
#endif
}

// Steps of 32 short match words from the cursor while the stream holds them before `stop`:
// those that keep the known period repeat it (one test for 64 stream bytes, as the loop's own),
// the others take the joined copies.
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyShortMatches(uintptr_t stop, DecodeCursor& c,
                                                            KnownPeriod& known) {
  while (stop - c.in >= kShortMatchesStep && AreShortMatches(c.in)) {
    if constexpr (ChunkCopy::kWrites) {
      bool in_period = false;
      if (KeepsPeriod(c.in, KnownReach(known, c.out), &in_period) ||
          (in_period && ExtendPeriod(known, LowestSource(c.in, c.out), c.out))) {
        RepeatPeriod(stop, c, known);
        continue;
      }
      CopyThirtyTwoShortMatches(c);
    }
    c.in += kShortMatchesStep;
    c.out += kShortMatchesOutput;
  }
}

// Four full runs at a time while the stream holds them before `stop`. Through the caches this
// loop runs at a cached copy's speed (each output line is read before it is written), whatever
// its instructions: on docs.tar, the loop's other shapes in one binary with this one (AMD
// family 26 model 2, Zen 5, 3-4 processes, the machine shared), against lz4 -1: aligned 64-byte
// lines gathered by a two-source permute 0.78-0.83x where this loop read 0.86-0.87x, one
// 64-byte header test instead of four byte loads 0.85-0.88x, the stream fetched 2 KiB ahead
// 0.79x against 0.85x (alternating processes). Figures in docs/performance.md.
// kBoundsOutput: also while the four runs' copies end at or before `out_limit`, for a caller
// whose room is not known to hold them.
template <class ChunkCopy, bool kBoundsOutput = false>
inline __attribute__((always_inline)) uint32_t CopyFullRunsCached(uintptr_t stop, DecodeCursor& c,
                                                                  uint32_t most,
                                                                  uintptr_t out_limit = 0) {
  uint32_t steps = 0;
  while (steps < most && stop - c.in >= kFullRunsStep &&
         (!kBoundsOutput || c.out + kFullRunsWrite <= out_limit) && AreFourFullRuns(c.in)) {
    CopyFourFullRuns<ChunkCopy>(c.in, c.out);
    c.in += kFullRunsStep;
    c.out += 4 * kMaxLiteralCount;
    ++steps;
  }
  return steps;
}

// Where full runs are written past the caches (below), a stretch streams only after this many
// stretches in a row with no match just past them: a line written past the caches and read back
// soon after is read from memory once its write has gone out, hundreds of cycles while the stores
// behind the read wait, and from farther back it still comes from memory where a cached line would
// be in the caches. Random bytes with an 8-byte repeat from 1000 bytes back every 1.6 KB, 48 MiB
// out, Zen 5: 2.9 ms with cached stores, 12.7-14.1 streamed (lz4 -1: 2.7). Before, the first match
// that read back a streamed stretch turned the rest of its sparse span (64 KiB of stream) to cached
// stores, and each span streamed again until its first such match. In one process against that
// rule, old / new / lz4 -1 interleaved, 15 rounds, medians, AMD family 26 model 2: the broken
// random bytes 0.82 -> 1.00x lz4 -1 (cached stores throughout: 0.98x), docs.tar 0.76 -> 0.91x
// (0.92x), random bytes the same. A match anywhere in the last 64 KiB counts: counting only those
// from the last 4 KiB left docs.tar at 0.82-0.88x; 16 stretches instead of 4 measured no better.
// Streaming every stretch but its last lines measured worse too (alternating processes, Zen 5,
// the machine shared): the last 16 lines held in a buffer in the first-level cache and written
// when the stretch ends, docs.tar 0.78-1.00x lz4 -1 against 0.73-0.90x, the broken random bytes
// 0.49-0.60x against 0.82-1.03x (the match past each stretch waits for the held lines' stores,
// which wait for their lines to come from memory); the stretch's end found by a header test
// 1,152 stream bytes ahead, the rest cached: docs.tar 0.53x against 0.83x.
inline constexpr uint32_t kQuietStretches = 4;

#ifdef __AVX512VBMI__
// Full runs that go on past this many steps are written in whole, aligned 64-byte lines
// that bypass the caches: incompressible data is rarely read back soon, and a line written
// whole is not read from memory first. decode_bench, random bytes, 48 MiB out, AMD family 26
// model 2 (Zen 5), old and new builds alternating, 6 rounds: 3.2 -> 2.4 ms (lz4 -1 2.4-2.5).
// The same compaction with cached stores measured no faster than four 16-byte copies: the
// loop is bound by memory, and the lines read before they are written were the difference.
// A prefetch of the stream 1 KiB ahead here cost 13%. 2 steps before streaming, not 8: the
// mixed tarball 0.93-0.94x the time (its stretches are broken every 1.6 KB on average); 1 or
// 64 measured no better. The first line is stored masked, not loaded and joined: that load
// waited for the cached steps' four stores before it.
inline constexpr uint32_t kStreamingAfter = 2;

// Tokens looked at past a stretch of full runs: the loop stops up to three full runs before
// the stretch ends, which is mostly by a short literal run and one match.
inline constexpr uint32_t kTokensAhead = 6;

// Whether one of the next kTokensAhead tokens at `in` (none read at or past `stop`) is a
// match: the output is read back, from somewhere in the last 64 KiB.
inline bool HasMatchAhead(uintptr_t in, uintptr_t stop) {
  for (uint32_t token = 0; token < kTokensAhead && in < stop; ++token) {
    const uint32_t header = *reinterpret_cast<const uint8_t*>(in);
    if ((header & kKindMask) != 0) return true;
    in += kLiteralHeaderSize + header;
  }
  return false;
}

// The four headers' bytes among 64 stream bytes of full runs.
inline constexpr __mmask64 kHeaders = 0x0001000100010001ull;

// The permute that takes the four runs' 60 bytes out of their 64 stream bytes: byte i of the 60
// is stream byte 1 + i + i / 15.
inline __attribute__((always_inline)) __m512i DropHeaders() {
  return _mm512_set_epi8(0, 0, 0, 0, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 47,
                         46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 31, 30, 29, 28, 27,
                         26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                         5, 4, 3, 2, 1);
}

// Four full runs at a time while the stream holds them before `stop` and the room their 64-byte
// store before `out_limit`: one load, one permute and one store for 64 stream bytes where the
// cached steps take four copies. The store's last 4 bytes are the next step's to overwrite.
// Small blocks are in the caches, where this loop does not wait on memory as beyond 64 KiB:
// decode_bench, one call a block, AMD family 26 model 2 (Zen 5), 3 alternating rounds, against
// the four copies: random bytes 0.26 -> 0.29x lz4 -1 at 1 KiB, 0.41 -> 0.50x at 4 KiB, 0.42 ->
// 0.63x at 64 KiB; docs.tar 0.33 -> 0.36x, 0.42 -> 0.52x, 0.42 -> 0.46x.
template <class ChunkCopy>
inline __attribute__((always_inline)) uint32_t CopyFullRunsWithin(uintptr_t stop, DecodeCursor& c,
                                                                  uintptr_t out_limit) {
  if (!ChunkCopy::kWrites)
    return CopyFullRunsCached<ChunkCopy, true>(stop, c, UINT32_MAX, out_limit);
  const __m512i fifteen = _mm512_set1_epi8(static_cast<char>(kMaxLiteralCount));
  const __m512i drop_headers = DropHeaders();
  uint32_t steps = 0;
  while (stop - c.in >= kFullRunsStep && c.out + sizeof(__m512i) <= out_limit) {
    const __m512i stream = _mm512_loadu_si512(reinterpret_cast<const void*>(c.in));
    if (_mm512_mask_cmpneq_epi8_mask(kHeaders, stream, fifteen) != 0) break;
    _mm512_storeu_si512(reinterpret_cast<void*>(c.out),
                        _mm512_permutexvar_epi8(drop_headers, stream));
    c.in += kFullRunsStep;
    c.out += 4 * kMaxLiteralCount;
    ++steps;
  }
  return steps;
}

// Full runs from the cursor on. `quiet` counts the stretches, long enough to stream, since
// the last one with a match just past it; below kQuietStretches a stretch takes the cached
// steps alone.
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyFullRuns(uintptr_t stop, DecodeCursor& c,
                                                        uint32_t& quiet) {
  if (!ChunkCopy::kWrites) {
    CopyFullRunsCached<ChunkCopy>(stop, c, UINT32_MAX);
    return;
  }
  if (quiet < kQuietStretches) {
    if (CopyFullRunsCached<ChunkCopy>(stop, c, UINT32_MAX) >= kStreamingAfter) {
      quiet = HasMatchAhead(c.in, stop) ? 0 : quiet + 1;
    }
    return;
  }
  if (CopyFullRunsCached<ChunkCopy>(stop, c, kStreamingAfter) < kStreamingAfter) return;
  const __m512i fifteen = _mm512_set1_epi8(static_cast<char>(kMaxLiteralCount));
  const __m512i drop_headers = DropHeaders();
  const __m512i iota = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  // The line that `out` is in, and its `fill` bytes before `out`, which are final and
  // which the first line's store leaves alone.
  uintptr_t line = c.out & ~uintptr_t{63};
  uint32_t fill = static_cast<uint32_t>(c.out & 63);
  __mmask64 is_ours = ~__mmask64{0} << fill;
  __m512i held = _mm512_setzero_si512();
  while (stop - c.in >= kFullRunsStep) {
    const __m512i stream = _mm512_loadu_si512(reinterpret_cast<const void*>(c.in));
    if (_mm512_mask_cmpneq_epi8_mask(kHeaders, stream, fifteen) != 0) break;
    const __m512i runs = _mm512_permutexvar_epi8(drop_headers, stream);
    // Byte j of the line: held[j] below `fill`, else runs[j - fill] (index 64 + j - fill).
    const __mmask64 is_new =
        _mm512_cmpge_epu8_mask(iota, _mm512_set1_epi8(static_cast<char>(fill)));
    const __m512i from_runs = _mm512_set1_epi8(static_cast<char>(64 - fill));
    const __m512i joined =
        _mm512_permutex2var_epi8(held, _mm512_mask_add_epi8(iota, is_new, iota, from_runs), runs);
    if (fill >= 64 - 4 * kMaxLiteralCount) {
      if (is_ours == ~__mmask64{0}) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(line), joined);
      } else {
        _mm512_mask_storeu_epi8(reinterpret_cast<void*>(line), is_ours, joined);
        is_ours = ~__mmask64{0};
      }
      line += 64;
      held = _mm512_permutexvar_epi8(_mm512_add_epi8(iota, from_runs), runs);
      fill -= 64 - 4 * kMaxLiteralCount;
    } else {
      held = joined;
      fill += 4 * kMaxLiteralCount;
    }
    c.in += kFullRunsStep;
    c.out += 4 * kMaxLiteralCount;
  }
  // The last line's bytes past `out` are the next steps' to overwrite.
  _mm512_mask_storeu_epi8(reinterpret_cast<void*>(line), is_ours, held);
  if (HasMatchAhead(c.in, stop)) quiet = 0;
}

// Lines written past the caches reach memory in no set order: another thread (the caller
// may hand the output to one, the progress word tells the pool's warmer) sees them in order
// with later stores only after this fence. This thread's own loads see them at once.
inline __attribute__((always_inline)) void OrderStreamedLines() {
  _mm_sfence();
}
#else
template <class ChunkCopy>
inline __attribute__((always_inline)) void CopyFullRuns(uintptr_t stop, DecodeCursor& c,
                                                        uint32_t&) {
  CopyFullRunsCached<ChunkCopy>(stop, c, UINT32_MAX);
}
inline void OrderStreamedLines() {}
template <class ChunkCopy>
inline __attribute__((always_inline)) uint32_t CopyFullRunsWithin(uintptr_t stop, DecodeCursor& c,
                                                                  uintptr_t out_limit) {
  return CopyFullRunsCached<ChunkCopy, true>(stop, c, UINT32_MAX, out_limit);
}
#endif

// Where a run of sparse chunks stopped: the cursor, its last chunk and that chunk's scalar
// steps and run tokens (full runs alone never make a chunk dense).
struct SparseEnd {
  DecodeCursor c;
  uintptr_t chunk;
  uint32_t steps;
  uint32_t quiet;  // what CopyFullRuns keeps from stretch to stretch, carried to the next span
};

// Sparse chunks from `chunk` on, the cursor on its first token, one after another as far as
// the bounds allow (the caller's for one chunk, kept for each) and while each stays sparse:
// every exit from the full-runs loop costs a round trip to memory on data that streams from
// it. Out of line, so that the dense chunks' loop keeps its registers.
template <class ChunkCopy>
__attribute__((noinline)) SparseEnd DecodeSparseChunks(uintptr_t in_end, uintptr_t out_limit,
                                                       DecodeCursor c, uintptr_t chunk,
                                                       uint32_t quiet, KnownPeriod& known) {
  const uintptr_t span =
      std::min<uintptr_t>({kSparseSpan, (in_end - chunk - kChunkReadAhead) / kBlockChunk,
                           (out_limit - c.out) / kMaxChunkOutput});
  const uintptr_t span_end = chunk + span * kBlockChunk;
  uintptr_t chunk_end = chunk + kBlockChunk;
  // Runs of one match word are looked for where a chunk starts, never per step.
  uint32_t steps = CopyMatchRuns<ChunkCopy>(span_end, c);
  for (;;) {
    // Incompressible data is back-to-back full literal runs: four of them at a time, by four
    // copies that wait for no header, while the headers at 0, 16, 32 and 48 are all 15 (one
    // test for 64 stream bytes). A run of 15 holds no fault to find. decode_bench, random
    // bytes, 48 MiB out, Zen 5: one step a run 6.7-7.0 ms; this loop, chunk by chunk, 3.1-3.8.
    CopyFullRuns<ChunkCopy>(span_end, c, quiet);
    // Stretches of short match words are looked for every kShortMatchesEvery scalar steps.
    if (steps % kShortMatchesEvery == 0) CopyShortMatches<ChunkCopy>(span_end, c, known);
    while (c.in >= chunk_end && chunk_end < span_end) {
      chunk_end += kBlockChunk;
      steps = 0;
    }
    if (c.in >= chunk_end) break;  // the runs ended exactly on the span's end
    DecodeStep<ChunkCopy, true, false>(0, c);
    ++steps;
    if (c.in >= chunk_end) {
      if (steps >= kDenseChunk || chunk_end == span_end) break;
      chunk_end += kBlockChunk;
      steps = CopyMatchRuns<ChunkCopy>(span_end, c);
    }
  }
  OrderStreamedLines();
  return {c, chunk_end - kBlockChunk, steps, quiet};
}

}  // namespace LANTERNOX_BLOCK_ISA
}  // namespace lanternox::detail
