// libFuzzer entry: see FuzzDecompress in FuzzTargets.h.
#include "tests/engine/crypto/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smulo::fuzz::FuzzDecompress(data, size);
    return 0;
}
