// What the rollback journal of the recipe file costs: appends of recipes
// with a memo and a photo to a table in a recipe file, flushed every 25
// records (as posting recipes one by one with the automatic flush does),
// with the journal and, as the anchor of the same run, without it
// (write-through, the container as it was before the journal). A second
// workload updates scattered records, where every flush overwrites pages
// the last durable state refers to. The README gives the ratio
// journal / no journal.
#include "engine/container/NSFSFileCtrl.h"
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace smulo;

constexpr int kRecords = 2000;
constexpr int kPerFlush = 25;

std::string FileName()
{
    return "/tmp/smulo-bench-journal-" + std::to_string(::getpid()) + ".smu";
}

void CreateTable(const std::string &file)
{
    TNSFSPlainFileSystem fs(file, "", dfmNormal, false, false, kNSFSModeCreate);
    TFieldDefs defs;
    defs.Add("Nr", ftAutoInc);
    defs.Add("Naam", ftString, 60);
    defs.Add("Bereiding", ftMemo);
    defs.Add("Foto", ftGraphic);
    TIndexDefs indexes;
    TNimbDataManager m(&fs, "recepten");
    m.CreateTable(defs, indexes, 1000, false);
}

void Append(TNimbDataManager &m, int id)
{
    std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
    const std::string naam = "Recept " + std::to_string(id);
    std::memcpy(image.data() + m.FieldHeader(0).Offset, naam.data(), naam.size());
    m.SetNull(image.data(), 1, true);
    m.SetNull(image.data(), 2, true);
    m.SetRowID(image.data(), id);
    m.AppendRecord(image.data(), 0);
    const int recordNo = m.RecordCount() - 1;
    std::string memo(1500 + id % 700, static_cast<char>('a' + id % 26));
    std::string photo(20000 + (id * 131) % 9000, '\0');
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>((i * 2654435761u + static_cast<size_t>(id)) >> 13);
    for (const auto &[field, value] : {std::pair{1, memo}, std::pair{2, photo}}) {
        TMemoryStream s;
        s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
        m.WriteBLOBValue(&s, field, recordNo);
    }
}

void BM_AppendRecipes(benchmark::State &state)
{
    const bool journal = state.range(0) != 0;
    const std::string file = FileName();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        SetNSFSRollbackJournal(true);
        CreateTable(file);
        SetNSFSRollbackJournal(journal);
        state.ResumeTiming();
        {
            TNSFSPlainFileSystem fs(file, "", dfmNormal, false, false, kNSFSModeReadWrite);
            TNimbDataManager m(&fs, "recepten");
            m.OpenTable();
            m.SetAutoFlush(false, false);
            for (int id = 1; id <= kRecords; ++id) {
                Append(m, id);
                if (id % kPerFlush == 0)
                    m.FlushBuffers();
            }
            m.FlushBuffers();
        }
    }
    SetNSFSRollbackJournal(true);
    state.counters["records"] = kRecords;
    std::filesystem::remove(file);
}

void BM_UpdateScattered(benchmark::State &state)
{
    const bool journal = state.range(0) != 0;
    const std::string file = FileName();
    SetNSFSRollbackJournal(true);
    std::filesystem::remove(file);
    CreateTable(file);
    {
        TNSFSPlainFileSystem fs(file, "", dfmNormal, false, false, kNSFSModeReadWrite);
        TNimbDataManager m(&fs, "recepten");
        m.OpenTable();
        m.SetAutoFlush(false, false);
        for (int id = 1; id <= kRecords; ++id)
            Append(m, id);
        m.FlushBuffers();
    }
    SetNSFSRollbackJournal(journal);
    for (auto _ : state) {
        TNSFSPlainFileSystem fs(file, "", dfmNormal, false, false, kNSFSModeReadWrite);
        TNimbDataManager m(&fs, "recepten");
        m.OpenTable();
        m.SetAutoFlush(false, false);
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        for (int i = 0; i < 400; ++i) {
            const int recordNo = (i * 7919) % kRecords;
            std::memcpy(image.data(), m.GetRecord(recordNo), image.size());
            image[static_cast<size_t>(m.FieldHeader(0).Offset)] ^= 1;
            m.UpdateRecord(image.data(), 0, recordNo);
            if (i % 10 == 9)
                m.FlushBuffers();
        }
    }
    SetNSFSRollbackJournal(true);
    std::filesystem::remove(file);
}

} // namespace

BENCHMARK(BM_AppendRecipes)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UpdateScattered)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
