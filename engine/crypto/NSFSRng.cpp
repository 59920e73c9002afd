// Random key bytes from the operating system (getrandom).
#include "engine/crypto/NSFSRng.h"

#include "engine/crypto/NSFSCipher.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace smulo {

void TRandom::Buffer(void *buffer, size_t count)
{
    uint8_t *p = static_cast<uint8_t *>(buffer);
    // getrandom may deliver fewer bytes than asked, so p advances by what came and the rest is
    // requested again until count reaches zero.
    while (count > 0) {
        const ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            // An interrupted call delivered nothing and is retried; any other failure is raised
            // with the system's reason.
            if (errno == EINTR)
                continue;
            throw ERandom(std::string("TRandom.Buffer - the system random generator failed: ") + std::strerror(errno));
        }
        p += got;
        count -= static_cast<size_t>(got);
    }
}

void RandomKeyBytes(void *buffer, size_t count)
{
    TRandom generator;
    generator.Buffer(buffer, count);
}

} // namespace smulo
