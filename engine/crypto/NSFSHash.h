// Message digests of the engine's cryptography layer: RIPEMD-256 turns a key
// text into the 32 key bytes of the text-keyed cipher, CRC-32 gives the check
// texts the table storage keeps beside enciphered records and BLOB values.
// MD4 is the base of the MD family; the XOR-32 checksum is the base of CRC-32.
// The container and the table storage share these classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

// Base of hashes, ciphers and random generators. Nothing in the engine chains
// protection objects, so the base holds no state.
class TProtection {
public:
    virtual ~TProtection() = default;
    TProtection(const TProtection &) = delete;
    TProtection &operator=(const TProtection &) = delete;

protected:
    TProtection() = default;
};

class THash;

// Class-level facts of a hash kind: its name, digest size and a factory.
// Every hash class exposes one through its static Class().
struct THashClass {
    const char *ClassName;
    int DigestSize;
    std::unique_ptr<THash> (*Create)();
};

// A message digest: BeginDigest, any number of AddBytes, FinishDigest, then
// DigestBytes. A freshly created hash is already begun.
class THash : public TProtection {
public:
    // Starts a new digest, forgetting every byte added so far.
    virtual void BeginDigest() = 0;
    // Adds `count` bytes; `data` may be null only when `count` is 0.
    virtual void AddBytes(const void *data, size_t count) = 0;
    // Completes the digest; DigestBytes is valid until the next BeginDigest.
    virtual void FinishDigest() = 0;
    // The digest as bytes (DigestSize of them); writable so that a caller can
    // overwrite key material kept in it.
    virtual uint8_t *DigestBytes() = 0;
    virtual const THashClass &HashClass() const = 0;
    int DigestSize() const { return HashClass().DigestSize; }
    std::string DigestString() { return std::string(reinterpret_cast<char *>(DigestBytes()), DigestSize()); }

    // Convenience: the digest of one buffer.
    std::string CalcBuffer(const void *data, size_t count);
};

// MD4 (RFC 1320). The base of the MD family: 64-byte blocks, little-endian
// length padding; subclasses replace the block compression and the state.
class THash_MD4 : public THash {
public:
    THash_MD4();
    static const THashClass &Class();
    const THashClass &HashClass() const override { return Class(); }

    void BeginDigest() override;
    void AddBytes(const void *data, size_t count) override;
    void FinishDigest() override;
    uint8_t *DigestBytes() override { return digest_; }

protected:
    // Compresses one 64-byte block (as 16 little-endian words) into state_.
    virtual void Transform(const uint32_t *block);
    // Sets state_ to the initial chaining values.
    virtual void InitState();
    // Number of 32-bit words of state that make up the digest.
    virtual int StateWords() const { return 4; }

    uint32_t state_[8] = {};
    uint8_t digest_[32] = {};

private:
    uint8_t block_[64] = {};
    size_t used_ = 0;     // bytes waiting in block_
    uint64_t length_ = 0; // message length in bytes
};

// RIPEMD-256: the double-line RIPEMD-128 with exchanged chaining values and a
// 256-bit result. The key digest of the text-keyed cipher.
class THash_RipeMD256 : public THash_MD4 {
public:
    THash_RipeMD256();
    static const THashClass &Class();
    const THashClass &HashClass() const override { return Class(); }

protected:
    void Transform(const uint32_t *block) override;
    void InitState() override;
    int StateWords() const override { return 8; }
};

// Base of the 32-bit checksums.
class TChecksum : public THash {};

// XOR-32: the bytes xored into a 4-byte register, position by position
// (byte i into register byte i mod 4).
class THash_XOR32 : public TChecksum {
public:
    THash_XOR32() = default;
    static const THashClass &Class();
    const THashClass &HashClass() const override { return Class(); }

    void BeginDigest() override;
    void AddBytes(const void *data, size_t count) override;
    void FinishDigest() override;
    uint8_t *DigestBytes() override { return digest_; }

protected:
    uint32_t crc_ = 0;
    uint8_t digest_[4] = {};

private:
    size_t position_ = 0;
};

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement). Digest bytes: the result, little-endian.
class THash_CRC32 : public THash_XOR32 {
public:
    THash_CRC32();
    static const THashClass &Class();
    const THashClass &HashClass() const override { return Class(); }

    void BeginDigest() override;
    void AddBytes(const void *data, size_t count) override;
    void FinishDigest() override;

    // The CRC-32 of one buffer as a number.
    static uint32_t Calc(const void *data, size_t count);
    // The same from the 256-entry table, one byte at a time (the definition
    // the faster path is checked against).
    static uint32_t CalcByteByByte(const void *data, size_t count);
};

} // namespace smulo
