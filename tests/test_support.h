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

#include "encoder.h"
#include "format.h"

namespace lanternox::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Where a GuardedBuffer's bytes lie against its inaccessible pages.
enum class Guard {
  kAfter,   // they end exactly where a guard page begins: a read one byte past faults
  kBefore,  // they begin exactly where a guard page ends: a read one byte before faults
};

// `size` usable bytes between two inaccessible pages, against one of them, so that a stray
// access faults even where a sanitizer's redzone would not catch it.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, Guard guard = Guard::kAfter) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (size + page - 1) / page;
    mapped_size_ = (data_pages + 2) * page;
    void* base =
        mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(base);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + (data_pages + 1) * page, page, PROT_NONE);
    data_ = guard == Guard::kBefore ? base_ + page : base_ + (data_pages + 1) * page - size;
  }
  GuardedBuffer(const uint8_t* bytes, size_t size, size_t slack = 0, Guard guard = Guard::kAfter)
      : GuardedBuffer(size + slack, guard) {
    if (size != 0) std::memcpy(data_, bytes, size);
  }
  ~GuardedBuffer() { munmap(base_, mapped_size_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_size_ = 0;
};

// Plain token-by-token decoding, written for clarity: nullopt where the stream breaks the
// format (bad header, reach before the output, cut token, more than `capacity` bytes).
inline std::optional<Bytes> ReferenceDecode(const Bytes& stream,
                                            size_t capacity = kMaxDecodedSize) {
  Bytes out;
  size_t pos = 0;
  while (pos < stream.size()) {
    const uint8_t first = stream[pos];
    if ((first & kKindMask) == 0) {
      const size_t count = first;
      if (count == 0 || count > kMaxLiteralCount || pos + 1 + count > stream.size()) {
        return std::nullopt;
      }
      out.insert(out.end(), stream.begin() + static_cast<long>(pos) + 1,
                 stream.begin() + static_cast<long>(pos + 1 + count));
      pos += 1 + count;
    } else {
      if (pos + 1 >= stream.size()) return std::nullopt;
      const size_t distance = first | (size_t{stream[pos + 1]} << 8);
      const size_t length = (distance & kLengthBit) ? kLongMatchLength : kShortMatchLength;
      if (distance > out.size()) return std::nullopt;
      for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
      pos += 2;
    }
    if (out.size() > capacity) return std::nullopt;
  }
  return out;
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

inline uint32_t Draw(std::mt19937& rng, uint32_t bound) {
  return static_cast<uint32_t>(rng() % bound);
}

inline Bytes RandomBytes(size_t size, uint32_t seed, uint32_t alphabet = 256, uint8_t base = 0) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(base + rng() % alphabet);
  return bytes;
}

// The bytes first, first + 1, ... (count of them, wrapping at 256).
inline Bytes Sequence(int first, int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
  return bytes;
}

inline Bytes Repeat(const Bytes& part, size_t times) {
  Bytes all;
  for (size_t i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The format's worked examples.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The long match at distance 48, k times.
inline Bytes LongMatches48(size_t k) {
  Bytes words;
  for (size_t i = 0; i < k; ++i) words.insert(words.end(), {0x30, 0x00});
  return words;
}

inline Bytes LiteralRun(const Bytes& bytes) {
  Bytes run(1 + bytes.size());
  run[0] = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), run.begin() + 1);
  return run;
}

inline const std::string kColours =
    "white brown green gold purple red; white brown purple brown green red.";

inline Bytes ColourStream() {
  return Concat({LiteralRun(ToBytes(kColours.substr(0, 15))),
                 LiteralRun(ToBytes(kColours.substr(15, 15))),
                 LiteralRun(ToBytes(kColours.substr(30, 5))),
                 {0x23, 0x00},
                 {0x23, 0x00},
                 LiteralRun(ToBytes(kColours.substr(45, 7))),
                 {0x30, 0x00},
                 LiteralRun(ToBytes(kColours.substr(65, 5)))});
}

struct Encoded {
  Bytes stream;
  EncodeCounters counters;
};

// Compress over an input that ends against a guard page: it must read nothing past the data.
Encoded EncodeGuarded(const Bytes& input);

}  // namespace lanternox::testing
