// Compaction of a 100 MB container with half of its files deleted
// (RepairFile), beside SQLite's VACUUM of a database holding the same bytes
// as BLOBs with the same half deleted, in the same run (the anchor). Both
// make their result durable (fsync). Counters: the file size before and
// after, in bytes.
#include "engine/container/NSingleFileSystem.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;
namespace fsys = std::filesystem;

// Every other file is deleted below, so the compacted container should hold 100 live files, 50 MiB
// of data, against about 100 MiB before.
constexpr int kFiles = 200;
constexpr int64_t kFileSize = 512 * 1024; // 200 files: 100 MB

// The process id keeps concurrent runs apart; within one run a tag always yields the same path,
// which Cleanup relies on to find the templates again.
std::string TempName(const char *tag)
{
    return "/tmp/smulo-bench-repair-" + std::string(tag) + "-" + std::to_string(::getpid());
}

std::vector<char> FileBytes(int i)
{
    // Seeded with the file's index, so file i gets the same bytes in the container and in the
    // SQLite database.
    std::mt19937 random(static_cast<unsigned>(i));
    std::vector<char> bytes(static_cast<size_t>(kFileSize));
    for (auto &b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// The container before compaction: every file written, every other one
// deleted. Built once, copied before each run.
const std::string &ContainerTemplate()
{
    // Built on the first call only; the file system object goes out of scope when the lambda
    // returns, so the container is closed before its path is handed out for copying.
    static const std::string name = [] {
        const std::string file = TempName("template.smu");
        TNSingleFileSystem fs(file, 0, 8, 4096, "", "", "", false, kNSFSModeCreate);
        for (int i = 0; i < kFiles; ++i) {
            const std::vector<char> bytes = FileBytes(i);
            const int32_t h = fs.FileOpen("f" + std::to_string(i) + ".dat", kNSFSModeCreate, "", "", "");
            fs.FileWrite(h, bytes.data(), kFileSize);
            fs.FileClose(h);
        }
        // Deletes files 0, 2, ..., 198, 100 in all; the SQLite template deletes the rows with even
        // id, the same half.
        for (int i = 0; i < kFiles; i += 2)
            fs.DeleteFile("f" + std::to_string(i) + ".dat");
        return file;
    }();
    return name;
}

void Exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    // Any failing statement ends the process, after printing SQLite's message, or a question mark
    // when it gave none.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        sqlite3_free(error);
        std::abort();
    }
}

const std::string &SqliteTemplate()
{
    static const std::string name = [] {
        const std::string file = TempName("template.db");
        // A leftover file with the same name would make CREATE TABLE fail and Exec abort.
        std::remove(file.c_str());
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The page size is set before the table exists, while SQLite still applies it; the 200
        // inserts share one transaction.
        Exec(db, "PRAGMA page_size=4096; CREATE TABLE files(id INTEGER PRIMARY KEY, data BLOB); BEGIN");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < kFiles; ++i) {
            const std::vector<char> bytes = FileBytes(i);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The delete runs after the commit, in its own transaction; it frees pages inside the file
        // without shrinking it, which leaves VACUUM its work.
        Exec(db, "COMMIT; DELETE FROM files WHERE id % 2 = 0");
        sqlite3_close(db);
        return file;
    }();
    return name;
}

void CompactContainer(benchmark::State &state)
{
    const std::string file = TempName("c.smu");
    int64_t before = 0;
    int64_t after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fsys::copy_file(ContainerTemplate(), file, fsys::copy_options::overwrite_existing);
        before = static_cast<int64_t>(fsys::file_size(file));
        // Copying and opening stay outside the timed span; the timing covers RepairFile and,
        // through fs.reset(), closing the container.
        auto fs = std::make_unique<TNSingleFileSystem>(file, -1, 8, 4096, "", "", "", false, kNSFSModeReadWrite);
        state.ResumeTiming();
        std::string log;
        if (!fs->RepairFile(log, true)) {
            state.SkipWithError(("RepairFile failed: " + log).c_str());
            break;
        }
        fs.reset();
        state.PauseTiming();
        after = static_cast<int64_t>(fsys::file_size(file));
        state.ResumeTiming();
    }
    std::remove(file.c_str());
    // The counters hold the sizes of the last iteration; after stays 0 if RepairFile failed on the
    // first one.
    state.counters["SizeBefore"] = static_cast<double>(before);
    state.counters["SizeAfter"] = static_cast<double>(after);
}

void VacuumSqlite(benchmark::State &state)
{
    const std::string file = TempName("v.db");
    int64_t before = 0;
    int64_t after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fsys::copy_file(SqliteTemplate(), file, fsys::copy_options::overwrite_existing);
        before = static_cast<int64_t>(fsys::file_size(file));
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        state.ResumeTiming();
        // The timed span is VACUUM plus closing the database, matching the close counted for the
        // container.
        Exec(db, "VACUUM");
        sqlite3_close(db);
        state.PauseTiming();
        after = static_cast<int64_t>(fsys::file_size(file));
        state.ResumeTiming();
    }
    std::remove(file.c_str());
    state.counters["SizeBefore"] = static_cast<double>(before);
    state.counters["SizeAfter"] = static_cast<double>(after);
}

BENCHMARK(VacuumSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CompactContainer)->Unit(benchmark::kMillisecond)->Iterations(3);

// Its destructor runs at program exit and removes both templates; each benchmark removes its own
// copy.
struct Cleanup {
    ~Cleanup()
    {
        std::remove(TempName("template.smu").c_str());
        std::remove(TempName("template.db").c_str());
    }
} cleanup;

} // namespace
