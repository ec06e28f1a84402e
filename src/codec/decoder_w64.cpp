// The decoder of lanternox-w64: the shared loop with the CopyTwoWords chunk copy.
#include "decode_loop.h"

namespace lanternox {

template DecodeResult Decompress<CopyTwoWords>(const uint8_t*, uint32_t, uint8_t*, uint32_t);
template DecodeResult DecompressWith<CopyTwoWords>(DecodeMethod, const uint8_t*, uint32_t, uint8_t*,
                                                   uint32_t);

}  // namespace lanternox
