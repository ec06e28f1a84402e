// The streaming decoder: a stream of any length decoded in pieces, with the last 64 KiB of
// output as its history.
//
// Two places may hold the history. The state's window holds it while output passes through
// the state (small rooms, a room that starts elsewhere, the first 64 KiB of a room); the
// caller's room holds it once 64 KiB have been handed out there in one run, and from then on
// the tokens are decoded straight into the room by the one-shot decoder's own steps and block
// decoder, with the history before them in the same buffer. Whenever the room may change
// under the decoder (the end of a call that copies, a room elsewhere for one that decodes in
// place), its last 64 KiB are copied into the window first.
//
// Every decode stops before a token that an input piece cuts or that the output cannot hold
// (the careful loop's AtCut::kStop); a cut token's bytes wait in the state for the next piece.
// A fault found anywhere discards that decode's output, so every byte handed out is true.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/common/format.h"
#include "codec/decode/chunk_decoders.h"
#include "codec/decode/decode_step.h"
#include "codec/decode/decode_walk.h"
#include "codec/decode/decoder.h"
#define LANTERNOX_ADVANCED_API
#include "lanternox.h"

namespace lanternox {

namespace {

// The history a match may need: it reaches at most kMaxDistance bytes back.
constexpr uint32_t kHistory = 1u << 16;
static_assert(kHistory > kMaxDistance);
// The window: the history and room to decode into behind it. Three times the history behind
// it keeps the slides (one 64 KiB move each time the window fills) to a third of a byte
// moved for each byte decoded through it, in a state of about 257 KiB.
constexpr uint32_t kWindowSize = 4 * kHistory;
// The longest token: a literal header and 15 bytes.
constexpr uint32_t kLongestToken = kLiteralHeaderSize + kMaxLiteralCount;

enum class Form : uint32_t { kUnset, kCopied, kInPlace };
enum class Copy : uint32_t { kOneVector, kTwoWords };

struct StreamState {
  uint64_t produced;  // output bytes decoded so far, handed out or waiting in the window
  Form form;
  Copy copy;  // the chunk copy, kept over a reset
  uint32_t is_broken;
  // A token whose bytes the last input piece cut.
  uint32_t cut_size;
  uint8_t cut[kLongestToken];
  // The window: history and decoded bytes up to window_end, of which those from handed_out
  // on wait for a room. Its last min(produced, kHistory) bytes are the history only while
  // window_is_history; otherwise the run that ends at run_end holds them.
  uint32_t window_end;
  uint32_t handed_out;
  uint32_t window_is_history;
  // The run of output last handed out contiguously in the caller's memory.
  uintptr_t run_end;
  uint64_t run_size;
  alignas(64) uint8_t window[kWindowSize];
};

// Output bytes before the next one that a match may read: the history's size.
uint32_t HistorySize(const StreamState& s) {
  return static_cast<uint32_t>(std::min<uint64_t>(s.produced, kHistory));
}

// Where the checks count the output from: the stream's first byte while it is nearer than
// a match reaches, and then a place far enough back that no reach test fails.
uintptr_t PoolFor(const StreamState& s, uintptr_t out) {
  return out - HistorySize(s);
}

void Reset(StreamState& s) {
  s.produced = 0;
  s.form = Form::kUnset;
  s.is_broken = 0;
  s.cut_size = 0;
  s.window_end = 0;
  s.handed_out = 0;
  s.window_is_history = 1;
  s.run_end = 0;
  s.run_size = 0;
}

// Decodes the whole tokens of [in, in_end) that fit before out_limit, reading and writing
// nothing past either end: checked steps while a match could reach before the pool, then
// the block decoder and the fast spans, then checked and careful steps up to both ends. The
// cursor stops on the first token cut by either end, or with the fault bit set.
template <class ChunkCopy>
detail::DecodeCursor DecodeAvailable(detail::ChunkDecoder chunks, uintptr_t in, uintptr_t in_end,
                                     uintptr_t pool, uintptr_t out, uintptr_t out_limit) {
  detail::DecodeCursor c{in, out, 0};
  detail::WalkStream<ChunkCopy, detail::AtCut::kStop>(chunks, in_end, pool, out_limit, false,
                                                      nullptr, c);
  return c;
}

// The bytes a token takes in the stream, from its first byte; 0 for a broken literal header.
uint32_t TokenSize(uint8_t first) {
  if ((first & kKindMask) != 0) return kMatchTokenSize;
  return detail::kHeaderFault[first] != 0 ? 0 : kLiteralHeaderSize + first;
}

// Makes the window hold the history, from the run in the caller's memory where it is not.
void TakeHistoryIntoWindow(StreamState& s) {
  if (s.window_is_history != 0) return;
  const uint32_t history = HistorySize(s);
  std::memcpy(s.window, reinterpret_cast<const uint8_t*>(s.run_end) - history, history);
  s.window_end = s.handed_out = history;
  s.window_is_history = 1;
}

// Notes `n` bytes handed out at `at`: they extend the run or start a new one.
void NoteHandedOut(StreamState& s, uintptr_t at, size_t n) {
  if (at != s.run_end) s.run_size = 0;
  s.run_size += n;
  s.run_end = at + n;
}

// One call's work, with the chunk copy the state was given.
template <class ChunkCopy>
class Call {
 public:
  Call(StreamState& s, lanternox_out_buffer& out, lanternox_in_buffer& in, bool is_last)
      : s_(s),
        out_(out),
        in_(in),
        is_last_(is_last),
        chunks_(detail::BestChunkDecoder<ChunkCopy>()) {}

  lanternox_result Run() {
    for (;;) {
      if (!HandOutWaiting()) return LANTERNOX_OUTPUT_FULL;
      if (s_.cut_size != 0) {
        if (!CompleteCutToken()) return Fail();
        if (s_.cut_size != 0) return is_last_ ? Fail() : LANTERNOX_SUCCESS;
        continue;
      }
      if (in_.pos == in_.size) return LANTERNOX_SUCCESS;
      const size_t room = out_.size - out_.pos;
      if (CanDecodeIntoRoom(room)) {
        if (!DecodeIntoRoom()) return Fail();
        // Stopped on a token the room cannot hold: the rest of it waits for the next.
        if (in_.pos != in_.size && s_.form == Form::kInPlace) return LANTERNOX_OUTPUT_FULL;
      } else if (!DecodeIntoWindow()) {
        return Fail();
      }
    }
  }

 private:
  uintptr_t OutAt() const { return reinterpret_cast<uintptr_t>(out_.dst) + out_.pos; }
  uintptr_t InAt() const { return reinterpret_cast<uintptr_t>(in_.src) + in_.pos; }
  uintptr_t InEnd() const { return reinterpret_cast<uintptr_t>(in_.src) + in_.size; }

  lanternox_result Fail() {
    s_.is_broken = 1;
    return LANTERNOX_BAD_DATA;
  }

  // Hands out what waits in the window; false where the room filled first.
  bool HandOutWaiting() {
    const uint32_t waiting = s_.window_end - s_.handed_out;
    if (waiting == 0) return true;
    const size_t n = std::min<size_t>(waiting, out_.size - out_.pos);
    if (n != 0) {
      std::memcpy(static_cast<uint8_t*>(out_.dst) + out_.pos, s_.window + s_.handed_out, n);
      NoteHandedOut(s_, OutAt(), n);
      out_.pos += n;
      s_.handed_out += static_cast<uint32_t>(n);
    }
    return n == waiting;
  }

  // Takes input into the cut token until it is whole, and decodes it into the window once it
  // is; false for a broken one.
  bool CompleteCutToken() {
    const uint32_t size = TokenSize(s_.cut[0]);
    if (size == 0) return false;
    const size_t n = std::min<size_t>(size - s_.cut_size, in_.size - in_.pos);
    std::memcpy(s_.cut + s_.cut_size, static_cast<const uint8_t*>(in_.src) + in_.pos, n);
    in_.pos += n;
    s_.cut_size += static_cast<uint32_t>(n);
    if (s_.cut_size < size) return true;
    const auto cut = reinterpret_cast<uintptr_t>(s_.cut);
    const detail::DecodeCursor c = DecodeWindow(nullptr, cut, cut + size, kLongestToken);
    if ((c.fault & detail::kFaultBit) != 0) return false;
    s_.cut_size = 0;
    return true;
  }

  // Whether the history lies just before the room, so that tokens may be decoded into it.
  bool CanDecodeIntoRoom(size_t room) const {
    if (s_.window_end != s_.handed_out || room < kLongestToken) return false;
    if (s_.produced == 0) return true;
    return OutAt() == s_.run_end && s_.run_size >= HistorySize(s_);
  }

  bool DecodeIntoRoom() {
    const uintptr_t out = OutAt();
    const detail::DecodeCursor c = DecodeAvailable<ChunkCopy>(
        chunks_, InAt(), InEnd(), PoolFor(s_, out), out, out + out_.size - out_.pos);
    if ((c.fault & detail::kFaultBit) != 0) return false;
    const size_t n = c.out - out;
    s_.window_is_history = 0;
    s_.produced += n;
    NoteHandedOut(s_, out, n);
    out_.pos += n;
    TakeCut(c.in);
    return true;
  }

  // Decodes into the window, as much as it holds: the block decoder takes most of it, and the
  // rooms to come are filled by copies alone, up to where a room holds the history and
  // decoding goes into it. (Decoding only the history a large room lacks, 64 KiB, gave 1 MiB
  // rooms 0.63-0.94x the one-shot call's speed against 0.70-0.91x, random bytes to C++
  // source: the block decoder stops two chunks' worst output, about 54 KB, before a limit.)
  // False for a broken stream.
  bool DecodeIntoWindow() {
    const detail::DecodeCursor c = DecodeWindow(chunks_, InAt(), InEnd(), kWindowSize);
    if ((c.fault & detail::kFaultBit) != 0) return false;
    TakeCut(c.in);
    return true;
  }

  // Decodes from [in, in_end) into the window, up to `want` bytes past its end where it has
  // room, moving its history down first where it has less room than that.
  detail::DecodeCursor DecodeWindow(detail::ChunkDecoder chunks, uintptr_t in, uintptr_t in_end,
                                    uint32_t want) {
    TakeHistoryIntoWindow(s_);
    if (kWindowSize - s_.window_end < want && s_.window_end > kHistory) {
      const uint32_t keep = HistorySize(s_);
      std::memmove(s_.window, s_.window + s_.window_end - keep, keep);
      s_.handed_out = s_.handed_out - (s_.window_end - keep);
      s_.window_end = keep;
    }
    const auto start = reinterpret_cast<uintptr_t>(s_.window + s_.window_end);
    const uintptr_t limit = start + std::min(want, kWindowSize - s_.window_end);
    const detail::DecodeCursor c =
        DecodeAvailable<ChunkCopy>(chunks, in, in_end, PoolFor(s_, start), start, limit);
    if ((c.fault & detail::kFaultBit) == 0) {
      const auto n = static_cast<uint32_t>(c.out - start);
      s_.window_end += n;
      s_.produced += n;
    }
    return c;
  }

  // Moves the input position to where a decode stopped; where that is a token the piece cuts,
  // its bytes go into the state and the piece is used up.
  void TakeCut(uintptr_t stopped_at) {
    in_.pos = stopped_at - reinterpret_cast<uintptr_t>(in_.src);
    const size_t rest = in_.size - in_.pos;
    if (rest == 0) return;
    const uint8_t* token = static_cast<const uint8_t*>(in_.src) + in_.pos;
    const uint32_t size = TokenSize(token[0]);
    // A whole token left means the output stopped the decode; a broken header never stops
    // one (it is a fault).
    if (size == 0 || rest >= size) return;
    std::memcpy(s_.cut, token, rest);
    s_.cut_size = static_cast<uint32_t>(rest);
    in_.pos = in_.size;
  }

  StreamState& s_;
  lanternox_out_buffer& out_;
  lanternox_in_buffer& in_;
  const bool is_last_;
  const detail::ChunkDecoder chunks_;
};

StreamState* StateOf(lanternox_decoder* decoder) {
  return reinterpret_cast<StreamState*>(decoder);
}

bool IsUsable(const lanternox_out_buffer* out, const lanternox_in_buffer* in) {
  return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
         (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

lanternox_result DecodePiece(lanternox_decoder* decoder, lanternox_out_buffer* out,
                             lanternox_in_buffer* in, int last, Form form) {
  if (decoder == nullptr || !IsUsable(out, in)) return LANTERNOX_BAD_PARAMETERS;
  StreamState& s = *StateOf(decoder);
  if (s.form != form && s.form != Form::kUnset) return LANTERNOX_BAD_PARAMETERS;
  if (s.is_broken != 0) return LANTERNOX_BAD_DATA;
  s.form = form;
  if (form == Form::kInPlace) {
    // A room elsewhere: the run that holds the history may be overwritten from now on.
    if (reinterpret_cast<uintptr_t>(out->dst) + out->pos != s.run_end) TakeHistoryIntoWindow(s);
  } else {
    // The room is the caller's only during the call.
    s.run_size = 0;
    s.run_end = 0;
  }
  const lanternox_result r = s.copy == Copy::kTwoWords
                                 ? Call<CopyTwoWords>(s, *out, *in, last != 0).Run()
                                 : Call<CopyOneVector>(s, *out, *in, last != 0).Run();
  if (form == Form::kCopied && s.is_broken == 0) TakeHistoryIntoWindow(s);
  return r;
}

}  // namespace

}  // namespace lanternox

extern "C" {

size_t lanternox_decoder_state_size(void) {
  return sizeof(lanternox::StreamState);
}

lanternox_decoder* lanternox_decoder_init(void* memory, size_t size) {
  using lanternox::StreamState;
  if (memory == nullptr || size < sizeof(StreamState) ||
      reinterpret_cast<uintptr_t>(memory) % alignof(StreamState) != 0) {
    return nullptr;
  }
  auto* state = new (memory) StreamState;
  state->copy = lanternox::Copy::kOneVector;
  auto* decoder = reinterpret_cast<lanternox_decoder*>(state);
  lanternox_decoder_reset(decoder);
  return decoder;
}

lanternox_decoder* lanternox_decoder_create(void) {
  using lanternox::StreamState;
  void* memory = std::aligned_alloc(alignof(StreamState), sizeof(StreamState));
  if (memory == nullptr) return nullptr;
  return lanternox_decoder_init(memory, sizeof(StreamState));
}

void lanternox_decoder_free(lanternox_decoder* decoder) {
  std::free(decoder);
}

void lanternox_decoder_reset(lanternox_decoder* decoder) {
  if (decoder != nullptr) lanternox::Reset(*lanternox::StateOf(decoder));
}

lanternox_result lanternox_decompress_stream(lanternox_decoder* decoder, lanternox_out_buffer* out,
                                             lanternox_in_buffer* in, int last) {
  return lanternox::DecodePiece(decoder, out, in, last, lanternox::Form::kCopied);
}

lanternox_result lanternox_decompress_stream_in_place(lanternox_decoder* decoder,
                                                      lanternox_out_buffer* out,
                                                      lanternox_in_buffer* in, int last) {
  return lanternox::DecodePiece(decoder, out, in, last, lanternox::Form::kInPlace);
}

lanternox_result lanternox_decoder_set_chunk_copy(lanternox_decoder* decoder,
                                                  lanternox_chunk_copy copy) {
  using lanternox::Copy;
  if (decoder == nullptr) return LANTERNOX_BAD_PARAMETERS;
  switch (copy) {
    case LANTERNOX_COPY_ONE_VECTOR:
      lanternox::StateOf(decoder)->copy = Copy::kOneVector;
      return LANTERNOX_SUCCESS;
    case LANTERNOX_COPY_TWO_WORDS:
      lanternox::StateOf(decoder)->copy = Copy::kTwoWords;
      return LANTERNOX_SUCCESS;
  }
  return LANTERNOX_BAD_PARAMETERS;
}

}  // extern "C"
