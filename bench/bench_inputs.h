// Real inputs for the benchmarks, from files that every machine of this kind has, and their
// compressed streams, cached by the input's hash so that reruns skip the slow encoder.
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

// C++ headers, license texts and an ELF binary, each cut to `limit` bytes (0: no cut).
std::vector<NamedInput> RealInputs(size_t limit);

// A file by its path, named by its file name.
NamedInput ReadNamedInput(const std::string& path);

// The stream of `input`, from the cache when the encoder has compressed it before.
Bytes CompressedStream(const Bytes& input);

}  // namespace lanternox::bench
