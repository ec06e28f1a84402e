#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codec/common/format.h"
#include "codec/encode/encoder.h"

namespace lanternox::bench {

namespace fs = std::filesystem;

namespace {

// Bump when the encoder's output changes, so that cached streams are made anew.
constexpr const char* kEncoderVersion = "1";

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

void Append(Bytes& all, const Bytes& more) {
  all.insert(all.end(), more.begin(), more.end());
}

uint64_t Fnv1a(const Bytes& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

std::vector<fs::path> SortedFiles(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

NamedInput ReadNamedInput(const std::string& path) {
  return {fs::path(path).filename().string(), ReadFile(path)};
}

std::vector<NamedInput> RealInputs(size_t limit) {
  std::vector<NamedInput> inputs;
  const auto add = [&](const std::string& name, Bytes bytes) {
    if (bytes.empty()) return;
    if (limit != 0 && bytes.size() > limit) bytes.resize(limit);
    inputs.push_back({name, std::move(bytes)});
  };
  Bytes headers;
  for (const auto& path : SortedFiles("/usr/include/c++/12/bits", ".h"))
    Append(headers, ReadFile(path));
  add("cxx-headers", std::move(headers));
  Bytes licenses;
  for (const auto& path : SortedFiles("/usr/share/common-licenses", ""))
    Append(licenses, ReadFile(path));
  add("license-text", std::move(licenses));
  // Past the ELF headers, into code and data.
  Bytes binary = ReadFile("/usr/bin/cmake");
  if (binary.size() > 1 << 20) binary.erase(binary.begin(), binary.begin() + (1 << 20));
  add("elf-binary", std::move(binary));
  return inputs;
}

Bytes CompressedStream(const Bytes& input) {
  const char* cache_env = std::getenv("LANTERNOX_BENCH_CACHE");
  const fs::path cache = cache_env != nullptr ? cache_env : "/tmp/lanternox-bench-cache";
  char key[64];
  std::snprintf(key, sizeof key, "%016llx-%zu-v%s.Lanternox",
                static_cast<unsigned long long>(Fnv1a(input)), input.size(), kEncoderVersion);
  const fs::path cached = cache / key;
  if (fs::exists(cached)) return ReadFile(cached);

  Bytes pool(MaxCompressedSize(input.size()));
  const EncodeResult result = Compress(input.data(), static_cast<uint32_t>(input.size()),
                                       pool.data(), pool.size(), nullptr, nullptr);
  pool.resize(result.count);

  fs::create_directories(cache);
  std::ofstream(cached, std::ios::binary)
      .write(reinterpret_cast<const char*>(pool.data()), static_cast<std::streamsize>(pool.size()));
  return pool;
}

}  // namespace lanternox::bench
