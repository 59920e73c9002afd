// Helpers shared by every test binary: a temporary folder that cleans itself
// up, file reading and writing in one call, and the shared test corpora.
#pragma once

#include <filesystem>
#include <string>

namespace smulo::test {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &Path() const { return path_; }
    // Path of `name` inside the folder, as text.
    std::string File(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string ReadWholeFile(const std::filesystem::path &path);
void WriteWholeFile(const std::filesystem::path &path, const std::string &bytes);

// The folder with the Calgary and Canterbury corpora (tests/data/corpus,
// passed in by the build as SMULO_CORPUS_DIR).
std::filesystem::path CorpusDir();

} // namespace smulo::test
