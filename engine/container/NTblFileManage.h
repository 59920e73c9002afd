// The file interface of the table storage and the plain file systems behind
// it. The storage layer reads and writes its table files through
// TAbstractFile, whatever they live in: a disk folder (store mode 1), a
// container file (2), memory (3) or temporary disk files (4). Each place is a
// plain file system that owns the files it opened; TPFSManager, the one
// process-wide register, hands out one plain file system per name and store
// mode under its lock and creates containers.
//
// Positions and sizes of this interface are 32-bit. Files are used by one
// thread at a time; the register's operations hold its lock throughout.
#pragma once

#include "engine/container/NSingleFileSystem.h"
#include "platform/core/CriticalSection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TAbstractPlainFileSystem;

// One open file of a plain file system.
class TAbstractFile {
public:
    TAbstractFile(std::string fileName, TAbstractPlainFileSystem *owner);
    virtual ~TAbstractFile() = default;
    TAbstractFile(const TAbstractFile &) = delete;
    TAbstractFile &operator=(const TAbstractFile &) = delete;

    // A disk or container file is reopened when the value changes.
    virtual void SetExclusive(bool value);
    virtual void SetPosition(int32_t offset) = 0;
    virtual int32_t GetPosition() = 0;
    // A disk or container file is reopened when the value changes.
    virtual void SetReadOnly(bool value);
    virtual void SetSize(int32_t size) = 0;
    // The size; the position stays.
    virtual int32_t GetSize() = 0;
    virtual void SetTemporary(bool value) { temporary_ = value; }
    virtual void Close() = 0;
    virtual void Flush() = 0;
    // Opens (create: creates or empties) the file. Raises "Cannot create
    // file ..." or "Cannot open file ..."; a file that cannot be written is
    // opened read-only without an error.
    virtual void Open(bool create) = 0;
    virtual int32_t Read(void *buffer, int32_t count) = 0;
    // origin 0 start, 1 current, 2 end; returns the new position.
    virtual int32_t Seek(int32_t offset, int origin) = 0;
    virtual int32_t Write(const void *buffer, int32_t count) = 0;

    void ReadBuffer(void *buffer, int32_t count);
    void WriteBuffer(const void *buffer, int32_t count);
    // Copies count bytes (0: all of source from its start) in blocks of at
    // most 61,440 bytes.
    int32_t CopyFrom(TAbstractFile &source, int32_t count);

    const std::string &FileName() const { return fileName_; }
    void SetFileName(const std::string &name) { fileName_ = name; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    bool Temporary() const { return temporary_; }
    TAbstractPlainFileSystem *Owner() const { return owner_; }

protected:
    std::string fileName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool temporary_ = false;
    TAbstractPlainFileSystem *owner_;
};

// A file on disk (POSIX calls; writers hold an exclusive advisory lock).
// A temporary file is deleted when it is closed.
class TDiskFile : public TAbstractFile {
public:
    // path: the full path of the file.
    TDiskFile(std::string path, TAbstractPlainFileSystem *owner);
    ~TDiskFile() override;

    void SetExclusive(bool value) override;
    void SetPosition(int32_t offset) override;
    int32_t GetPosition() override;
    void SetReadOnly(bool value) override;
    void SetSize(int32_t size) override;
    int32_t GetSize() override;
    void Close() override;
    void Flush() override;
    void Open(bool create) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t Seek(int32_t offset, int origin) override;
    // count 0 truncates the file at the position.
    int32_t Write(const void *buffer, int32_t count) override;

    bool IsOpen() const { return fd_ >= 0; }

private:
    bool TryOpen(bool create);
    void Reopen();

    int fd_ = -1;
    int64_t position_ = 0;
};

// A file in memory; it can only be created.
class TMemoryFile : public TAbstractFile {
public:
    TMemoryFile(std::string name, TAbstractPlainFileSystem *owner);

    void SetPosition(int32_t offset) override;
    int32_t GetPosition() override { return position_; }
    void SetSize(int32_t size) override;
    int32_t GetSize() override { return static_cast<int32_t>(data_.size()); }
    // The contents stay: the memory plain file system reuses the file.
    void Close() override {}
    void Flush() override {}
    void Open(bool create) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t Seek(int32_t offset, int origin) override;
    int32_t Write(const void *buffer, int32_t count) override;

private:
    std::vector<uint8_t> data_;
    int32_t position_ = 0;
};

// A file inside a container, through a handle of the container facade.
class TNSFSFile : public TAbstractFile {
public:
    TNSFSFile(std::string name, TAbstractPlainFileSystem *owner, TNSingleFileSystem &fileSystem);
    ~TNSFSFile() override;

    void SetExclusive(bool value) override;
    void SetPosition(int32_t offset) override;
    int32_t GetPosition() override;
    void SetReadOnly(bool value) override;
    void SetSize(int32_t size) override;
    int32_t GetSize() override;
    void Close() override;
    void Flush() override;
    void Open(bool create) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t Seek(int32_t offset, int origin) override;
    int32_t Write(const void *buffer, int32_t count) override;

    int32_t Handle() const { return handle_; }

private:
    bool TryOpen(bool create);
    void Reopen();

    TNSingleFileSystem &fs_;
    int32_t handle_ = -1;
};

// Store modes.
enum TStoreMode : int { smDatabase = 0, smDisk = 1, smContainer = 2, smMemory = 3, smTemporary = 4 };

// A named place that holds files; owns the files it opened.
class TAbstractPlainFileSystem {
public:
    TAbstractPlainFileSystem(std::string name, int storeMode);
    virtual ~TAbstractPlainFileSystem();
    TAbstractPlainFileSystem(const TAbstractPlainFileSystem &) = delete;
    TAbstractPlainFileSystem &operator=(const TAbstractPlainFileSystem &) = delete;

    // Opens (or with create creates) the file; raises when it cannot, or
    // when a disk or container file of that name is open already.
    virtual TAbstractFile *OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive) = 0;
    virtual void CloseFile(TAbstractFile *file) = 0;
    virtual bool DeleteFile(const std::string &name) = 0;
    virtual bool RenameFile(const std::string &oldName, const std::string &newName) = 0;
    virtual bool FileExists(const std::string &name) = 0;
    // The names (without extension) of the files with that extension.
    virtual void GetFileList(const std::string &extension, std::vector<std::string> &names) = 0;
    // Groups the changes of several files into one update that a crash
    // keeps whole or drops whole, where the place can (a container).
    // EndUpdate(true) makes it durable; EndUpdate(false) leaves it pending.
    virtual void BeginUpdate() {}
    virtual void EndUpdate(bool) {}

    const std::string &Name() const { return name_; }
    int StoreMode() const { return storeMode_; }
    int FileCount() const { return static_cast<int>(files_.size()); }
    // The listed file of that name (ignoring case), or null.
    TAbstractFile *FindOpenFile(const std::string &name) const;

protected:
    // Removes the file from the list and frees it.
    void Forget(TAbstractFile *file);
    TAbstractFile *Add(std::unique_ptr<TAbstractFile> file);

    std::string name_;
    int storeMode_;
    std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// Store mode 1: disk files in a folder.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
public:
    explicit TDiskPlainFileSystem(const std::string &folder);
    TAbstractFile *OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive) override;
    void CloseFile(TAbstractFile *file) override;
    bool DeleteFile(const std::string &name) override;
    bool RenameFile(const std::string &oldName, const std::string &newName) override;
    bool FileExists(const std::string &name) override;
    void GetFileList(const std::string &extension, std::vector<std::string> &names) override;

protected:
    TDiskPlainFileSystem(const std::string &folder, int storeMode);
    std::string Path(const std::string &name) const { return name_ + name; }
};

// Store mode 2: files inside a container file.
class TNSFSPlainFileSystem : public TAbstractPlainFileSystem {
public:
    // Opens (mode 0x22 or 0x40) or creates (0xFFFF) the container with the
    // geometry of pageSizeClass. Raises when the container cannot be opened.
    TNSFSPlainFileSystem(const std::string &fileName, const std::string &password, TDatabaseFileMode pageSizeClass,
                         bool inMemory, bool readOnly, uint16_t mode);
    ~TNSFSPlainFileSystem() override;
    TAbstractFile *OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive) override;
    void CloseFile(TAbstractFile *file) override;
    bool DeleteFile(const std::string &name) override;
    bool RenameFile(const std::string &oldName, const std::string &newName) override;
    bool FileExists(const std::string &name) override;
    void GetFileList(const std::string &extension, std::vector<std::string> &names) override;
    void BeginUpdate() override { fs_->BeginUpdate(); }
    void EndUpdate(bool commit) override { fs_->EndUpdate(commit); }

    bool ReadOnly() const { return readOnly_; }
    bool InMemory() const { return inMemory_; }
    TNSingleFileSystem &FileSystem() { return *fs_; }

    // Compacts and repairs the container in place (RepairFile with the
    // password kept), reporting through progress while it runs. The file
    // system stays registered and usable: afterwards it works on the new
    // container, or on the old one when the result is false. The database
    // layer calls it for its compaction and repair, holding the register's
    // lock, with no dataset on the container. Raises
    // "TNSFSPlainFileSystem.RepairContainer - Some files are open." when a
    // file of this file system is open (its handle would not survive).
    bool RepairContainer(std::string &log, const TNSingleFileSystem::TProgressEvent &progress = {});

private:
    bool readOnly_;
    bool inMemory_;
    std::unique_ptr<TNSingleFileSystem> fs_;
};

// Store mode 3: files in memory; closing keeps them, reopening reuses them.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
public:
    explicit TMemoryPlainFileSystem(const std::string &label);
    TAbstractFile *OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive) override;
    void CloseFile(TAbstractFile *file) override;
    bool DeleteFile(const std::string &name) override;
    bool RenameFile(const std::string &oldName, const std::string &newName) override;
    bool FileExists(const std::string &name) override;
    void GetFileList(const std::string &extension, std::vector<std::string> &names) override;
};

// Store mode 4: temporary disk files in a folder, deleted when closed.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
public:
    explicit TTemporaryPlainFileSystem(const std::string &folder);
    TAbstractFile *OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive) override;
    void CloseFile(TAbstractFile *file) override;
    bool DeleteFile(const std::string &name) override;
    bool RenameFile(const std::string &oldName, const std::string &newName) override;
};

// The process-wide register of plain file systems.
class TPFSManager {
public:
    TPFSManager() = default;
    ~TPFSManager();
    TPFSManager(const TPFSManager &) = delete;
    TPFSManager &operator=(const TPFSManager &) = delete;

    // The plain file system of that name and store mode, created when
    // needed; null when it cannot be had (a container that does not exist
    // or does not open). For containers, readOnly tells (and on entry asks)
    // whether it is read-only. Raises for an unknown store mode.
    TAbstractPlainFileSystem *GetPFSHandle(const std::string &name, const std::string &password,
                                           TDatabaseFileMode pageSizeClass, bool inMemory, bool &readOnly,
                                           int storeMode);
    // Closes and forgets the container plain file system of that name.
    void ReleasePFSHandle(const std::string &name);
    // Creates a new container (replacing a file of that name); false on failure.
    bool CreateContainer(const std::string &name, const std::string &password, TDatabaseFileMode pageSizeClass,
                         bool inMemory);
    // Copies a registered container into a disk file; false on failure.
    bool SaveContainerToFile(const std::string &name, const std::string &fileName);
    TAbstractPlainFileSystem *FindPFS(const std::string &name, int storeMode);
    void Lock();
    void Unlock();
    int Count() const { return static_cast<int>(list_.size()); }

private:
    std::vector<std::unique_ptr<TAbstractPlainFileSystem>> list_;
    TCriticalSection lock_;
    int depth_ = 0;
};

// The register of this process.
TPFSManager &PFSManager();

} // namespace smulo
