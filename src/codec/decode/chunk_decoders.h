// The block decoder's entries: one per form (one, two or four windows a pass 1 step, each
// form built in a file of its own for its instruction set: block_decode_ssse3.cpp,
// block_decode_avx2.cpp, block_decode_avx512.cpp), chunk copy and output prefetch, and the
// choice among them for a method and this processor. The forms' body is block_driver.h; the
// stream's walk (decode_stream.cpp) calls the chosen one over the stream's long middle.
#pragma once

#include <cpuid.h>

#include <cstdint>
#include <type_traits>

#include "codec/common/format.h"
#include "codec/decode/chunk_copy.h"
#include "codec/decode/decode_step.h"
#include "codec/decode/decoder.h"

namespace lanternox::detail {

// Decodes whole chunks of stream from `in` on, within in_end and out_limit, and returns where
// it stopped (the next token and the output's end); the output's end goes to `progress` (if
// any) as it moves, and `fault` is set to kFaultBit where a step met a broken token, else to 0.
// Reads nothing at or past in_end and writes nothing at or past out_limit, so it serves
// buffers without slack and pieces of a stream alike: it keeps its own margins from both
// ends and leaves the rest to the steps of decode_step.h. While a match could reach before
// `pool` it checks each chunk before copying it, and leaves a chunk that fails, or a sparse
// one, to the checked steps.
//
// The position goes in and out in registers, its fields apart: as one 24-byte cursor by value
// it went through the stack both ways, stored as 8-byte words and read back as 16 bytes,
// which the processor does not forward, so every call waited for its stores to retire. The
// fault word alone goes through memory, stored and read once, whole. One call a block,
// decode_bench, AMD family 26 model 2 (Zen 5), 3 alternating processes: random bytes 0.29 ->
// 0.37x lz4 -1's speed at 1 KiB and 0.48 -> 0.65x at 4 KiB, docs.tar 0.35 -> 0.45x and 0.52 ->
// 0.60x, text within the noise (docs/performance.md).
struct ChunksEnd {
  uintptr_t in;   // next token
  uintptr_t out;  // next output byte
};
using ChunkDecoder = ChunksEnd (*)(uintptr_t in, uintptr_t out, uintptr_t in_end,
                                   uintptr_t out_limit, uintptr_t pool, DecodeProgress* progress,
                                   uint32_t* fault);

// Stream bytes of one chunk.
// 1 KiB: a chunk's records and the pending chunk's are the decoder's largest locals (two
// 2 KiB arrays, 4 bytes a token start and up to 8 starts a window), and with 4 KiB chunks
// they took 17.8 KB of the caller's stack. decode_bench, 48 MiB out, AMD family 26 model 2
// (Zen 5), 3 alternating rounds, four windows with the output prefetch: 1.03-1.11x the time
// of 4 KiB chunks on text, source and ELF (2 KiB: 1.01-1.11x, and 9 KB of stack).
inline constexpr uint32_t kBlockChunk = 1024;
// The most one chunk's tokens can write, whatever the stream: the tokens starting in a
// chunk span at most 31 bytes past it, and the last chunk copy writes 16 past its token's
// end.
inline constexpr uint32_t kMaxChunkOutput =
    static_cast<uint32_t>(MaxDecodedSizeOf(kBlockChunk + 31)) + kChunkSize;
// Stream bytes past a chunk's end that its steps may read: pass 1 loads the next step's
// window(s) ahead (32 bytes), and a token starting in the last window spans at most 32
// bytes (a broken header of 31), its literal chunk 16 more.
inline constexpr uint32_t kChunkReadAhead = 64;
// The shortest stream, or stream's last part, that pass 1 takes from a padded copy.
inline constexpr uint32_t kMinBlockStream = 128;

// Whether the block decoder takes the stream with this much of it and room left: a chunk and
// its read-ahead, and room for a few chunk copies (it stops where the room does); or a whole
// short stream (kMinBlockStream bytes or more) in one padded copy, where the room holds 1.25x
// the stream or more. There pass 1 costs by the stream byte and the steps by the token, and
// the room is all that tells the tokens before decoding: a block that ends where its output
// does holds about a token every 6-7 stream bytes at 1.3x (C headers, C++) and 4-5 at 1.8x
// (JSON), every 9 at 1.06-1.13x (ELF, licences), where the steps were as fast. 1 KiB blocks,
// one call a block, decode_bench, AMD family 26 model 2 (Zen 5), 3 alternating rounds: JSON
// 0.51 -> 0.75x lz4 -1's speed, C++ 0.57 -> 0.70x, C headers 0.56 -> 0.63x, the other text rows
// within the noise (docs/performance.md).
// The walk asks before it calls, so that a small block pays for no call.
inline bool HasRoomForChunk(uintptr_t in_left, uintptr_t out_left) {
  if (out_left < 4 * kChunkSize) return false;
  return in_left >= kBlockChunk + kChunkReadAhead ||
         (in_left >= kMinBlockStream && out_left * 4 >= in_left * 5);
}

// kPrefetchesOutput: pass 2's output lines are fetched for writing ahead (`prefetchw`), which
// only a processor with PRFCHW runs.
// One form's entries, for each chunk copy with and without the output prefetch (the copy that
// writes nothing fetches nothing). Each form's file builds its table for its own instruction
// set (FormEntriesOf in block_driver.h), so that nothing else compiles its body.
struct FormEntries {
  ChunkDecoder two_words[2];   // indexed by whether pass 2 fetches its output lines ahead
  ChunkDecoder one_vector[2];  // the same
  ChunkDecoder count_only;
};
extern const FormEntries kOneWindowEntries;    // block_decode_ssse3.cpp
extern const FormEntries kTwoWindowsEntries;   // block_decode_avx2.cpp
extern const FormEntries kFourWindowsEntries;  // block_decode_avx512.cpp

// Whether the processor fetches lines for writing (PRFCHW: CPUID 0x80000001, ECX bit 8).
// Read once and kept, as the compiler's own processor model keeps the other features: a
// CPUID instruction costs hundreds of cycles (more under a hypervisor), as much as a small
// block's decoding. The feature's name is one that clang 14's __builtin_cpu_supports lacks.
inline bool HasOutputPrefetch() {
  static const bool has_prefetchw = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PRFCHW) != 0;
  }();
  return has_prefetchw;
}

template <class ChunkCopy, bool kPrefetchesOutput>
ChunkDecoder EntryIn(const FormEntries& form) {
  if constexpr (!ChunkCopy::kWrites) {
    return form.count_only;
  } else if constexpr (std::is_same_v<ChunkCopy, CopyTwoWords>) {
    return form.two_words[kPrefetchesOutput];
  } else {
    return form.one_vector[kPrefetchesOutput];
  }
}

template <class ChunkCopy, bool kPrefetchesOutput>
ChunkDecoder FormEntry(DecodeMethod method) {
  switch (method) {
    case DecodeMethod::kFourWindows:
      return EntryIn<ChunkCopy, kPrefetchesOutput>(kFourWindowsEntries);
    case DecodeMethod::kTwoWindows:
      return EntryIn<ChunkCopy, kPrefetchesOutput>(kTwoWindowsEntries);
    case DecodeMethod::kOneWindow:
      return EntryIn<ChunkCopy, kPrefetchesOutput>(kOneWindowEntries);
    default:
      return nullptr;
  }
}

// The entry of a block method's form, with or without the output prefetch (never for a copy
// that writes nothing); null for the scalar method. The caller makes sure the processor runs
// what it asks for.
template <class ChunkCopy>
ChunkDecoder ChunkDecoderFor(DecodeMethod method, bool prefetches_output) {
  if constexpr (ChunkCopy::kWrites) {
    if (prefetches_output) return FormEntry<ChunkCopy, true>(method);
  }
  return FormEntry<ChunkCopy, false>(method);
}

// The best form this processor runs, with the output prefetch where it has it.
template <class ChunkCopy>
ChunkDecoder BestChunkDecoder() {
  return ChunkDecoderFor<ChunkCopy>(BestDecodeMethod(), HasOutputPrefetch());
}

// The stream's walk with `chunks` over its long middle (null: the scalar steps throughout);
// what DecompressWith runs once it has chosen the form. Tests and benchmarks call it to force
// a form with or without the output prefetch.
template <class ChunkCopy>
DecodeResult DecodeWithChunks(ChunkDecoder chunks, const uint8_t* in, uint32_t n, uint8_t* pool,
                              uint32_t capacity, bool has_slack, DecodeProgress* progress);

}  // namespace lanternox::detail
