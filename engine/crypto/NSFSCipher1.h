// TCipher_Rijndael: AES (16-byte block, keys of up to 32 bytes) under the
// text-keyed chain of TCipher. This is the one cipher the container and the
// table storage use: a key text gives a 32-byte key, hence 14 rounds.
//
// Blocks are coded on precomputed round tables built from the standard S-box;
// when the processor has the AES instructions, they are used instead (chosen
// at run time; both paths give identical bytes).
#pragma once

#include "engine/crypto/NSFSCipher.h"

namespace smulo {

class TCipher_Rijndael : public TCipher {
public:
    // A cipher without a key: every use raises the not-initialized error
    // until Init or InitKey.
    TCipher_Rijndael();
    // A cipher keyed by `keyText` (see InitKey); an empty text leaves it
    // without a key.
    explicit TCipher_Rijndael(const std::string &keyText);
    ~TCipher_Rijndael() override;

    static const TCipherSizes &ClassSizes();

    // Rounds: 10 for keys of at most 16 bytes, 12 for at most 24, else 14.
    // The key is zero-padded to 32 bytes and expanded with the AES key
    // expansion; without a vector, the vector is E(16 bytes of 0xFF).
    void Init(const void *key, int keyLength, const void *vector = nullptr) override;
    void EncipherBlock(uint8_t *block) override;
    void DecipherBlock(uint8_t *block) override;
    void Wipe() override;
    const char *ClassName() const override { return "TCipher_Rijndael"; }
    int Rounds() const { return rounds_; }

    // Whether this processor has the AES instructions.
    static bool InstructionsAvailable();
    // Selects the implementation for ciphers keyed from now on: the AES
    // instructions when `use` is true and they are available, the tables
    // otherwise. Returns whether the instructions are now used. For tests and
    // benchmarks; the default is the instructions when available.
    static bool UseInstructions(bool use);
    // Whether this cipher codes with the AES instructions.
    bool UsesInstructions() const { return useInstructions_; }

private:
    void PrepareInstructionKeys();

    int rounds_ = 0;
    bool useInstructions_ = false;
    // Round keys as bytes in the order the AES instructions take them
    // (encryption, then the equivalent inverse cipher's), filled when the
    // instructions are used.
    alignas(16) uint8_t niKeys_[2][15][16] = {};
    // Round keys as words, most significant byte first: encryption, and the
    // equivalent inverse cipher's in reverse round order. The same words
    // fill the base's key schedule area.
    uint32_t ek_[60] = {};
    uint32_t dk_[60] = {};
};

} // namespace smulo
