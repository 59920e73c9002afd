// Container repair and compaction: RepairFile of the container facade.
//
// The repair never writes to the old container. It builds a new container
// FileName + "_new" beside it with the same page size, extent size and part
// size, copies every live folder and file into it, and then puts it in the
// old one's place. Pages move whole, in runs of consecutive pages, exactly as
// stored: their checksum is verified, enciphered data is not deciphered (the
// new container receives the old password block and key), and each page
// keeps its own encryption and checksum type. A page that cannot be read
// becomes a plain zero page and its file is named in the log; no file is
// dropped for a bad page.
//
// Putting the new container in place keeps FileName naming a whole container
// at every moment, whatever instant the process dies at:
//   1. the new container's parts are flushed to the disk and closed;
//   2. the old container gets a second name, the backup FileName + "_old" (a
//      hard link; a copy where the volume has no links), and the folder is
//      flushed;
//   3. the new container is renamed over FileName (atomic) and the folder is
//      flushed;
//   4. FileName is opened again and checked; if that fails the backup is
//      renamed back over FileName;
//   5. only then is the backup deleted, unless the log is not empty: then
//      it is kept under the first free name FileName + "0", "1", ...
// A crash may leave a stale FileName + "_new" or FileName + "_old" behind,
// never a missing or half-written FileName; the next repair or compaction
// deletes them before it starts. Further parts of a multi-part container
// keep the names they were created under: the chain is followed by the names
// in the part headers, so renaming part 0 moves the whole container.
#include "engine/container/NSingleFileSystem.h"

#include "engine/container/NSFSEngineInternal.h"
#include "platform/core/Exception.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace smulo {

using namespace nsfs;

namespace {

// The most pages moved in one transfer.
constexpr int32_t kCopyRun = 64;
// The most damaged pages listed by number in one log entry.
constexpr size_t kListedPages = 20;
constexpr int32_t nsfsErrNoBuffer = -14;
constexpr int32_t nsfsErrSwap = -15;
const char *const kLineEnd = "\r\n";

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string FolderOf(const std::string &fileName)
{
    const size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

bool PathExists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes the names in the folder of fileName durable.
void SyncFolder(const std::string &fileName)
{
    const int fd = ::open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// FileName followed by the first decimal number that names no file.
std::string FreeBackupName(const std::string &fileName)
{
    for (int n = 0; n < 1000000; ++n) {
        std::string name = fileName + std::to_string(n);
        if (!PathExists(name))
            return name;
    }
    return {};
}

// Gives the backup of a repair that is to be kept its lasting name (the
// first free FileName + "0", "1", ...); the name it has in the end.
std::string KeepBackup(const std::string &backup, const std::string &fileName)
{
    const std::string kept = FreeBackupName(fileName);
    if (kept.empty() || ::rename(backup.c_str(), kept.c_str()) != 0)
        return backup;
    SyncFolder(fileName);
    return kept;
}

// A durable byte copy of one file into a new file (for volumes without hard
// links). False, with nothing left behind, on failure.
bool CopyDiskFile(const std::string &from, const std::string &to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0644;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> block(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = ::write(out, block.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!ok)
            break;
    }
    ok = ok && ::fsync(out) == 0;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

// Deletes the part chain that starts at fileName on disk.
bool DeleteChain(const std::string &fileName)
{
    if (!PathExists(fileName))
        return true;
    try {
        TNSFSHugeFile chain(fileName, 0, false, false, false);
        return chain.DeletePartFiles();
    } catch (const std::exception &) {
        return false;
    }
}

// The managers of the container being built.
struct TRepairTarget {
    std::unique_ptr<TPageFileManager> pfm;
    std::unique_ptr<TFreeSpaceManager> fsm;
    std::unique_ptr<TDIRManager> dir;
    std::unique_ptr<TUserFilePageMapManager> maps;

    void Close()
    {
        maps.reset();
        dir.reset();
        fsm.reset();
        pfm.reset();
    }
    // Closes the container and deletes its parts.
    void Discard(const std::string &fileName, bool inMemory)
    {
        bool deleted = false;
        if (pfm) {
            try {
                deleted = pfm->DeleteFiles();
            } catch (const std::exception &) {
            }
        }
        Close();
        if (!deleted && !inMemory)
            DeleteChain(fileName);
    }
};

[[noreturn]] void RaiseNoSpace()
{
    throw Exception("Not enough space");
}

} // namespace

TNSingleFileSystem::TNSingleFileSystem(const std::string &fileName, const std::string &password,
                                       TNSFSPartFactory partFactory)
    : readOnly_(true), fileName_(fileName), partFactory_(partFactory), salvage_(true)
{
    if (!CheckContainerPassword(fileName, password))
        throw Exception("TNSingleFileSystem.Create - invalid password specified, file name = \"" + fileName + "\"");
    pfm_ = std::make_unique<TPageFileManager>(fileName, -1, 8, 4096, false, "", "", password, kNSFSModeReadOnly,
                                              std::move(partFactory));
    fsm_ = std::make_unique<TFreeSpaceManager>(*pfm_, true);
    dir_ = std::make_unique<TDIRManager>(*pfm_, *fsm_, true);
    maps_ = std::make_unique<TUserFilePageMapManager>(*pfm_, *fsm_);
    if (pfm_->IsEncrypted())
        password_ = password;
}

bool TNSingleFileSystem::SalvageFile(const std::string &fileName, const std::string &password, std::string &log,
                                     std::string *backupName, TProgressEvent progress, TNSFSPartFactory partFactory)
{
    log.clear();
    if (backupName)
        backupName->clear();
    TNSingleFileSystem fs(fileName, password, std::move(partFactory));
    fs.OnProgress = std::move(progress);
    const bool repaired = fs.RepairFile(log, true);
    if (backupName)
        *backupName = fs.RepairBackupFileName();
    return repaired;
}

bool TNSingleFileSystem::RepairFile(std::string &log, bool keepPassword)
{
    return Repair(log, keepPassword, "", "", "");
}

bool TNSingleFileSystem::RepairFile(std::string &log, const std::string &newPassword, const std::string &question,
                                    const std::string &answer)
{
    return Repair(log, false, newPassword, question, answer);
}

bool TNSingleFileSystem::Repair(std::string &log, bool keepPassword, const std::string &newPassword,
                                const std::string &question, const std::string &answer)
{
    log.clear();
    lastError_ = 0;
    cancel_ = false;
    repairBackupFileName_.clear();
    if (readOnly_ && !salvage_) {
        log = std::string("The container is open read-only.") + kLineEnd;
        return false;
    }
    // Handles name item indexes of the old container; they would point into
    // the new one.
    if (!handles_.empty()) {
        log = std::string("Files of the container are open.") + kLineEnd;
        return false;
    }
    if (!inMemory_) {
        int64_t free = 0;
        try {
            free = OnQueryFreeSpace ? OnQueryFreeSpace(this) : pfm_->GetFreeSpace();
        } catch (const std::exception &) {
            free = 0;
        }
        if (free > 0 && free < GetSize()) {
            log = "Not enough space.";
            try {
                NotifyNoSpace();
            } catch (...) {
            }
            return false;
        }
    }

    auto step = [this](const char *name) {
        if (OnRepairStep)
            OnRepairStep(this, name);
    };

    const std::string newName = fileName_ + "_new";
    const std::string backup = fileName_ + "_old";
    if (!inMemory_) {
        // Leftovers of a repair or compaction that was cut short: FileName
        // was whole throughout, so they hold nothing it lacks.
        DeleteChain(newName);
        ::unlink(backup.c_str());
        // Nothing of the old container may be pending when it is replaced.
        pfm_->FlushBuffers();
    }
    const TNSFSHeader oldHeader = pfm_->Header();
    // Pages are copied as stored unless they change key: files with their
    // own password always keep theirs.
    const bool keepContainerKey = keepPassword;
    TRepairTarget target;
    try {
        target.pfm = std::make_unique<TPageFileManager>(newName, pfm_->HostFile().MaxPartSize(),
                                                        oldHeader.ExtentPageCount, oldHeader.PageSize, inMemory_,
                                                        keepPassword ? "" : answer, keepPassword ? "" : question,
                                                        keepPassword ? "" : newPassword, kNSFSModeCreate, partFactory_);
        if (keepPassword)
            target.pfm->AdoptPasswordBlock(oldHeader.PasswordBlock, oldHeader.EncryptionType, pfm_->ContainerKey());
        target.fsm = std::make_unique<TFreeSpaceManager>(*target.pfm);
        target.dir = std::make_unique<TDIRManager>(*target.pfm, *target.fsm);
        target.maps = std::make_unique<TUserFilePageMapManager>(*target.pfm, *target.fsm);
    } catch (const std::exception &e) {
        target.Discard(newName, inMemory_);
        log = "Cannot create " + Quoted(newName) + ": " + e.what() + kLineEnd;
        return false;
    }
    const uint8_t newContainerEncryption = target.pfm->Header().EncryptionType;
    // What a salvage found damaged before the copy: the log is never empty
    // then, so the old container is kept.
    for (int32_t pageNo : fsm_->DamagedMapPages())
        log += "Free-space map page " + std::to_string(pageNo) + " could not be read." + kLineEnd;
    for (const std::string &note : dir_->SalvageNotes())
        log += note + kLineEnd;

    const int32_t P = oldHeader.PageSize;
    const int32_t D = pfm_->GetPageDataSize();
    const TDIRArray &items = dir_->Array();
    std::vector<uint8_t> run;
    int32_t copiedFiles = 0;

    // Forces folder `path` (item index `index`) in the new container; logs
    // and answers false when it cannot.
    auto forceFolder = [&](int32_t index, const std::string &path) {
        bool forced = false;
        try {
            forced = target.dir->ForceDirectories(path);
        } catch (const Exception &e) {
            log += "Directory #" + std::to_string(index) + ": " + Quoted(path) + " deleted. Error: " + kLineEnd +
                   e.what() + kLineEnd;
            return false;
        }
        if (!forced && target.dir->LastError() == nsfsErrNoSpace) {
            NotifyNoSpace();
            RaiseNoSpace();
        }
        if (!target.dir->DirectoryExists(path)) {
            log += "Directory " + Quoted(path) + " deleted. " + kLineEnd;
            return false;
        }
        return true;
    };

    // The data pages of item as far as its map can be read: entries that
    // cannot be found are -1.
    auto salvageMap = [&](const TDIRItem &item, int64_t pageCount) {
        std::vector<int32_t> pages;
        std::set<int32_t> seen;
        TPageHeader page;
        pfm_->InitPageBuffer(page);
        const int32_t entries = D / 4;
        int32_t pageNo = item.FirstMapPageNo;
        while (static_cast<int64_t>(pages.size()) < pageCount && pageNo >= 1 && pageNo < oldHeader.PageCount &&
               seen.insert(pageNo).second) {
            if (!pfm_->ReadPage(page, pageNo, false, "", D) || page.PageType != ptUserFileMap)
                break;
            for (int32_t e = 0; e < entries && static_cast<int64_t>(pages.size()) < pageCount; ++e) {
                const int32_t dataPage = GetI32(page.Data.data() + 4 * e);
                const bool valid = dataPage >= 1 && dataPage < oldHeader.PageCount && !fsm_->IsMapPage(dataPage);
                pages.push_back(valid ? dataPage : -1);
            }
            pageNo = page.NextPageNo;
        }
        pages.resize(static_cast<size_t>(pageCount), -1);
        return pages;
    };

    // Copies the data pages of old item into new item (which already has
    // its metadata); logs pages that could not be read.
    auto copyData = [&](const TDIRItem &item, TDIRItem &newItem, const std::string &path) {
        const int64_t pageCount64 = (item.Size + D - 1) / D;
        // A file cannot hold more pages than its container.
        if (pageCount64 > oldHeader.PageCount)
            return false;
        const int32_t pageCount = static_cast<int32_t>(pageCount64);
        std::vector<int32_t> oldPages;
        bool mapDamaged = false;
        try {
            TIntegerArray mapPages;
            TIntegerArray dataPages;
            maps_->GetMaps(item, mapPages, dataPages);
            oldPages = dataPages.Values();
            if (static_cast<int32_t>(oldPages.size()) != pageCount)
                throw Exception("page count");
        } catch (const Exception &) {
            mapDamaged = true;
            oldPages = salvageMap(item, pageCount);
        }
        newItem.Size = item.Size;
        if (!target.maps->SetFileSize(newItem, false, item.Size)) {
            NotifyNoSpace();
            RaiseNoSpace();
        }
        TIntegerArray newMapPages;
        TIntegerArray newDataPages;
        target.maps->GetMaps(newItem, newMapPages, newDataPages);
        const std::vector<int32_t> &newPages = newDataPages.Values();
        if (static_cast<int32_t>(newPages.size()) != pageCount)
            throw Exception("TNSingleFileSystem.RepairFile - the new file of " + Quoted(path) +
                            " has the wrong number of pages.");

        // Files with a password of their own, and all files when the key
        // stays, move as stored; the others are deciphered and enciphered
        // under the new container key.
        const bool raw = keepContainerKey || item.EncryptionType != 0;
        std::vector<int32_t> badPages;
        for (int32_t i = 0; i < pageCount;) {
            int32_t length = 0;
            int32_t good = 0;
            if (oldPages[static_cast<size_t>(i)] >= 1) {
                length = 1;
                const int32_t first = oldPages[static_cast<size_t>(i)];
                while (i + length < pageCount && length < kCopyRun && first + length < oldHeader.PageCount &&
                       oldPages[static_cast<size_t>(i + length)] == first + length &&
                       newPages[static_cast<size_t>(i + length)] == newPages[static_cast<size_t>(i)] + length)
                    ++length;
                good = pfm_->ReadPageRun(first, length, run, "", raw);
            }
            run.resize(static_cast<size_t>(good + 1) * static_cast<size_t>(P));
            TPageHeader header;
            for (int32_t k = 0; k < good; ++k) {
                uint8_t *page = run.data() + static_cast<size_t>(k) * static_cast<size_t>(P);
                header.DecodeHeader(page);
                header.NextPageNo = -1;
                header.PageType = ptUserFileData;
                if (!raw) {
                    header.EncryptionType = newContainerEncryption;
                    header.ChecksumType = 0;
                }
                header.EncodeHeader(page);
            }
            int32_t count = good;
            if (good < length || length == 0) {
                // The page that failed becomes a plain zero page.
                uint8_t *page = run.data() + static_cast<size_t>(good) * static_cast<size_t>(P);
                std::memset(page, 0, static_cast<size_t>(P));
                TPageHeader zero;
                zero.NextPageNo = -1;
                zero.PageType = ptUserFileData;
                zero.EncodeHeader(page);
                badPages.push_back(i + good);
                count = good + 1;
            }
            // Each page's own encryption type decides: a zero page is never
            // enciphered, pages read raw already are.
            if (!target.pfm->WritePageRun(newPages[static_cast<size_t>(i)], count, run, "", raw)) {
                NotifyNoSpace();
                RaiseNoSpace();
            }
            i += count;
        }
        if (mapDamaged || !badPages.empty()) {
            std::string entry = "File " + Quoted(path) + " kept; ";
            if (mapDamaged)
                entry += "its page map is damaged; ";
            if (badPages.empty()) {
                entry += "every data page was found.";
            } else {
                entry += std::to_string(badPages.size()) + " of " + std::to_string(pageCount) +
                         " pages could not be read and were written as zeros (page";
                entry += badPages.size() > 1 ? "s " : " ";
                for (size_t b = 0; b < badPages.size() && b < kListedPages; ++b)
                    entry += (b > 0 ? ", " : "") + std::to_string(badPages[b] + 1);
                entry += badPages.size() > kListedPages ? ", ...)." : ").";
            }
            log += entry + kLineEnd;
        }
        return true;
    };

    try {
        const int32_t count = items.ItemCount();
        for (int32_t i = 0; i < count; ++i) {
            bool cancel = false;
            if (OnProgress)
                OnProgress(this, cancel, static_cast<double>(i) / count * 100.0);
            if (cancel) {
                cancel_ = true;
                target.Discard(newName, inMemory_);
                log += std::string("RepairFile cancelled. Original file restored.") + kLineEnd;
                return false;
            }
            const TDIRItem item = items.Item(i);
            if (item.Deleted)
                continue;
            const std::string path = items.GetFullPath(i);
            if (item.IsDirectory) {
                forceFolder(i, path);
                continue;
            }
            if (item.ParentID >= 0 && item.ParentID < count &&
                !forceFolder(item.ParentID, items.GetFullPath(item.ParentID))) {
                log += "File " + Quoted(path) + " deleted. " + kLineEnd;
                continue;
            }
            // Two live items of one name (a damaged directory): the first stays.
            int32_t newNo = target.dir->FindItem(path) >= 0 ? -1 : target.dir->CreateFile(path, "", "", "");
            if (newNo < 0) {
                if (target.dir->LastError() == nsfsErrNoSpace) {
                    NotifyNoSpace();
                    RaiseNoSpace();
                }
                log += "File " + Quoted(path) + " deleted. " + kLineEnd;
                continue;
            }
            TDIRItem newItem = target.dir->Array().Item(newNo);
            newItem.PasswordBlock = item.PasswordBlock;
            newItem.EncryptionType = item.EncryptionType;
            newItem.CreationTime = item.CreationTime;
            newItem.LastWriteTime = item.LastWriteTime;
            newItem.LastAccessTime = item.LastAccessTime;
            newItem.Attributes = item.Attributes;
            target.dir->WriteItem(newNo, newItem);
            if (item.Size < 0)
                log += "File " + Quoted(path) + " kept empty; its size is damaged." + kLineEnd;
            if (item.Size > 0 && !copyData(item, newItem, path)) {
                log += "File " + Quoted(path) + " deleted. " + kLineEnd;
                newItem.Deleted = 1;
                target.dir->WriteItem(newNo, newItem);
                continue;
            }
            if (newItem.Size != std::max<int64_t>(item.Size, 0))
                throw Exception("TNSingleFileSystem.RepairFile - the size of " + Quoted(path) + " changed.");
            target.dir->WriteItem(newNo, newItem);
            maps_->ClearCache();
            target.maps->ClearCache();
            ++copiedFiles;
        }
        target.pfm->FlushBuffers();
    } catch (const std::bad_alloc &) {
        lastError_ = nsfsErrNoBuffer;
        log += std::string("Critical error occured. Original file restored.") + kLineEnd + "Out of memory.";
        target.Discard(newName, inMemory_);
        return false;
    } catch (const std::exception &e) {
        log += std::string("Critical error occured. Original file restored.") + kLineEnd + e.what();
        target.Discard(newName, inMemory_);
        return false;
    }

    const std::string password = keepPassword ? password_ : newPassword;

    if (inMemory_) {
        // Nothing on disk: the new container takes the old one's place.
        target.pfm->RenameFile(fileName_);
        maps_.reset();
        dir_.reset();
        fsm_.reset();
        pfm_ = std::move(target.pfm);
        fsm_ = std::move(target.fsm);
        dir_ = std::move(target.dir);
        maps_ = std::move(target.maps);
    } else {
        target.Close();
        SyncFolder(newName);
        step("flushed");

        // The old container stays reachable under the backup name.
        if (::link(fileName_.c_str(), backup.c_str()) != 0 && !CopyDiskFile(fileName_, backup)) {
            const std::string reason = std::strerror(errno);
            DeleteChain(newName);
            lastError_ = nsfsErrSwap;
            log += "Cannot keep the original file as " + Quoted(backup) + ": " + reason + ". Original file restored." +
                   kLineEnd;
            return false;
        }
        SyncFolder(fileName_);
        step("backup");

        if (::rename(newName.c_str(), fileName_.c_str()) != 0) {
            const std::string reason = std::strerror(errno);
            ::unlink(backup.c_str());
            DeleteChain(newName);
            SyncFolder(fileName_);
            lastError_ = nsfsErrSwap;
            log += "Cannot rename " + Quoted(newName) + " to " + Quoted(fileName_) + ": " + reason +
                   ". Original file restored." + kLineEnd;
            return false;
        }
        SyncFolder(fileName_);
        step("renamed");

        // The new container must open and show every file copied.
        TRepairTarget fresh;
        try {
            const uint16_t mode = kNSFSModeReadWrite | (exclusive_ ? kNSFSModeExclusive : 0);
            fresh.pfm = std::make_unique<TPageFileManager>(fileName_, -1, oldHeader.ExtentPageCount, oldHeader.PageSize,
                                                           false, "", "", password, mode, partFactory_);
            std::string key;
            if (fresh.pfm->IsEncrypted() &&
                !TPageFileManager::DecodeContainerKey(fresh.pfm->Header().PasswordBlock, password, key))
                throw Exception("the password does not open it.");
            fresh.fsm = std::make_unique<TFreeSpaceManager>(*fresh.pfm);
            fresh.dir = std::make_unique<TDIRManager>(*fresh.pfm, *fresh.fsm);
            fresh.maps = std::make_unique<TUserFilePageMapManager>(*fresh.pfm, *fresh.fsm);
            int32_t files = 0;
            for (int32_t i = 0; i < fresh.dir->Array().ItemCount(); ++i) {
                const TDIRItem &item = fresh.dir->Array().Item(i);
                if (item.Deleted || item.IsDirectory)
                    continue;
                ++files;
                if (item.FirstMapPageNo != -1) {
                    TIntegerArray mapPages;
                    TIntegerArray dataPages;
                    fresh.maps->GetMaps(item, mapPages, dataPages);
                }
            }
            fresh.maps->ClearCache();
            if (files != copiedFiles)
                throw Exception("it holds " + std::to_string(files) + " files instead of " +
                                std::to_string(copiedFiles) + ".");
        } catch (const std::exception &e) {
            fresh.Close();
            lastError_ = nsfsErrSwap;
            // The new chain keeps a name of its own, so that its parts can
            // be deleted once the old container is back.
            const bool newNamed = ::link(fileName_.c_str(), newName.c_str()) == 0;
            if (::rename(backup.c_str(), fileName_.c_str()) == 0) {
                if (newNamed)
                    DeleteChain(newName);
                SyncFolder(fileName_);
                log += "The new file could not be opened: " + std::string(e.what()) + " Original file restored." +
                       kLineEnd;
            } else {
                if (newNamed)
                    ::unlink(newName.c_str());
                repairBackupFileName_ = KeepBackup(backup, fileName_);
                log += "The new file could not be opened: " + std::string(e.what()) + " The original file is kept as " +
                       Quoted(backup) + "." + kLineEnd;
            }
            return false;
        }
        step("reopened");

        handles_.clear();
        maps_.reset();
        dir_.reset();
        fsm_.reset();
        pfm_ = std::move(fresh.pfm);
        fsm_ = std::move(fresh.fsm);
        dir_ = std::move(fresh.dir);
        maps_ = std::move(fresh.maps);

        if (log.empty() && DeleteChain(backup)) {
            SyncFolder(fileName_);
        } else {
            repairBackupFileName_ = KeepBackup(backup, fileName_);
            log += "The original file is kept as " + Quoted(repairBackupFileName_) + "." + kLineEnd;
        }
        step("done");
    }

    readOnly_ = pfm_->ReadOnly();
    exclusive_ = pfm_->Exclusive();
    salvage_ = false;
    password_ = pfm_->IsEncrypted() ? password : std::string();
    mapsChecked_ = false;
    damagedItems_.clear();
    bool cancel = false;
    if (OnProgress)
        OnProgress(this, cancel, 100.0);
    return true;
}

} // namespace smulo
