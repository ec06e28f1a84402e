/*
 * Loads benchmark inputs into memory and keeps their compressed streams on disk between runs.
 * Corpus files pass through the same whole-file read as a single named file, then may be cut. A
 * stream is looked up under a name built from the input's content, so the encoder runs just on a
 * miss, and its result is written back for the next run.
 */
#include "bench_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codec/common/format.h"
#include "codec/encode/encode_stream.h"

namespace lanternox::bench {

namespace fs = std::filesystem;

namespace {

// The corpus and the cache of its streams, shared with bench/run; the encoder's version
// (bench/encoder-version) is part of every cached stream's name.
constexpr const char* kCorpusDir = LANTERNOX_BENCH_CORPUS;
constexpr const char* kCacheDir = LANTERNOX_BENCH_CACHE;
constexpr const char* kEncoderVersion = LANTERNOX_BENCH_ENCODER_VERSION;

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that can't be opened gives an empty vector, the same as an empty file, so callers test
  // for emptiness.
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

uint64_t Fnv1a(const Bytes& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

}  // namespace

NamedInput ReadNamedInput(const std::string& path) {
  return {fs::path(path).filename().string(), ReadFile(path)};
}

std::vector<NamedInput> RealInputs(size_t limit) {
  const fs::path corpus = kCorpusDir;
  if (!fs::is_directory(corpus)) {
    const std::string make = fs::path(corpus).parent_path() / "make_corpus.sh";
    if (std::system(make.c_str()) != 0) std::fprintf(stderr, "%s failed\n", make.c_str());
  }
  std::vector<fs::path> files;
  if (fs::is_directory(corpus)) {
    for (const auto& entry : fs::directory_iterator(corpus)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the inputs in the same order from
  // run to run.
  std::sort(files.begin(), files.end());
  std::vector<NamedInput> inputs;
  for (const fs::path& path : files) {
    NamedInput input = ReadNamedInput(path);
    if (limit != 0 && input.bytes.size() > limit) input.bytes.resize(limit);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

Bytes CompressedStream(const Bytes& input, bool is_smallest) {
  const fs::path cache = kCacheDir;
  char key[64];
  // A 1024-byte input under the smallest parse is named by 16 hex digits, then "-1024-v", the
  // version and "-smallest.Lanternox".
  std::snprintf(key, sizeof key, "%016llx-%zu-v%s%s.Lanternox",
                static_cast<unsigned long long>(Fnv1a(input)), input.size(), kEncoderVersion,
                is_smallest ? "-smallest" : "");
  const fs::path cached = cache / key;
  // A hit is returned unchecked, so the version must change whenever the encoder's output does.
  if (fs::exists(cached)) return ReadFile(cached);

  Bytes pool(MaxCompressedSize(input.size()));
  detail::ParseOptions options;
  options.method = is_smallest ? detail::ParseMethod::kSmallest : detail::ParseMethod::kTiered;
  const EncodeResult result =
      detail::EncodeStream(input.data(), static_cast<uint32_t>(input.size()), pool.data(),
                           pool.size(), options, nullptr, nullptr);
  // Returning before the write keeps a failed result out of the cache.
  if (result.status != EncodeStatus::kOk) return {};
  pool.resize(result.count);

  fs::create_directories(cache);
  std::ofstream(cached, std::ios::binary)
      .write(reinterpret_cast<const char*>(pool.data()), static_cast<std::streamsize>(pool.size()));
  return pool;
}

FilesAndRounds ReadFilesAndRounds(int argc, char** argv, int default_rounds) {
  FilesAndRounds args{{}, default_rounds};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
      // Zero or non-numeric text becomes 1 round; a trailing "--rounds" without a value is taken
      // as a file name.
      args.rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      args.files.push_back(argv[i]);
    }
  }
  return args;
}

}  // namespace lanternox::bench
