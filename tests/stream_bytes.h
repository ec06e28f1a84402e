// Stream and input bytes for the tests: deterministic random bytes, literal runs and matches,
// the format's worked examples and a table of hostile streams. Plain bytes only: no codec
// header, so that tests of the public interface use them too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace lanternox::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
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

// The format's 47-byte example: 32 distinct bytes, then their first 15 again, which the
// encoder writes as three literal runs, a short match at distance 32 and a run of 10.
inline const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz012345";

inline Bytes Example47() {
  return ToBytes(kAlphabet + kAlphabet.substr(0, 15));
}

inline Bytes Example47Stream() {
  return Concat({LiteralRun(ToBytes(kAlphabet.substr(0, 15))),
                 LiteralRun(ToBytes(kAlphabet.substr(15, 15))),
                 LiteralRun(ToBytes(kAlphabet.substr(30, 2))),
                 {0x20, 0x00},
                 LiteralRun(ToBytes(kAlphabet.substr(5, 10)))});
}

// Streams that break the format, each with the capacity it is decoded into, and what every
// reader must say of it: the decoders' and the size walk's shared table.
struct HostileCase {
  const char* name;
  Bytes stream;
  uint32_t capacity;
};

// 32 and 48 literal bytes: the smallest outputs from which the matches at distance 32 and
// at distance 48 can reach.
inline Bytes Literals32() {
  return Concat(
      {LiteralRun(Bytes(15, 'a')), LiteralRun(Bytes(15, 'b')), LiteralRun(Bytes(2, 'c'))});
}

inline Bytes Literals48() {
  return Concat({Literals32(), LiteralRun(Bytes(15, 'd')), LiteralRun(Bytes(1, 'e'))});
}

inline std::vector<HostileCase> HostileStreams() {
  const Bytes prefix32 = Literals32();
  const Bytes prefix48 = Literals48();
  return {
      {"literal header 0", {0x00, 0x41}, 4096},
      {"literal header 16", Concat({{0x10}, Bytes(16, 'x')}), 4096},
      {"literal header 31 at the end", Concat({prefix32, {0x1F}}), 4096},
      {"header 16 late in a long stream",
       Concat({prefix48, LongMatches48(35000), {0x10}, Bytes(16, 1)}), 1u << 20},
      // Its step copies 16 bytes but moves the output 23 on, past the room's end (19 bytes
      // left), which must stop the copies of the tokens after it; dense chunks before it.
      {"header 23 crossing the room's end, tokens after it",
       Concat({prefix48,
               LongMatches48(5100),
               Repeat({0x30, 0x00, 0x50, 0x00}, 300),
               LiteralRun(Bytes(5, 'f')),
               {0x17},
               Bytes(23, 2),
               Repeat({0x30, 0x00, 0x50, 0x00}, 30)}),
       48 + 13 * 5100 + 13 * 600 + 5 + 19},
      {"match before any output", {0x20, 0x00}, 4096},
      {"match one byte too far", Concat({prefix32, {0x21, 0x00}}), 4096},
      {"largest distance after little output", Concat({prefix32, {0xFF, 0xFF}}), 4096},
      {"literal run cut short", Concat({prefix32, {0x05, 0x41, 0x42}}), 4096},
      {"lone byte of a match word", Concat({prefix32, {0x20}}), 4096},
  };
}

}  // namespace lanternox::testing
