// Message digests: MD4, RIPEMD-256, XOR-32 and CRC-32.
#include "engine/crypto/NSFSHash.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace smulo {

namespace {

// Every caller passes n between 3 and 19, so neither shift reaches 32.
inline uint32_t Rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// MD4 and RIPEMD-256 read message words and write digests little-endian.
inline uint32_t LoadLE32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

// One-shot digest: BeginDigest discards any earlier partial input before the bytes are added.
std::string THash::CalcBuffer(const void *data, size_t count)
{
    BeginDigest();
    AddBytes(data, count);
    FinishDigest();
    return DigestString();
}

// ---------------------------------------------------------------------------
// MD4 and the MD framing

THash_MD4::THash_MD4()
{
    // The qualified call runs this class's InitState, since the object is still being built.
    THash_MD4::InitState();
}

const THashClass &THash_MD4::Class()
{
    // Holds the registered name, the 16-byte digest size and a factory that makes a fresh object.
    static const THashClass cls{"THash_MD4", 16, [] { return std::unique_ptr<THash>(new THash_MD4()); }};
    return cls;
}

void THash_MD4::InitState()
{
    state_[0] = 0x67452301;
    state_[1] = 0xEFCDAB89;
    state_[2] = 0x98BADCFE;
    state_[3] = 0x10325476;
}

void THash_MD4::BeginDigest()
{
    // Resets every buffer, counter and state word, so one object can be reused for a new digest.
    std::memset(block_, 0, sizeof block_);
    std::memset(digest_, 0, sizeof digest_);
    std::memset(state_, 0, sizeof state_);
    used_ = 0;
    length_ = 0;
    InitState();
}

void THash_MD4::AddBytes(const void *data, size_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // length_ counts every byte fed in, including the padding added by FinishDigest.
    length_ += count;
    uint32_t words[16];
    while (count > 0) {
        // Fills the 64-byte block. Example: 100 bytes into an empty block run one Transform on 64
        // bytes and leave used_ = 36.
        const size_t take = std::min(count, sizeof block_ - used_);
        std::memcpy(block_ + used_, p, take);
        used_ += take;
        p += take;
        count -= take;
        if (used_ == sizeof block_) {
            for (int i = 0; i < 16; ++i)
                words[i] = LoadLE32(block_ + 4 * i);
            Transform(words);
            used_ = 0;
        }
    }
}

void THash_MD4::FinishDigest()
{
    // The bit count is taken before padding, because the AddBytes calls below also increase
    // length_.
    const uint64_t bits = length_ * 8;
    static const uint8_t pad[64] = {0x80};
    // Pads with 0x80 and zeros until 56 bytes of a block are used, spilling into a new block when
    // needed: used_ = 55 pads 1 byte, 56 pads 64, 60 pads 60. The 8 length bytes then complete the
    // block and trigger the last Transform.
    const size_t padLength = (used_ < 56) ? 56 - used_ : 120 - used_;
    AddBytes(pad, padLength);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = uint8_t(bits >> (8 * i));
    AddBytes(lengthBytes, 8);
    // The digest is the state_ words written little-endian, StateWords() of them.
    for (int i = 0; i < StateWords(); ++i)
        StoreLE32(digest_ + 4 * i, state_[i]);
}

void THash_MD4::Transform(const uint32_t *x)
{
    // Three rounds of 16 steps. Each step shifts the roles of a, b, c and d, and r2 and r3 set the
    // order in which rounds 2 and 3 read the message words.
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
    static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    static const int r2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int r3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rol(a + f(b, c, d) + x[i], s1[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rol(a + g(b, c, d) + x[r2[i]] + 0x5A827999u, s2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = Rol(a + h(b, c, d) + x[r3[i]] + 0x6ED9EBA1u, s3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// ---------------------------------------------------------------------------
// RIPEMD-256

THash_RipeMD256::THash_RipeMD256()
{
    THash_RipeMD256::InitState();
}

const THashClass &THash_RipeMD256::Class()
{
    static const THashClass cls{"THash_RipeMD256", 32, [] { return std::unique_ptr<THash>(new THash_RipeMD256()); }};
    return cls;
}

void THash_RipeMD256::InitState()
{
    static const uint32_t init[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                     0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
    std::memcpy(state_, init, sizeof init);
}

// Two lines of four rounds run side by side over the same sixteen words, each with its own word
// order, shifts and constants.
void THash_RipeMD256::Transform(const uint32_t *x)
{
    static const uint8_t rl[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15, //
                                   7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,  //
                                   3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12, //
                                   1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
    static const uint8_t rr[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, //
                                   6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  //
                                   15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13, //
                                   8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
    static const uint8_t sl[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  //
                                   7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, //
                                   11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,  //
                                   11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
    static const uint8_t sr[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  //
                                   9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, //
                                   9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,  //
                                   15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
    static const uint32_t kl[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
    static const uint32_t kr[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};
    // Boolean function j. In the same round the left line uses j = round and the right line uses 3
    // - round.
    auto fn = [](int j, uint32_t x, uint32_t y, uint32_t z) -> uint32_t {
        switch (j) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        default:
            return (x & z) | (y & ~z);
        }
    };
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t aa = state_[4], bb = state_[5], cc = state_[6], dd = state_[7];
    for (int round = 0; round < 4; ++round) {
        for (int i = 16 * round; i < 16 * round + 16; ++i) {
            uint32_t t = Rol(a + fn(round, b, c, d) + x[rl[i]] + kl[round], sl[i]);
            a = d, d = c, c = b, b = t;
            t = Rol(aa + fn(3 - round, bb, cc, dd) + x[rr[i]] + kr[round], sr[i]);
            aa = dd, dd = cc, cc = bb, bb = t;
        }
        // After each round one register is exchanged between the two lines, in the order a, b, c,
        // d.
        switch (round) {
        case 0:
            std::swap(a, aa);
            break;
        case 1:
            std::swap(b, bb);
            break;
        case 2:
            std::swap(c, cc);
            break;
        default:
            std::swap(d, dd);
            break;
        }
    }
    // Each line is added into its own half of the eight-word state, which gives 32 bytes.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += aa;
    state_[5] += bb;
    state_[6] += cc;
    state_[7] += dd;
}

// ---------------------------------------------------------------------------
// XOR-32 and CRC-32

const THashClass &THash_XOR32::Class()
{
    static const THashClass cls{"THash_XOR32", 4, [] { return std::unique_ptr<THash>(new THash_XOR32()); }};
    return cls;
}

// position_ restarts at 0, so the next byte lands in the lowest byte of crc_ again.
void THash_XOR32::BeginDigest()
{
    crc_ = 0;
    position_ = 0;
    std::memset(digest_, 0, sizeof digest_);
}

void THash_XOR32::AddBytes(const void *data, size_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < count; ++i) {
        // Byte i is xored into byte lane i mod 4. Example: 01 02 03 04 05 gives 0x04030204, stored
        // as digest bytes 04 02 03 04.
        crc_ ^= uint32_t(p[i]) << (8 * (position_ & 3));
        ++position_;
    }
}

void THash_XOR32::FinishDigest()
{
    StoreLE32(digest_, crc_);
}

namespace {

struct Crc32Table {
    uint32_t entries[256];
    Crc32Table()
    {
        // Reflected CRC-32 table: each entry is byte n passed through eight shift-and-xor steps.
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
    }
};

const Crc32Table &CrcTable()
{
    static const Crc32Table table;
    return table;
}

} // namespace

// A fresh object can take AddBytes at once, which Calc relies on.
THash_CRC32::THash_CRC32()
{
    THash_CRC32::BeginDigest();
}

const THashClass &THash_CRC32::Class()
{
    static const THashClass cls{"THash_CRC32", 4, [] { return std::unique_ptr<THash>(new THash_CRC32()); }};
    return cls;
}

void THash_CRC32::BeginDigest()
{
    // crc_ holds the raw register, which starts at all ones.
    crc_ = 0xFFFFFFFFu;
    std::memset(digest_, 0, sizeof digest_);
}

void THash_CRC32::AddBytes(const void *data, size_t count)
{
    // zlib computes the same CRC (its values are the complemented register)
    // several bytes at a time; the table below checks it in the tests.
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (count > 0) {
        // Chunks of at most 2^30 bytes keep each length within zlib's uInt.
        const uInt n = uInt(std::min<size_t>(count, 1u << 30));
        // zlib takes and returns the complemented register, so the register is complemented on the
        // way in and again on the way out.
        crc_ = ~uint32_t(crc32(~uLong(crc_) & 0xFFFFFFFFu, p, n));
        p += n;
        count -= n;
    }
}

void THash_CRC32::FinishDigest()
{
    // Final complement; the result is stored little-endian.
    StoreLE32(digest_, ~crc_);
}

uint32_t THash_CRC32::CalcByteByByte(const void *data, size_t count)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const uint32_t *table = CrcTable().entries;
    // Same register convention as the zlib path. Empty input returns ~0xFFFFFFFF = 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint32_t THash_CRC32::Calc(const void *data, size_t count)
{
    THash_CRC32 hash;
    hash.AddBytes(data, count);
    // Returns the finished CRC value without writing a digest.
    return ~hash.crc_;
}

} // namespace smulo
