// The file interface over the four plain file systems, and the register
// that hands them out.
#include "engine/container/NTblFileManage.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace smulo {
namespace {

namespace fs = std::filesystem;
using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

// Returns the text of the thrown Exception, or "(no exception)", so tests can compare exact
// messages.
std::string Message(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Exception &e) {
        return e.what();
    }
    return "(no exception)";
}

// Each store mode behind the same interface.
class PlainFileSystemModes : public ::testing::TestWithParam<int> {
protected:
    // Pins the collation locale before the file system is built; TearDown destroys the file system
    // before clearing the pin, so the pin lasts for its whole life.
    void SetUp() override
    {
        SetCollationLocale("");
        switch (GetParam()) {
        case smDisk:
            pfs = std::make_unique<TDiskPlainFileSystem>(dir.Path().string());
            break;
        case smContainer:
            pfs = std::make_unique<TNSFSPlainFileSystem>(dir.File("db.smu"), "", dfmNormal, false, false,
                                                         kNSFSModeCreate);
            break;
        case smMemory:
            pfs = std::make_unique<TMemoryPlainFileSystem>("MEMORY");
            break;
        default:
            // smTemporary and any value not listed fall to the temporary file system.
            pfs = std::make_unique<TTemporaryPlainFileSystem>(dir.Path().string());
            break;
        }
    }
    void TearDown() override
    {
        pfs.reset();
        ClearCollationLocalePin();
    }
    TempDir dir;
    std::unique_ptr<TAbstractPlainFileSystem> pfs;
};

TEST_P(PlainFileSystemModes, WriteReadSeekTruncate)
{
    TAbstractFile *file = pfs->OpenFile("recepten.dat", true, false, false);
    EXPECT_EQ(pfs->StoreMode(), GetParam());
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    file->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(file->GetPosition(), 20000);
    EXPECT_EQ(file->GetSize(), 20000);
    EXPECT_EQ(file->GetPosition(), 20000); // GetSize keeps the position
    // Origin 2 counts from the end: 20000 - 100 = 19900; origin 1 counts from the current
    // position.
    EXPECT_EQ(file->Seek(-100, 2), 19900);
    char tail[100];
    file->ReadBuffer(tail, 100);
    EXPECT_EQ(std::string(tail, 100), data.substr(19900));
    // At end of file ReadBuffer throws, while Read below returns a short count: from 4990 in a
    // 5000-byte file only 10 of the 100 bytes come back.
    EXPECT_EQ(Message([&] { file->ReadBuffer(tail, 1); }), "TAbstractFile.ReadBuffer - Stream read error");
    file->SetSize(5000);
    EXPECT_EQ(file->GetSize(), 5000);
    file->SetPosition(4990);
    EXPECT_EQ(file->Read(tail, 100), 10);
    // Seeking is allowed past the end: 5000 + 10 = 5010.
    EXPECT_EQ(file->Seek(10, 1), 5010);
    file->Flush();

    // A second file copies the first.
    TAbstractFile *copy = pfs->OpenFile("copy.dat", true, false, false);
    // A count of 0 copies the whole source, 5000 bytes, even though its position is past the end.
    EXPECT_EQ(copy->CopyFrom(*file, 0), 5000);
    copy->SetPosition(0);
    std::string back(5000, '\0');
    copy->ReadBuffer(back.data(), 5000);
    EXPECT_EQ(back, data.substr(0, 5000));
    pfs->CloseFile(copy);
    pfs->CloseFile(file);
    EXPECT_TRUE(pfs->FileExists("recepten.dat"));
    // Inside containers and memory, names ignore case; disk names are the
    // file system's.
    if (GetParam() == smContainer || GetParam() == smMemory) {
        EXPECT_TRUE(pfs->FileExists("RECEPTEN.DAT"));
    }
}

TEST_P(PlainFileSystemModes, ListRenameDelete)
{
    for (const char *name : {"recepten.dat", "recepten.idx", "type.dat"}) {
        TAbstractFile *file = pfs->OpenFile(name, true, false, false);
        file->WriteBuffer("x", 1);
        // The temporary files are left open, since CloseFile keeps them open there, as
        // TemporaryFilesVanishWhenClosed shows.
        if (GetParam() != smTemporary)
            pfs->CloseFile(file);
    }
    std::vector<std::string> names;
    pfs->GetFileList(".dat", names);
    // The list order is not fixed, so it is sorted; names come back without the ".dat" extension.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"recepten", "type"}));
    EXPECT_TRUE(pfs->FileExists("type.dat"));
    EXPECT_TRUE(pfs->RenameFile("type.dat", "soort.dat"));
    EXPECT_FALSE(pfs->FileExists("type.dat"));
    EXPECT_TRUE(pfs->FileExists("soort.dat"));
    EXPECT_TRUE(pfs->DeleteFile("soort.dat"));
    EXPECT_FALSE(pfs->FileExists("soort.dat"));
    // The list is replaced, not appended to, so only "recepten" remains.
    pfs->GetFileList(".dat", names);
    EXPECT_EQ(names, (std::vector<std::string>{"recepten"}));
}

INSTANTIATE_TEST_SUITE_P(StoreModes, PlainFileSystemModes,
                         ::testing::Values(smDisk, smContainer, smMemory, smTemporary));

TEST(PlainFileSystems, OpeningTwice)
{
    SetCollationLocale("");
    TempDir dir;
    TNSFSPlainFileSystem container(dir.File("c.smu"), "", dfmNormal, false, false, kNSFSModeCreate);
    container.OpenFile("a.dat", true, false, false);
    // A second open of the same name throws in a container even with other case; the disk message
    // holds the full path.
    EXPECT_EQ(Message([&] { container.OpenFile("A.DAT", false, false, false); }),
              "TNSFSPlainFileSystem.OpenFile - File \"A.DAT\" is already open.");
    TDiskPlainFileSystem disk(dir.Path().string());
    disk.OpenFile("d.dat", true, false, false);
    EXPECT_EQ(Message([&] { disk.OpenFile("d.dat", false, false, false); }),
              "TDiskPlainFileSystem.OpenFile - File \"" + dir.File("d.dat") + "\" is already open.");
    TMemoryPlainFileSystem memory("MEMORY");
    TAbstractFile *first = memory.OpenFile("m.dat", true, false, false);
    first->WriteBuffer("abc", 3);
    // The memory file system returns the open object again instead of throwing; the read-only open
    // resets the position to 0 and marks it read-only.
    EXPECT_EQ(memory.OpenFile("M.dat", false, true, false), first);
    EXPECT_EQ(first->GetPosition(), 0);
    EXPECT_TRUE(first->ReadOnly());
    EXPECT_EQ(first->GetSize(), 3);
    // Opening with create set returns the same object emptied to size 0.
    EXPECT_EQ(memory.OpenFile("m.dat", true, false, false), first);
    EXPECT_EQ(first->GetSize(), 0);
    // In memory a file can only be created, never opened if it does not exist.
    EXPECT_EQ(Message([&] { memory.OpenFile("new.dat", false, false, false); }),
              "TMemoryFile.Open - File cannot be open, only creation is available.");
    EXPECT_EQ(Message([&] { container.OpenFile("missing.dat", false, false, false); }),
              "Cannot open file \"missing.dat\"");
    EXPECT_EQ(Message([&] { disk.OpenFile("missing.dat", false, false, false); }),
              "Cannot open file \"" + dir.File("missing.dat") + "\"");
    // Creation fails when the folder in the path does not exist.
    EXPECT_EQ(Message([&] { disk.OpenFile("nofolder/x.dat", true, false, false); }),
              "Cannot create file \"" + dir.File("nofolder/x.dat") + "\"");
    ClearCollationLocalePin();
}

// Root ignores file modes, so as root the check runs in a child that has
// dropped to an unprivileged user.
TEST(PlainFileSystems, FilesThatCannotBeWrittenOpenReadOnly)
{
    TempDir dir;
    const std::string path = dir.File("ro.dat");
    WriteWholeFile(path, "content");
    ::chmod(path.c_str(), 0444);
    // 0: as expected; else the step that failed.
    auto check = [&]() -> int {
        // A file still writable means the permission check cannot be tested in this process,
        // reported as step 1.
        if (::access(path.c_str(), W_OK) == 0)
            return 1;
        try {
            TDiskPlainFileSystem disk(dir.Path().string());
            TAbstractFile *file = disk.OpenFile("ro.dat", false, false, false);
            if (!file->ReadOnly())
                return 2;
            if (file->Write("x", 1) != 0)
                return 3;
            char buffer[7];
            file->ReadBuffer(buffer, 7);
            if (std::string(buffer, 7) != "content")
                return 4;
        } catch (const std::exception &) {
            return 5;
        }
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    ::chmod(dir.Path().c_str(), 0755);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const gid_t nogroup = 65534;
        // Groups and group id are dropped before the user id, because after setuid the process may
        // no longer change its group.
        if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(9);
        ::_exit(check());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "9: cannot drop the rights; 1 to 5: the step that failed";
}

TEST(PlainFileSystems, TemporaryFilesVanishWhenClosed)
{
    TempDir dir;
    {
        TTemporaryPlainFileSystem temporary(dir.Path().string());
        TAbstractFile *file = temporary.OpenFile("t.dat", true, false, false);
        file->WriteBuffer("abc", 3);
        EXPECT_TRUE(fs::exists(dir.File("t.dat")));
        // For temporary files CloseFile leaves the file open and on disk; the file is removed when
        // the file system is destroyed.
        temporary.CloseFile(file); // stays open
        EXPECT_TRUE(fs::exists(dir.File("t.dat")));
        EXPECT_EQ(temporary.OpenFile("t.dat", false, false, false), file);
    }
    EXPECT_FALSE(fs::exists(dir.File("t.dat")));
}

TEST(PFSRegister, OneContainerPerNameAndReadOnlyFiles)
{
    SetCollationLocale("");
    TempDir dir;
    TPFSManager manager;
    const std::string name = dir.File("Recepten.smu");
    bool readOnly = false;
    // A container that does not exist gives nullptr, not an exception.
    EXPECT_EQ(manager.GetPFSHandle(name, "", dfmNormal, false, readOnly, smContainer), nullptr); // missing
    ASSERT_TRUE(manager.CreateContainer(name, "", dfmNormal, false));
    // CreateContainer closes the new container, so the register holds no entries.
    EXPECT_EQ(manager.Count(), 0); // closed again after creation
    EXPECT_TRUE(fs::exists(name));
    TAbstractPlainFileSystem *first = manager.GetPFSHandle(name, "", dfmNormal, false, readOnly, smContainer);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(readOnly);
    std::string upper = name;
    // Replaces the 12 characters "Recepten.smu" with upper case; the lookup ignores case and
    // returns the same handle.
    upper.replace(upper.size() - 12, 12, "RECEPTEN.SMU");
    EXPECT_EQ(manager.GetPFSHandle(upper, "", dfmNormal, false, readOnly, smContainer), first);
    TAbstractFile *file = first->OpenFile("recepten.dat", true, false, false);
    file->WriteBuffer("row", 3);
    first->CloseFile(file);
    // One release drops the entry even though the handle was obtained twice.
    manager.ReleasePFSHandle(name);
    EXPECT_EQ(manager.Count(), 0);

    // A recipe file that cannot be written opens read-only without error.
    ::chmod(name.c_str(), 0444);
    // Skipped when the file stays writable, as for root; readOnly is reset first because the call
    // sets it as an output.
    if (::access(name.c_str(), W_OK) != 0) {
        readOnly = false;
        TAbstractPlainFileSystem *ro = manager.GetPFSHandle(name, "", dfmNormal, false, readOnly, smContainer);
        ASSERT_NE(ro, nullptr);
        EXPECT_TRUE(readOnly);
        TAbstractFile *table = ro->OpenFile("recepten.dat", false, false, false);
        EXPECT_TRUE(table->ReadOnly());
        EXPECT_EQ(table->Write("x", 1), 0);
        ro->CloseFile(table);
        manager.ReleasePFSHandle(name);
    }
    ::chmod(name.c_str(), 0644);

    EXPECT_EQ(Message([&] { manager.GetPFSHandle("x", "", dfmNormal, false, readOnly, 9); }),
              "TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    // A folder path with and without a trailing slash gives the same handle.
    TAbstractPlainFileSystem *disk = manager.GetPFSHandle(dir.Path().string(), "", dfmNormal, false, readOnly, 1);
    EXPECT_EQ(manager.GetPFSHandle(dir.Path().string() + "/", "", dfmNormal, false, readOnly, 1), disk);
    EXPECT_NE(manager.GetPFSHandle("MEMORY", "", dfmNormal, false, readOnly, 3), nullptr);
    ClearCollationLocalePin();
}

TEST(PFSRegister, InMemoryContainersStayAndCanBeSaved)
{
    TempDir dir;
    TPFSManager manager;
    const int32_t threshold = NSFSDirUniformThreshold();
    ASSERT_TRUE(manager.CreateContainer("MEMDB", "", dfmCompact, true));
    // Creating a compact container changes a global threshold, which the test restores at the end
    // so later tests see the earlier value.
    EXPECT_EQ(NSFSDirUniformThreshold(), 2); // the extent size of the compact class
    bool readOnly = false;
    // The lookup "memdb" finds the container created as "MEMDB".
    TAbstractPlainFileSystem *memory = manager.GetPFSHandle("memdb", "", dfmCompact, true, readOnly, smContainer);
    ASSERT_NE(memory, nullptr);
    TAbstractFile *file = memory->OpenFile("t.dat", true, false, false);
    file->WriteBuffer("in memory", 9);
    memory->CloseFile(file);
    const std::string saved = dir.File("saved.smu");
    EXPECT_TRUE(manager.SaveContainerToFile("MEMDB", saved));
    // Saving an unknown name returns false rather than throwing.
    EXPECT_FALSE(manager.SaveContainerToFile("nothing", saved));
    TNSingleFileSystem disk(saved, -1, 8, 4096, "", "", "", false, kNSFSModeReadOnly);
    const int32_t h = disk.FileOpen("t.dat", 0, "", "", "");
    char buffer[9];
    EXPECT_EQ(disk.FileRead(h, buffer, 9), 9);
    EXPECT_EQ(std::string(buffer, 9), "in memory");
    // The saved file opens as a normal container and keeps the compact page size of 544.
    EXPECT_EQ(disk.PageFileManager().Header().PageSize, 544);
    SetNSFSDirUniformThreshold(threshold);
}

} // namespace
} // namespace smulo
