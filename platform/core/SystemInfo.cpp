/*
 * Answers the system queries on Linux through steady_clock, sysinfo and statvfs. Each query
 * returns a fallback value (0 for memory, -1 for volume space) when the kernel call fails, instead
 * of throwing.
 */
#include "platform/core/SystemInfo.h"

#include <chrono>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

namespace smulo {

uint32_t GetTickCount()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Truncating the millisecond count to 32 bits produces the wrap-around that callers must
    // handle by unsigned difference.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

uint64_t AvailablePhysicalMemory()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    // Buffer memory is counted as available along with free memory. sysinfo reports both in units
    // of mem_unit bytes.
    return (static_cast<uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

uint64_t TotalPhysicalMemory()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

int64_t VolumeFreeSpace(const std::string &path)
{
    struct statvfs volume {};
    if (statvfs(path.c_str(), &volume) != 0)
        return -1;
    // f_bavail counts the blocks open to unprivileged users, and multiplying by the fragment size
    // turns that into bytes.
    return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

} // namespace smulo
