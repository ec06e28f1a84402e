// The decoder of lanternox-simd: the shared loop with the CopyOneVector chunk copy.
#include "decode_loop.h"

namespace lanternox {

template DecodeResult Decompress<CopyOneVector>(const uint8_t*, uint32_t, uint8_t*, uint32_t);
template DecodeResult DecompressWith<CopyOneVector>(DecodeMethod, const uint8_t*, uint32_t,
                                                    uint8_t*, uint32_t);

}  // namespace lanternox
