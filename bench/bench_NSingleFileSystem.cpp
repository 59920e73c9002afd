// A 64 MB file written into a container in 4 KB and 64 KB writes and read
// back sequentially and at random offsets, beside the same through a plain
// disk file in the same run (the anchor). Throughput in bytes per second;
// no fsync in either.
#include "engine/container/NSingleFileSystem.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;

// This is 64 MiB, or 67,108,864 bytes. Both block sizes divide it evenly, so one pass is 16,384
// calls of 4 KB or 1,024 calls of 64 KB.
constexpr int64_t kFileSize = 64LL << 20;

std::string TempName(const char *tag)
{
    // The process ID keeps concurrent runs apart, and the tag keeps one process's container file
    // and plain file apart.
    return "/tmp/smulo-bench-fs-" + std::string(tag) + "-" + std::to_string(::getpid());
}

// The same operations over a container file or a plain disk file.
class Target {
public:
    // A container target creates a new container file and one file inside it, whose handle carries
    // every transfer. A plain target truncates, so a file left by an earlier run starts empty.
    explicit Target(bool container) : container_(container), path_(TempName(container ? "c.smu" : "plain"))
    {
        if (container_) {
            fs_ = std::make_unique<TNSingleFileSystem>(path_, 0, 8, 4096, "", "", "", false, kNSFSModeCreate);
            handle_ = fs_->FileOpen("data.bin", kNSFSModeCreate, "", "", "");
        } else {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        }
    }
    ~Target()
    {
        // The handle is closed before fs_ is released because the handle belongs to that
        // container, and the host file is removed only after both are gone.
        if (container_) {
            fs_->FileClose(handle_);
            fs_.reset();
        } else {
            ::close(fd_);
        }
        std::remove(path_.c_str());
    }
    int64_t Write(int64_t at, const char *data, int64_t n)
    {
        // The container has no positioned write, so each call seeks and then writes, and both
        // calls count in the container's timed cost.
        if (container_) {
            fs_->FileSeek(handle_, 0, at);
            return fs_->FileWrite(handle_, data, n);
        }
        // pwrite leaves the descriptor's offset unchanged, so the plain side needs no seek.
        return ::pwrite(fd_, data, static_cast<size_t>(n), at);
    }
    int64_t Read(int64_t at, char *data, int64_t n)
    {
        if (container_) {
            fs_->FileSeek(handle_, 0, at);
            return fs_->FileRead(handle_, data, n);
        }
        return ::pread(fd_, data, static_cast<size_t>(n), at);
    }

private:
    bool container_;
    std::string path_;
    std::unique_ptr<TNSingleFileSystem> fs_;
    int32_t handle_ = -1;
    int fd_ = -1;
};

void Fill(Target &target, int64_t block)
{
    std::vector<char> data(static_cast<size_t>(block), 'd');
    for (int64_t at = 0; at < kFileSize; at += block)
        target.Write(at, data.data(), block);
}

void SequentialWrite(benchmark::State &state, bool container)
{
    const int64_t block = state.range(0);
    // Pausing around construction and destruction keeps file creation, closing and removal out of
    // the timing. Only Fill is measured, and each iteration writes into a fresh, empty file.
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<Target>(container);
        state.ResumeTiming();
        Fill(*target, block);
        state.PauseTiming();
        target.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void SequentialRead(benchmark::State &state, bool container)
{
    const int64_t block = state.range(0);
    Target target(container);
    // The file is filled once, outside the timing, in 64 KB writes whatever the read block is, so
    // both read sizes see the same content.
    Fill(target, 1 << 16);
    std::vector<char> data(static_cast<size_t>(block));
    for (auto _ : state)
        for (int64_t at = 0; at < kFileSize; at += block)
            benchmark::DoNotOptimize(target.Read(at, data.data(), block));
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void RandomRead(benchmark::State &state, bool container)
{
    const int64_t block = state.range(0);
    Target target(container);
    Fill(target, 1 << 16);
    std::vector<char> data(static_cast<size_t>(block));
    // The fixed seed gives the container and plain variants the same offsets. Offsets lie in [0,
    // kFileSize - block) and are not block-aligned, so no read runs past the end.
    std::mt19937_64 random(5);
    // Each iteration moves as many bytes as a sequential pass: 16,384 reads of 4 KB or 1,024 reads
    // of 64 KB.
    const int64_t reads = kFileSize / block;
    for (auto _ : state)
        for (int64_t i = 0; i < reads; ++i)
            benchmark::DoNotOptimize(target.Read(
                static_cast<int64_t>(random() % static_cast<uint64_t>(kFileSize - block)), data.data(), block));
    state.SetBytesProcessed(state.iterations() * reads * block);
}

void BM_Anchor_PlainWrite(benchmark::State &state)
{
    SequentialWrite(state, false);
}
void BM_ContainerWrite(benchmark::State &state)
{
    SequentialWrite(state, true);
}
void BM_Anchor_PlainRead(benchmark::State &state)
{
    SequentialRead(state, false);
}
void BM_ContainerRead(benchmark::State &state)
{
    SequentialRead(state, true);
}
void BM_Anchor_PlainRandomRead(benchmark::State &state)
{
    RandomRead(state, false);
}
void BM_ContainerRandomRead(benchmark::State &state)
{
    RandomRead(state, true);
}

} // namespace

// Each benchmark runs once with 4096 and once with 65536 as range(0), the block size.
BENCHMARK(BM_Anchor_PlainWrite)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerWrite)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_PlainRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_PlainRandomRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRandomRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
