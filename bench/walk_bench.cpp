// The tiered parse's walk choices against each other, in one process with the variants
// interleaved (medians of the rounds), on one thread: the budget past the first acceptable
// start, the look at the tier's bottom, the early fetch of chain heads. Every variant must
// make the same choices; the benchmark checks that too.
// Usage: walk_bench FILE... [--rounds N, default 5]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "cli/buffer_slack.h"
#include "codec/encode/window_search.h"

namespace {

using namespace lanternox::detail::window;
using Clock = std::chrono::steady_clock;

struct Variant {
  const char* name;
  uint64_t (*parse)(WindowTables&, const uint8_t*, uint32_t);
};

// A digest of the tiered parse's choices.
template <WalkChoices kChoices>
uint64_t Parse(WindowTables& t, const uint8_t* in, uint32_t size) {
  uint64_t digest = 14695981039346656037ull;
  ParseWithChoices<kChoices>(t, in, size, [&](uint32_t p, uint32_t distance, uint32_t length) {
    digest = (digest ^ (uint64_t{p} << 20 ^ distance << 4 ^ length)) * 1099511628211ull;
  });
  return digest;
}

const Variant kVariants[] = {
    {"first only", &Parse<WalkChoices{0, 0, false, false}>},
    {"64 on", &Parse<WalkChoices{64, 0, false, false}>},
    {"256 on", &Parse<WalkChoices{256, 0, false, false}>},
    {"1024 on", &Parse<WalkChoices{1024, 0, false, false}>},
    {"256+peek@1", &Parse<WalkChoices{256, 1, false, false}>},
    {"256+peek@8", &Parse<WalkChoices{256, 8, false, false}>},
    {"256+peek@2", &Parse<WalkChoices{256, 2, false, false}>},
    {"256+peek@32", &Parse<WalkChoices{256, 32, false, false}>},
    {"256+prefetch", &Parse<WalkChoices{256, 0, true, false}>},
    {"128+peek@2+pf", &Parse<WalkChoices{128, 2, true, false}>},
    {"512+peek@2+pf", &Parse<WalkChoices{512, 2, true, false}>},
    {"256+peek@2+skip", &Parse<WalkChoices{256, 2, false, true}>},
    {"256+peek@2+pf+skip", &Parse<WalkChoices{256, 2, true, true}>},
    {"kept", &Parse<kWalk>},
};

}  // namespace

int main(int argc, char** argv) {
  const auto [files, rounds] = lanternox::bench::ReadFilesAndRounds(argc, argv, 5);
  const WindowTablesPtr tables = AllocateWindowTables();
  if (tables == nullptr) return 1;
  constexpr size_t kCount = std::size(kVariants);
  std::printf("MB/s, one thread, median of %d interleaved rounds\n%-16s", rounds, "input");
  for (const Variant& v : kVariants) std::printf(" %14s", v.name);
  std::printf("\n");
  int status = 0;
  for (const std::string& file : files) {
    lanternox::bench::Bytes bytes = lanternox::bench::ReadNamedInput(file).bytes;
    const auto size = static_cast<uint32_t>(bytes.size());
    bytes.resize(bytes.size() + lanternox::kBufferSlack);
    std::vector<std::vector<double>> rates(kCount);
    std::vector<uint64_t> digests(kCount);
    for (int r = 0; r < rounds; ++r) {
      for (size_t v = 0; v < kCount; ++v) {
        const auto start = Clock::now();
        digests[v] = kVariants[v].parse(*tables, bytes.data(), size);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rates[v].push_back(size / seconds / 1e6);
      }
    }
    const std::string name = file.substr(file.find_last_of('/') + 1);
    std::printf("%-16s", name.c_str());
    for (size_t v = 0; v < kCount; ++v) {
      std::sort(rates[v].begin(), rates[v].end());
      std::printf(" %14.2f", rates[v][rates[v].size() / 2]);
      if (digests[v] != digests[0]) status = 2;
    }
    std::printf("%s\n", status != 0 ? "  CHOICES DIFFER" : "");
  }
  return status;
}
