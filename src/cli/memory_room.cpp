#include "cli/memory_room.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace lanternox {

namespace {

// Files of /proc and /sys, read with stdio: a few short lines each.
class TextFile {
 public:
  explicit TextFile(const char* path) : file_(std::fopen(path, "re")) {}
  ~TextFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // The next line, without its newline; false at the end.
  bool NextLine(std::string& line) {
    char buffer[512];
    if (file_ == nullptr || std::fgets(buffer, sizeof buffer, file_) == nullptr) return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

 private:
  std::FILE* file_;
};

// The first number in `path` after `key` (a line of /proc), times `unit`; UINT64_MAX where
// it has none.
uint64_t ReadField(const char* path, const char* key, uint64_t unit) {
  TextFile file(path);
  std::string line;
  const size_t key_length = std::strlen(key);
  while (file.NextLine(line)) {
    if (line.compare(0, key_length, key) != 0) continue;
    unsigned long long value = 0;
    if (std::sscanf(line.c_str() + key_length, "%llu", &value) == 1) return value * unit;
  }
  return UINT64_MAX;
}

// A cgroup file's number; UINT64_MAX for "max" or where it cannot be read.
uint64_t ReadCgroupValue(const std::string& path) {
  TextFile file(path.c_str());
  std::string line;
  unsigned long long value = 0;
  if (!file.NextLine(line) || std::sscanf(line.c_str(), "%llu", &value) != 1) return UINT64_MAX;
  return value;
}

// The room the process's cgroup (version 2) and its ancestors leave.
uint64_t CgroupRoom() {
  TextFile file("/proc/self/cgroup");
  std::string line;
  uint64_t room = UINT64_MAX;
  while (file.NextLine(line)) {
    if (line.compare(0, 3, "0::") != 0) continue;
    std::string group = line.substr(3);
    for (;;) {
      const std::string base = "/sys/fs/cgroup" + group;
      const uint64_t most = ReadCgroupValue(base + "/memory.max");
      const uint64_t used = ReadCgroupValue(base + "/memory.current");
      if (most != UINT64_MAX) {
        room = std::min(room, used != UINT64_MAX && used < most ? most - used : 0);
      }
      if (group.empty() || group == "/") break;
      group = group.substr(0, group.rfind('/'));
    }
  }
  return room;
}

}  // namespace

MemoryRoom MemoryRoomNow() {
  MemoryRoom room{UINT64_MAX, UINT64_MAX};
  room.resident = std::min(ReadField("/proc/meminfo", "MemAvailable:", 1024), CgroupRoom());
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t mapped = ReadField("/proc/self/status", "VmSize:", 1024);
    const uint64_t most = limit.rlim_cur;
    room.address_space = mapped != UINT64_MAX && mapped < most ? most - mapped : 0;
  }
  return room;
}

unsigned AvailableWorkers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace lanternox
