// Little-endian field access shared by the .cpp files of the page engine.
// Internal to engine/container; not part of any interface.
#pragma once

#include <cstdint>
#include <cstring>

namespace smulo::nsfs {

inline uint32_t GetU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline int32_t GetI32(const uint8_t *p)
{
    return static_cast<int32_t>(GetU32(p));
}

inline int64_t GetI64(const uint8_t *p)
{
    return static_cast<int64_t>(static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

inline void PutU32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void PutI32(uint8_t *p, int32_t v)
{
    PutU32(p, static_cast<uint32_t>(v));
}

inline void PutI64(uint8_t *p, int64_t v)
{
    PutU32(p, static_cast<uint32_t>(static_cast<uint64_t>(v)));
    PutU32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

} // namespace smulo::nsfs
