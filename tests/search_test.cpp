// FindFirst in all its regimes: the listed cases, guard pages on both sides of the contract,
// and a randomized comparison with a plain search over small alphabets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "search/find_first.h"
#include "search/long_needle.h"
#include "test_support.h"

namespace lanternox {
namespace {

using testing::Bytes;
using testing::Draw;
using testing::GuardedBuffer;
using testing::Repeat;
using testing::Sequence;

// The lowest occurrence wholly inside the haystack, or -1.
long PlainSearch(const Bytes& haystack, const Bytes& needle) {
  if (needle.size() > haystack.size()) return -1;
  // The bound is inclusive so that an occurrence may end on the haystack's last byte: 15 bytes and
  // a needle of 5 are tried up to p = 10.
  for (size_t p = 0; p + needle.size() <= haystack.size(); ++p) {
    if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<long>(p))) {
      return static_cast<long>(p);
    }
  }
  return -1;
}

// FindFirst with the haystack and the needle each against its own guard page.
long GuardedFind(const Bytes& haystack, const Bytes& needle) {
  GuardedBuffer hay(haystack.data(), haystack.size());
  GuardedBuffer pin(needle.data(), needle.size());
  const uint8_t* found = FindFirst(hay.data(), pin.data(), static_cast<uint32_t>(haystack.size()),
                                   static_cast<uint32_t>(needle.size()));
  return found == nullptr ? -1 : found - hay.data();
}

Bytes Hex(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST(FindFirstTest, ListedCases) {
  // 24 bytes, of which the haystack of the "would run past" case holds only the first 14, at its
  // very end: they start at 27 of 41 bytes, and a whole needle would need 51.
  const Bytes colour_anchor_needle = Cat(Sequence(0x41, 10), Bytes(14, 0x61));
  struct Case {
    const char* name;
    Bytes haystack;
    Bytes needle;
    long expected;
  };
  const std::vector<Case> cases = {
      {"needle longer than haystack", Hex({0x61, 0x62}), Hex({0x61, 0x62, 0x63}), -1},
      {"needle fills the haystack", Hex({0x61, 0x62, 0x63, 0x64, 0x65}),
       Hex({0x61, 0x62, 0x63, 0x64, 0x65}), 0},
      {"needle fills the haystack, last byte differs", Hex({0x61, 0x62, 0x63, 0x64, 0x65}),
       Hex({0x61, 0x62, 0x63, 0x64, 0x66}), -1},
      {"overlapping occurrences give the lowest", Bytes(6, 0x61), Bytes(4, 0x61), 0},
      {"overlapping, lowest at 1", Hex({0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}),
       Hex({0x62, 0x61, 0x62, 0x61, 0x62}), 1},
      {"occurrence at H - n", Cat(Bytes(14, 0x61), Hex({0x62})),
       Hex({0x61, 0x61, 0x61, 0x61, 0x62}), 10},
      {"two bytes, high values", Hex({0x78, 0x41, 0x90}), Hex({0x41, 0x90}), 1},
      {"three bytes, high values", Hex({0x71, 0xC3, 0x80, 0xC3, 0x80}), Hex({0xC3, 0x80, 0xC3}), 1},
      {"20 equal bytes in themselves", Bytes(20, 0x61), Bytes(20, 0x61), 0},
      {"20 equal bytes behind one other", Cat(Hex({0x62}), Bytes(20, 0x61)), Bytes(20, 0x61), 1},
      {"20 equal bytes behind four others", Cat(Bytes(4, 0x62), Bytes(20, 0x61)), Bytes(20, 0x61),
       4},
      {"30 distinct groups: the whole needle is the anchor",
       Cat(Cat(Hex({0x5A}), Sequence(0x64, 30)), Hex({0x5A})), Sequence(0x64, 30), 1},
      {"anchor found, needle would run past the haystack",
       Cat(Bytes(27, 0x7A), Cat(Sequence(0x41, 10), Bytes(4, 0x61))), colour_anchor_needle, -1},
      {"five groups five times, through the anchor of the last 8 bytes",
       Repeat(Sequence(0x61, 5), 5), Repeat(Sequence(0x61, 5), 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GuardedFind(c.haystack, c.needle), c.expected);
    // The plain search must give the listed value too, which checks the reference that the tests
    // below rely on.
    EXPECT_EQ(PlainSearch(c.haystack, c.needle), c.expected);
  }
}

// The encoder's layout: the needle stands directly behind the haystack, and an occurrence
// that would run into the needle's own bytes is no occurrence.
TEST(FindFirstTest, NeedleDirectlyBehindHaystack) {
  // The haystack is the first 8 bytes and the needle the 5 from offset 8. The needle's first four
  // bytes also stand at 4, and its fifth would match at offset 8, but that byte belongs to the
  // needle, so the answer is nullptr.
  const Bytes layout =
      Hex({0x7A, 0x7A, 0x7A, 0x7A, 0x41, 0x42, 0x43, 0x44, 0x41, 0x42, 0x43, 0x44, 0x41});
  GuardedBuffer buffer(layout.data(), layout.size());
  EXPECT_EQ(FindFirst(buffer.data(), buffer.data() + 8, 8, 5), nullptr);
  // Every needle length, with the needle's last byte against the guard page.
  for (uint32_t n = 2; n <= 64; ++n) {
    const Bytes data = testing::RandomBytes(300 + n, n, 3);
    GuardedBuffer b(data.data(), data.size());
    // The data grows with n, so the haystack is 300 bytes for every needle length.
    const uint32_t h = static_cast<uint32_t>(data.size()) - n;
    const uint8_t* found = FindFirst(b.data(), b.data() + h, h, n);
    // The haystack is copied out on its own, so the plain search cannot run on into the needle's
    // bytes as they lie in the shared buffer.
    const long expected =
        PlainSearch(Bytes(data.begin(), data.begin() + h), Bytes(data.begin() + h, data.end()));
    EXPECT_EQ(found == nullptr ? -1 : found - b.data(), expected) << "n = " << n;
  }
}

// Three searches of one haystack in a row, each with another needle, so that anything left over
// from one call could spoil the next. The last needle agrees with the bytes at 3 to 6 and fails
// only on its fifth, 'z' against 'q'.
TEST(FindFirstTest, NoFlagSurvivesACall) {
  const Bytes haystack = {'x', 'a', 'b', 'c', 'd', 'e', 'y', 'q', 'r', 's', 't', 'u'};
  EXPECT_EQ(GuardedFind(haystack, {'a', 'b', 'c', 'd', 'e'}), 1);
  EXPECT_EQ(GuardedFind(haystack, {'q', 'r', 's', 't', 'u'}), 7);
  EXPECT_EQ(GuardedFind(haystack, {'c', 'd', 'e', 'y', 'z'}), -1);
}

// Groups that share a gram hash must never hide an occurrence: haystacks made of groups that
// all collide with the anchor's.
TEST(FindFirstTest, GramHashCollisionsHideNothing) {
  const uint32_t group = 0x64636261;
  const uint32_t hash = search::GramHash(group);
  std::vector<uint32_t> colliders;
  for (uint32_t x = 0x01000000; colliders.size() < 8; x += 0x10001) {
    // The group itself is left out: only different groups with an equal hash are wanted, and the
    // search goes on until there are eight.
    if (search::GramHash(x) == hash && x != group) colliders.push_back(x);
  }
  ASSERT_FALSE(colliders.empty());
  const Bytes needle = Sequence(0x30, 40);
  for (size_t k = 0; k < colliders.size(); ++k) {
    Bytes haystack;
    for (int i = 0; i < 30; ++i) {
      // Each k starts the cycle of groups at another collider; 30 groups make 120 bytes, written
      // low byte first.
      uint32_t x = colliders[(k + static_cast<size_t>(i)) % colliders.size()];
      for (int b = 0; b < 4; ++b) haystack.push_back(static_cast<uint8_t>(x >> (8 * b)));
    }
    // Steps of 3 put the needle at 0, 3, 6 and so on up to 21, so it falls on every alignment to
    // the 4-byte groups around it.
    haystack.insert(haystack.begin() + static_cast<long>(k * 3), needle.begin(), needle.end());
    EXPECT_EQ(GuardedFind(haystack, needle), PlainSearch(haystack, needle));
  }
}

TEST(FindFirstTest, ChoosesAnchors) {
  Bytes distinct140;
  // 7 is odd, so i * 7 + 1 does not repeat modulo 256 within 140 steps and all the bytes differ.
  for (int i = 0; i < 140; ++i) distinct140.push_back(static_cast<uint8_t>(i * 7 + 1));
  const Bytes repeat_tail = Cat(distinct140, Bytes(distinct140.begin(), distinct140.begin() + 10));
  struct Case {
    const char* name;
    Bytes needle;
    uint32_t start;
    uint32_t length;
  };
  // A run of g distinct 4-byte groups covers g + 3 bytes. In repeat_tail the group at 140 is the
  // first to repeat, so the run from 0 has 140 groups and 143 bytes. In the cut-off case the
  // groups at 0 to 10 differ and the one at 11 equals that at 10: 11 groups, 14 bytes. Five
  // distinct groups give 8 bytes, and 17 + 8 is the needle's end at 25.
  const std::vector<Case> cases = {
      {"20 equal bytes: the tie-break carries to the last start", Bytes(20, 0x61), 15, 4},
      {"five groups five times: the run at 17 reaches the end", Repeat(Sequence(0x61, 5), 5), 17,
       8},
      {"a run above 128 ends the choice", repeat_tail, 0, 143},
      {"all groups distinct: the whole needle", Sequence(0x20, 50), 0, 50},
      {"anchor of the cut-off case", Cat(Sequence(0x41, 10), Bytes(14, 0x61)), 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const search::Anchor anchor =
        search::ChooseAnchor(c.needle.data(), static_cast<uint32_t>(c.needle.size()));
    EXPECT_EQ(anchor.start, c.start);
    EXPECT_EQ(anchor.length, c.length);
  }
}

// Small alphabets make near-matches abound; needles are cut from the haystack (often with a
// byte changed) so that occurrences are common, and alphabets above 0x80 check sign handling.
TEST(FindFirstTest, AgreesWithPlainSearch) {
  // The fixed seed makes every run draw the same rounds, so the round number in a failure message
  // is enough to find the case again.
  std::mt19937 rng(31);
  for (int round = 0; round < 6000; ++round) {
    const uint32_t alphabet = 1 + Draw(rng, 4);
    // The high base is 0xF9; with at most four letters the largest byte is 0xFC, so adding a
    // letter never wraps past 0xFF.
    const uint8_t base = Draw(rng, 2) == 0 ? 0x61 : 0xFD - 4;
    // Every third round draws needles of up to 200 bytes, the others at most 31.
    const uint32_t n = 2 + (round % 3 == 0 ? Draw(rng, 199) : Draw(rng, 30));
    // One haystack in about five has at most n + 1 bytes, which brings up the empty one, those
    // shorter than the needle and the exact fit.
    const uint32_t h = Draw(rng, 5) == 0 ? Draw(rng, n + 2) : Draw(rng, 3000);
    const Bytes haystack = testing::RandomBytes(h, static_cast<uint32_t>(rng()), alphabet, base);
    Bytes needle = testing::RandomBytes(n, static_cast<uint32_t>(rng()), alphabet, base);
    // h >= n must hold before h - n + 1 is formed, as the subtraction is unsigned; with h equal to
    // n the only place to cut from is 0.
    if (h >= n && Draw(rng, 4) != 0) {
      const uint32_t at = Draw(rng, h - n + 1);
      std::copy(haystack.begin() + at, haystack.begin() + at + n, needle.begin());
      // The new byte comes from the same alphabet and may equal the old one, or the changed needle
      // may occur elsewhere, so no result is assumed here and the plain search decides.
      if (Draw(rng, 3) == 0)
        needle[Draw(rng, n)] = static_cast<uint8_t>(base + Draw(rng, alphabet));
    }
    ASSERT_EQ(GuardedFind(haystack, needle), PlainSearch(haystack, needle))
        << "round " << round << " n " << n << " h " << h;
  }
}

}  // namespace
}  // namespace lanternox
