// The run in pieces: for every decompression without the copy benchmark, for inputs of 2 GiB
// or more, and wherever the whole input and output would not fit in the memory the process
// may take. The input is read, coded and written a piece at a time through the library's
// streaming calls, in a few MiB to decompress and a few MiB a worker to compress; the stream,
// the output file and every console line are the whole-buffer run's (the counts in 64 bits;
// the rate from the time inside the codec's calls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/failure.h"
#include "cli/input_file.h"
#include "cli/memory_room.h"
#include "cli/output_file.h"
#define LANTERNOX_ADVANCED_API
#include "lanternox.h"

namespace lanternox {

struct PieceRunPlan {
  const char* input_name;
  const std::string& output_name;
  bool is_decompression;
  bool wants_benchmark;
  lanternox_chunk_copy copy;
};

// Memory a compression takes on each worker, besides the program: its share of the encoder's
// buffers, its tables, its matches in flight and its stack. Counted against the room the
// system leaves, to choose the workers (and whether the whole-buffer run fits).
inline constexpr uint64_t kPieceEncodeMemoryPerWorker = 24u << 20;

// The run from the "Compressing" or "Decompressing" line on, the input and the output's
// temporary file open.
std::optional<Failure> RunInPieces(const PieceRunPlan& plan, InputFile& file, OutputFile& output,
                                   MemoryRoom room);

}  // namespace lanternox
