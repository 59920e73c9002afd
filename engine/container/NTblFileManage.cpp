/*
 * Gives three kinds of file one stream interface with position, size, read, write and seek: POSIX
 * disk files, growable in-memory byte buffers, and files inside a single-file container reached
 * through TNSingleFileSystem. Plain file systems group these files and open, list, rename and
 * delete them by name. Each plain file system owns the file objects it opens in files_, so
 * removing an entry destroys that object and, for disk and container files, closes it. TPFSManager
 * keeps a lock-guarded list of plain file systems; it returns an existing one when name and store
 * mode match and builds a new one otherwise. PFSManager returns the single process-wide manager. A
 * file's read-only and exclusive flags are set before Open, because they decide how the underlying
 * file is opened and locked.
 */
#include "engine/container/NTblFileManage.h"

#include "engine/container/NSFSStrFunc.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace smulo {

namespace {

// Largest chunk CopyFrom moves per read/write pair; it also caps the size of the scratch buffer.
constexpr int32_t kCopyBlock = 61440;

// Any stat failure counts as "absent", not only a missing path; a path that cannot be stat'ed for
// lack of permission also gives false.
bool PathExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The extension of a name ("recepten.dat" -> ".dat"), or empty.
std::string ExtensionOf(const std::string &name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Cuts at the last dot only, so "archive.tar.gz" becomes "archive.tar". A name without a dot comes
// back unchanged.
std::string WithoutExtension(const std::string &name)
{
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. Working in int64
// means adding two int32 values cannot overflow here, so the callers can range-check the result
// themselves. Example: size 100, current 40, offset -10 with origin 2 gives 90.
int64_t NewPosition(int64_t current, int64_t size, int64_t offset, int origin)
{
    switch (origin) {
    case 0:
        return offset;
    case 1:
        return current + offset;
    case 2:
        return size + offset;
    default:
        throw Exception("TAbstractFile.Seek - invalid origin");
    }
}

} // namespace

// ---- TAbstractFile ------------------------------------------------------------

TAbstractFile::TAbstractFile(std::string fileName, TAbstractPlainFileSystem *owner)
    : fileName_(std::move(fileName)), owner_(owner)
{
}

void TAbstractFile::SetExclusive(bool value)
{
    exclusive_ = value;
}

void TAbstractFile::SetReadOnly(bool value)
{
    readOnly_ = value;
}

// Treats any short read as an error, so callers get all count bytes or an exception. A zero count
// never reaches Read, which matters because some Write overrides give zero a special meaning.
void TAbstractFile::ReadBuffer(void *buffer, int32_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

// A zero count is skipped entirely. This keeps TDiskFile::Write's zero-length truncation from
// firing through this path.
void TAbstractFile::WriteBuffer(const void *buffer, int32_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        throw Exception("TAbstractFile.WriteBuffer - Stream write error");
}

// A count of 0 means "the whole source from its start": the source is rewound and its size is
// used. Otherwise copying starts at the source's current position.
int32_t TAbstractFile::CopyFrom(TAbstractFile &source, int32_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    // The buffer is no larger than one block and at least one byte, so a small copy does not
    // allocate the full 61440.
    std::vector<uint8_t> block(static_cast<size_t>(std::clamp(count, 1, kCopyBlock)));
    int32_t left = count;
    // Example: count 100000 copies 61440 bytes, then 38560. A short read on the source throws
    // partway through, leaving the bytes already written in place.
    while (left > 0) {
        const int32_t n = std::min(left, kCopyBlock);
        source.ReadBuffer(block.data(), n);
        WriteBuffer(block.data(), n);
        left -= n;
    }
    return count;
}

// ---- TDiskFile ----------------------------------------------------------------

TDiskFile::TDiskFile(std::string path, TAbstractPlainFileSystem *owner) : TAbstractFile(std::move(path), owner) {}

TDiskFile::~TDiskFile()
{
    Close();
}

// Opens read-only only when the file is marked read-only and is not being created; every other
// case needs write access.
bool TDiskFile::TryOpen(bool create)
{
    int flags = (readOnly_ && !create ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    if (create)
        flags |= O_CREAT;
    const int fd = ::open(fileName_.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    // Rejects non-regular files such as directories. The non-blocking flock fails at once if
    // another descriptor holds a conflicting lock: writers, creators and exclusive opens take
    // LOCK_EX, and plain read-only opens take LOCK_SH. Truncation happens only after the lock is
    // held, so creating a file never empties one that someone else still has locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(fd, (exclusive_ || !readOnly_ || create ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
        (create && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // The object tracks its own offset for pread/pwrite; the descriptor's offset is never used.
    position_ = 0;
    return true;
}

// A failed writable open falls back to read-only, and readOnly_ stays true afterwards so later
// writes are refused. If the read-only retry also fails, the flag is restored before throwing.
void TDiskFile::Open(bool create)
{
    Close();
    if (create) {
        if (!TryOpen(true))
            throw Exception("Cannot create file " + Quoted(fileName_));
        return;
    }
    if (TryOpen(false))
        return;
    if (readOnly_)
        throw Exception("Cannot open file " + Quoted(fileName_));
    readOnly_ = true;
    if (TryOpen(false))
        return;
    readOnly_ = false;
    throw Exception("Cannot open file " + Quoted(fileName_));
}

// Closes the descriptor directly instead of calling Close(). Close() would reset the position and
// unlink a temporary file, and the flock is released only so the file can be reopened with the new
// flags. If Open throws here, the file is left closed.
void TDiskFile::Reopen()
{
    if (fd_ < 0)
        return;
    const int64_t here = position_;
    ::close(fd_);
    fd_ = -1;
    Open(false);
    position_ = here;
}

// Before the file is opened, Reopen does nothing, so this only records the flag for the coming
// Open.
void TDiskFile::SetExclusive(bool value)
{
    if (value == exclusive_)
        return;
    exclusive_ = value;
    Reopen();
}

void TDiskFile::SetReadOnly(bool value)
{
    if (value == readOnly_)
        return;
    readOnly_ = value;
    Reopen();
}

void TDiskFile::SetPosition(int32_t offset)
{
    Seek(offset, 0);
}

int32_t TDiskFile::GetPosition()
{
    return static_cast<int32_t>(position_);
}

// Moves the position to the new end, so the next write appends.
void TDiskFile::SetSize(int32_t size)
{
    if (fd_ < 0 || size < 0 || readOnly_ || ::ftruncate(fd_, size) != 0)
        throw Exception("TDiskFile.SetSize - cannot set the size of " + Quoted(fileName_));
    position_ = size;
}

int32_t TDiskFile::GetSize()
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    // Files of 2 GiB or more report INT32_MAX. A closed file, or a failed fstat, reports 0.
    return static_cast<int32_t>(std::min<int64_t>(st.st_size, INT32_MAX));
}

void TDiskFile::Close()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    position_ = 0;
    // A temporary file is removed as soon as it is closed, including when it is closed from the
    // destructor.
    if (temporary_)
        ::unlink(fileName_.c_str());
}

void TDiskFile::Flush()
{
    if (fd_ >= 0 && !readOnly_)
        ::fsync(fd_);
}

int32_t TDiskFile::Read(void *buffer, int32_t count)
{
    if (fd_ < 0 || count <= 0)
        return 0;
    auto *bytes = static_cast<uint8_t *>(buffer);
    int32_t done = 0;
    // Loops because pread may return fewer bytes than asked. It retries on EINTR and stops at end
    // of file (0) or on another error. The result is the number of bytes actually read.
    while (done < count) {
        const ssize_t n = ::pread(fd_, bytes + done, static_cast<size_t>(count - done), position_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int32_t>(n);
        position_ += n;
    }
    return done;
}

int32_t TDiskFile::Seek(int32_t offset, int origin)
{
    const int64_t target = NewPosition(position_, GetSize(), offset, origin);
    // Positions past the end are allowed. A later pwrite there extends the file and leaves a
    // zero-filled gap.
    if (target < 0 || target > INT32_MAX)
        throw Exception("TDiskFile.Seek - invalid position");
    position_ = target;
    return static_cast<int32_t>(position_);
}

int32_t TDiskFile::Write(const void *buffer, int32_t count)
{
    if (fd_ < 0 || readOnly_)
        return 0;
    // A zero-length write truncates the file at the current position. It returns 0 on success and
    // -1 if ftruncate fails.
    if (count == 0)
        return ::ftruncate(fd_, position_) == 0 ? 0 : -1;
    if (count < 0)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(count - done), position_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<int32_t>(n);
        position_ += n;
    }
    return done;
}

// ---- TMemoryFile --------------------------------------------------------------

TMemoryFile::TMemoryFile(std::string name, TAbstractPlainFileSystem *owner) : TAbstractFile(std::move(name), owner) {}

// Only creation is supported: data lives in this object alone, so there is nothing on disk to
// open.
void TMemoryFile::Open(bool create)
{
    if (!create)
        throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
    data_.clear();
    position_ = 0;
}

void TMemoryFile::SetPosition(int32_t offset)
{
    Seek(offset, 0);
}

void TMemoryFile::SetSize(int32_t size)
{
    if (size < 0)
        throw Exception("TMemoryFile.SetSize - negative size");
    data_.resize(static_cast<size_t>(size));
    // Like TDiskFile::SetSize, this leaves the position at the new end.
    position_ = size;
}

int32_t TMemoryFile::Read(void *buffer, int32_t count)
{
    const int32_t size = GetSize();
    if (count <= 0 || position_ >= size)
        return 0;
    // Example: size 10, position 7, count 5 gives n = 3.
    const int32_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TMemoryFile::Seek(int32_t offset, int origin)
{
    const int64_t target = NewPosition(position_, GetSize(), offset, origin);
    if (target < 0 || target > INT32_MAX)
        throw Exception("TMemoryFile.Seek - invalid position");
    position_ = static_cast<int32_t>(target);
    return position_;
}

int32_t TMemoryFile::Write(const void *buffer, int32_t count)
{
    if (readOnly_ || count <= 0)
        return 0;
    // Refuses, returning 0, any write that would push the end past INT32_MAX.
    if (static_cast<int64_t>(position_) + count > INT32_MAX)
        return 0;
    // Writing after a seek past the end grows the vector, and resize fills the gap with zero
    // bytes.
    if (position_ + count > GetSize())
        data_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

// ---- TNSFSFile ----------------------------------------------------------------

TNSFSFile::TNSFSFile(std::string name, TAbstractPlainFileSystem *owner, TNSingleFileSystem &fileSystem)
    : TAbstractFile(std::move(name), owner), fs_(fileSystem)
{
}

TNSFSFile::~TNSFSFile()
{
    Close();
}

bool TNSFSFile::TryOpen(bool create)
{
    // Creation uses the container's create mode. Otherwise the mode bits are chosen from readOnly_
    // and exclusive_, so these flags must be set before TryOpen runs.
    const uint16_t mode =
        create ? kNSFSModeCreate : static_cast<uint16_t>((readOnly_ ? 0x00 : 0x02) | (exclusive_ ? 0x10 : 0x40));
    handle_ = fs_.FileOpen(fileName_, mode, "", "", "");
    return handle_ >= 0;
}

void TNSFSFile::Open(bool create)
{
    Close();
    if (create) {
        if (!TryOpen(true))
            throw Exception("Cannot create file " + Quoted(fileName_));
        return;
    }
    if (TryOpen(false))
        return;
    if (readOnly_)
        throw Exception("Cannot open file " + Quoted(fileName_));
    readOnly_ = true;
    if (TryOpen(false))
        return;
    readOnly_ = false;
    throw Exception("Cannot open file " + Quoted(fileName_));
}

// The position is read from the container before closing, using a relative seek of 0 from origin
// 1, and restored after Open. Open's read-only fallback may leave the reopened handle with weaker
// access than requested.
void TNSFSFile::Reopen()
{
    if (handle_ < 0)
        return;
    const int64_t here = fs_.FileSeek(handle_, 1, 0);
    Close();
    Open(false);
    fs_.FileSeek(handle_, 0, here);
}

void TNSFSFile::SetExclusive(bool value)
{
    if (value == exclusive_)
        return;
    exclusive_ = value;
    Reopen();
}

void TNSFSFile::SetReadOnly(bool value)
{
    if (value == readOnly_)
        return;
    readOnly_ = value;
    Reopen();
}

void TNSFSFile::SetPosition(int32_t offset)
{
    // Arguments to FileSeek go handle, origin, offset; origin 0 is absolute.
    fs_.FileSeek(handle_, 0, offset);
}

int32_t TNSFSFile::GetPosition()
{
    return static_cast<int32_t>(fs_.FileSeek(handle_, 1, 0));
}

void TNSFSFile::SetSize(int32_t size)
{
    // Success means the container reports back exactly the requested size.
    if (readOnly_ || fs_.SetFileSize(handle_, size) != size)
        throw Exception("TNSFSFile.SetSize - cannot set the size of " + Quoted(fileName_));
}

int32_t TNSFSFile::GetSize()
{
    // Any negative size reported by the container becomes 0, and anything larger than INT32_MAX is
    // capped.
    return static_cast<int32_t>(std::clamp<int64_t>(fs_.HandleFileSize(handle_), 0, INT32_MAX));
}

void TNSFSFile::Close()
{
    if (handle_ < 0)
        return;
    fs_.FileClose(handle_);
    handle_ = -1;
}

void TNSFSFile::Flush()
{
    if (handle_ >= 0)
        fs_.FlushFileBuffers(handle_);
}

int32_t TNSFSFile::Read(void *buffer, int32_t count)
{
    if (handle_ < 0 || count <= 0)
        return 0;
    return static_cast<int32_t>(fs_.FileRead(handle_, buffer, count));
}

int32_t TNSFSFile::Seek(int32_t offset, int origin)
{
    if (handle_ < 0)
        return 0;
    return static_cast<int32_t>(fs_.FileSeek(handle_, origin, offset));
}

int32_t TNSFSFile::Write(const void *buffer, int32_t count)
{
    if (handle_ < 0 || readOnly_ || count <= 0)
        return 0;
    return static_cast<int32_t>(fs_.FileWrite(handle_, buffer, count));
}

// ---- plain file systems -------------------------------------------------------

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string name, int storeMode)
    : name_(std::move(name)), storeMode_(storeMode)
{
}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() = default;

// Linear scan that returns the first entry whose name matches under NSFSSameText, or null.
TAbstractFile *TAbstractPlainFileSystem::FindOpenFile(const std::string &name) const
{
    for (const auto &file : files_)
        if (NSFSSameText(file->FileName(), name))
            return file.get();
    return nullptr;
}

// Erasing the unique_ptr destroys the file object. For disk and container files the destructor
// closes the handle, and for temporary disk files it also unlinks them.
void TAbstractPlainFileSystem::Forget(TAbstractFile *file)
{
    auto found = std::find_if(files_.begin(), files_.end(), [file](const auto &f) { return f.get() == file; });
    if (found != files_.end())
        files_.erase(found);
}

// Takes ownership. The returned pointer stays valid until the entry is forgotten or the file
// system is destroyed.
TAbstractFile *TAbstractPlainFileSystem::Add(std::unique_ptr<TAbstractFile> file)
{
    files_.push_back(std::move(file));
    return files_.back().get();
}

TDiskPlainFileSystem::TDiskPlainFileSystem(const std::string &folder) : TDiskPlainFileSystem(folder, smDisk) {}

// Ensures the stored name ends in "/" (for example "data" becomes "data/"), which TPFSManager
// relies on when it looks up disk file systems.
TDiskPlainFileSystem::TDiskPlainFileSystem(const std::string &folder, int storeMode)
    : TAbstractPlainFileSystem(folder.empty() || folder.back() == '/' ? folder : folder + "/", storeMode)
{
}

TAbstractFile *TDiskPlainFileSystem::OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive)
{
    // Disk files are listed by their full path.
    if (FindOpenFile(Path(name)) != nullptr)
        throw Exception("TDiskPlainFileSystem.OpenFile - File " + Quoted(Path(name)) + " is already open.");
    auto file = std::make_unique<TDiskFile>(Path(name), this);
    // These setters only record flags here, because Reopen does nothing before the first Open. If
    // Open throws, the unique_ptr frees the file and nothing is added.
    file->SetReadOnly(readOnly);
    file->SetExclusive(exclusive);
    file->Open(create);
    return Add(std::move(file));
}

// Forgetting destroys the file, and its destructor closes the descriptor.
void TDiskPlainFileSystem::CloseFile(TAbstractFile *file)
{
    Forget(file);
}

bool TDiskPlainFileSystem::DeleteFile(const std::string &name)
{
    return ::unlink(Path(name).c_str()) == 0;
}

bool TDiskPlainFileSystem::RenameFile(const std::string &oldName, const std::string &newName)
{
    return ::rename(Path(oldName).c_str(), Path(newName).c_str()) == 0;
}

bool TDiskPlainFileSystem::FileExists(const std::string &name)
{
    return PathExists(Path(name));
}

void TDiskPlainFileSystem::GetFileList(const std::string &extension, std::vector<std::string> &names)
{
    names.clear();
    DIR *folder = ::opendir(name_.c_str());
    if (folder == nullptr)
        return;
    // Entries that cannot be stat'ed or are not regular files are skipped, which also drops "."
    // and "..". Names are returned without their extension and sorted, so "a.b.dat" listed with
    // ".dat" yields "a.b".
    while (const dirent *entry = ::readdir(folder)) {
        const std::string file = entry->d_name;
        struct stat st {};
        if (::stat(Path(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (NSFSMatchesMask(file, "*" + extension))
            names.push_back(WithoutExtension(file));
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
}

TNSFSPlainFileSystem::TNSFSPlainFileSystem(const std::string &fileName, const std::string &password,
                                           TDatabaseFileMode pageSizeClass, bool inMemory, bool readOnly, uint16_t mode)
    : TAbstractPlainFileSystem(fileName, smContainer), readOnly_(readOnly), inMemory_(inMemory)
{
    fs_ = std::make_unique<TNSingleFileSystem>(fileName, -1, ExtentPageCountOfMode(pageSizeClass),
                                               PageSizeOfMode(pageSizeClass), "", "", password, inMemory, mode);
    // The container's own report overrides the requested flag, so a container opened writable can
    // still end up read-only.
    readOnly_ = fs_->ReadOnly();
    SetNSFSDirUniformThreshold(ExtentPageCountOfMode(pageSizeClass));
}

TNSFSPlainFileSystem::~TNSFSPlainFileSystem()
{
    // The files close through the container, so they go first.
    files_.clear();
    fs_.reset();
}

TAbstractFile *TNSFSPlainFileSystem::OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive)
{
    if (FindOpenFile(name) != nullptr)
        throw Exception("TNSFSPlainFileSystem.OpenFile - File " + Quoted(name) + " is already open.");
    auto file = std::make_unique<TNSFSFile>(name, this, *fs_);
    // A read-only container forces every file opened through it to be read-only.
    file->SetReadOnly(readOnly || readOnly_);
    file->SetExclusive(exclusive);
    file->Open(create);
    return Add(std::move(file));
}

void TNSFSPlainFileSystem::CloseFile(TAbstractFile *file)
{
    Forget(file);
}

bool TNSFSPlainFileSystem::DeleteFile(const std::string &name)
{
    return fs_->DeleteFile(name);
}

bool TNSFSPlainFileSystem::RenameFile(const std::string &oldName, const std::string &newName)
{
    return fs_->RenameFile(oldName, newName);
}

bool TNSFSPlainFileSystem::FileExists(const std::string &name)
{
    return fs_->FileExists(name);
}

bool TNSFSPlainFileSystem::RepairContainer(std::string &log, const TNSingleFileSystem::TProgressEvent &progress)
{
    // Repair is refused while any file handle into the container is open.
    if (!files_.empty())
        throw Exception("TNSFSPlainFileSystem.RepairContainer - Some files are open.");
    // The progress callback is installed only for the repair and is cleared on both the normal and
    // the exception path. Afterwards the read-only state is read again from the container.
    fs_->OnProgress = progress;
    bool repaired = false;
    try {
        repaired = fs_->RepairFile(log, true);
    } catch (...) {
        fs_->OnProgress = nullptr;
        throw;
    }
    fs_->OnProgress = nullptr;
    readOnly_ = fs_->ReadOnly();
    return repaired;
}

void TNSFSPlainFileSystem::GetFileList(const std::string &extension, std::vector<std::string> &names)
{
    names.clear();
    TSearchRec rec;
    // Unlike the disk version, the result is not sorted. Names that compare equal under
    // NSFSSameText after the extension is cut are listed once. FindClose is called even when
    // FindFirst found nothing.
    int32_t result = fs_->FindFirst("\\*" + extension, 0, rec);
    while (result == 0) {
        if ((rec.Attr & faDirectory) == 0) {
            const std::string name = WithoutExtension(rec.Name);
            if (std::none_of(names.begin(), names.end(), [&](const std::string &n) { return NSFSSameText(n, name); }))
                names.push_back(name);
        }
        result = fs_->FindNext(rec);
    }
    fs_->FindClose(rec);
}

TMemoryPlainFileSystem::TMemoryPlainFileSystem(const std::string &label) : TAbstractPlainFileSystem(label, smMemory) {}

// Memory files exist only as entries in files_. Opening an existing name returns the same object
// with its position reset and truncates it when create is set; the exclusive argument is then
// ignored. Opening a name that does not exist without create throws from TMemoryFile::Open.
TAbstractFile *TMemoryPlainFileSystem::OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive)
{
    if (TAbstractFile *file = FindOpenFile(name)) {
        if (create)
            file->SetSize(0);
        file->SetPosition(0);
        file->SetReadOnly(readOnly);
        return file;
    }
    auto file = std::make_unique<TMemoryFile>(name, this);
    file->SetExclusive(exclusive);
    file->Open(create);
    file->SetReadOnly(readOnly);
    return Add(std::move(file));
}

// Closing keeps the entry, so the contents survive until DeleteFile or the file system's
// destruction.
void TMemoryPlainFileSystem::CloseFile(TAbstractFile *) {}

bool TMemoryPlainFileSystem::DeleteFile(const std::string &name)
{
    TAbstractFile *file = FindOpenFile(name);
    if (file == nullptr)
        return false;
    // Destroying the entry discards the file's contents.
    Forget(file);
    return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string &oldName, const std::string &newName)
{
    TAbstractFile *file = FindOpenFile(oldName);
    // Fails when the target name is taken, except when that match is the same file under
    // NSFSSameText. This allows renames that NSFSSameText treats as equal.
    if (file == nullptr || (FindOpenFile(newName) != nullptr && !NSFSSameText(oldName, newName)))
        return false;
    file->SetFileName(newName);
    return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string &name)
{
    return FindOpenFile(name) != nullptr;
}

// Keeps only names whose extension matches under NSFSSameText, in insertion order.
void TMemoryPlainFileSystem::GetFileList(const std::string &extension, std::vector<std::string> &names)
{
    names.clear();
    for (const auto &file : files_)
        if (NSFSSameText(ExtensionOf(file->FileName()), extension))
            names.push_back(WithoutExtension(file->FileName()));
}

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(const std::string &folder)
    : TDiskPlainFileSystem(folder, smTemporary)
{
}

// Files are marked temporary so closing them deletes them from disk. Because CloseFile does
// nothing, they stay open and on disk until DeleteFile or destruction. Reopening returns the same
// object with its position reset; the readOnly and exclusive arguments are then ignored.
TAbstractFile *TTemporaryPlainFileSystem::OpenFile(const std::string &name, bool create, bool readOnly, bool exclusive)
{
    if (TAbstractFile *file = FindOpenFile(Path(name))) {
        if (create)
            file->SetSize(0);
        file->SetPosition(0);
        return file;
    }
    auto file = std::make_unique<TDiskFile>(Path(name), this);
    file->SetTemporary(true);
    file->SetReadOnly(readOnly);
    file->SetExclusive(exclusive);
    file->Open(create);
    return Add(std::move(file));
}

void TTemporaryPlainFileSystem::CloseFile(TAbstractFile *) {}

bool TTemporaryPlainFileSystem::DeleteFile(const std::string &name)
{
    // Also covers a file that exists on disk but was never opened here. The result comes from
    // checking whether the path still exists.
    if (TAbstractFile *file = FindOpenFile(Path(name)))
        Forget(file); // closing deletes it
    ::unlink(Path(name).c_str());
    return !PathExists(Path(name));
}

bool TTemporaryPlainFileSystem::RenameFile(const std::string &oldName, const std::string &newName)
{
    if (TAbstractFile *file = FindOpenFile(Path(oldName))) {
        // Closing a temporary file deletes it; keep it on disk for the rename.
        file->SetTemporary(false);
        // After this the file is no longer tracked, so reopening under the new name creates a
        // fresh entry.
        Forget(file);
    }
    return ::rename(Path(oldName).c_str(), Path(newName).c_str()) == 0;
}

// ---- TPFSManager ----------------------------------------------------------------

TPFSManager::~TPFSManager()
{
    // Destroys file systems newest first, each one closing its own files.
    while (!list_.empty())
        list_.pop_back();
}

// depth_ counts nested Lock calls and is kept in step by Unlock; the two calls must be paired.
void TPFSManager::Lock()
{
    lock_.Enter();
    ++depth_;
}

void TPFSManager::Unlock()
{
    --depth_;
    lock_.Leave();
}

// Searches from the newest entry. Both the store mode and the name must match, so a disk and a
// container file system with the same name do not collide.
TAbstractPlainFileSystem *TPFSManager::FindPFS(const std::string &name, int storeMode)
{
    TCriticalSectionGuard guard(lock_);
    for (auto it = list_.rbegin(); it != list_.rend(); ++it)
        if ((*it)->StoreMode() == storeMode && NSFSSameText((*it)->Name(), name))
            return it->get();
    return nullptr;
}

TAbstractPlainFileSystem *TPFSManager::GetPFSHandle(const std::string &name, const std::string &password,
                                                    TDatabaseFileMode pageSizeClass, bool inMemory, bool &readOnly,
                                                    int storeMode)
{
    TCriticalSectionGuard guard(lock_);
    // Disk and temporary names are normalised with a trailing "/" the same way their constructor
    // stores them, so "data" and "data/" find the same entry.
    const std::string key = storeMode == smDisk || storeMode == smTemporary
                                ? (name.empty() || name.back() == '/' ? name : name + "/")
                                : name;
    if (TAbstractPlainFileSystem *found = FindPFS(key, storeMode)) {
        if (storeMode == smContainer)
            readOnly = static_cast<TNSFSPlainFileSystem *>(found)->ReadOnly();
        return found;
    }
    std::unique_ptr<TAbstractPlainFileSystem> created;
    try {
        switch (storeMode) {
        case smDisk:
            created = std::make_unique<TDiskPlainFileSystem>(name);
            break;
        case smContainer: {
            if (!PathExists(name))
                return nullptr;
            // The probe's exclusive lock is released straight away. It only tests whether a
            // writable, unshared open would succeed now; a failure here downgrades the request to
            // read-only instead of failing.
            if (!readOnly) {
                // Writable only when this process can open it for writing
                // with writes denied to others.
                const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                    readOnly = true;
                if (fd >= 0)
                    ::close(fd);
                if (::access(name.c_str(), W_OK) != 0)
                    readOnly = true;
            }
            created = std::make_unique<TNSFSPlainFileSystem>(name, password, pageSizeClass, inMemory, readOnly,
                                                             readOnly ? kNSFSModeReadOnly : kNSFSModeReadWrite);
            // The out parameter reports the mode the container actually ended in.
            readOnly = static_cast<TNSFSPlainFileSystem *>(created.get())->ReadOnly();
            break;
        }
        case smMemory:
            created = std::make_unique<TMemoryPlainFileSystem>(name);
            break;
        case smTemporary:
            created = std::make_unique<TTemporaryPlainFileSystem>(name);
            break;
        default:
            throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
        }
    } catch (const Exception &e) {
        // For the known store modes, a construction failure returns null. An unknown mode rethrows
        // the exception raised by the default case.
        if (storeMode < smDisk || storeMode > smTemporary)
            throw;
        return nullptr;
    }
    list_.push_back(std::move(created));
    return list_.back().get();
}

// Only container file systems are released, and only the oldest match. Destroying it closes its
// files before the container itself.
void TPFSManager::ReleasePFSHandle(const std::string &name)
{
    TCriticalSectionGuard guard(lock_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
        if ((*it)->StoreMode() == smContainer && NSFSSameText((*it)->Name(), name)) {
            list_.erase(it);
            return;
        }
    }
}

bool TPFSManager::CreateContainer(const std::string &name, const std::string &password, TDatabaseFileMode pageSizeClass,
                                  bool inMemory)
{
    TCriticalSectionGuard guard(lock_);
    // Drops any registered container of the same name first, so the new one does not sit behind a
    // stale entry.
    ReleasePFSHandle(name);
    try {
        list_.push_back(
            std::make_unique<TNSFSPlainFileSystem>(name, password, pageSizeClass, inMemory, false, kNSFSModeCreate));
    } catch (const Exception &) {
        return false;
    }
    // A disk container is closed again right after creation and is opened afresh by a later
    // GetPFSHandle. An in-memory one stays registered so it can still be reached, for example by
    // SaveContainerToFile.
    if (!inMemory)
        ReleasePFSHandle(name);
    return true;
}

// Only registered containers can be saved. A missing entry or an Exception while saving both give
// false.
bool TPFSManager::SaveContainerToFile(const std::string &name, const std::string &fileName)
{
    TCriticalSectionGuard guard(lock_);
    auto *pfs = static_cast<TNSFSPlainFileSystem *>(FindPFS(name, smContainer));
    if (pfs == nullptr)
        return false;
    try {
        pfs->FileSystem().SaveToFile(fileName);
    } catch (const Exception &) {
        return false;
    }
    return true;
}

// A function-local static is built once, on the first call, and C++11 makes that initialisation
// thread-safe.
TPFSManager &PFSManager()
{
    static TPFSManager manager;
    return manager;
}

} // namespace smulo
