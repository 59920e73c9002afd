// The container facade: a container file used as a file system. It creates
// or opens a container (page file, free-space, directory and page-map
// managers), hands out integer file handles and offers create, open, read,
// write, seek, truncate, close, delete, rename, exists, find and folder
// operations on the files inside. The plain file system of store mode 2
// (NTblFileManage) is its client; it serves one thread at a time.
//
// A file's bytes live in data pages listed by its page map: byte p of a
// file is at offset p mod D of its data page p div D (D = page data size).
// Data pages carry the file's own encryption when it has a password, else
// the container's. Every write reaches the pages and the directory item at
// once; handles hold only a position.
#pragma once

#include "engine/container/NSFSEngine.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace smulo {

// One open file of the facade.
struct TUserFileHandle {
    int32_t ItemNo = -1;  // directory item index
    int64_t Position = 0; // may be negative after a seek
    uint16_t Mode = 0;    // the open mode passed in
    std::string Key;      // the file's own key text, or empty
};

// Result codes of the facade (beside the page codes -7 to -13).
enum : int32_t {
    nsfsErrNotFound = -1,
    nsfsErrUnknownHandle = -6,
    nsfsErrCannotReplace = -16,
};

// Asks the user for a password: caption, prompt, the text typed. False when
// the request is cancelled. The application installs one; without it, every
// request counts as cancelled.
using TNSFSPasswordPrompt =
    std::function<bool(const std::string &caption, const std::string &prompt, std::string &password)>;
void SetNSFSPasswordPrompt(TNSFSPasswordPrompt prompt);

class TNSingleFileSystem {
public:
    using TProgressEvent = std::function<void(TNSingleFileSystem *sender, bool &cancel, double percent)>;
    using TNoSpaceEvent = std::function<void(TNSingleFileSystem *sender)>;
    using TPasswordEvent = std::function<void(TNSingleFileSystem *sender, const std::string &fileName,
                                              std::string &password, bool &cancel)>;

    // Creates (mode kNSFSModeCreate) or opens the container. Opening checks
    // the container password first and raises
    // "TNSingleFileSystem.Create - invalid password specified, ..." when it
    // is wrong; other failures raise the lower layers' messages.
    TNSingleFileSystem(const std::string &fileName, int64_t maxPartSize, int32_t extentPageCount, int32_t pageSize,
                       const std::string &answer, const std::string &question, const std::string &password,
                       bool inMemory, uint16_t mode, TNSFSPartFactory partFactory = {});
    ~TNSingleFileSystem();
    TNSingleFileSystem(const TNSingleFileSystem &) = delete;
    TNSingleFileSystem &operator=(const TNSingleFileSystem &) = delete;

    // Creates the file (replacing a closed one of that name): item index, or
    // -16 when an open file of that name exists, or -1 (LastError tells).
    int32_t FileCreate(const std::string &name, const std::string &password, const std::string &question,
                       const std::string &answer);
    // Opens the file (mode kNSFSModeCreate creates it first): a handle >= 0,
    // or -1 when it does not exist, is a folder, or the password request is
    // cancelled.
    int32_t FileOpen(const std::string &name, uint16_t mode, const std::string &question, const std::string &answer,
                     const std::string &password);
    void FileClose(int32_t handle);
    // Bytes read or written; fewer than asked means failure (LastError).
    int64_t FileRead(int32_t handle, void *buffer, int64_t count);
    int64_t FileWrite(int32_t handle, const void *buffer, int64_t count);
    // origin 0 start, 1 current, 2 end; no bounds are checked.
    int64_t FileSeek(int32_t handle, int origin, int64_t offset);
    // NewSize, or -6 for an unknown handle, or the page-map manager's code.
    int64_t SetFileSize(int32_t handle, int64_t newSize);
    void FlushFileBuffers(int32_t handle);
    // Groups every change until the outermost EndUpdate into one update of
    // the container file (see TPageFileManager::BeginUpdate).
    void BeginUpdate() { pfm_->BeginUpdate(); }
    void EndUpdate(bool commit) { pfm_->EndUpdate(commit); }

    bool DeleteFile(const std::string &name);
    bool RenameFile(const std::string &oldName, const std::string &newName);
    bool FileExists(const std::string &name);
    bool ForceDirectories(const std::string &path);
    bool DirectoryExists(const std::string &path);
    int32_t FindFirst(const std::string &mask, int32_t attr, TSearchRec &searchRec);
    int32_t FindNext(TSearchRec &searchRec);
    void FindClose(TSearchRec &searchRec);

    // Logical size of the container stream.
    int64_t GetSize() const;
    // Copies the container into a new single-part disk file.
    void SaveToFile(const std::string &fileName);
    bool IsEncrypted() const;

    // Rebuilds the container in place: a new container FileName + "_new"
    // receives every live folder and file, page by page, and then takes the
    // old one's name. The result holds no free pages and no deleted items.
    // Every file is kept: a page that cannot be read is copied as zeros and
    // the file is named in log (one entry per line, lines end in CR LF).
    // True when the new container replaced the old one; the facade then
    // works on it (every item index and handle of the old one is void).
    // Whenever log is not empty the old container is kept beside it under
    // RepairBackupFileName(). False, with the old container untouched and
    // still in use, when the repair is cancelled from OnProgress, when the
    // volume lacks the space ("Not enough space."), when the container is
    // read-only or has open files, or on any failure (log and LastError
    // tell). At every moment of the swap FileName names a whole container,
    // the old or the new one, on disk: a crash never leaves it missing.
    // keepPassword (the engine's case) copies enciphered pages unchanged
    // under the old container key; false drops the container password.
    bool RepairFile(std::string &log, bool keepPassword = true);
    // The same, giving the new container newPassword (empty: none) with its
    // reminder question and answer. Pages of files with a password of their
    // own are copied unchanged; the others are enciphered anew.
    bool RepairFile(std::string &log, const std::string &newPassword, const std::string &question,
                    const std::string &answer);
    // Rebuilds a container that does not open because free-space map or
    // directory pages are damaged: the old one is read as far as it can be
    // (never written), every file found is copied as RepairFile does, and
    // the new container takes the name. The log names every damage and
    // every file that was lost or kept with zeroed pages; whenever it is not
    // empty the old container is kept, under the name backupName receives.
    // Raises when the file is missing, its header is damaged or the
    // password is wrong; false (with the log) when the rebuild fails.
    static bool SalvageFile(const std::string &fileName, const std::string &password, std::string &log,
                            std::string *backupName = nullptr, TProgressEvent progress = {},
                            TNSFSPartFactory partFactory = {});
    // The file that holds the old container after the last RepairFile, or
    // empty when it was deleted (or no repair ran).
    const std::string &RepairBackupFileName() const { return repairBackupFileName_; }

    int32_t LastError() const { return lastError_; }
    bool ReadOnly() const { return readOnly_; }
    bool Exclusive() const { return exclusive_; }
    bool InMemory() const { return inMemory_; }
    const std::string &FileName() const { return fileName_; }
    // The size of an open file, or -1 for an unknown handle.
    int64_t HandleFileSize(int32_t handle) const;

    TPageFileManager &PageFileManager() { return *pfm_; }
    TFreeSpaceManager &FreeSpaceManager() { return *fsm_; }
    TDIRManager &DirManager() { return *dir_; }
    TUserFilePageMapManager &PageMapManager() { return *maps_; }

    TProgressEvent OnProgress;
    TNoSpaceEvent OnNoSpace;
    TPasswordEvent OnPassword;
    // Free bytes of the volume that RepairFile checks; unset: the volume's
    // own figure. 0 means unknown (no check).
    std::function<int64_t(TNSingleFileSystem *sender)> OnQueryFreeSpace;
    // Raised by RepairFile after each step of putting the new container in
    // place ("flushed", "backup", "renamed", "reopened", "done"), for
    // diagnostics and crash tests.
    std::function<void(TNSingleFileSystem *sender, const char *step)> OnRepairStep;

private:
    // Opens fileName read-only with the free-space maps and directory read
    // as far as they can be (for SalvageFile).
    TNSingleFileSystem(const std::string &fileName, const std::string &password, TNSFSPartFactory partFactory);

    TUserFileHandle *FindHandle(int32_t handle);
    void NotifyNoSpace();
    // Zeroes the bytes from `from` to the end of the page that holds them,
    // when that page exists: bytes past a file's end read as zeros once the
    // file grows over them.
    bool ZeroPageTail(TDIRItem &item, const std::string &key, int64_t from);
    uint8_t DataEncryption(const TDIRItem &item) const;
    // Raises when the item's page map is damaged or shares pages with
    // another file's: writing it would damage other data. The check of all
    // maps runs once, before the first change.
    void CheckWritable(int32_t itemNo, const char *operation);
    bool Repair(std::string &log, bool keepPassword, const std::string &newPassword, const std::string &question,
                const std::string &answer);

    std::unique_ptr<TPageFileManager> pfm_;
    std::unique_ptr<TFreeSpaceManager> fsm_;
    std::unique_ptr<TDIRManager> dir_;
    std::unique_ptr<TUserFilePageMapManager> maps_;
    std::map<int32_t, TUserFileHandle> handles_;
    int32_t nextHandle_ = 0;
    bool readOnly_ = false;
    bool exclusive_ = false;
    std::string fileName_;
    std::string password_;
    bool inMemory_ = false;
    int32_t lastError_ = 0;
    bool cancel_ = false;
    bool mapsChecked_ = false;
    std::set<int32_t> damagedItems_; // items whose maps are unreadable or shared
    TNSFSPartFactory partFactory_;   // makes the parts of containers this facade opens
    std::string repairBackupFileName_;
    bool salvage_ = false; // opened by SalvageFile: damaged maps and directory tolerated
};

// Opens only the container header (read-only, shared): true when the
// container is not enciphered or the password derives its key. Raises when
// the file is missing or damaged.
bool CheckContainerPassword(const std::string &fileName, const std::string &password);
// True when the container's pages are enciphered. Raises as above.
bool IsContainerEncrypted(const std::string &fileName);

} // namespace smulo
