// The run of either program, from the banner to the exit status.
#pragma once

#include "codec/decode/decoder.h"

namespace lanternox {

// Compresses argv[1], or decompresses it when the name ends in ".Lanternox", with the given
// decoder; a second argument adds the copy benchmark. Returns the exit status: 0 or 13.
int RunLanternox(int argc, char** argv, DecompressFunction decompress);

}  // namespace lanternox
