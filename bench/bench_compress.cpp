// Compression ratio and speed on the Calgary and Canterbury corpora, each
// file compressed on its own. Anchors measured in the same run: zlib's own
// compress2 at level 1, and 7-Zip's PPMd (the `7zz` program of Debian's
// 7zip package) at the orders and memories of our levels 2 and 3, run with
// one thread and without solid blocks so that it too codes each file on its
// own. The 7-Zip figures are the processor time of its processes (read from
// the operating system's account of finished child processes), so that they
// compare with the processor time of our rows even on a busy machine, less
// the program's cost on an empty file (start-up and archive writing,
// counter startup_ms).
//
// Counters: bpb = compressed bits per input byte over the whole set.
#include "engine/crypto/NTblCompress.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;
namespace fs = std::filesystem;

struct CorpusFile {
    std::string path;
    std::vector<uint8_t> bytes;
};

fs::path CorpusRoot()
{
    return fs::path(SMULO_CORPUS_DIR);
}

std::vector<CorpusFile> LoadSet(const std::string &name)
{
    std::vector<CorpusFile> files;
    for (const auto &entry : fs::directory_iterator(CorpusRoot() / name)) {
        std::ifstream in(entry.path(), std::ios::binary);
        CorpusFile f{entry.path().string(), {std::istreambuf_iterator<char>(in), {}}};
        files.push_back(std::move(f));
    }
    return files;
}

int64_t TotalSize(const std::vector<CorpusFile> &files)
{
    int64_t total = 0;
    for (const auto &f : files)
        total += int64_t(f.bytes.size());
    return total;
}

void Ours(benchmark::State &state, const std::string &set, int level, bool decompress)
{
    const auto files = LoadSet(set);
    std::vector<std::vector<uint8_t>> packed(files.size());
    int64_t packedTotal = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        int32_t size = 0;
        if (!qzCompressBuffer(files[i].bytes.data(), int32_t(files[i].bytes.size()), packed[i], level, size)) {
            state.SkipWithError("compression failed");
            return;
        }
        packedTotal += size;
    }
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); ++i) {
            std::vector<uint8_t> out;
            if (decompress) {
                int32_t size = int32_t(files[i].bytes.size());
                if (!qzDecompressBuffer(packed[i].data(), int32_t(packed[i].size()), out, level, size))
                    state.SkipWithError("decompression failed");
            } else {
                int32_t size = 0;
                qzCompressBuffer(files[i].bytes.data(), int32_t(files[i].bytes.size()), out, level, size);
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    const int64_t total = TotalSize(files);
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    state.counters["bpb"] = 8.0 * double(packedTotal) / double(total);
}

void ZlibAnchor(benchmark::State &state, const std::string &set, bool decompress)
{
    const auto files = LoadSet(set);
    std::vector<std::vector<uint8_t>> packed(files.size());
    int64_t packedTotal = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        uLongf length = compressBound(uLong(files[i].bytes.size()));
        packed[i].resize(length);
        compress2(packed[i].data(), &length, files[i].bytes.data(), uLong(files[i].bytes.size()), 1);
        packed[i].resize(length);
        packedTotal += int64_t(length);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); ++i) {
            if (decompress) {
                std::vector<uint8_t> out(files[i].bytes.size());
                uLongf length = uLongf(out.size());
                uncompress(out.data(), &length, packed[i].data(), uLong(packed[i].size()));
                benchmark::DoNotOptimize(out.data());
            } else {
                uLongf length = compressBound(uLong(files[i].bytes.size()));
                std::vector<uint8_t> out(length);
                compress2(out.data(), &length, files[i].bytes.data(), uLong(files[i].bytes.size()), 1);
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    const int64_t total = TotalSize(files);
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    state.counters["bpb"] = 8.0 * double(packedTotal) / double(total);
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 7-Zip's PPMd over the set, as a separate program; timed by its processor
// time less its cost on an empty file.
void SevenZipAnchor(benchmark::State &state, const std::string &set, int order, int memoryMB, bool decompress)
{
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0) {
        state.SkipWithError("7zz not installed (Debian package 7zip)");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("smulo-bench-7z-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string archive = (dir / "set.7z").string();
    const std::string method = "-m0=PPMd:o=" + std::to_string(order) + ":mem=" + std::to_string(memoryMB) + "m";
    const std::string pack = "7zz a -t7z " + method + " -mmt=1 -ms=off -bd -bso0 -bsp0 '" + archive + "' '" +
                             (CorpusRoot() / set).string() + "'/* >/dev/null";
    const std::string unpack = "7zz e -so '" + archive + "' >/dev/null 2>&1";
    // The program's own cost (shell, start-up, reading its arguments,
    // writing an archive) on an empty file, median of three, is taken off
    // every sample: what remains is the coding, as our side measures it.
    const fs::path emptyDir = dir / "empty";
    fs::create_directories(emptyDir);
    { std::ofstream(emptyDir / "leeg"); }
    const std::string emptyArchive = (dir / "empty.7z").string();
    const std::string emptyPack = "7zz a -t7z " + method + " -mmt=1 -ms=off -bd -bso0 -bsp0 '" + emptyArchive +
                                  "' '" + emptyDir.string() + "'/* >/dev/null";
    const std::string emptyUnpack = "7zz e -so '" + emptyArchive + "' >/dev/null 2>&1";
    std::vector<double> startup;
    for (int k = 0; k < 3; ++k) {
        if (!decompress)
            fs::remove(emptyArchive);
        else if (!fs::exists(emptyArchive) && std::system(emptyPack.c_str()) != 0)
            state.SkipWithError("7zz failed");
        const double start = ChildCpuSeconds();
        if (std::system((decompress ? emptyUnpack : emptyPack).c_str()) != 0)
            state.SkipWithError("7zz failed");
        startup.push_back(ChildCpuSeconds() - start);
    }
    std::sort(startup.begin(), startup.end());
    const double overhead = startup[1];
    const auto files = LoadSet(set);
    for (auto _ : state) {
        if (!decompress)
            fs::remove(archive);
        else if (!fs::exists(archive) && std::system(pack.c_str()) != 0)
            state.SkipWithError("7zz failed");
        const double start = ChildCpuSeconds();
        if (std::system((decompress ? unpack : pack).c_str()) != 0)
            state.SkipWithError("7zz failed");
        state.SetIterationTime(std::max(ChildCpuSeconds() - start - overhead, 1e-6));
    }
    state.counters["startup_ms"] = overhead * 1e3;
    const int64_t total = TotalSize(files);
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    if (fs::exists(archive))
        state.counters["bpb"] = 8.0 * double(fs::file_size(archive)) / double(total);
    fs::remove_all(dir);
}

int Register()
{
    for (const std::string set : {"calgary", "cantrbry"}) {
        for (const bool dec : {false, true}) {
            const std::string dir = dec ? "Decompress/" : "Compress/";
            benchmark::RegisterBenchmark((dir + set + "/zlib_compress2_level1").c_str(), [=](benchmark::State &s) {
                ZlibAnchor(s, set, dec);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((dir + set + "/level1").c_str(), [=](benchmark::State &s) {
                Ours(s, set, clFastest, dec);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((dir + set + "/7zip_ppmd_o5_20m").c_str(),
                                         [=](benchmark::State &s) { SevenZipAnchor(s, set, 5, 20, dec); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((dir + set + "/level2").c_str(),
                                         [=](benchmark::State &s) { Ours(s, set, clDefault, dec); })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((dir + set + "/7zip_ppmd_o16_50m").c_str(),
                                         [=](benchmark::State &s) { SevenZipAnchor(s, set, 16, 50, dec); })
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((dir + set + "/level3").c_str(),
                                         [=](benchmark::State &s) { Ours(s, set, clMax, dec); })
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}

const int registered = Register();

} // namespace
