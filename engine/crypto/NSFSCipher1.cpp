// AES on round tables, with an AES-instruction path chosen at run time.
//
// The tables are computed once from the field arithmetic of GF(2^8): the
// S-box (multiplicative inverse and affine map), its inverse, and the four
// round tables in each direction that fold SubBytes, ShiftRows and
// MixColumns into lookups. Round keys are 32-bit words, most significant byte
// first; the key schedule area holds 60 encryption words followed by 60
// decryption words (the equivalent inverse cipher's keys in reverse order).
#include "engine/crypto/NSFSCipher1.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 builds. Every AES-instruction path below is compiled only under it, so other
// processors always code with the tables.
#define SMULO_HAVE_AESNI 1
#endif

namespace smulo {

namespace {

// Built once, through Tables(). te[k][x] holds the encryption-round contribution of input byte x
// in row k, so one column of a round costs four lookups and xors; td does the same for the inverse
// round.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
    uint32_t rcon[10];

    // Multiplies in GF(2^8) by shift-and-add. Each set bit of b adds the current a, and a is
    // doubled, with reduction by 0x1B when its top bit falls out. Example: Mul(0x57, 0x13) = 0xFE.
    static uint8_t Mul(uint8_t a, uint8_t b)
    {
        uint8_t r = 0;
        while (b) {
            if (b & 1)
                r ^= a;
            a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
            b >>= 1;
        }
        return r;
    }

    AesTables()
    {
        for (int x = 0; x < 256; ++x) {
            uint8_t inverse = 0;
            // Finds the inverse by trying every y. The value 0 has no inverse and keeps 0.
            for (int y = 1; y < 256 && x != 0; ++y)
                if (Mul(uint8_t(x), uint8_t(y)) == 1) {
                    inverse = uint8_t(y);
                    break;
                }
            uint8_t s = inverse;
            // Affine map: the inverse is xored with its left rotations by 1 to 4 bits, then with
            // 0x63. For x = 0 this gives sbox[0] = 0x63.
            for (int i = 1; i <= 4; ++i)
                s ^= uint8_t((inverse << i) | (inverse >> (8 - i)));
            s ^= 0x63;
            sbox[x] = s;
            // The S-box is a permutation, so filling inv at index s makes inv its exact inverse.
            inv[s] = uint8_t(x);
        }
        for (int x = 0; x < 256; ++x) {
            const uint8_t s = sbox[x];
            // Encryption column for S-box output s, most significant byte first: 2s, s, s, 3s.
            // This is the MixColumns column of a byte in row 0.
            const uint32_t e = (uint32_t(Mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | Mul(s, 3);
            const uint8_t i = inv[x];
            // The decryption column starts from the inverse S-box value and applies the
            // InvMixColumns factors 14, 9, 13 and 11.
            const uint32_t d =
                (uint32_t(Mul(i, 14)) << 24) | (uint32_t(Mul(i, 9)) << 16) | (uint32_t(Mul(i, 13)) << 8) | Mul(i, 11);
            for (int k = 0; k < 4; ++k) {
                // Table k is table 0 rotated right by 8k bits, which gives the same column for a
                // byte sitting in row k.
                te[k][x] = k == 0 ? e : (e >> (8 * k)) | (e << (32 - 8 * k));
                td[k][x] = k == 0 ? d : (d >> (8 * k)) | (d << (32 - 8 * k));
            }
        }
        uint8_t r = 1;
        for (int i = 0; i < 10; ++i) {
            // Round constants sit in the top byte because key words are most significant byte
            // first. Repeated doubling gives 0x01, 0x02 … 0x80, then 0x1B and 0x36.
            rcon[i] = uint32_t(r) << 24;
            r = Mul(r, 2);
        }
    }
};

const AesTables &Tables()
{
    // A function-local static is built once on first use, and the language makes that
    // initialization safe across threads.
    static const AesTables tables;
    return tables;
}

inline uint32_t LoadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void StoreBE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// 60 = 4 × (14 + 1) words covers the longest key; shorter keys leave the tail zero.
constexpr int kScheduleWords = 60; // 15 round keys of 4 words, per direction

bool DetectInstructions()
{
#ifdef SMULO_HAVE_AESNI
    // Prepares the processor-feature data so the checks work even when called before static
    // initialization has done so.
    __builtin_cpu_init();
    // Both features are required because the instruction functions below are compiled for both.
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

std::atomic<bool> &InstructionsWanted()
{
    // Atomic so UseInstructions can run while other threads key ciphers. It is read only in Init,
    // so a cipher keeps the path it was keyed with.
    static std::atomic<bool> wanted{true};
    return wanted;
}

#ifdef SMULO_HAVE_AESNI
// Key whitening with round key 0, then rounds-1 full rounds, then a last round without MixColumns.
// The aligned loads need 16-byte-aligned round keys, which alignas(16) on niKeys_ gives; the block
// itself may be unaligned.
__attribute__((target("aes,sse4.1"))) void NiEncipher(const uint8_t (*keys)[16], int rounds, uint8_t *block)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    x = _mm_xor_si128(x, _mm_load_si128(reinterpret_cast<const __m128i *>(keys[0])));
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesenc_si128(x, _mm_load_si128(reinterpret_cast<const __m128i *>(keys[r])));
    x = _mm_aesenclast_si128(x, _mm_load_si128(reinterpret_cast<const __m128i *>(keys[rounds])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block), x);
}

// The decryption instructions follow the equivalent inverse cipher, so they take the same dk_
// words (InvMixColumns already applied) as the table path.
__attribute__((target("aes,sse4.1"))) void NiDecipher(const uint8_t (*keys)[16], int rounds, uint8_t *block)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    x = _mm_xor_si128(x, _mm_load_si128(reinterpret_cast<const __m128i *>(keys[0])));
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesdec_si128(x, _mm_load_si128(reinterpret_cast<const __m128i *>(keys[r])));
    x = _mm_aesdeclast_si128(x, _mm_load_si128(reinterpret_cast<const __m128i *>(keys[rounds])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block), x);
}
#endif

} // namespace

const TCipherSizes &TCipher_Rijndael::ClassSizes()
{
    // 480 schedule bytes: 60 encryption words and 60 decryption words of 4 bytes each.
    static const TCipherSizes sizes{16, 32, 2 * kScheduleWords * 4};
    return sizes;
}

TCipher_Rijndael::TCipher_Rijndael() : TCipher(ClassSizes()) {}

TCipher_Rijndael::TCipher_Rijndael(const std::string &keyText) : TCipher(ClassSizes())
{
    if (!keyText.empty())
        InitKey(keyText, nullptr);
}

TCipher_Rijndael::~TCipher_Rijndael()
{
    // Clears the key material before the object goes away. The qualified call runs this class's
    // Wipe, which in turn reaches TCipher::Wipe.
    TCipher_Rijndael::Wipe();
}

bool TCipher_Rijndael::InstructionsAvailable()
{
    // Detected once per process and cached.
    static const bool available = DetectInstructions();
    return available;
}

bool TCipher_Rijndael::UseInstructions(bool use)
{
    InstructionsWanted().store(use);
    // The wish is stored even when the instructions are missing. The return value reports the path
    // that newly keyed ciphers will actually take.
    return use && InstructionsAvailable();
}

void TCipher_Rijndael::Wipe()
{
    std::memset(niKeys_, 0, sizeof niKeys_);
    std::memset(ek_, 0, sizeof ek_);
    std::memset(dk_, 0, sizeof dk_);
    // The empty asm takes the arrays and clobbers memory, which stops the compiler from dropping
    // the memsets above as dead stores.
    asm volatile("" : : "r"(niKeys_), "r"(ek_), "r"(dk_) : "memory");
    rounds_ = 0;
    useInstructions_ = false;
    TCipher::Wipe();
}

void TCipher_Rijndael::Init(const void *key, int keyLength, const void *vector)
{
    const AesTables &t = Tables();
    // Lengths are clamped into 0..32. A negative length keys the cipher with all zero bytes.
    if (keyLength < 0)
        keyLength = 0;
    if (keyLength > KeySize())
        keyLength = KeySize();
    // Example: a 20-byte key gives 12 rounds and nk = 6, so the key words come from the 20 key
    // bytes plus 4 zero bytes of padded. A key text's 32-byte digest gives 14 rounds and nk = 8.
    rounds_ = keyLength <= 16 ? 10 : keyLength <= 24 ? 12 : 14;
    const int nk = rounds_ - 6; // key words: 4, 6 or 8

    uint8_t padded[32] = {};
    if (keyLength > 0)
        std::memcpy(padded, key, static_cast<size_t>(keyLength));

    uint32_t ek[kScheduleWords], dk[kScheduleWords];
    // 44, 52 or 60 words are needed for 10, 12 or 14 rounds.
    const int total = 4 * (rounds_ + 1);
    for (int i = 0; i < nk; ++i)
        ek[i] = LoadBE32(padded + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = ek[i - 1];
        auto subWord = [&](uint32_t w) {
            return (uint32_t(t.sbox[w >> 24]) << 24) | (uint32_t(t.sbox[(w >> 16) & 0xFF]) << 16) |
                   (uint32_t(t.sbox[(w >> 8) & 0xFF]) << 8) | t.sbox[w & 0xFF];
        };
        // Every nk-th word gets RotWord, SubWord and the next round constant; i / nk - 1 runs 0..9
        // for nk = 4 and 0..6 for nk = 8, both within rcon. For nk = 8, words with i % 8 == 4 get
        // SubWord only.
        if (i % nk == 0)
            temp = subWord((temp << 8) | (temp >> 24)) ^ t.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        ek[i] = ek[i - nk] ^ temp;
    }
    // Decryption keys: the round keys in reverse order, InvMixColumns applied
    // to every one but the first and the last.
    for (int r = 0; r <= rounds_; ++r)
        for (int j = 0; j < 4; ++j) {
            uint32_t w = ek[4 * (rounds_ - r) + j];
            // Looking up td[k][sbox[b]] cancels the inverse S-box folded into td, leaving
            // InvMixColumns alone. The first and last keys skip it because the equivalent inverse
            // cipher mixes only the middle rounds.
            if (r > 0 && r < rounds_)
                w = t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xFF]] ^ t.td[2][t.sbox[(w >> 8) & 0xFF]] ^
                    t.td[3][t.sbox[w & 0xFF]];
            dk[4 * r + j] = w;
        }
    // Clears the unused tail, so a shorter key never leaves words of an earlier, longer key in
    // ek_, dk_ or the schedule.
    for (int i = total; i < kScheduleWords; ++i)
        ek[i] = dk[i] = 0;
    std::memcpy(ek_, ek, sizeof ek);
    std::memcpy(dk_, dk, sizeof dk);
    // The base's schedule area receives the same 480 bytes, in the host's word layout.
    std::memcpy(KeySchedule(), ek, sizeof ek);
    std::memcpy(KeySchedule() + sizeof ek, dk, sizeof dk);
    // Clears the stack copies of the key material.
    std::memset(ek, 0, sizeof ek);
    std::memset(dk, 0, sizeof dk);
    std::memset(padded, 0, sizeof padded);

    // The coding path is fixed here for this cipher, from the global wish and the processor.
    useInstructions_ = InstructionsWanted().load() && InstructionsAvailable();
    if (useInstructions_)
        PrepareInstructionKeys();

    SetStateFlag(flVectorSet, false);
    if (vector != nullptr) {
        SetVector(vector);
    } else {
        // The derived vector is E(16 bytes of 0xFF) under the new key. This must come after the
        // schedule and the instruction keys are ready; EncipherBlock checks no flags.
        uint8_t v[16];
        std::memset(v, 0xFF, sizeof v);
        EncipherBlock(v);
        SetVector(v);
    }
    // The key flag is set last, after the vector.
    SetStateFlag(flKeySet, true);
}

void TCipher_Rijndael::PrepareInstructionKeys()
{
    for (int r = 0; r <= rounds_; ++r)
        for (int j = 0; j < 4; ++j) {
            // Each word is written most significant byte first, the memory order in which the
            // instructions read a round key.
            StoreBE32(niKeys_[0][r] + 4 * j, ek_[4 * r + j]);
            StoreBE32(niKeys_[1][r] + 4 * j, dk_[4 * r + j]);
        }
}

void TCipher_Rijndael::EncipherBlock(uint8_t *block)
{
#ifdef SMULO_HAVE_AESNI
    if (useInstructions_) {
        NiEncipher(niKeys_[0], rounds_, block);
        return;
    }
#endif
    const AesTables &t = Tables();
    const uint32_t *rk = ek_;
    // Initial AddRoundKey with the first four key words.
    uint32_t s0 = LoadBE32(block) ^ rk[0], s1 = LoadBE32(block + 4) ^ rk[1];
    uint32_t s2 = LoadBE32(block + 8) ^ rk[2], s3 = LoadBE32(block + 12) ^ rk[3];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // Output column j takes row 0 from column j, row 1 from j+1, row 2 from j+2 and row 3 from
        // j+3; this is ShiftRows folded into the indexing.
        const uint32_t t0 =
            t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xFF] ^ t.te[2][(s2 >> 8) & 0xFF] ^ t.te[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 =
            t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xFF] ^ t.te[2][(s3 >> 8) & 0xFF] ^ t.te[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 =
            t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xFF] ^ t.te[2][(s0 >> 8) & 0xFF] ^ t.te[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 =
            t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xFF] ^ t.te[2][(s1 >> 8) & 0xFF] ^ t.te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the plain S-box and reassembles the bytes
    // itself.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(t.sbox[a >> 24]) << 24) | (uint32_t(t.sbox[(b >> 16) & 0xFF]) << 16) |
                (uint32_t(t.sbox[(c >> 8) & 0xFF]) << 8) | t.sbox[d & 0xFF]) ^
               k;
    };
    StoreBE32(block, last(s0, s1, s2, s3, rk[0]));
    StoreBE32(block + 4, last(s1, s2, s3, s0, rk[1]));
    StoreBE32(block + 8, last(s2, s3, s0, s1, rk[2]));
    StoreBE32(block + 12, last(s3, s0, s1, s2, rk[3]));
}

void TCipher_Rijndael::DecipherBlock(uint8_t *block)
{
#ifdef SMULO_HAVE_AESNI
    if (useInstructions_) {
        NiDecipher(niKeys_[1], rounds_, block);
        return;
    }
#endif
    const AesTables &t = Tables();
    const uint32_t *rk = dk_;
    uint32_t s0 = LoadBE32(block) ^ rk[0], s1 = LoadBE32(block + 4) ^ rk[1];
    uint32_t s2 = LoadBE32(block + 8) ^ rk[2], s3 = LoadBE32(block + 12) ^ rk[3];
    for (int r = 1; r < rounds_; ++r) {
        rk += 4;
        // Inverse ShiftRows: row 1 comes from column j-1, row 2 from j-2 and row 3 from j-3, hence
        // s3, s2, s1 for t0.
        const uint32_t t0 =
            t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xFF] ^ t.td[2][(s2 >> 8) & 0xFF] ^ t.td[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 =
            t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xFF] ^ t.td[2][(s3 >> 8) & 0xFF] ^ t.td[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 =
            t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xFF] ^ t.td[2][(s0 >> 8) & 0xFF] ^ t.td[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 =
            t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xFF] ^ t.td[2][(s1 >> 8) & 0xFF] ^ t.td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The final round uses the inverse S-box without InvMixColumns, matching the untransformed
    // last key in dk_.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return ((uint32_t(t.inv[a >> 24]) << 24) | (uint32_t(t.inv[(b >> 16) & 0xFF]) << 16) |
                (uint32_t(t.inv[(c >> 8) & 0xFF]) << 8) | t.inv[d & 0xFF]) ^
               k;
    };
    StoreBE32(block, last(s0, s3, s2, s1, rk[0]));
    StoreBE32(block + 4, last(s1, s0, s3, s2, rk[1]));
    StoreBE32(block + 8, last(s2, s1, s0, s3, rk[2]));
    StoreBE32(block + 12, last(s3, s2, s1, s0, rk[3]));
}

} // namespace smulo
