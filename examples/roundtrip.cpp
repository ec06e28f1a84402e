// Compresses a file in memory on two threads with progress on standard error, restores it,
// and checks that the bytes came back, through the installed header and library alone.
// Usage: roundtrip FILE
#include <lanternox.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> input(std::istreambuf_iterator<char>(file), {});
  std::vector<unsigned char> stream(lanternox_compress_bound(input.size()));
  size_t stream_size = 0;
  lanternox_counters counters{};
  lanternox_compress_params params;
  lanternox_compress_params_init(&params);
  params.threads = 2;
  params.progress = [](void*, size_t consumed, size_t total) {
    // The last call has consumed == total: the line ends there.
    std::fprintf(stderr, "\r%zu of %zu bytes%s", consumed, total, consumed == total ? "\n" : "");
    return 0;  // go on
  };
  lanternox_result r = lanternox_compress_with(input.data(), input.size(), stream.data(),
                                               stream.size(), &stream_size, &params, &counters);
  if (r != LANTERNOX_SUCCESS) {
    std::fprintf(stderr, "compress: %s\n", lanternox_result_string(r));
    return 1;
  }
  std::vector<unsigned char> restored(input.size());
  size_t restored_size = 0;
  r = lanternox_decompress(stream.data(), stream_size, restored.data(), restored.size(),
                           &restored_size);
  if (r != LANTERNOX_SUCCESS || restored_size != input.size() || restored != input) {
    std::fprintf(stderr, "decompress: %s\n", lanternox_result_string(r));
    return 1;
  }
  std::printf("%s: %zu bytes, %zu compressed; %u full runs, %u short and %u long matches\n",
              argv[1], input.size(), stream_size, counters.full_literal_runs,
              counters.short_matches, counters.long_matches);
  return 0;
}
