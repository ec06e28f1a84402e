// The streaming calls through the public interface, on arbitrary bytes cut into pieces of
// random sizes, each piece and each room an exact heap block (ASan sees any byte outside).
// The first byte picks the direction and the form: decoding (copied or in place, after a
// valid prefix that puts 66,348 bytes out or not) must give the reference decoder's verdict
// and bytes, or for a broken stream a true prefix of them; encoding (either parse, one or two
// threads) must give lanternox_compress_with's stream. The second byte seeds the cuts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "fuzz_check.h"
#include "heap_block.h"
#include "lanternox.h"
#include "test_support.h"

using lanternox::fuzz::FuzzCheck;
using lanternox::fuzz::HeapBlock;
using lanternox::testing::Bytes;

namespace {

// The result is at least 1, so a piece is empty only when no bytes are left. Kind 3 takes the
// default branch, up to 100,000 bytes, enough to span more than 64 KiB.
size_t PieceSize(std::mt19937& rng, uint32_t kind) {
  switch (kind) {
    case 0:
      return 1;
    case 1:
      return 1 + rng() % 20;
    case 2:
      return 1 + rng() % 5000;
    default:
      return 1 + rng() % 100000;
  }
}

// Feeds the pieces to one decoder and gathers in `got` what each call hands out, judging the whole
// only once the loop has ended. The caller must pass at least 2 bytes, since both are read as
// controls and the payload starts after them.
void FuzzDecode(const uint8_t* data, size_t size) {
  const bool has_prefix = (data[0] & 8) != 0;
  const bool is_in_place = (data[0] & 16) != 0;
  Bytes stream = has_prefix ? lanternox::testing::Concat({lanternox::testing::Literals48(),
                                                          lanternox::testing::LongMatches48(5100)})
                            : Bytes{};
  stream.insert(stream.end(), data + 2, data + size);
  const auto full = lanternox::testing::ReferenceDecode(stream);

  std::mt19937 rng(data[1]);
  lanternox_decoder* d = lanternox_decoder_create();
  FuzzCheck(d != nullptr, "a decoder is allocated");
  // Three times 64 KiB. A room is at most 65,536 bytes, so the ring wraps only once ring_at is
  // past 131,072; a new room then overlaps only bytes that have had at least 64 KiB handed out
  // after them, as the in-place call requires.
  constexpr size_t kRing = 3 << 16;
  HeapBlock ring(kRing);
  size_t ring_at = 0;
  Bytes got;
  lanternox_result r = LANTERNOX_SUCCESS;
  for (size_t at = 0; r == LANTERNOX_SUCCESS;) {
    // An empty stream still gets one call, with a piece of 0 bytes and `last` set.
    const size_t n = std::min(stream.size() - at, PieceSize(rng, (data[0] >> 1) & 3));
    HeapBlock piece(n);
    if (n != 0) std::memcpy(piece.data, stream.data() + at, n);
    at += n;
    const int last = at == stream.size();
    lanternox_in_buffer in{piece.data, n, 0};
    do {
      // From 1 to 65,536 bytes: a size of 65,535 gives 65,536, and 65,536 gives 1.
      const size_t room = PieceSize(rng, rng() % 4) % (1 << 16) + 1;
      if (is_in_place) {
        if (kRing - ring_at < room) ring_at = 0;
        lanternox_out_buffer out{ring.data + ring_at, room, 0};
        r = lanternox_decompress_stream_in_place(d, &out, &in, last);
        got.insert(got.end(), ring.data + ring_at, ring.data + ring_at + out.pos);
        // Advances by the bytes handed out, not by the room, so that the next room continues the
        // history unless the ring wraps.
        ring_at += out.pos;
      } else {
        // Freed after each call, so the decoder cannot lean on earlier output here and must use
        // its own history.
        HeapBlock block(room);
        lanternox_out_buffer out{block.data, room, 0};
        r = lanternox_decompress_stream(d, &out, &in, last);
        got.insert(got.end(), block.data, block.data + out.pos);
      }
    } while (r == LANTERNOX_OUTPUT_FULL);
    if (last) break;
  }
  lanternox_decoder_free(d);
  if (full) {
    FuzzCheck(r == LANTERNOX_SUCCESS && got == *full, "a valid stream's bytes, in pieces");
  } else {
    const Bytes prefix = lanternox::testing::WalkReference(stream).out;
    // The size is compared first, which keeps std::equal from reading past the end of `prefix`.
    FuzzCheck(r == LANTERNOX_BAD_DATA && got.size() <= prefix.size() &&
                  std::equal(got.begin(), got.end(), prefix.begin()),
              "a broken stream is LANTERNOX_BAD_DATA after a true prefix");
  }
}

// Compresses the payload in one call, then again in pieces with the same parameters, and compares
// the two streams.
void FuzzEncode(const uint8_t* data, size_t size) {
  const Bytes input(data + 2, data + size);
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.parse = (data[0] & 8) != 0 ? LANTERNOX_PARSE_SMALLEST : LANTERNOX_PARSE_TIERED;
  params.threads = (data[0] & 16) != 0 ? 2 : 1;
  Bytes whole(lanternox_compress_bound(input.size()));
  size_t whole_size = 0;
  FuzzCheck(lanternox_compress_with(input.data(), input.size(), whole.data(), whole.size(),
                                    &whole_size, &params, nullptr) == LANTERNOX_SUCCESS,
            "the one-shot call compresses");
  // Cut from the bound to the real size, as the comparison with `got` includes the length.
  whole.resize(whole_size);

  std::mt19937 rng(data[1]);
  lanternox_encoder* e = nullptr;
  FuzzCheck(lanternox_encoder_create(&params, &e) == LANTERNOX_SUCCESS, "an encoder is made");
  Bytes got;
  lanternox_result r = LANTERNOX_SUCCESS;
  for (size_t at = 0; r == LANTERNOX_SUCCESS;) {
    const size_t n = std::min(input.size() - at, PieceSize(rng, (data[0] >> 1) & 3));
    HeapBlock piece(n);
    if (n != 0) std::memcpy(piece.data, input.data() + at, n);
    at += n;
    const int last = at == input.size();
    // Declared outside the inner loop so that in.pos survives a full room and the next call
    // resumes there.
    lanternox_in_buffer in{piece.data, n, 0};
    do {
      const size_t room = PieceSize(rng, rng() % 4);
      HeapBlock block(room);
      lanternox_out_buffer out{block.data, room, 0};
      r = lanternox_compress_stream(e, &out, &in, last, nullptr);
      got.insert(got.end(), block.data, block.data + out.pos);
    } while (r == LANTERNOX_OUTPUT_FULL);
    if (last) break;
  }
  lanternox_encoder_free(e);
  FuzzCheck(r == LANTERNOX_SUCCESS && got == whole, "the one-shot stream, in pieces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With exactly 2 bytes the payload is empty, which is still a case worth running.
  if (size < 2) return 0;
  if ((data[0] & 1) != 0) {
    FuzzEncode(data, size);
  } else {
    FuzzDecode(data, size);
  }
  return 0;
}
