// The cipher framework: string formats, DigestAsText and the feedback chain.
#include "engine/crypto/NSFSCipher.h"

#include <cstring>

namespace smulo {

// ---------------------------------------------------------------------------
// String formats

std::string TStringFormat::ToStr(const void *data, size_t count) const
{
    // The copy format passes bytes through unchanged; a zero count returns an empty string without
    // reading data, so data may be null then.
    return count == 0 ? std::string() : std::string(static_cast<const char *>(data), count);
}

std::string TStringFormat::StrTo(const std::string &text) const
{
    return text;
}

std::string TStringFormat_HEX::ToStr(const void *data, size_t count) const
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const char *digits = Digits();
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // Each byte becomes two digits from the Digits() table, high nibble first; for example,
        // byte 0x3C gives digits[3] then digits[12].
        text.push_back(digits[p[i] >> 4]);
        text.push_back(digits[p[i] & 15]);
    }
    return text;
}

std::string TStringFormat_HEX::StrTo(const std::string &text) const
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // Decoding accepts digits of either case, whichever table encoded them. An odd length cannot
    // pair into bytes, so it raises before anything is decoded.
    if (text.size() % 2 != 0)
        throw EStringFormat(std::string("Invalid input for ") + Name());
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0)
            throw EStringFormat(std::string("Invalid input for ") + Name());
        // The byte is rebuilt as hi * 16 + lo; for example, "3C" gives 3 * 16 + 12 = 60.
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

const char *TStringFormat_MIME64::Alphabet() const
{
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

const char *TStringFormat_UU::Alphabet() const
{
    return "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
}

const char *TStringFormat_XX::Alphabet() const
{
    return "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}

std::string TStringFormat_MIME64::ToStr(const void *data, size_t count) const
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const char *alphabet = Alphabet();
    const char pad = Pad();
    std::string text;
    text.reserve((count + 2) / 3 * 4);
    // Each group of up to three bytes fills 24 bits, first byte highest, and a short last group
    // leaves its low bits zero. A group of n bytes yields n + 1 alphabet characters, and the rest
    // of the four are pad characters, or are dropped when Pad() is '\0'. For example, the single
    // byte 0x41 gives group 0x410000, alphabet indices 16 and 16, then two pads.
    for (size_t i = 0; i < count; i += 3) {
        const size_t n = std::min<size_t>(3, count - i);
        uint32_t group = uint32_t(p[i]) << 16;
        if (n > 1)
            group |= uint32_t(p[i + 1]) << 8;
        if (n > 2)
            group |= p[i + 2];
        for (size_t k = 0; k < 4; ++k) {
            if (k <= n)
                text.push_back(alphabet[(group >> (18 - 6 * k)) & 63]);
            else if (pad != '\0')
                text.push_back(pad);
        }
    }
    return text;
}

std::string TStringFormat_MIME64::StrTo(const std::string &text) const
{
    const char *alphabet = Alphabet();
    int lookup[256];
    std::fill(std::begin(lookup), std::end(lookup), -1);
    for (int i = 0; i < 64; ++i)
        lookup[static_cast<uint8_t>(alphabet[i])] = i;
    std::string body = text;
    const char pad = Pad();
    // With a pad character, trailing pads are stripped from a copy. The original text must be a
    // multiple of four long and carry at most two pads; with no pad character, only the body
    // checks below apply.
    if (pad != '\0') {
        while (!body.empty() && body.back() == pad)
            body.pop_back();
        if (text.size() % 4 != 0 || text.size() - body.size() > 2)
            throw EStringFormat(std::string("Invalid input for ") + Name());
    }
    // A body of length 4k+1 leaves only 6 spare bits, less than one byte, so the encoder never
    // produces it. Remainders of 2 and 3 decode to one and two final bytes.
    if (body.size() % 4 == 1)
        throw EStringFormat(std::string("Invalid input for ") + Name());
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (const char c : body) {
        const int v = lookup[static_cast<uint8_t>(c)];
        if (v < 0)
            throw EStringFormat(std::string("Invalid input for ") + Name());
        group = (group << 6) | uint32_t(v);
        bits += 6;
        // Each character adds 6 bits, and a byte is emitted as soon as 8 are waiting. The 2 or 4
        // bits left over by a short tail are dropped. Bits shifted beyond the 32-bit group are
        // lost harmlessly, because of the 0xFF mask.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    return bytes;
}

const TStringFormat &StringFormat(int format)
{
    // The converters are function-local statics, built once on first use and returned by
    // reference. Format -1 selects fmtDEFAULT, and any other unlisted number raises EStringFormat
    // naming that number.
    static const TStringFormat copy;
    static const TStringFormat_HEX hex;
    static const TStringFormat_HEXL hexl;
    static const TStringFormat_MIME64 mime64;
    static const TStringFormat_UU uu;
    static const TStringFormat_XX xx;
    switch (format == -1 ? fmtDEFAULT : format) {
    case fmtCOPY:
        return copy;
    case fmtHEX:
        return hex;
    case fmtHEXL:
        return hexl;
    case fmtMIME64:
        return mime64;
    case fmtUU:
        return uu;
    case fmtXX:
        return xx;
    default:
        throw EStringFormat("String format " + std::to_string(format) + " is not registered");
    }
}

std::string DigestAsText(const THashClass &hashClass, const void *data, size_t count, int format)
{
    // The format is resolved before hashing, so an unregistered format raises before any work is
    // done. Each call hashes with a fresh object from hashClass.
    const TStringFormat &converter = StringFormat(format);
    std::unique_ptr<THash> hash = hashClass.Create();
    hash->BeginDigest();
    hash->AddBytes(data, count);
    hash->FinishDigest();
    return converter.ToStr(hash->DigestBytes(), hash->DigestSize());
}

// ---------------------------------------------------------------------------
// TCipher

TCipher::TCipher(const TCipherSizes &sizes)
    : sizes_(sizes), vector_(sizes.BlockSize), feedback_(sizes.BlockSize), buffer_(sizes.BlockSize),
      schedule_(sizes.KeyScheduleSize)
{
    // The qualified call runs TCipher's own Wipe. It also clears flags_, so a new cipher stays
    // uninitialized until SetVector or Init sets the vector flag.
    TCipher::Wipe();
}

TCipher::~TCipher()
{
    TCipher::Wipe();
}

THash &TCipher::Hash()
{
    if (!hash_)
        hash_ = HashClass().Create();
    return *hash_;
}

void TCipher::Wipe()
{
    // Overwrite in three passes so that key material does not linger.
    for (const int fill : {0xAA, 0x55}) {
        std::memset(vector_.data(), fill, vector_.size());
        std::memset(feedback_.data(), fill, feedback_.size());
        std::memset(buffer_.data(), fill, buffer_.size());
        std::memset(schedule_.data(), fill, schedule_.size());
        // Keep the compiler from dropping the passes as dead stores.
        asm volatile(""
                     :
                     : "r"(vector_.data()), "r"(feedback_.data()), "r"(buffer_.data()), "r"(schedule_.data())
                     : "memory");
    }
    // After the passes, vector and feedback end as all 0xFF, the same value SetVector uses for a
    // null vector, while buffer and schedule end as zero. Clearing flags_ makes CheckInitialized
    // raise again.
    std::memset(vector_.data(), 0xFF, vector_.size());
    std::memset(feedback_.data(), 0xFF, feedback_.size());
    std::memset(buffer_.data(), 0, buffer_.size());
    std::memset(schedule_.data(), 0, schedule_.size());
    flags_ = 0;
}

void TCipher::SetStateFlag(int flag, bool on)
{
    // flag is a bit number, not a mask; for example, flag 2 sets or clears the bit of value 4.
    if (on)
        flags_ |= 1u << flag;
    else
        flags_ &= ~(1u << flag);
}

void TCipher::SetVector(const void *vector)
{
    if (vector != nullptr)
        std::memcpy(vector_.data(), vector, vector_.size());
    else
        std::memset(vector_.data(), 0xFF, vector_.size());
    // The feedback starts as a copy of the vector. RestartChain later rewinds to this same value,
    // so a buffer can be enciphered again as if from the start of the chain.
    feedback_ = vector_;
    SetStateFlag(flVectorSet, true);
}

void TCipher::RestartChain()
{
    feedback_ = vector_;
}

void TCipher::CheckInitialized() const
{
    if (!StateFlag(flVectorSet))
        throw ECipherException(std::string(ClassName()) + " is not initialized call Init() or InitKey() before.",
                               ECipherException::errNotInitialized);
}

void TCipher::InitKey(const std::string &keyText, const void *vector)
{
    THash &hash = Hash();
    hash.BeginDigest();
    hash.AddBytes(keyText.data(), keyText.size());
    hash.FinishDigest();
    // The key is the digest of keyText, cut to KeySize() when the digest is longer; for example, a
    // 20-byte digest with a 16-byte key size gives 16 key bytes.
    const int keyLength = std::min(hash.DigestSize(), KeySize());
    Init(hash.DigestBytes(), keyLength, vector);
    // Do not leave the key in the hash object.
    EncipherBuffer(hash.DigestBytes(), hash.DigestBytes(), hash.DigestSize());
    // Enciphering the digest advanced the feedback. Rewinding to the vector keeps the first real
    // buffer from depending on that throwaway data.
    RestartChain();
    SetStateFlag(flKeySet, true);
}

void TCipher::EncipherBuffer(const void *source, void *dest, size_t count)
{
    CheckInitialized();
    const size_t bs = static_cast<size_t>(BlockSize());
    const uint8_t *in = static_cast<const uint8_t *>(source);
    uint8_t *out = static_cast<uint8_t *>(dest);
    uint8_t *f = feedback_.data();
    uint8_t *b = buffer_.data();
    size_t done = 0;
    // For each full block, the plaintext XOR the feedback is enciphered to form the ciphertext.
    // The feedback is then XORed with that ciphertext, so every block depends on all blocks before
    // it.
    for (; done + bs <= count; done += bs) {
        for (size_t i = 0; i < bs; ++i)
            b[i] = in[done + i] ^ f[i];
        EncipherBlock(b);
        for (size_t i = 0; i < bs; ++i) {
            out[done + i] = b[i];
            f[i] ^= b[i];
        }
    }
    // A tail shorter than a block is XORed with the enciphered feedback, so the output is exactly
    // as long as the input; for example, count 20 with 8-byte blocks gives two blocks and a 4-byte
    // tail. The feedback takes in the whole enciphered block.
    if (done < count) {
        std::memcpy(b, f, bs);
        EncipherBlock(b);
        for (size_t i = 0; done + i < count; ++i)
            out[done + i] = in[done + i] ^ b[i];
        for (size_t i = 0; i < bs; ++i)
            f[i] ^= b[i];
    }
}

void TCipher::DecipherBuffer(const void *source, void *dest, size_t count)
{
    CheckInitialized();
    const size_t bs = static_cast<size_t>(BlockSize());
    const uint8_t *in = static_cast<const uint8_t *>(source);
    uint8_t *out = static_cast<uint8_t *>(dest);
    uint8_t *f = feedback_.data();
    uint8_t *b = buffer_.data();
    size_t done = 0;
    for (; done + bs <= count; done += bs) {
        std::memcpy(b, in + done, bs);
        DecipherBlock(b);
        for (size_t i = 0; i < bs; ++i) {
            // The ciphertext byte is saved before out is written, so deciphering in place (source
            // equal to dest) still feeds the original ciphertext into the feedback, matching
            // EncipherBuffer.
            const uint8_t c = in[done + i];
            out[done + i] = b[i] ^ f[i];
            f[i] ^= c;
        }
    }
    if (done < count) {
        std::memcpy(b, f, bs);
        // The tail uses EncipherBlock on the feedback, the same keystream the encipher side used,
        // so a partial block round-trips only when both chains stand at the same feedback.
        EncipherBlock(b);
        for (size_t i = 0; done + i < count; ++i)
            out[done + i] = in[done + i] ^ b[i];
        for (size_t i = 0; i < bs; ++i)
            f[i] ^= b[i];
    }
}

} // namespace smulo
