// Power cuts during table flushes in a recipe file: the container parts and
// the journal run on a simulated disk that loses every write not followed by
// a sync of its file. The power is cut before each write, size change and
// truncation of a series of flushes (records with memos and photos); each
// copy must open with every flush that had returned, plus at most the one
// that was under way, whole.
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"
#include "tests/engine/storage/StorageTestSupport.h"
#include "tests/support/PowerCut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace smulo::test {
namespace {

enum { kNaam = 0, kMemo = 1, kFoto = 2 };
constexpr int kRounds = 3;
constexpr int kPerRound = 4;

std::string Memo(int id)
{
    return "Bereiding van recept " + std::to_string(id) + std::string(static_cast<size_t>(300 + 97 * id), 'm');
}

std::string Photo(int id)
{
    std::string photo(static_cast<size_t>(5000 + 1500 * id), '\0');
    for (size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>((i * 31 + static_cast<size_t>(id) * 7) & 0xFF);
    return photo;
}

void CreateTable(const std::string &file)
{
    TNSFSPlainFileSystem fs(file, "", dfmNormal, false, false, kNSFSModeCreate);
    TFieldDefs defs;
    defs.Add("Nr", ftAutoInc);
    defs.Add("Naam", ftString, 40);
    defs.Add("Bereiding", ftMemo);
    defs.Add("Foto", ftGraphic);
    TIndexDefs indexes;
    TNimbDataManager m(&fs, "recepten");
    m.CreateTable(defs, indexes, 1000, false);
}

void AppendRecipe(TNimbDataManager &m, int id)
{
    std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
    const std::string naam = "Recept " + std::to_string(id);
    std::memcpy(image.data() + m.FieldHeader(kNaam).Offset, naam.data(), naam.size());
    m.SetNull(image.data(), kMemo, true);
    m.SetNull(image.data(), kFoto, true);
    m.SetRowID(image.data(), id);
    m.AppendRecord(image.data(), 0);
    const int recordNo = m.RecordCount() - 1;
    for (const auto &[field, value] : {std::pair{kMemo, Memo(id)}, std::pair{kFoto, Photo(id)}}) {
        TMemoryStream s;
        s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
        m.WriteBLOBValue(&s, field, recordNo);
    }
}

// Rounds of appends, each ending in a flush; returns how many flushes had
// returned when the planned cut came (all of them when it never came).
int RunRounds(const std::string &file, PowerCutDisk &disk)
{
    TNSFSPlainFileSystem fs(file, "", dfmNormal, false, false, kNSFSModeReadWrite);
    TNimbDataManager m(&fs, "recepten");
    if (m.OpenTable() != 0)
        throw Exception("the table does not open: " + m.LastOpenError());
    m.SetAutoFlush(false, false);
    int flushed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i)
            AppendRecipe(m, round * kPerRound + i + 1);
        m.FlushBuffers();
        if (!disk.cut)
            ++flushed;
    }
    return flushed;
}

// Opens the copy and checks that it holds the records of `flushed` or
// `flushed + 1` rounds, each with its memo and photo.
void CheckCopy(const std::string &file, int flushed, const std::string &what)
{
    SCOPED_TRACE(what);
    std::unique_ptr<TNSFSPlainFileSystem> fs;
    try {
        fs = std::make_unique<TNSFSPlainFileSystem>(file, "", dfmNormal, false, false, kNSFSModeReadWrite);
    } catch (const Exception &e) {
        ADD_FAILURE() << "the file does not open: " << e.Message();
        return;
    }
    TNimbDataManager m(fs.get(), "recepten");
    ASSERT_EQ(m.OpenTable(), 0) << m.LastOpenError();
    const int count = m.RecordCount();
    EXPECT_TRUE(count == flushed * kPerRound || count == (flushed + 1) * kPerRound)
        << count << " records after " << flushed << " flushes";
    for (int r = 0; r < count; ++r) {
        const int id = m.RowID(m.GetRecord(r));
        EXPECT_EQ(id, r + 1);
        TMemoryStream memo;
        TMemoryStream photo;
        try {
            m.ReadBLOBValue(&memo, kMemo, r);
            m.ReadBLOBValue(&photo, kFoto, r);
        } catch (const Exception &e) {
            ADD_FAILURE() << "record " << r << ": " << e.Message();
            continue;
        }
        EXPECT_EQ(memo.ToString(), Memo(id)) << r;
        EXPECT_EQ(photo.ToString(), Photo(id)) << r;
    }
    // The file keeps working: one more record, flushed.
    AppendRecipe(m, count + 1);
    m.FlushBuffers();
    EXPECT_EQ(m.RecordCount(), count + 1);
}

TEST(PowerCut, EveryCutDuringTableFlushesKeepsWholeFlushes)
{
    TempDir dir;
    const std::string file = dir.File("Recepten.smu");
    CreateTable(file);
    const std::string pristine = ReadWholeFile(file);

    auto counter = std::make_shared<PowerCutDisk>();
    SetNSFSDefaultPartFactory(PowerCutFactory(counter));
    ASSERT_EQ(RunRounds(file, *counter), kRounds);
    SetNSFSDefaultPartFactory({});
    const int changes = counter->changes;
    ASSERT_GT(changes, 3 * kRounds);

    // A cut after everything: the flushes that returned are all there.
    for (int cut = 1; cut <= changes + 1; ++cut) {
        WriteWholeFile(file, pristine);
        std::filesystem::remove(TNSFSHugeFile::JournalName(file));
        auto disk = std::make_shared<PowerCutDisk>();
        disk->cutAt = cut;
        disk->cutFolder = dir.File("cut" + std::to_string(cut));
        SetNSFSDefaultPartFactory(PowerCutFactory(disk));
        int flushed = 0;
        try {
            flushed = RunRounds(file, *disk);
        } catch (const Exception &e) {
            SetNSFSDefaultPartFactory({});
            FAIL() << "cut " << cut << ": the run failed: " << e.Message();
        }
        if (!disk->cut) {
            // No change was left: cut now, with everything synced or not.
            disk->Snapshot(disk->cutFolder);
        }
        SetNSFSDefaultPartFactory({});
        CheckCopy(disk->cutFolder + "/Recepten.smu", flushed, "cut before change " + std::to_string(cut));
        std::filesystem::remove_all(disk->cutFolder);
    }
}

} // namespace
} // namespace smulo::test
