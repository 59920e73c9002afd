// Replays every input that the fuzz targets once found troublesome (and the
// seeds kept beside them) through the same target bodies.
#include "tests/engine/crypto/fuzz/FuzzTargets.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace smulo {
namespace {

const std::filesystem::path kRegressions = std::filesystem::path(SMULO_CRYPTO_TEST_DIR) / "fuzz" / "regressions";

template <class Fn> int ReplayFolder(const char *name, Fn fn)
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(kRegressions / name)) {
        if (!entry.is_regular_file() || entry.path().filename().string().front() == '.')
            continue;
        const std::string bytes = test::ReadWholeFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        fn(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        ++count;
    }
    return count;
}

TEST(FuzzRegressionsTest, KeptInputsStillPass)
{
    EXPECT_GT(ReplayFolder("decompress", fuzz::FuzzDecompress), 0);
    EXPECT_GT(ReplayFolder("ppm_chunk", fuzz::FuzzPpmChunk), 0);
    EXPECT_GT(ReplayFolder("ppm_roundtrip", fuzz::FuzzPpmRoundTrip), 0);
}

} // namespace
} // namespace smulo
