// The C interface of the encoder library: lanternox_compress, its parameters and its bound,
// the compressor that keeps its tables between calls, and the streaming encoder.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "codec/common/format.h"
#include "codec/encode/encode_stream.h"
#include "codec/encode/stream_encode.h"
#include "lanternox.h"

namespace {

// The first version of the parameters struct: what every caller sets.
constexpr size_t kFirstParamsSize = offsetof(lanternox_compress_params, user) + sizeof(void*);
// The largest size any version of the struct may give: a size past it is garbage (a struct
// left uninitialised), and is refused before a byte past the fields is read.
constexpr size_t kLargestParamsSize = 1024;
static_assert(sizeof(lanternox_compress_params) <= kLargestParamsSize);

struct Progress {
  lanternox_progress_fn progress;
  void* user;
  size_t total;
};

bool ForwardProgress(void* user, uint32_t position) {
  const Progress& p = *static_cast<const Progress*>(user);
  return p.progress(p.user, position, p.total) == 0;
}

// The caller's parameters as this library knows them: the fields within the caller's size,
// defaults for the rest; false where a field this library does not know is set.
bool ReadParams(const lanternox_compress_params* given, lanternox_compress_params* params) {
  lanternox_compress_params_init(params);
  if (given == nullptr) return true;
  if (given->size < kFirstParamsSize || given->size > kLargestParamsSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  for (size_t i = sizeof *params; i < given->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  std::memcpy(params, given, std::min(given->size, sizeof *params));
  params->size = sizeof *params;
  return true;
}

// The parameters and the parse's options they give; false where they cannot be read.
bool ReadOptions(const lanternox_compress_params* given, lanternox_compress_params* params,
                 lanternox::detail::ParseOptions* options) {
  if (!ReadParams(given, params)) return false;
  static_assert(sizeof(lanternox_parse) == sizeof(int));
  // Read as the int a C caller stored: a value outside the enumeration is no value of it.
  int parse = 0;
  std::memcpy(&parse, &params->parse, sizeof parse);
  if (parse != LANTERNOX_PARSE_TIERED && parse != LANTERNOX_PARSE_SMALLEST) return false;
  options->threads = params->threads;
  options->method = parse == LANTERNOX_PARSE_SMALLEST ? lanternox::detail::ParseMethod::kSmallest
                                                      : lanternox::detail::ParseMethod::kTiered;
  return true;
}

lanternox_result ResultOf(lanternox::EncodeStatus status) {
  switch (status) {
    case lanternox::EncodeStatus::kOk:
      return LANTERNOX_SUCCESS;
    case lanternox::EncodeStatus::kShortOutput:
      return LANTERNOX_INSUFFICIENT_SPACE;
    case lanternox::EncodeStatus::kOutOfMemory:
      return LANTERNOX_MEMORY_ERROR;
    case lanternox::EncodeStatus::kCancelled:
      return LANTERNOX_CANCELLED;
    case lanternox::EncodeStatus::kOverflow:
      break;
  }
  return LANTERNOX_INTERNAL_ERROR;
}

bool ForwardStreamProgress(void* user, uint64_t consumed, uint64_t total) {
  const Progress& p = *static_cast<const Progress*>(user);
  return p.progress(p.user, consumed, total) == 0;
}

// lanternox_compress_with, on the workspace's tables where there is one.
lanternox_result CompressWith(const void* in, size_t in_size, void* out, size_t out_capacity,
                              size_t* out_size, const lanternox_compress_params* given,
                              lanternox_counters* counters,
                              lanternox::detail::ParseWorkspace* workspace) {
  static_assert(LANTERNOX_COMPRESS_BOUND(1048576) == lanternox::MaxCompressedSize(1048576));
  static_assert(LANTERNOX_COMPRESS_BOUND(LANTERNOX_MAX_INPUT_SIZE) ==
                lanternox::MaxCompressedSize(LANTERNOX_MAX_INPUT_SIZE));
  static_assert(LANTERNOX_COMPRESS_BOUND(LANTERNOX_MAX_INPUT_SIZE + 1) == 0);
  lanternox_compress_params params;
  lanternox::detail::ParseOptions options;
  if (!ReadOptions(given, &params, &options)) return LANTERNOX_BAD_PARAMETERS;
  if (in_size > LANTERNOX_MAX_INPUT_SIZE) return LANTERNOX_TOO_LARGE;
  Progress report{params.progress, params.user, in_size};
  const lanternox::EncodeResult r = lanternox::detail::EncodeStream(
      static_cast<const uint8_t*>(in), static_cast<uint32_t>(in_size), static_cast<uint8_t*>(out),
      out_capacity, options, params.progress != nullptr ? &ForwardProgress : nullptr, &report,
      workspace);
  if (r.status != lanternox::EncodeStatus::kOk) return ResultOf(r.status);
  *out_size = r.count;
  if (counters != nullptr) {
    *counters = {r.counters.full_literals, r.counters.short_matches, r.counters.long_matches};
  }
  return LANTERNOX_SUCCESS;
}

}  // namespace

// A compressor: the tables of the caller's thread, kept between calls.
struct lanternox_compressor {
  lanternox::detail::ParseWorkspace workspace;
};

// A streaming encoder: its parameters as read, and the stream's state.
struct lanternox_encoder_s {
  lanternox_compress_params params;
  lanternox::detail::ParseOptions options;
  Progress report;
  alignas(lanternox::detail::StreamEncoder) unsigned char state[sizeof(
      lanternox::detail::StreamEncoder)];

  lanternox::detail::StreamEncoder& encoder() {
    return *std::launder(reinterpret_cast<lanternox::detail::StreamEncoder*>(state));
  }
  void Start() {
    new (state) lanternox::detail::StreamEncoder(
        options, params.progress != nullptr ? &ForwardStreamProgress : nullptr, &report);
  }
};

extern "C" {

size_t lanternox_compress_bound(size_t in_size) {
  return LANTERNOX_COMPRESS_BOUND(in_size);
}

void lanternox_compress_params_init(lanternox_compress_params* params) {
  std::memset(params, 0, sizeof *params);
  params->size = sizeof *params;
}

lanternox_result lanternox_compress_with(const void* in, size_t in_size, void* out,
                                         size_t out_capacity, size_t* out_size,
                                         const lanternox_compress_params* params,
                                         lanternox_counters* counters) {
  return CompressWith(in, in_size, out, out_capacity, out_size, params, counters, nullptr);
}

lanternox_result lanternox_compress(const void* in, size_t in_size, void* out, size_t out_capacity,
                                    size_t* out_size, lanternox_progress_fn progress, void* user,
                                    lanternox_counters* counters) {
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.progress = progress;
  params.user = user;
  return lanternox_compress_with(in, in_size, out, out_capacity, out_size, &params, counters);
}

lanternox_result lanternox_encoder_create(const lanternox_compress_params* params,
                                          lanternox_encoder** encoder) {
  if (encoder == nullptr) return LANTERNOX_BAD_PARAMETERS;
  auto* e = new (std::nothrow) lanternox_encoder;
  if (e == nullptr) return LANTERNOX_MEMORY_ERROR;
  if (!ReadOptions(params, &e->params, &e->options)) {
    delete e;
    return LANTERNOX_BAD_PARAMETERS;
  }
  e->report = {e->params.progress, e->params.user, 0};
  e->Start();
  *encoder = e;
  return LANTERNOX_SUCCESS;
}

void lanternox_encoder_free(lanternox_encoder* encoder) {
  if (encoder == nullptr) return;
  encoder->encoder().~StreamEncoder();
  delete encoder;
}

void lanternox_encoder_reset(lanternox_encoder* encoder) {
  if (encoder != nullptr) encoder->encoder().Restart();
}

lanternox_result lanternox_compress_stream(lanternox_encoder* encoder, lanternox_out_buffer* out,
                                           lanternox_in_buffer* in, int last,
                                           lanternox_counters* counters) {
  using lanternox::detail::StreamStatus;
  if (encoder == nullptr || out == nullptr || in == nullptr || out->pos > out->size ||
      in->pos > in->size || (out->dst == nullptr && out->size != 0) ||
      (in->src == nullptr && in->size != 0)) {
    return LANTERNOX_BAD_PARAMETERS;
  }
  lanternox::detail::StreamEncoder& e = encoder->encoder();
  // Input after the end of a complete stream belongs to no stream.
  if (e.IsComplete() && in->pos != in->size) return LANTERNOX_BAD_PARAMETERS;
  const StreamStatus status =
      e.Encode(static_cast<const uint8_t*>(in->src), in->size, in->pos,
               static_cast<uint8_t*>(out->dst), out->size, out->pos, last != 0);
  if (status == StreamStatus::kFailed) return ResultOf(e.status());
  if (status == StreamStatus::kOutputFull) return LANTERNOX_OUTPUT_FULL;
  if (e.IsComplete() && counters != nullptr) {
    const lanternox::EncodeCounters& c = e.counters();
    *counters = {c.full_literals, c.short_matches, c.long_matches};
  }
  return LANTERNOX_SUCCESS;
}

lanternox_compressor* lanternox_compressor_create(void) {
  return new (std::nothrow) lanternox_compressor;
}

void lanternox_compressor_free(lanternox_compressor* compressor) {
  delete compressor;
}

lanternox_result lanternox_compress_ctx(lanternox_compressor* compressor, const void* in,
                                        size_t in_size, void* out, size_t out_capacity,
                                        size_t* out_size, const lanternox_compress_params* params,
                                        lanternox_counters* counters) {
  if (compressor == nullptr) return LANTERNOX_BAD_PARAMETERS;
  return CompressWith(in, in_size, out, out_capacity, out_size, params, counters,
                      &compressor->workspace);
}

}  // extern "C"
