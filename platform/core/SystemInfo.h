// What the caches ask of the operating system: a millisecond tick counter
// for ageing, the memory still available for sizing, and the free space of
// the volume that holds a file.
#pragma once

#include <cstdint>
#include <string>

namespace smulo {

// Milliseconds since an arbitrary fixed point; wraps around after 49 days
// like the counter the storage layer was designed for, so compare ticks by
// their unsigned difference.
uint32_t GetTickCount();

// Bytes of physical memory currently available to programs.
uint64_t AvailablePhysicalMemory();
// Bytes of physical memory in all.
uint64_t TotalPhysicalMemory();

// Free bytes on the volume holding `path` (a file or folder), or -1 when the
// volume cannot be queried.
int64_t VolumeFreeSpace(const std::string &path);

} // namespace smulo
