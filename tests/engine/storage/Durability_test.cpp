// Durability: a child process appends, flushes, keeps appending and is
// killed with SIGKILL; the table must reopen with every flushed record
// intact, and later records at worst missing, never half-written.
#include "tests/engine/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace smulo::test {
namespace {

constexpr int kFlushed = 3000;

// Runs in the child: never returns.
[[noreturn]] void ChildWrites(Place place, const TempDir &dir, int signalFd)
{
    int status = 0;
    try {
        auto fs = MakeFileSystem(place, dir, false);
        TNimbDataManager m(fs.get(), "recepten");
        if (m.OpenTable() != 0)
            _exit(2);
        int32_t id = 1;
        for (; id <= kFlushed; ++id) {
            auto image = RecipeImage(m, id);
            m.AppendRecord(image.data(), 0);
        }
        m.FlushBuffers();
        const char ready = 'r';
        if (write(signalFd, &ready, 1) != 1)
            _exit(3);
        // Keep appending (the automatic flush writes now and then) until killed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            auto image = RecipeImage(m, id++);
            m.AppendRecord(image.data(), 0);
        }
    } catch (...) {
        status = 4;
    }
    _exit(status == 0 ? 5 : status);
}

class Durability : public ::testing::TestWithParam<Place> {};

TEST_P(Durability, KilledWriterLosesOnlyUnflushedRecords)
{
    TempDir dir;
    {
        auto fs = MakeFileSystem(GetParam(), dir, true);
        CreateRecipeTable(*fs, "recepten");
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        ChildWrites(GetParam(), dir, fds[1]);
    }
    close(fds[1]);
    char ready = 0;
    const ssize_t got = read(fds[0], &ready, 1);
    close(fds[0]);
    if (got == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1600)); // let automatic flushes happen
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, 1) << "the child failed before its flush, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));

    auto fs = MakeFileSystem(GetParam(), dir, false);
    TNimbDataManager m(fs.get(), "recepten");
    ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
    ASSERT_GE(m.RecordCount(), kFlushed);
    for (int i = 0; i < m.RecordCount(); ++i) {
        const uint8_t *image = m.GetRecord(i);
        ASSERT_EQ(m.RowID(image), i + 1) << i;
        ASSERT_TRUE(IsRecipeImage(m, image)) << i;
    }
    // The table keeps working after the crash.
    auto image = RecipeImage(m, m.LastRowID() + 1);
    m.AppendRecord(image.data(), 0);
    m.CloseTable();
}

INSTANTIATE_TEST_SUITE_P(Places, Durability, ::testing::Values(Place::Disk, Place::Container),
                         [](const auto &info) { return std::string(PlaceName(info.param)); });

} // namespace
} // namespace smulo::test
