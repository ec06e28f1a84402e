// The run of either program, from the banner to the exit.
#pragma once

#include "decoder.h"

namespace lanternox {

// Compresses argv[1], or decompresses it when the name ends in ".Lanternox", with the given
// decoder; a second argument adds the copy benchmark. Ends the process: 0 or 13.
[[noreturn]] void RunLanternox(int argc, char** argv, DecompressFunction decompress);

}  // namespace lanternox
