// Random key material for the container: the 32 key bytes of a new
// password block come from RandomKeyBytes. The bytes are drawn from the
// operating system's generator, so they are unpredictable.
#pragma once

#include "engine/crypto/NSFSHash.h"

#include <cstddef>

namespace smulo {

// Base of the random generators: fills buffers with random bytes.
class TRandom : public TProtection {
public:
    TRandom() = default;
    // Fills `count` bytes of `buffer`; raises ERandom when the system
    // generator cannot deliver.
    virtual void Buffer(void *buffer, size_t count);
};

// Fills `count` bytes of `buffer` with unpredictable bytes from the operating
// system; raises ERandom when it cannot.
void RandomKeyBytes(void *buffer, size_t count);

} // namespace smulo
