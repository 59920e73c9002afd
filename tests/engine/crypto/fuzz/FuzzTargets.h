// The bodies of the fuzz targets of the compressor's decoders, shared by the
// libFuzzer programs (built by `make fuzz`) and by the test that replays
// every input kept under regressions/.
#pragma once

#include "engine/crypto/NTblCompress.h"
#include "engine/crypto/NTblCompressPPMd.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace smulo::fuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// qzDecompressBuffer on arbitrary bytes: byte 0 picks the level, bytes 1-3
// the expected size (at most 16 MB), the rest is the compressed input. The
// call must not crash, and must never produce more than the expected size.
inline void FuzzDecompress(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    const int level = data[0] % 4;
    const int32_t expected = int32_t(data[1] | (data[2] << 8) | ((data[3] & 0xFF) << 16));
    std::vector<uint8_t> out;
    int32_t outSize = expected;
    const bool ok = qzDecompressBuffer(data + 4, int32_t(size - 4), out, level, outSize);
    Check(outSize >= 0 && size_t(outSize) == out.size());
    Check(expected <= 0 ? !ok && outSize == 0 : size_t(outSize) <= size_t(expected));
    Check(!ok || outSize == expected);
}

// The model variant named by a fuzz input's control byte.
inline int FuzzVariant(uint8_t control)
{
    return control & 0x80 ? ppmd::kVariantH : ppmd::kVariantG;
}

// One chunk body of the PPM coder with a 1 MB model: byte 0 picks the order
// (2 to 16) and the variant (top bit), byte 1 the limit in KB; the rest is
// the body.
inline void FuzzPpmChunk(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    const int order = 2 + (data[0] & 0x7F) % 15;
    const size_t limit = (size_t(data[1]) + 1) * 1024;
    std::vector<uint8_t> out;
    ppmd::DecodeChunk(data + 2, size - 2, FuzzVariant(data[0]), order, 1, out, limit);
    Check(out.size() <= limit);
}

// Arbitrary bytes through the PPM coder with a 1 MB model and back (byte 0
// picks the order and the variant): the decoder must give exactly the input.
inline void FuzzPpmRoundTrip(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const int order = 2 + (data[0] & 0x7F) % 15;
    const int variant = FuzzVariant(data[0]);
    std::vector<uint8_t> body, back;
    ppmd::EncodeChunk(data + 1, size - 1, variant, order, 1, body);
    Check(ppmd::DecodeChunk(body.data(), body.size(), variant, order, 1, back, size - 1));
    Check(back.size() == size - 1);
    for (size_t i = 0; i + 1 < size; ++i)
        Check(back[i] == data[i + 1]);
}

} // namespace smulo::fuzz
