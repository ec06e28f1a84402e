// The compressed stream's constants, shared by the decoder and the encoder.
//
// A stream is a bare sequence of two token kinds, with no header, length or checksum:
//   literal run:  one header byte K (1..15), then K raw bytes;
//   match token:  a little-endian 16-bit word W whose whole value is the distance back
//                 into the output; bit 4 selects a copy of 13 bytes (set) or 5 (clear).
// The first byte of a token tells its kind: bits 5..7 all clear means a literal header.
#pragma once

#include <cstdint>

namespace lanternox {

// Bits 5..7 of a token's first byte: all clear marks a literal run header.
inline constexpr uint32_t kKindMask = 0xE0;
// Bit 4 of a match word: set means a long match.
inline constexpr uint32_t kLengthBit = 0x10;
// Bytes copied by a short and by a long match.
inline constexpr uint32_t kShortMatchLength = 5;
inline constexpr uint32_t kLongMatchLength = 13;
// The largest count the writer puts into a literal header.
inline constexpr uint32_t kMaxLiteralCount = 15;
// Smallest and largest distance a match word can hold.
inline constexpr uint32_t kMinDistance = 32;
inline constexpr uint32_t kMaxDistance = 0xFFFF;
// Stream bytes taken by a match token and by a literal run header.
inline constexpr uint32_t kMatchTokenSize = 2;
inline constexpr uint32_t kLiteralHeaderSize = 1;
// Every decoder step moves exactly this many bytes, whatever the token.
inline constexpr uint32_t kChunkSize = 16;
// Readable bytes the decoder needs after the stream: a literal step reads its chunk from
// the byte after the header, so a step that begins on the last stream byte reads 16 more.
inline constexpr uint32_t kDecoderInputSlack = kChunkSize;
// Writable bytes the decoder needs after the largest output it may produce.
inline constexpr uint32_t kDecoderOutputSlack = kChunkSize;
// The most a stream may decode to: the largest input the compressor takes, so that every
// file it writes is restored.
inline constexpr uint32_t kMaxDecodedSize = 0x7FFFFFFF;

// Bytes a match word copies: the length bit turns into the length without a jump,
// 5 + ((W & 0x10) >> 1).
constexpr uint32_t MatchLength(uint32_t word) {
  return kShortMatchLength + ((word & kLengthBit) >> 1);
}
static_assert(MatchLength(kLengthBit) == kLongMatchLength && MatchLength(0) == kShortMatchLength);
// One chunk covers the longest token's output, whichever kind it is.
static_assert(kChunkSize >= kMaxLiteralCount && kChunkSize >= kLongMatchLength);
// A match's 16 source bytes end before its destination, so a step never reads what it writes.
static_assert(kMinDistance >= kChunkSize);
// The smallest distance is the smallest word with a kind bit set.
static_assert((kMinDistance & kKindMask) != 0 && ((kMinDistance - 1) & kKindMask) == 0);
// A literal header never has the length bit set, so the two uses of bit 4 never meet.
static_assert((kMaxLiteralCount & kLengthBit) == 0);

// Largest stream the encoder can write for `size` input bytes: every byte a literal,
// one header per started run of 15.
constexpr uint64_t MaxCompressedSize(uint64_t size) {
  return size + (size + kMaxLiteralCount - 1) / kMaxLiteralCount;
}

// Most output `size` stream bytes can decode to, valid or not: no token produces more than
// 6.5 bytes per stream byte it spans (13 for a match word, K for a header and K bytes, even
// a broken K of up to 31).
constexpr uint64_t MaxDecodedSizeOf(uint64_t size) {
  return (size * kLongMatchLength + kMatchTokenSize - 1) / kMatchTokenSize;
}

}  // namespace lanternox
