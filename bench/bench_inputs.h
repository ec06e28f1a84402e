// Real inputs for the benchmarks: the corpus of bench/corpus (assembled by make_corpus.sh
// from files that every machine of this kind has), and their compressed streams, cached in
// bench/cache by the input's hash and the encoder's version, as bench/run caches them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lanternox::bench {

using Bytes = std::vector<uint8_t>;

struct NamedInput {
  std::string name;
  Bytes bytes;
};

// The corpus's files, by name, each cut to `limit` bytes (0: no cut); the corpus is
// assembled first where it is missing.
std::vector<NamedInput> RealInputs(size_t limit);

// A file by its path, named by its file name.
NamedInput ReadNamedInput(const std::string& path);

// The stream of `input` (the tiered parse's, or the smallest parse's), from the cache when
// the encoder has compressed it before.
Bytes CompressedStream(const Bytes& input, bool is_smallest = false);

// A round-robin benchmark's command line: FILE... [--rounds N].
struct FilesAndRounds {
  std::vector<std::string> files;
  int rounds;
};
FilesAndRounds ReadFilesAndRounds(int argc, char** argv, int default_rounds);

}  // namespace lanternox::bench
