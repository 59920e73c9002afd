// The table storage's view of the cryptography layer: the CRC-32 check text
// stored with enciphered records and with every BLOB value, and in-place
// ciphering of record data areas and BLOB values with the table password.
// The classes are the container's (NSFSCipher, NSFSCipher1, NSFSHash): one
// implementation serves both layers.
#pragma once

#include "engine/crypto/NSFSCipher.h"
#include "engine/crypto/NSFSCipher1.h"
#include "engine/crypto/NSFSHash.h"

#include <cstddef>
#include <string>

namespace smulo {

// The check text of `count` bytes: the CRC-32 digest in the default text
// form (MIME Base 64), 8 characters ending in "==". Callers keep at most
// 12 characters, which keeps all 8.
std::string BufferCheckText(const void *data, size_t count);

// Encipher / decipher `count` bytes in place with the table password as key
// text, from the vector on. Raise ECipherException (code 3) for an empty
// password.
void EncipherTableBuffer(const std::string &password, void *buffer, size_t count);
void DecipherTableBuffer(const std::string &password, void *buffer, size_t count);

} // namespace smulo
