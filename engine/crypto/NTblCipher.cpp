// Check texts and table-password ciphering for the table storage.
#include "engine/crypto/NTblCipher.h"

#include "engine/crypto/NSFSPassword.h"

namespace smulo {

std::string BufferCheckText(const void *data, size_t count)
{
    return DigestAsText(THash_CRC32::Class(), data, count, -1);
}

void EncipherTableBuffer(const std::string &password, void *buffer, size_t count)
{
    EncipherWithKeyText(password, buffer, count);
}

void DecipherTableBuffer(const std::string &password, void *buffer, size_t count)
{
    DecipherWithKeyText(password, buffer, count);
}

} // namespace smulo
