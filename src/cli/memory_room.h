// How much memory a run may still take, from what the system says: the run takes its whole
// input and output in memory only where they fit, and works in pieces otherwise.
#pragma once

#include <cstdint>

namespace lanternox {

struct MemoryRoom {
  // Memory that may still be touched: the least of the system's MemAvailable and, for the
  // process's cgroup and each above it, memory.max less memory.current.
  uint64_t resident;
  // Address space that may still be mapped: RLIMIT_AS less what is mapped (VmSize).
  uint64_t address_space;
};

// The room now; UINT64_MAX where nothing bounds it (or nothing can be read).
MemoryRoom MemoryRoomNow();

// The CPUs of the process's affinity mask: the encoder's workers by default.
unsigned AvailableWorkers();

}  // namespace lanternox
