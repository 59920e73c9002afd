// One-shot text-keyed ciphering.
#include "engine/crypto/NSFSPassword.h"

#include "engine/crypto/NSFSCipher1.h"

namespace smulo {

// A new cipher is built for each call, so no chaining state carries from one buffer to the next;
// the buffer is both source and destination.
void EncipherWithKeyText(const std::string &keyText, void *buffer, size_t count)
{
    TCipher_Rijndael cipher(keyText);
    cipher.EncipherBuffer(buffer, buffer, count);
}

// Mirrors the encipher path: the same key text must be given here to recover the bytes.
void DecipherWithKeyText(const std::string &keyText, void *buffer, size_t count)
{
    TCipher_Rijndael cipher(keyText);
    cipher.DecipherBuffer(buffer, buffer, count);
}

} // namespace smulo
