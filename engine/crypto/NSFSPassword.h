// One-shot text-keyed ciphering for the container's password blocks and
// pages: each call creates a TCipher_Rijndael keyed by the text, codes the
// buffer once from the vector on, and destroys the cipher, so every buffer
// is coded independently of every other.
#pragma once

#include <cstddef>
#include <string>

namespace smulo {

// Encipher / decipher `count` bytes of `buffer` in place with `keyText` as
// key text (every byte of the text, zero characters included, counts).
// Raise ECipherException (code 3) when `keyText` is empty, because a cipher
// without a key cannot be used.
void EncipherWithKeyText(const std::string &keyText, void *buffer, size_t count);
void DecipherWithKeyText(const std::string &keyText, void *buffer, size_t count);

} // namespace smulo
