/*
 * Implements the shared test helpers. A failure to create the folder or to read or write a file
 * throws std::runtime_error, while failing to remove the folder is ignored.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace smulo::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "smulo-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so afterwards pattern names the folder it
    // created.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors are written to ignored, so a failed removal never throws from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteWholeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path CorpusDir()
{
    return std::filesystem::path(SMULO_CORPUS_DIR);
}

} // namespace smulo::test
