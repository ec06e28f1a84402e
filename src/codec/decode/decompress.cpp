// The decoder of each program (its chunk copy) and the size walk's (a copy that moves
// nothing), all from the one stream walk.
#include "codec/decode/decode_stream.h"

namespace lanternox {

template DecodeResult Decompress<CopyTwoWords>(const uint8_t*, uint32_t, uint8_t*, uint32_t,
                                               DecodeProgress*);
template DecodeResult Decompress<CopyOneVector>(const uint8_t*, uint32_t, uint8_t*, uint32_t,
                                                DecodeProgress*);

template DecodeResult DecompressWith<CopyTwoWords>(DecodeMethod, const uint8_t*, uint32_t, uint8_t*,
                                                   uint32_t, bool, DecodeProgress*);
template DecodeResult DecompressWith<CopyOneVector>(DecodeMethod, const uint8_t*, uint32_t,
                                                    uint8_t*, uint32_t, bool, DecodeProgress*);
template DecodeResult DecompressWith<CountOnly>(DecodeMethod, const uint8_t*, uint32_t, uint8_t*,
                                                uint32_t, bool, DecodeProgress*);

}  // namespace lanternox
