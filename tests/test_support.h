// Helpers shared by the tests: buffers against guard pages, a plain reference decoder, a
// token walker, deterministic random bytes and a quiet Compress.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/common/format.h"
#include "codec/encode/encoder.h"
#include "guarded_buffer.h"
#include "stream_bytes.h"

namespace lanternox::testing {

// Plain token-by-token decoding, written for clarity: the bytes of the stream's tokens up to
// the first that breaks the format (bad header, reach before the output, cut token, more
// than `capacity` bytes), and whether none did.
struct ReferenceWalk {
  Bytes out;
  bool is_valid;
};

inline ReferenceWalk WalkReference(const Bytes& stream, size_t capacity = kMaxDecodedSize) {
  ReferenceWalk walk{{}, false};
  Bytes& out = walk.out;
  size_t pos = 0;
  while (pos < stream.size()) {
    const uint8_t first = stream[pos];
    if ((first & kKindMask) == 0) {
      const size_t count = first;
      if (count == 0 || count > kMaxLiteralCount || pos + 1 + count > stream.size()) {
        return walk;
      }
      if (out.size() + count > capacity) return walk;
      out.insert(out.end(), stream.begin() + static_cast<long>(pos) + 1,
                 stream.begin() + static_cast<long>(pos + 1 + count));
      pos += 1 + count;
    } else {
      if (pos + 1 >= stream.size()) return walk;
      const size_t distance = first | (size_t{stream[pos + 1]} << 8);
      const size_t length = (distance & kLengthBit) ? kLongMatchLength : kShortMatchLength;
      if (distance > out.size() || out.size() + length > capacity) return walk;
      for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
      pos += 2;
    }
  }
  walk.is_valid = true;
  return walk;
}

// The decoded bytes, or nullopt where the stream breaks the format.
inline std::optional<Bytes> ReferenceDecode(const Bytes& stream,
                                            size_t capacity = kMaxDecodedSize) {
  ReferenceWalk walk = WalkReference(stream, capacity);
  if (!walk.is_valid) return std::nullopt;
  return std::move(walk.out);
}

struct Token {
  size_t input_position;  // where its bytes begin in the decoded data
  bool is_literal;
  uint32_t value;  // count of a literal run, distance of a match
  uint32_t length;
};

// The tokens of a well-formed stream.
inline std::vector<Token> Tokens(const Bytes& stream) {
  std::vector<Token> tokens;
  size_t pos = 0;
  size_t produced = 0;
  while (pos < stream.size()) {
    const uint8_t first = stream[pos];
    if ((first & kKindMask) == 0) {
      tokens.push_back({produced, true, first, first});
      produced += first;
      pos += 1 + first;
    } else {
      const uint32_t distance = first | (uint32_t{stream[pos + 1]} << 8);
      const uint32_t length = (distance & kLengthBit) ? kLongMatchLength : kShortMatchLength;
      tokens.push_back({produced, false, distance, length});
      produced += length;
      pos += 2;
    }
  }
  return tokens;
}

struct Encoded {
  Bytes stream;
  EncodeCounters counters;
};

// Compress over an input that ends against a guard page: it must read nothing past the data.
Encoded EncodeGuarded(const Bytes& input);

}  // namespace lanternox::testing
