/*
 * Implements the container facade over four managers. The page-file manager is built first; the
 * free-space, directory and page-map managers all refer to it and are torn down before it. Integer
 * handles map to a directory item index, a byte position and the file's key. Reads and writes turn
 * the position into data pages through the page map and move consecutive pages in runs of up to
 * kMaxRun. Each write stores the updated directory item at once. Before the first change,
 * CheckWritable scans every file's map, and the result is kept until a repair resets it.
 */
#include "engine/container/NSingleFileSystem.h"

#include "platform/core/Exception.h"
#include "platform/core/Streams.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace smulo {

namespace {

// The most pages moved in one transfer.
constexpr int32_t kMaxRun = 64;

// FileOpen copies the prompt under this lock and calls the copy after releasing it, so a prompt
// may itself call SetNSFSPasswordPrompt without blocking on the non-recursive mutex.
std::mutex gPromptLock;
TNSFSPasswordPrompt gPasswordPrompt;

bool DiskFileExists(const std::string &path)
{
    struct stat st {};
    // Succeeds for any existing entry, a folder as well as a file.
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

void SetNSFSPasswordPrompt(TNSFSPasswordPrompt prompt)
{
    std::lock_guard<std::mutex> guard(gPromptLock);
    gPasswordPrompt = std::move(prompt);
}

bool CheckContainerPassword(const std::string &fileName, const std::string &password)
{
    // A separate read-only manager, destroyed on return, is opened only to read the header. The
    // decoded key is thrown away; only whether decoding succeeds matters.
    TPageFileManager pfm(fileName, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    if (!pfm.IsEncrypted())
        return true;
    std::string key;
    return TPageFileManager::DecodeContainerKey(pfm.Header().PasswordBlock, password, key);
}

bool IsContainerEncrypted(const std::string &fileName)
{
    TPageFileManager pfm(fileName, -1, 8, 4096, false, "", "", "", kNSFSModeReadOnly);
    return pfm.IsEncrypted();
}

TNSingleFileSystem::TNSingleFileSystem(const std::string &fileName, int64_t maxPartSize, int32_t extentPageCount,
                                       int32_t pageSize, const std::string &answer, const std::string &question,
                                       const std::string &password, bool inMemory, uint16_t mode,
                                       TNSFSPartFactory partFactory)
    : fileName_(fileName), inMemory_(inMemory), partFactory_(partFactory)
{
    // An in-memory container over an existing file starts from that file.
    if (inMemory && mode == kNSFSModeCreate && DiskFileExists(fileName))
        mode = 2;
    // The password is checked before the main manager opens the file, so a wrong password raises
    // before anything is opened for change. When an in-memory create finds an existing file, mode
    // has already left the create value, so that file's password is checked too.
    if (mode != kNSFSModeCreate && !CheckContainerPassword(fileName, password))
        throw Exception("TNSingleFileSystem.Create - invalid password specified, file name = \"" + fileName + "\"");
    // partFactory_ took its copy in the initializer list, which runs before this body, so moving
    // the parameter here leaves the member intact.
    pfm_ = std::make_unique<TPageFileManager>(fileName, maxPartSize, extentPageCount, pageSize, inMemory, answer,
                                              question, password, mode, std::move(partFactory));
    // The later managers hold references to pfm_ and fsm_, so this construction order is required,
    // and the destructor resets them in reverse.
    fsm_ = std::make_unique<TFreeSpaceManager>(*pfm_);
    dir_ = std::make_unique<TDIRManager>(*pfm_, *fsm_);
    maps_ = std::make_unique<TUserFilePageMapManager>(*pfm_, *fsm_);
    readOnly_ = pfm_->ReadOnly();
    exclusive_ = pfm_->Exclusive();
    // Kept only for enciphered containers; Repair reopens the rebuilt container with it.
    if (pfm_->IsEncrypted())
        password_ = password;
}

// Handles are dropped without CloseFile. Flush errors are swallowed so that the managers are still
// released, dependents before the page-file manager they refer to.
TNSingleFileSystem::~TNSingleFileSystem()
{
    handles_.clear();
    try {
        if (pfm_)
            pfm_->FlushBuffers();
    } catch (const Exception &) {
    }
    maps_.reset();
    dir_.reset();
    fsm_.reset();
    pfm_.reset();
}

TUserFileHandle *TNSingleFileSystem::FindHandle(int32_t handle)
{
    auto found = handles_.find(handle);
    // The pointer stays valid until that handle is erased, since std::map never moves its nodes.
    return found == handles_.end() ? nullptr : &found->second;
}

void TNSingleFileSystem::NotifyNoSpace()
{
    if (OnNoSpace)
        OnNoSpace(this);
}

uint8_t TNSingleFileSystem::DataEncryption(const TDIRItem &item) const
{
    // A nonzero type on the item, set by a file password, wins; otherwise the container header's
    // type applies.
    return item.EncryptionType != 0 ? item.EncryptionType : pfm_->Header().EncryptionType;
}

void TNSingleFileSystem::CheckWritable(int32_t itemNo, const char *operation)
{
    // The flag is set before the scan, so the scan runs at most once even if it raises. Example:
    // if items 3 and 7 both list page 120, both land in damagedItems_. A page repeated within one
    // item is not flagged, because its owner is that same item.
    if (!mapsChecked_) {
        mapsChecked_ = true;
        std::map<int32_t, int32_t> owner; // page -> item
        const TDIRArray &items = dir_->Array();
        for (int32_t i = 0; i < items.ItemCount(); ++i) {
            const TDIRItem &item = items.Item(i);
            if (item.Deleted || item.IsDirectory || item.FirstMapPageNo == -1)
                continue;
            TIntegerArray mapPages;
            TIntegerArray dataPages;
            try {
                maps_->GetMaps(item, mapPages, dataPages);
            } catch (const Exception &) {
                damagedItems_.insert(i);
                continue;
            }
            for (const TIntegerArray *list : {&mapPages, &dataPages}) {
                for (int32_t page : list->Values()) {
                    const auto [at, fresh] = owner.emplace(page, i);
                    if (!fresh && at->second != i) {
                        damagedItems_.insert(i);
                        damagedItems_.insert(at->second);
                    }
                }
            }
        }
        // Drops the maps loaded by the scan from the cache.
        maps_->ClearCache();
    }
    if (damagedItems_.count(itemNo) != 0)
        throw Exception(std::string("TNSingleFileSystem.") + operation + " - the page map of \"" +
                        dir_->Array().Item(itemNo).FileName + "\" is damaged.");
}

int32_t TNSingleFileSystem::FileCreate(const std::string &name, const std::string &password,
                                       const std::string &question, const std::string &answer)
{
    lastError_ = 0;
    // DeleteFile refuses folders and open files, so a folder of that name also yields -16, and
    // lastError_ stays 0 on that path.
    if (dir_->FindItem(name) >= 0 && !DeleteFile(name))
        return nsfsErrCannotReplace;
    const int32_t itemNo = dir_->CreateFile(name, password, question, answer);
    if (itemNo < 0) {
        lastError_ = dir_->LastError();
        if (lastError_ == nsfsErrNoSpace)
            NotifyNoSpace();
    }
    return itemNo;
}

int32_t TNSingleFileSystem::FileOpen(const std::string &name, uint16_t mode, const std::string &question,
                                     const std::string &answer, const std::string &password)
{
    lastError_ = 0;
    std::string usedPassword = password;
    if (mode == kNSFSModeCreate) {
        // The result is ignored: if creation failed, OpenFile below finds no item and its negative
        // result is returned.
        FileCreate(name, password, question, answer);
    } else if (FileExists(name) && !dir_->CheckPassword(name, usedPassword)) {
        // Ask until the password is right or the request is cancelled.
        for (;;) {
            bool cancel = false;
            std::string typed;
            if (OnPassword) {
                OnPassword(this, name, typed, cancel);
            } else {
                TNSFSPasswordPrompt prompt;
                {
                    std::lock_guard<std::mutex> guard(gPromptLock);
                    prompt = gPasswordPrompt;
                }
                cancel = !prompt || !prompt("Password for \"" + name + "\"", "Enter password: ", typed);
            }
            if (cancel)
                return nsfsErrNotFound;
            if (dir_->CheckPassword(name, typed)) {
                usedPassword = typed;
                break;
            }
        }
    }
    std::string key;
    const int32_t itemNo = dir_->OpenFile(name, usedPassword, key);
    if (itemNo < 0)
        return itemNo;
    // Handle numbers start at 0, only grow and are never reused within one facade.
    const int32_t handle = nextHandle_++;
    TUserFileHandle &entry = handles_[handle];
    entry.ItemNo = itemNo;
    entry.Position = 0;
    entry.Mode = mode;
    // Used for every page read and write through this handle.
    entry.Key = key;
    return handle;
}

void TNSingleFileSystem::FileClose(int32_t handle)
{
    TUserFileHandle *h = FindHandle(handle);
    if (h == nullptr)
        return;
    // The directory is told first, so the item's open count that DeleteFile checks no longer
    // includes this handle.
    dir_->CloseFile(h->ItemNo);
    handles_.erase(handle);
}

int64_t TNSingleFileSystem::HandleFileSize(int32_t handle) const
{
    auto found = handles_.find(handle);
    if (found == handles_.end())
        return -1;
    return dir_->Array().Item(found->second.ItemNo).Size;
}

int64_t TNSingleFileSystem::FileRead(int32_t handle, void *buffer, int64_t count)
{
    lastError_ = 0;
    TUserFileHandle *h = FindHandle(handle);
    if (h == nullptr || count <= 0)
        return 0;
    // Works on a copy of the item; reading changes only the handle's position.
    TDIRItem item = dir_->Array().Item(h->ItemNo);
    if (h->Position < 0 || h->Position >= item.Size)
        return 0;
    // Reads never pass the end. Example: size 10000, position 9000, count 5000 gives count 1000.
    count = std::min(count, item.Size - h->Position);
    TIntegerArray pages;
    if (!maps_->GetPagesForRange(item, false, pages, count, h->Position) || pages.ItemCount() == 0)
        throw Exception("TNSingleFileSystem.FileRead - no pages were found by UFM.");
    const int64_t D = pfm_->GetPageDataSize();
    const size_t P = static_cast<size_t>(pfm_->Header().PageSize);
    auto *target = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    // Consecutive pages come in one read.
    std::vector<uint8_t> run;
    for (int32_t i = 0; i < pages.ItemCount() && done < count;) {
        int32_t length = 1;
        // A run grows while page numbers are consecutive, up to kMaxRun pages.
        while (i + length < pages.ItemCount() && length < kMaxRun && pages[i + length] == pages[i] + length)
            ++length;
        const int32_t good = pfm_->ReadPageRun(pages[i], length, run, h->Key);
        for (int32_t k = 0; k < good && done < count; ++k) {
            // Only the very first page starts inside its data. Example: if D were 4000 and the
            // position 9000, reading starts at byte 1000 of the file's third data page.
            const int64_t offset = i + k == 0 ? h->Position % D : 0;
            const int64_t n = std::min(D - offset, count - done);
            std::memcpy(target + done, run.data() + static_cast<size_t>(k) * P + kNSFSPageHeaderSize + offset,
                        static_cast<size_t>(n));
            done += n;
        }
        // When a run is cut short, the bytes of its good pages are already counted; the loop stops
        // and keeps the page manager's error.
        if (good < length && done < count) {
            lastError_ = pfm_->LastError();
            break;
        }
        i += length;
    }
    h->Position += done;
    return done;
}

bool TNSingleFileSystem::ZeroPageTail(TDIRItem &item, const std::string &key, int64_t from)
{
    const int64_t D = pfm_->GetPageDataSize();
    // A boundary offset leaves no tail to clear, and a file without a map has no page.
    if (from % D == 0 || item.FirstMapPageNo == -1)
        return true;
    TIntegerArray mapPages;
    TIntegerArray dataPages;
    maps_->GetMaps(item, mapPages, dataPages);
    // Example: if D were 4000 and from were 9000, data page index 2 is zeroed from byte 1000 to
    // its end.
    const int64_t index = from / D;
    if (index >= dataPages.ItemCount())
        return true;
    TPageHeader page;
    pfm_->InitPageBuffer(page);
    const int32_t pageNo = dataPages[static_cast<int32_t>(index)];
    if (!pfm_->ReadPage(page, pageNo, false, key, -1)) {
        lastError_ = pfm_->LastError();
        return false;
    }
    // The header fields are set again because the read filled them from the stored page.
    std::fill(page.Data.begin() + from % D, page.Data.end(), 0);
    page.NextPageNo = -1;
    page.PageType = ptUserFileData;
    page.EncryptionType = DataEncryption(item);
    page.ChecksumType = 0;
    if (!pfm_->WritePage(page, pageNo, key, -1)) {
        lastError_ = pfm_->LastError();
        return false;
    }
    return true;
}

int64_t TNSingleFileSystem::FileWrite(int32_t handle, const void *buffer, int64_t count)
{
    lastError_ = 0;
    TUserFileHandle *h = FindHandle(handle);
    if (h == nullptr || count <= 0 || h->Position < 0)
        return 0;
    CheckWritable(h->ItemNo, "FileWrite");
    TDIRItem item = dir_->Array().Item(h->ItemNo);
    // If the range request fails after attaching a first map page, this lets the item be stored
    // with that page so the page is not lost.
    const int32_t firstMap = item.FirstMapPageNo;
    // A write past the end first clears the rest of the old last page, so the gap reads as zeros.
    if (h->Position > item.Size && !ZeroPageTail(item, h->Key, item.Size))
        return 0;
    TIntegerArray pages;
    if (!maps_->GetPagesForRange(item, true, pages, count, h->Position)) {
        lastError_ = maps_->LastError();
        if (lastError_ == nsfsErrNoSpace)
            NotifyNoSpace();
        if (item.FirstMapPageNo != firstMap)
            dir_->WriteItem(h->ItemNo, item);
        return 0;
    }
    const int64_t D = pfm_->GetPageDataSize();
    const size_t P = static_cast<size_t>(pfm_->Header().PageSize);
    const auto *source = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    TPageHeader page;
    page.NextPageNo = -1;
    page.PageType = ptUserFileData;
    page.EncryptionType = DataEncryption(item);
    page.ChecksumType = 0;
    std::vector<uint8_t> run;
    for (int32_t i = 0; i < pages.ItemCount() && done < count;) {
        const int64_t offset = i == 0 ? h->Position % D : 0;
        const int64_t n = std::min(D - offset, count - done);
        // A page is written whole only from offset 0 with at least D bytes left. The run condition
        // keeps each added page full. Example: count 2.5 D at offset 0 sends two pages in one run,
        // then the last half page goes through the read path.
        if (n == D) {
            // Consecutive pages written whole go out in one write.
            int32_t length = 1;
            while (i + length < pages.ItemCount() && length < kMaxRun && pages[i + length] == pages[i] + length &&
                   count - done - length * D >= D)
                ++length;
            // Zero fill covers nothing more than the header and data area of each page; every page
            // gets the same header fields.
            run.assign(static_cast<size_t>(length) * P, 0);
            for (int32_t k = 0; k < length; ++k) {
                uint8_t *target = run.data() + static_cast<size_t>(k) * P;
                page.EncodeHeader(target);
                std::memcpy(target + kNSFSPageHeaderSize, source + done + k * D, static_cast<size_t>(D));
            }
            if (!pfm_->WritePageRun(pages[i], length, run, h->Key)) {
                lastError_ = pfm_->LastError();
                break;
            }
            done += length * D;
            i += length;
            continue;
        }
        // A page written in part is read first.
        pfm_->InitPageBuffer(page);
        // The read keeps the bytes of the page outside the written range.
        if (!pfm_->ReadPage(page, pages[i], false, h->Key, -1)) {
            lastError_ = pfm_->LastError();
            break;
        }
        std::memcpy(page.Data.data() + offset, source + done, static_cast<size_t>(n));
        page.NextPageNo = -1;
        page.PageType = ptUserFileData;
        page.EncryptionType = DataEncryption(item);
        page.ChecksumType = 0;
        if (!pfm_->WritePage(page, pages[i], h->Key, -1)) {
            lastError_ = pfm_->LastError();
            break;
        }
        done += n;
        ++i;
    }
    h->Position += done;
    // A write inside the file never shrinks it.
    item.Size = std::max(item.Size, h->Position);
    if (done < count) {
        // Pages appended for bytes that never arrived go back.
        try {
            // Trims the map to item.Size, which is the larger of the old size and the position
            // reached. Its failure is ignored so the item is still stored.
            maps_->SetFileSize(item, false, item.Size);
        } catch (const Exception &) {
        }
    }
    item.LastWriteTime = NSFSNowFileTime();
    // The item is stored even when nothing was written, with a fresh write time.
    dir_->WriteItem(h->ItemNo, item);
    return done;
}

int64_t TNSingleFileSystem::FileSeek(int32_t handle, int origin, int64_t offset)
{
    TUserFileHandle *h = FindHandle(handle);
    if (h == nullptr)
        return 0;
    // An unknown origin leaves the position unchanged. No bounds are checked: a negative result
    // makes FileRead and FileWrite return 0.
    switch (origin) {
    case 0:
        h->Position = offset;
        break;
    case 1:
        h->Position += offset;
        break;
    case 2:
        h->Position = dir_->Array().Item(h->ItemNo).Size + offset;
        break;
    default:
        break;
    }
    return h->Position;
}

int64_t TNSingleFileSystem::SetFileSize(int32_t handle, int64_t newSize)
{
    lastError_ = 0;
    TUserFileHandle *h = FindHandle(handle);
    if (h == nullptr) {
        lastError_ = nsfsErrUnknownHandle;
        return nsfsErrUnknownHandle;
    }
    if (newSize < 0) {
        lastError_ = nsfsErrNotFound;
        return nsfsErrNotFound;
    }
    CheckWritable(h->ItemNo, "SetFileSize");
    TDIRItem item = dir_->Array().Item(h->ItemNo);
    const int32_t firstMap = item.FirstMapPageNo;
    // Clearing the old tail before growing makes the new bytes read as zeros.
    if (newSize > item.Size && !ZeroPageTail(item, h->Key, item.Size))
        return lastError_;
    if (!maps_->SetFileSize(item, true, newSize)) {
        lastError_ = maps_->LastError();
        if (lastError_ == nsfsErrNoSpace)
            NotifyNoSpace();
        if (item.FirstMapPageNo != firstMap)
            dir_->WriteItem(h->ItemNo, item);
        return lastError_;
    }
    item.Size = newSize;
    item.LastWriteTime = NSFSNowFileTime();
    dir_->WriteItem(h->ItemNo, item);
    // The handle ends up at the new end.
    h->Position = newSize;
    return newSize;
}

// The handle is ignored; the whole container is flushed.
void TNSingleFileSystem::FlushFileBuffers(int32_t)
{
    pfm_->FlushBuffers();
}

bool TNSingleFileSystem::DeleteFile(const std::string &name)
{
    const int32_t itemNo = dir_->FindItem(name);
    if (itemNo < 0)
        return false;
    const TDIRItem old = dir_->Array().Item(itemNo);
    // Folders are not files; an open file stays.
    if (old.IsDirectory || dir_->GetOpenCount(itemNo) > 0)
        return false;
    // Damaged or shared maps raise here instead of returning false.
    CheckWritable(itemNo, "DeleteFile");
    // The item lets go of its pages before they are released, so that no
    // stored item ever lists a page that another file may receive.
    TDIRItem item = old;
    item.Deleted = 1;
    item.LastAccessTime = NSFSNowFileTime();
    item.Size = 0;
    item.FirstMapPageNo = -1;
    dir_->WriteItem(itemNo, item);
    // Pages are released through a copy, because old is const. A failure during release leaves
    // those pages unused but not free.
    if (old.FirstMapPageNo != -1) {
        TDIRItem release = old;
        maps_->SetFileSize(release, false, 0);
    }
    return true;
}

bool TNSingleFileSystem::RenameFile(const std::string &oldName, const std::string &newName)
{
    return dir_->RenameFile(oldName, newName);
}

bool TNSingleFileSystem::FileExists(const std::string &name)
{
    const int32_t itemNo = dir_->FindItem(name);
    return itemNo >= 0 && !dir_->Array().Item(itemNo).IsDirectory;
}

bool TNSingleFileSystem::ForceDirectories(const std::string &path)
{
    // Only the no-space case sets lastError_; other failures leave the previous value.
    const bool done = dir_->ForceDirectories(path);
    if (!done && dir_->LastError() == nsfsErrNoSpace) {
        lastError_ = nsfsErrNoSpace;
        NotifyNoSpace();
    }
    return done;
}

bool TNSingleFileSystem::DirectoryExists(const std::string &path)
{
    return dir_->DirectoryExists(path);
}

int32_t TNSingleFileSystem::FindFirst(const std::string &mask, int32_t attr, TSearchRec &searchRec)
{
    return dir_->FindFirst(mask, attr, searchRec);
}

int32_t TNSingleFileSystem::FindNext(TSearchRec &searchRec)
{
    return dir_->FindNext(searchRec);
}

void TNSingleFileSystem::FindClose(TSearchRec &searchRec)
{
    dir_->FindClose(searchRec);
}

int64_t TNSingleFileSystem::GetSize() const
{
    // The container stream's size, not the sum of the files inside it.
    return pfm_->HostFile().GetSize();
}

void TNSingleFileSystem::SaveToFile(const std::string &fileName)
{
    TFileStream stream(fileName, TFileStreamMode::fmCreate);
    // Writes the host file's content, whatever it is held in, to the new disk file.
    pfm_->HostFile().SaveToStream(stream);
}

bool TNSingleFileSystem::IsEncrypted() const
{
    return pfm_->IsEncrypted();
}

} // namespace smulo
