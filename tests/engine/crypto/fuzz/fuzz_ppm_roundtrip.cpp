// libFuzzer entry: see FuzzPpmRoundTrip in FuzzTargets.h.
#include "tests/engine/crypto/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smulo::fuzz::FuzzPpmRoundTrip(data, size);
    return 0;
}
