// The text-keyed block cipher framework of the engine's cryptography layer,
// serving the container (pages and password blocks) and the table storage
// (record images and BLOB values).
//
// A TCipher is keyed once, by a key text (InitKey) or by key bytes (Init),
// and then codes buffers with a feedback chain whose register starts at the
// vector. The chain is not CBC: for each whole block P, C = E(P xor F) and
// F = C xor F; a trailing partial block of R bytes is xored with the first R
// bytes of E(F), after which F = E(F) xor F. Ciphertext is exactly as long as
// the plaintext. The register is kept between calls (a second call goes on
// with the chain); RestartChain takes it back to the vector.
//
// The byte-to-text converters (string formats) and DigestAsText, which turns
// a digest into the check text stored beside enciphered data, live here too.
#pragma once

#include "engine/crypto/NSFSHash.h"
#include "platform/core/Exception.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

// Errors of the cryptography layer.
class EProtection : public Exception {
public:
    using Exception::Exception;
};

class ECipherException : public EProtection {
public:
    // Code raised when a cipher without a key is used.
    static constexpr int errNotInitialized = 3;

    ECipherException(std::string message, int errorCode) : EProtection(std::move(message)), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

class EStringFormat : public EProtection {
public:
    using EProtection::EProtection;
};

class ERandom : public EProtection {
public:
    using EProtection::EProtection;
};

// ---------------------------------------------------------------------------
// String formats: converters between bytes and text, registered under ids.

// Ids of the registered formats.
constexpr int fmtCOPY = 1;
constexpr int fmtHEX = 16;
constexpr int fmtHEXL = 1016;
constexpr int fmtMIME64 = 4196;
constexpr int fmtUU = 21845;
constexpr int fmtXX = 22616;
// The default format (selected by -1); never changed.
constexpr int fmtDEFAULT = fmtMIME64;

// The identity format ("copy Input to Output"); the base of the others.
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    // Bytes to text.
    virtual std::string ToStr(const void *data, size_t count) const;
    // Text back to bytes; raises EStringFormat on text the format cannot hold.
    virtual std::string StrTo(const std::string &text) const;
    virtual const char *Name() const { return "copy Input to Output"; }
    virtual int Format() const { return fmtCOPY; }
};

class TStringFormat_HEX : public TStringFormat {
public:
    std::string ToStr(const void *data, size_t count) const override;
    std::string StrTo(const std::string &text) const override;
    const char *Name() const override { return "Hexadecimal"; }
    int Format() const override { return fmtHEX; }

protected:
    virtual const char *Digits() const { return "0123456789ABCDEF"; }
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    const char *Name() const override { return "Hexadecimal lowercase"; }
    int Format() const override { return fmtHEXL; }

protected:
    const char *Digits() const override { return "0123456789abcdef"; }
};

// Standard Base 64 with "=" padding and no line breaks.
class TStringFormat_MIME64 : public TStringFormat {
public:
    std::string ToStr(const void *data, size_t count) const override;
    std::string StrTo(const std::string &text) const override;
    const char *Name() const override { return "MIME Base 64"; }
    int Format() const override { return fmtMIME64; }

protected:
    // The 64 characters of the alphabet; the padding character ('\0': none).
    virtual const char *Alphabet() const;
    virtual char Pad() const { return '='; }
};

// Three bytes to four characters over the UU alphabet (no line framing).
class TStringFormat_UU : public TStringFormat_MIME64 {
public:
    const char *Name() const override { return "UU Coding"; }
    int Format() const override { return fmtUU; }

protected:
    const char *Alphabet() const override;
    char Pad() const override { return '\0'; }
};

// Three bytes to four characters over the XX alphabet (no line framing).
class TStringFormat_XX : public TStringFormat_MIME64 {
public:
    const char *Name() const override { return "XX Coding"; }
    int Format() const override { return fmtXX; }

protected:
    const char *Alphabet() const override;
};

// The registered format with id `format`; -1 gives the default (MIME Base 64).
// Raises EStringFormat for an unknown id.
const TStringFormat &StringFormat(int format);

// The digest of `count` bytes by a fresh hash of `hashClass`, as text in the
// string format `format` (-1: the default). The table storage's check text is
// DigestAsText(THash_CRC32::Class(), data, count, -1): 8 characters.
std::string DigestAsText(const THashClass &hashClass, const void *data, size_t count, int format = -1);

// ---------------------------------------------------------------------------
// Ciphers

// Class-level sizes of a cipher kind.
struct TCipherSizes {
    int BlockSize;       // bytes per block
    int KeySize;         // largest key in bytes
    int KeyScheduleSize; // bytes of the expanded key area
};

// Base of the block ciphers. Not copyable: every use creates its own object.
class TCipher : public TProtection {
public:
    // State flags.
    static constexpr int flVectorSet = 0;
    static constexpr int flKeySet = 1;

    ~TCipher() override;

    // Keys the cipher from a text: the RIPEMD-256 digest of exactly the bytes
    // of `keyText` (embedded zero characters included) is the key. `vector`
    // (BlockSize bytes) or null for the vector derived from the key. After
    // the call the chain stands at the vector.
    void InitKey(const std::string &keyText, const void *vector = nullptr);
    // Keys the cipher from `keyLength` key bytes (cut to KeySize) and sets
    // the vector (`vector` or, when null, derived from the key).
    virtual void Init(const void *key, int keyLength, const void *vector = nullptr) = 0;

    // Code `count` bytes from `source` to `dest` along the chain. `source`
    // and `dest` may be the same buffer (they must not overlap otherwise).
    // Raise ECipherException (code 3) when the cipher has no vector.
    void EncipherBuffer(const void *source, void *dest, size_t count);
    void DecipherBuffer(const void *source, void *dest, size_t count);

    // Sets the chaining register back to the vector.
    virtual void RestartChain();
    // Overwrites vector, feedback, scratch and key schedule and clears both
    // flags; the cipher has no key afterwards.
    virtual void Wipe();
    // Sets the vector (null: BlockSize bytes of 0xFF) and the chain to it.
    virtual void SetVector(const void *vector);
    virtual void SetStateFlag(int flag, bool on);
    bool StateFlag(int flag) const { return (flags_ >> flag) & 1; }

    // Code one block in place with the key schedule (no chaining).
    virtual void EncipherBlock(uint8_t *block) = 0;
    virtual void DecipherBlock(uint8_t *block) = 0;

    virtual const char *ClassName() const = 0;
    const TCipherSizes &Sizes() const { return sizes_; }
    int BlockSize() const { return sizes_.BlockSize; }
    int KeySize() const { return sizes_.KeySize; }
    // Always 0: the chain described above.
    int Mode() const { return 0; }

    // The hash kind that turns key texts into keys, and its object (created
    // on first use, kept until the cipher is destroyed).
    const THashClass &HashClass() const { return THash_RipeMD256::Class(); }
    THash &Hash();

    const uint8_t *Vector() const { return vector_.data(); }
    const uint8_t *Feedback() const { return feedback_.data(); }

protected:
    explicit TCipher(const TCipherSizes &sizes);
    uint8_t *KeySchedule() { return schedule_.data(); }
    // Raises the not-initialized error unless the vector is set.
    void CheckInitialized() const;

private:
    TCipherSizes sizes_;
    std::vector<uint8_t> vector_;
    std::vector<uint8_t> feedback_;
    std::vector<uint8_t> buffer_; // scratch block
    std::vector<uint8_t> schedule_;
    unsigned flags_ = 0;
    std::unique_ptr<THash> hash_;
};

} // namespace smulo
