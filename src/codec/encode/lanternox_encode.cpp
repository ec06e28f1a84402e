// The C interface of the encoder library: lanternox_compress, its parameters and its bound.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/common/format.h"
#include "codec/encode/encode_stream.h"
#include "lanternox.h"

namespace {

// The first version of the parameters struct: what every caller sets.
constexpr size_t kFirstParamsSize = offsetof(lanternox_compress_params, user) + sizeof(void*);

struct Progress {
  lanternox_progress_fn progress;
  void* user;
  size_t total;
};

bool ReportProgress(void* user, uint32_t position) {
  const Progress& p = *static_cast<const Progress*>(user);
  return p.progress(p.user, position, p.total) == 0;
}

// The caller's parameters as this library knows them: the fields within the caller's size,
// defaults for the rest; false where a field this library does not know is set.
bool ReadParams(const lanternox_compress_params* given, lanternox_compress_params* params) {
  lanternox_compress_params_init(params);
  if (given == nullptr) return true;
  if (given->size < kFirstParamsSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  for (size_t i = sizeof *params; i < given->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  std::memcpy(params, given, std::min(given->size, sizeof *params));
  params->size = sizeof *params;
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

}  // namespace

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
                                         const lanternox_compress_params* given,
                                         lanternox_counters* counters) {
  static_assert(LANTERNOX_COMPRESS_BOUND(1048576) == lanternox::MaxCompressedSize(1048576));
  static_assert(LANTERNOX_COMPRESS_BOUND(LANTERNOX_MAX_INPUT_SIZE) ==
                lanternox::MaxCompressedSize(LANTERNOX_MAX_INPUT_SIZE));
  static_assert(LANTERNOX_COMPRESS_BOUND(LANTERNOX_MAX_INPUT_SIZE + 1) == 0);
  lanternox_compress_params params;
  if (!ReadParams(given, &params)) return LANTERNOX_BAD_PARAMETERS;
  static_assert(sizeof(lanternox_parse) == sizeof(int));
  // Read as the int a C caller stored: a value outside the enumeration is no value of it.
  int parse = 0;
  std::memcpy(&parse, &params.parse, sizeof parse);
  if (parse != LANTERNOX_PARSE_TIERED && parse != LANTERNOX_PARSE_SMALLEST) {
    return LANTERNOX_BAD_PARAMETERS;
  }
  if (in_size > LANTERNOX_MAX_INPUT_SIZE) return LANTERNOX_TOO_LARGE;
  Progress report{params.progress, params.user, in_size};
  lanternox::detail::ParseOptions options;
  options.threads = params.threads;
  options.method = parse == LANTERNOX_PARSE_SMALLEST ? lanternox::detail::ParseMethod::kSmallest
                                                     : lanternox::detail::ParseMethod::kTiered;
  const lanternox::EncodeResult r = lanternox::detail::EncodeStream(
      static_cast<const uint8_t*>(in), static_cast<uint32_t>(in_size), static_cast<uint8_t*>(out),
      out_capacity, options, params.progress != nullptr ? &ReportProgress : nullptr, &report);
  if (r.status != lanternox::EncodeStatus::kOk) return ResultOf(r.status);
  *out_size = r.count;
  if (counters != nullptr) {
    *counters = {r.counters.NumberOfFullLiterals, r.counters.NumberOfShortMatches,
                 r.counters.NumberOfLongMatches};
  }
  return LANTERNOX_SUCCESS;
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

}  // extern "C"
