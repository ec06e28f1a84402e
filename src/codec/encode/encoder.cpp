/*
 * Feeds the parse's steps over the whole input to a token writer, which builds the stream and the
 * result.
 */
#include "codec/encode/encoder.h"

#include "codec/encode/encode_stream.h"
#include "codec/encode/token_writer.h"

namespace lanternox {

namespace detail {

EncodeResult EncodeStream(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                          const ParseOptions& options, ProgressFunction progress, void* user,
                          ParseWorkspace* workspace) {
  TokenWriter writer(in, size, out, capacity, progress, user);
  // The parse, as the argument, ends before Finish runs and reports how it ended; empty input
  // takes no steps.
  return writer.Finish(ParseInOrder(
      in, size, {0, size, 0}, options,
      {&TokenWriter::TakeStep, &TokenWriter::TakeLiteralSteps, &writer, &TokenWriter::FaultInAhead},
      workspace));
}

}  // namespace detail

EncodeResult Compress(const uint8_t* in, uint32_t size, uint8_t* out, size_t capacity,
                      ProgressFunction progress, void* user, uint32_t threads) {
  // No workspace is passed, so the parser's tables last for this call only.
  return detail::EncodeStream(in, size, out, capacity, {threads, 0}, progress, user);
}

}  // namespace lanternox
