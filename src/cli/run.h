// The run of either program, from the banner to the exit status.
#pragma once

#define LANTERNOX_ADVANCED_API
#include "lanternox.h"

namespace lanternox {

// Compresses argv[1], or decompresses it when the name ends in ".Lanternox", decoding with
// the program's chunk copy; a second argument adds the copy benchmark. Returns the exit
// status: 0 or 13.
int RunLanternox(int argc, char** argv, lanternox_chunk_copy copy);

}  // namespace lanternox
