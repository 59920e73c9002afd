// The buffer compressor: level 1 over zlib, levels 2 and 3 as chunks of the
// PPM coder (NTblCompressPPMd.cpp).
#include "engine/crypto/NTblCompress.h"

#include "engine/crypto/NTblCompressPPMd.h"
#include "platform/core/Exception.h"

#include <cstring>
#include <zlib.h>

namespace smulo {

namespace {

// Input piece sizes of one chunk: 800 KB at level 2, 1600 KB at level 3.
constexpr int32_t kChunkLevel2 = 819200;
constexpr int32_t kChunkLevel3 = 1638400;

// An order of 0 marks a word this coder refuses.
struct ModelParams {
    int variant;
    int order;
    int memoryMB;
};

// Variant, order and memory named by a chunk's model word, or order 0 when
// the word does not name a variant this coder reads.
ModelParams ParseModelWord(uint32_t word)
{
    // The top 16 bits must be zero. Example: 0x6134 has variant field 6, order 4 + 1 = 5 and
    // memory 0x13 + 1 = 20 MB.
    const int variant = int((word >> 12) & 0xF);
    if ((word >> 16) != 0 || (variant != ppmd::kVariantG && variant != ppmd::kVariantH))
        return {0, 0, 0};
    return {variant, int(word & 0xF) + 1, int((word >> 4) & 0xFF) + 1};
}

uint32_t LoadLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void AppendLE32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

bool ZlibCompress(const uint8_t *in, int32_t inSize, std::vector<uint8_t> &out)
{
    z_stream zs{};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // First guess: input plus a tenth plus 267, rounded down to a multiple of 256; 1000 bytes give
    // 1367, hence 1280.
    out.assign((size_t(inSize) / 10 + size_t(inSize) + 267) / 256 * 256, 0);
    zs.next_in = const_cast<Bytef *>(in);
    zs.avail_in = uInt(inSize);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int rc;
    // Z_BUF_ERROR here means the output buffer is full, so it is treated like Z_OK and the buffer
    // grows.
    while ((rc = deflate(&zs, Z_FINISH)) != Z_STREAM_END) {
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            return false;
        }
        // Out of room: grow by 256 bytes and go on.
        const size_t produced = zs.total_out;
        out.resize(out.size() + 256);
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(out.size() - produced);
    }
    // Trims to the bytes deflate wrote; an empty result counts as failure.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return !out.empty();
}

bool ZlibDecompress(const uint8_t *in, int32_t inSize, std::vector<uint8_t> &out, int32_t expected)
{
    // Deflate cannot expand data by more than 1032 to 1: a larger expected
    // size cannot be right, and must not drive a large allocation.
    if (uint64_t(expected) > uint64_t(inSize) * 1032 + 1024)
        return false;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    // The output is exactly the expected size and inflate runs once with Z_FINISH, so it can never
    // write past what the caller stored.
    out.assign(size_t(expected), 0);
    zs.next_in = const_cast<Bytef *>(in);
    zs.avail_in = uInt(inSize);
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    // A stream that wants more room than expected holds more data than the
    // caller stored: that is damage, not a reason to grow.
    const bool complete = rc == Z_STREAM_END;
    inflateEnd(&zs);
    out.resize(produced);
    return complete && produced == size_t(expected);
}

bool PpmCompress(const uint8_t *in, int32_t inSize, int level, std::vector<uint8_t> &out)
{
    if (inSize <= 0)
        return false;
    // Each piece gets a fresh model, so each chunk decodes on its own.
    const int32_t chunk = qzChunkSize(level);
    const uint32_t word = qzModelWord(level);
    const ModelParams params = ParseModelWord(word);
    out.clear();
    // Room for the input plus a twentieth plus 50 bytes, so most inputs never reallocate.
    out.reserve(size_t(inSize) / 20 + size_t(inSize) + 50);
    try {
        // Example: 2,000,000 bytes at level 2 give pieces of 819,200, 819,200 and 361,600.
        for (int32_t done = 0; done < inSize; done += chunk) {
            const int32_t piece = std::min(chunk, inSize - done);
            // The body length is not known until the piece is coded, so a zero placeholder is
            // written and patched after.
            const size_t lengthAt = out.size();
            AppendLE32(out, 0);
            AppendLE32(out, word);
            ppmd::EncodeChunk(in + done, size_t(piece), params.variant, params.order, params.memoryMB, out);
            // The stored length counts the model word as well as the coder output.
            const uint32_t bodyLength = uint32_t(out.size() - lengthAt - 4);
            for (int i = 0; i < 4; ++i)
                out[lengthAt + i] = uint8_t(bodyLength >> (8 * i));
        }
    } catch (const std::exception &) {
        out.clear();
        return false;
    }
    return !out.empty();
}

bool PpmDecompress(const uint8_t *in, int32_t inSize, std::vector<uint8_t> &out, int32_t expected)
{
    out.clear();
    // The up-front reservation is capped at 16 MB, so a wrong expected size cannot force a huge
    // allocation before any data decodes.
    out.reserve(std::min<size_t>(size_t(expected), size_t(16) << 20)); // grows as bytes come
    size_t pos = 0;
    const size_t size = size_t(inSize);
    try {
        while (pos < size) {
            if (size - pos < 8)
                return false; // no room for a length and a model word
            const uint32_t length = LoadLE32(in + pos);
            pos += 4;
            // The length covers the model word, so it must be at least 4 and fit in the input
            // left.
            if (length < 4 || length > size - pos)
                return false;
            const ModelParams params = ParseModelWord(LoadLE32(in + pos));
            if (params.order == 0)
                return false;
            const size_t before = out.size();
            // before never exceeds expected, because every chunk is capped at the room left.
            const size_t room = size_t(expected) - before;
            if (room == 0)
                return false; // more chunks than data
            if (!ppmd::DecodeChunk(in + pos + 4, length - 4, params.variant, params.order, params.memoryMB, out, room))
                return false;
            // The compressor never writes a chunk for an empty piece, so a chunk that yields
            // nothing is damage.
            if (out.size() == before)
                return false;
            pos += length;
        }
    } catch (const std::exception &) {
        return false;
    }
    // True only when the chunks together give exactly the expected size.
    return out.size() == size_t(expected);
}

} // namespace

uint32_t qzModelWord(int level)
{
    // Level 3 gives 15 | 49 << 4 = 0x31F in the low 12 bits; any other level gets the level-2
    // order and memory.
    const int order = level == 3 ? 16 : 5;
    const int memoryMB = level == 3 ? 50 : 20;
    return uint32_t(order - 1) | (uint32_t(memoryMB - 1) << 4) | (uint32_t(ppmd::kVariantG) << 12);
}

int32_t qzChunkSize(int level)
{
    return level == 3 ? kChunkLevel3 : kChunkLevel2;
}

bool qzCompressBuffer(const void *inBuf, int32_t inSize, std::vector<uint8_t> &outBuf, int level, int32_t &outSize)
{
    // The null check comes first, so it raises even for a size of 0.
    if (inBuf == nullptr)
        throw Exception("qzCompressBuffer - inBuf = nil");
    outBuf.clear();
    outSize = 0;
    if (inSize < 0)
        return false;
    const uint8_t *in = static_cast<const uint8_t *>(inBuf);
    bool ok = false;
    switch (level) {
    case clFastest:
        ok = ZlibCompress(in, inSize, outBuf);
        break;
    case clDefault:
    case clMax:
        ok = PpmCompress(in, inSize, level, outBuf);
        break;
    default:
        ok = false;
        break;
    }
    // On failure outBuf is empty and outSize is 0.
    if (!ok)
        outBuf.clear();
    outSize = int32_t(outBuf.size());
    return ok;
}

bool qzDecompressBuffer(const void *inBuf, int32_t inSize, std::vector<uint8_t> &outBuf, int level, int32_t &outSize)
{
    // outSize is read as the expected size before being reset to 0.
    const int32_t expected = outSize;
    outBuf.clear();
    outSize = 0;
    if (expected <= 0)
        return false;
    if (inBuf == nullptr || inSize <= 0)
        return false;
    const uint8_t *in = static_cast<const uint8_t *>(inBuf);
    bool ok = false;
    switch (level) {
    case clFastest:
        ok = ZlibDecompress(in, inSize, outBuf, expected);
        break;
    case clDefault:
    case clMax:
        ok = PpmDecompress(in, inSize, outBuf, expected);
        break;
    default:
        // An unknown level returns with outBuf empty and outSize 0.
        return false;
    }
    // Even on failure outSize reports the bytes decoded so far, which stay in outBuf.
    outSize = int32_t(outBuf.size());
    return ok;
}

} // namespace smulo
