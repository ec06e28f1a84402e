// The C interface of the encoder library: lanternox_compress and its bound.
#include "codec/common/format.h"
#include "codec/encode/encoder.h"
#include "lanternox.h"

namespace {

struct Progress {
  lanternox_progress_fn progress;
  void* user;
  size_t total;
};

void ReportProgress(void* user, uint32_t position) {
  const Progress& p = *static_cast<const Progress*>(user);
  p.progress(p.user, position, p.total);
}

}  // namespace

extern "C" {

size_t lanternox_compress_bound(size_t in_size) {
  return LANTERNOX_COMPRESS_BOUND(in_size);
}

lanternox_result lanternox_compress(const void* in, size_t in_size, void* out, size_t out_capacity,
                                    size_t* out_size, lanternox_progress_fn progress, void* user,
                                    lanternox_counters* counters) {
  static_assert(LANTERNOX_COMPRESS_BOUND(1048576) == lanternox::MaxCompressedSize(1048576));
  if (in_size > LANTERNOX_MAX_INPUT_SIZE) return LANTERNOX_TOO_LARGE;
  Progress report{progress, user, in_size};
  const lanternox::EncodeResult r = lanternox::Compress(
      static_cast<const uint8_t*>(in), static_cast<uint32_t>(in_size), static_cast<uint8_t*>(out),
      out_capacity, progress != nullptr ? &ReportProgress : nullptr, &report);
  switch (r.status) {
    case lanternox::EncodeStatus::kOk:
      break;
    case lanternox::EncodeStatus::kShortOutput:
      return LANTERNOX_INSUFFICIENT_SPACE;
    case lanternox::EncodeStatus::kOverflow:
      return LANTERNOX_INTERNAL_ERROR;
  }
  *out_size = r.count;
  if (counters != nullptr) {
    *counters = {r.counters.NumberOfFullLiterals, r.counters.NumberOfShortMatches,
                 r.counters.NumberOfLongMatches};
  }
  return LANTERNOX_SUCCESS;
}

}  // extern "C"
