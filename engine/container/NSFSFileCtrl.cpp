/*
 * Provides byte streams over a disk file, a memory buffer, and a "huge" file that spreads one
 * logical stream over a chain of part files, each starting with a header that names the next part.
 * Part 0 may carry a prefix of foreign bytes before its header, and MapOffset turns logical
 * offsets into a part index and a physical offset. While journaling, writes to bytes that existed
 * when an update began are held in memory, and SpillBlocks first makes their originals durable in
 * a "-journal" file beside the stream, then overwrites them. Commit invalidates the journal, and
 * opening a stream with a valid journal header restores the originals, or, for a read-only open,
 * shows them through an overlay. A small block cache serves short reads and is dropped wherever
 * the stored bytes change.
 */
#include "engine/container/NSFSFileCtrl.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace smulo {

namespace {

// A part header begins with kPartSignature; FindHeaderOffset also expects kContainerSignature
// right after the header of part 0.
constexpr char kPartSignature[8] = {'Q', 'Z', 'M', 'V', 'H', 'F', 'S', 'S'};
constexpr char kContainerSignature[8] = {'Q', 'Z', 'S', 'F', 'S', 'S', 'G', 'N'};
// Room for the next-part name in the header, terminating zero included, so at most 260 name bytes
// are stored.
constexpr int kNextNameSize = 261;
// Used when the volume type gives no larger limit, and when a caller passes 0.
constexpr int64_t kDefaultMaxPartSize = 2147483647;
// Chunk sizes of CopyFrom, FindHeaderOffset's scan, and SaveToStream.
constexpr int64_t kCopyBlock = 61440;
constexpr int64_t kSearchBlock = 65535;
constexpr int64_t kSaveBlock = 524288;
// A chain longer than this is taken for a loop in damaged headers.
constexpr int kMaxParts = 1 << 20;

// Everything after the last '/', or the whole path when there is none.
std::string BaseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing '/', so that folder + name joins directly; a bare name gives an empty prefix.
std::string DirPrefix(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Any stat failure counts as missing.
bool FileExists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A next-part name must name a file beside part 0, never a path.
bool IsPlainPartName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Only A to Z change; other bytes, UTF-8 included, are compared as they are.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Replaces every occurrence of `what` in `text`, ignoring letter case.
std::string ReplaceIgnoringCase(const std::string &text, const std::string &what, const std::string &with)
{
    // Matches are replaced left to right without overlap; for example, replacing "data.nsf" with
    // "new.nsf" in "DATA.nsf1" gives "new.nsf1".
    if (what.empty())
        return text;
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        bool match = i + what.size() <= text.size();
        for (size_t j = 0; match && j < what.size(); ++j)
            match = LowerAscii(text[i + j]) == LowerAscii(what[j]);
        if (match) {
            result += with;
            i += what.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

// The journal: a 32-byte header ("SMJRNL01", the stream size before the
// update, a salt, a checksum of the header), then records of one block
// each (offset, length, checksum of the bytes with the salt, the original
// bytes). A record that does not check ends the journal.
constexpr int64_t kJournalBlock = 4096;
// Write spills the held blocks to the journal once they exceed this.
constexpr int64_t kHeldBytesLimit = 32 * 1024 * 1024;
constexpr int64_t kSpillRunBytes = 1024 * 1024; // largest run read or written in one call
constexpr int64_t kCachedReadLimit = 16 * 1024;  // larger reads bypass the block cache
constexpr int64_t kReadCacheBlocks = 2048;       // 8 MB of cached blocks
// Offset (8 bytes), length (4) and checksum (4) before each block of original bytes.
constexpr int64_t kJournalHeaderSize = 32;
constexpr int64_t kJournalRecordHeaderSize = 16;
constexpr char kJournalSignature[8] = {'S', 'M', 'J', 'R', 'N', 'L', '0', '1'};

// Little-endian, byte order independent of the host.
void PutJournalU32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutJournalU64(uint8_t *at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetJournalU32(const uint8_t *at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

uint64_t GetJournalU64(const uint8_t *at)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

// FNV-1a over the bytes, seeded with the salt.
uint32_t JournalChecksum(const uint8_t *data, int64_t count, uint32_t salt)
{
    uint32_t hash = 2166136261u ^ salt;
    for (int64_t i = 0; i < count; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

// A new salt for each journal header makes records left over from an earlier update, salted
// differently, fail their checksum.
uint32_t NewJournalSalt()
{
    static uint32_t counter = 0;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<uint32_t>(now ^ (now >> 32)) ^ (static_cast<uint32_t>(::getpid()) << 16) ^ ++counter;
}

// Bytes 0 to 7 hold the signature, 8 to 15 the original size, 16 to 19 the salt, and 20 to 23 a
// checksum of bytes 0 to 19; the rest is zero.
void EncodeJournalHeader(uint8_t *bytes, int64_t originalSize, uint32_t salt)
{
    std::memset(bytes, 0, kJournalHeaderSize);
    std::memcpy(bytes, kJournalSignature, 8);
    PutJournalU64(bytes + 8, static_cast<uint64_t>(originalSize));
    PutJournalU32(bytes + 16, salt);
    PutJournalU32(bytes + 20, JournalChecksum(bytes, 20, 0));
}

// Fails on a wrong signature or header checksum, and also on a negative original size.
bool DecodeJournalHeader(const uint8_t *bytes, int64_t &originalSize, uint32_t &salt)
{
    if (std::memcmp(bytes, kJournalSignature, 8) != 0 || GetJournalU32(bytes + 20) != JournalChecksum(bytes, 20, 0))
        return false;
    originalSize = static_cast<int64_t>(GetJournalU64(bytes + 8));
    salt = GetJournalU32(bytes + 16);
    return originalSize >= 0;
}

// Makes the names in a folder durable (a new journal must not vanish).
void SyncFolder(const std::string &folder)
{
    // An empty folder means the current one; a folder that cannot be opened is skipped without
    // error.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// ---- TNSFSAbstractFile ------------------------------------------------------

TNSFSAbstractFile::TNSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly)
    : fileName_(std::move(fileName)), exclusive_(exclusive), readOnly_(readOnly)
{
}

// The base only records the flag; TNSFSDiskFile overrides it to reopen with the new mode.
void TNSFSAbstractFile::SetExclusive(bool value)
{
    exclusive_ = value;
}

void TNSFSAbstractFile::SetReadOnly(bool value)
{
    readOnly_ = value;
}

// Turns a short read into an exception, so callers need not check counts.
void TNSFSAbstractFile::ReadBuffer(void *buffer, int64_t count)
{
    if (Read(buffer, count) != count)
        throw Exception("TNSFSAbstractFile.ReadBuffer - Stream read error");
}

void TNSFSAbstractFile::WriteBuffer(const void *buffer, int64_t count)
{
    if (Write(buffer, count) != count)
        throw Exception("TNSFSAbstractFile.WriteBuffer - Stream write error");
}

// A count of 0 copies the whole source from its start; any other count copies from the source's
// current position and throws if the source holds fewer bytes. The block is at least 1 byte, so a
// negative count allocates 1 byte, copies nothing and returns the count.
int64_t TNSFSAbstractFile::CopyFrom(TNSFSAbstractFile &source, int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(count, 1, kCopyBlock)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min(left, kCopyBlock);
        source.ReadBuffer(block.data(), n);
        WriteBuffer(block.data(), n);
        left -= n;
    }
    return count;
}

// ---- TNSFSDiskFile ----------------------------------------------------------

TNSFSDiskFile::TNSFSDiskFile(std::string fileName, bool exclusive, bool readOnly)
    : TNSFSAbstractFile(std::move(fileName), exclusive, readOnly)
{
}

TNSFSDiskFile::~TNSFSDiskFile()
{
    Close();
}

// Applies a changed mode or lock by closing and opening again at the same position. If the new
// open fails, the file stays closed and EFOpenError is thrown.
void TNSFSDiskFile::Reopen()
{
    if (fd_ < 0)
        return;
    const int64_t here = position_;
    Close();
    if (!Open(false))
        throw EFOpenError("TNSFSDiskFile - cannot reopen " + fileName_ + ": " + openErrorText_);
    position_ = here;
}

void TNSFSDiskFile::SetExclusive(bool value)
{
    if (value == exclusive_)
        return;
    exclusive_ = value;
    Reopen();
}

void TNSFSDiskFile::SetReadOnly(bool value)
{
    if (value == readOnly_)
        return;
    readOnly_ = value;
    Reopen();
}

void TNSFSDiskFile::SetPosition(int64_t offset)
{
    Seek(0, offset);
}

int64_t TNSFSDiskFile::GetPosition()
{
    return position_;
}

// Leaves the position at the new size.
void TNSFSDiskFile::SetSize(int64_t size)
{
    if (fd_ < 0 || size < 0)
        throw EWriteError("TNSFSDiskFile.SetSize - cannot set the size of " + fileName_);
    const int64_t old = GetSize();
    if (size > old) {
        // Reserve the space now, so that a full volume shows here and not as
        // a failed write later.
        int rc = ::posix_fallocate(fd_, old, size - old);
        // Volumes without allocation support are extended by ftruncate, without reserving space.
        if (rc == EOPNOTSUPP || rc == EINVAL)
            rc = ::ftruncate(fd_, size) == 0 ? 0 : errno;
        if (rc != 0)
            throw EWriteError("TNSFSDiskFile.SetSize - cannot extend " + fileName_ + ": " + std::strerror(rc));
    } else if (size < old) {
        if (::ftruncate(fd_, size) != 0)
            throw EWriteError("TNSFSDiskFile.SetSize - cannot truncate " + fileName_ + ": " + std::strerror(errno));
    }
    position_ = size;
}

// A closed file, or an fstat failure, reports size 0.
int64_t TNSFSDiskFile::GetSize()
{
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

std::unique_ptr<TNSFSAbstractFile> TNSFSDiskFile::Create(const std::string &fileName, bool exclusive,
                                                         bool readOnly) const
{
    return std::make_unique<TNSFSDiskFile>(fileName, exclusive, readOnly);
}

// A writable file is synced before closing, so Close can take time on large dirty files.
void TNSFSDiskFile::Close()
{
    if (fd_ < 0)
        return;
    if (!readOnly_)
        ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
    position_ = 0;
}

void TNSFSDiskFile::Flush()
{
    if (fd_ >= 0 && !readOnly_)
        ::fsync(fd_);
}

void TNSFSDiskFile::FlushData()
{
    if (fd_ >= 0 && !readOnly_)
        ::fdatasync(fd_);
}

// A create open always asks for read-write access and truncates the file, but only after the lock
// is held, so a file that another process holds is not emptied.
bool TNSFSDiskFile::Open(bool create)
{
    Close();
    openErrorText_.clear();
    int flags = (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    if (create)
        flags = O_RDWR | O_CREAT | O_CLOEXEC;
    const int fd = ::open(fileName_.c_str(), flags, 0644);
    if (fd < 0) {
        openErrorText_ = std::strerror(errno);
        return false;
    }
    // Linux has no share modes: a writer or an exclusive opener holds the
    // file alone, readers share it. So two processes never write one file.
    if (::flock(fd, (exclusive_ || !readOnly_ ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        openErrorText_ = errno == EWOULDBLOCK ? "the file is in use" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    struct stat st {};
    // Directories, devices and other non-regular files are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        openErrorText_ = "not a regular file";
        ::close(fd);
        return false;
    }
    if (create && ::ftruncate(fd, 0) != 0) {
        openErrorText_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    position_ = 0;
    return true;
}

// pread does not move the descriptor's offset; position_ is the only position. Partial reads are
// retried and EINTR restarts the call; end of file or an error stops the loop, and the count read
// so far is returned.
int64_t TNSFSDiskFile::Read(void *buffer, int64_t count)
{
    if (fd_ < 0 || count <= 0)
        return 0;
    auto *bytes = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, bytes + done, static_cast<size_t>(count - done), position_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
        position_ += n;
    }
    return done;
}

// Origins 0, 1 and 2 count from the start, the position and the end. A position past the end is
// allowed; any other origin, or a negative result, throws.
int64_t TNSFSDiskFile::Seek(int origin, int64_t offset)
{
    int64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = position_ + offset;
        break;
    case 2:
        target = GetSize() + offset;
        break;
    default:
        throw Exception("TNSFSDiskFile.Seek - invalid origin");
    }
    if (target < 0)
        throw Exception("TNSFSDiskFile.Seek - negative position");
    position_ = target;
    return position_;
}

// A read-only or closed file writes nothing and returns 0.
int64_t TNSFSDiskFile::Write(const void *buffer, int64_t count)
{
    if (fd_ < 0 || readOnly_)
        return 0;
    // A count of 0 cuts the file at the position and returns 0, or -1 when ftruncate fails.
    if (count == 0)
        return ::ftruncate(fd_, position_) == 0 ? 0 : -1;
    if (count < 0)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, bytes + done, static_cast<size_t>(count - done), position_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
        position_ += n;
    }
    return done;
}

// ---- TNSFSMemoryFile --------------------------------------------------------

TNSFSMemoryFile::TNSFSMemoryFile(std::string fileName, bool exclusive, bool readOnly)
    : TNSFSAbstractFile(std::move(fileName), exclusive, readOnly)
{
}

void TNSFSMemoryFile::SetPosition(int64_t offset)
{
    Seek(0, offset);
}

int64_t TNSFSMemoryFile::GetPosition()
{
    return position_;
}

// New bytes are zero; the position moves to the new size.
void TNSFSMemoryFile::SetSize(int64_t size)
{
    if (size < 0)
        throw EWriteError("TNSFSMemoryFile.SetSize - negative size");
    data_.resize(static_cast<size_t>(size));
    position_ = size;
}

int64_t TNSFSMemoryFile::GetSize()
{
    return static_cast<int64_t>(data_.size());
}

std::unique_ptr<TNSFSAbstractFile> TNSFSMemoryFile::Create(const std::string &fileName, bool exclusive,
                                                           bool readOnly) const
{
    return std::make_unique<TNSFSMemoryFile>(fileName, exclusive, readOnly);
}

// Closing a memory file discards its contents.
void TNSFSMemoryFile::Close()
{
    data_.clear();
    data_.shrink_to_fit();
    position_ = 0;
    open_ = false;
}

bool TNSFSMemoryFile::Open(bool create)
{
    // A memory file starts empty, so only a create open exists.
    if (!create)
        throw Exception("TNSFSMemoryFile.Open - File cannot be open, only creation is available.");
    data_.clear();
    position_ = 0;
    open_ = true;
    return true;
}

int64_t TNSFSMemoryFile::Read(void *buffer, int64_t count)
{
    const int64_t size = GetSize();
    if (count <= 0 || position_ >= size)
        return 0;
    const int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TNSFSMemoryFile::Seek(int origin, int64_t offset)
{
    int64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = position_ + offset;
        break;
    case 2:
        target = GetSize() + offset;
        break;
    default:
        throw Exception("TNSFSMemoryFile.Seek - invalid origin");
    }
    if (target < 0)
        throw Exception("TNSFSMemoryFile.Seek - negative position");
    position_ = target;
    return position_;
}

int64_t TNSFSMemoryFile::Write(const void *buffer, int64_t count)
{
    if (readOnly_)
        return 0;
    // As with the disk file, a count of 0 cuts the data at the position.
    if (count == 0) {
        if (position_ < GetSize())
            data_.resize(static_cast<size_t>(position_));
        return 0;
    }
    if (count < 0)
        return 0;
    // Writing past the end zero-fills the gap before copying.
    if (position_ + count > GetSize())
        data_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

// ---- TNSFSHugeFile ----------------------------------------------------------

namespace {

// Function-local statics exist by their first use, whatever the order of static initialization.
std::mutex &DefaultFactoryLock()
{
    static std::mutex lock;
    return lock;
}

TNSFSPartFactory &DefaultFactorySlot()
{
    static TNSFSPartFactory factory;
    return factory;
}

} // namespace

void SetNSFSDefaultPartFactory(TNSFSPartFactory factory)
{
    std::lock_guard<std::mutex> guard(DefaultFactoryLock());
    DefaultFactorySlot() = std::move(factory);
}

namespace {
std::atomic<bool> rollbackJournal{true};
} // namespace

void SetNSFSRollbackJournal(bool enabled)
{
    rollbackJournal = enabled;
}

// Hands out a copy under the lock, so a concurrent SetNSFSDefaultPartFactory cannot change it
// during use.
TNSFSPartFactory NSFSDefaultPartFactory()
{
    std::lock_guard<std::mutex> guard(DefaultFactoryLock());
    return DefaultFactorySlot();
}

// Journaling is fixed here from the global switch, and is off for memory and read-only streams. A
// maxPartSize of -1 asks the volume, and 0 takes the default.
TNSFSHugeFile::TNSFSHugeFile(std::string fileName, int64_t maxPartSize, bool inMemory, bool exclusive, bool readOnly,
                             TNSFSPartFactory partFactory)
    : fileName_(std::move(fileName)), exclusive_(exclusive), readOnly_(readOnly), inMemory_(inMemory),
      partFactory_(std::move(partFactory)), journaling_(!inMemory && !readOnly && rollbackJournal)
{
    if (!partFactory_ && !inMemory)
        partFactory_ = NSFSDefaultPartFactory();
    if (maxPartSize == -1)
        maxPartSize = VolumeMaxPartSize(fileName_);
    if (maxPartSize == 0)
        maxPartSize = kDefaultMaxPartSize;
    if (maxPartSize < kNSFSMinPartSize)
        throw Exception("File part size is too small. Minimal part size is " + std::to_string(kNSFSMinPartSize));
    maxPartSize_ = maxPartSize;
    // partDataSize_ is the number of data bytes after each part's header.
    partDataSize_ = maxPartSize - kNSFSPartHeaderSize;
}

// Clearing inMemory_ lets Close release the parts, which it otherwise keeps for an in-memory
// stream.
TNSFSHugeFile::~TNSFSHugeFile()
{
    inMemory_ = false;
    Close();
}

int64_t TNSFSHugeFile::VolumeMaxPartSize(const std::string &fileName)
{
    struct statfs volume {};
    // The file itself, or the folder it is to be created in.
    const std::string folder = DirPrefix(fileName);
    // Queries the file itself, or, before it exists, the folder it will be created in.
    const char *path = FileExists(fileName) ? fileName.c_str() : (folder.empty() ? "." : folder.c_str());
    if (::statfs(path, &volume) != 0)
        return kDefaultMaxPartSize;
    switch (static_cast<uint32_t>(volume.f_type)) {
    case 0x4d44: // FAT
        return 4294967295LL;
    case 0x9660: // CD file system
        return kDefaultMaxPartSize;
    case 0x15013346: { // UDF
        const int64_t free = VolumeFreeSpace(path);
        return free > 0 ? free : kDefaultMaxPartSize;
    }
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0x2FC12FC1: // zfs
    case 0x794c7630: // overlay
    case 0xF2F52010: // f2fs
    case 0x5346544e: // NTFS
    case 0x7366746e: // NTFS (ntfs3)
    case 0x2011BAB0: // exFAT
        return 0x7FFFFFFFFFFFFFFELL;
    default:
        return kDefaultMaxPartSize;
    }
}

// Layout: signature at 0, maximum part size little-endian at 8, next-part name from 16,
// zero-padded so it stays terminated.
void TNSFSHugeFile::EncodeHeader(const PartHeader &header, uint8_t *bytes)
{
    std::memset(bytes, 0, kNSFSPartHeaderSize);
    std::memcpy(bytes, header.Signature, 8);
    const uint64_t max = static_cast<uint64_t>(header.MaxPartSize);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = static_cast<uint8_t>(max >> (8 * i));
    const size_t n = std::min<size_t>(header.NextPartFileName.size(), kNextNameSize - 1);
    std::memcpy(bytes + 16, header.NextPartFileName.data(), n);
}

// Fills `header` even when the signature does not match, and reads the name up to its first zero
// within the field.
bool TNSFSHugeFile::DecodeHeader(const uint8_t *bytes, PartHeader &header)
{
    std::memcpy(header.Signature, bytes, 8);
    uint64_t max = 0;
    for (int i = 0; i < 8; ++i)
        max |= static_cast<uint64_t>(bytes[8 + i]) << (8 * i);
    header.MaxPartSize = static_cast<int64_t>(max);
    const auto *name = reinterpret_cast<const char *>(bytes + 16);
    header.NextPartFileName.assign(name, strnlen(name, kNextNameSize));
    return std::memcmp(header.Signature, kPartSignature, 8) == 0;
}

TNSFSHugeFile::PartHeader TNSFSHugeFile::FreshHeader() const
{
    PartHeader header;
    std::memcpy(header.Signature, kPartSignature, 8);
    header.MaxPartSize = maxPartSize_;
    return header;
}

// A part factory takes precedence; without one, an in-memory stream uses memory parts.
std::unique_ptr<TNSFSAbstractFile> TNSFSHugeFile::NewPart(const std::string &name) const
{
    if (partFactory_)
        return partFactory_(name, exclusive_, readOnly_, inMemory_);
    if (inMemory_)
        return std::make_unique<TNSFSMemoryFile>(name, exclusive_, readOnly_);
    return std::make_unique<TNSFSDiskFile>(name, exclusive_, readOnly_);
}

// Part 0 holds only partDataSize_ - prefix_ data bytes, because the prefix precedes its header.
// For example, with partDataSize_ 1000 and prefix_ 100, logical 850 maps to part 0 at prefix_ +
// header + 850, and logical 900 to part 1 at header + 0.
void TNSFSHugeFile::MapOffset(int64_t logical, int64_t &partIndex, int64_t &physical) const
{
    const int64_t shifted = logical + prefix_;
    partIndex = shifted / partDataSize_;
    if (partIndex == 0)
        physical = prefix_ + kNSFSPartHeaderSize + logical;
    else
        physical = kNSFSPartHeaderSize + (shifted - partIndex * partDataSize_);
}

// Clears the block cache, then sums each part's bytes after its header, less the prefix; logical
// and stored sizes become equal.
void TNSFSHugeFile::ComputeSize()
{
    readCache_.clear();
    int64_t total = 0;
    for (auto &part : parts_)
        total += part->GetSize() - kNSFSPartHeaderSize;
    size_ = std::max<int64_t>(total - prefix_, 0);
    rawSize_ = size_;
}

// Candidates are fileName_ followed by a number, starting at the part count, skipping names that
// exist on disk or belong to an open part. For example, "a.dat" with one part gives "a.dat1".
std::string TNSFSHugeFile::NextPartName() const
{
    for (int64_t number = static_cast<int64_t>(parts_.size());; ++number) {
        const std::string name = fileName_ + std::to_string(number);
        bool taken = !inMemory_ && FileExists(name);
        for (auto &part : parts_)
            taken = taken || part->FileName() == name;
        if (!taken)
            return name;
    }
}

void TNSFSHugeFile::WritePartHeader(TNSFSAbstractFile &part, int64_t at, const PartHeader &header)
{
    uint8_t bytes[kNSFSPartHeaderSize];
    EncodeHeader(header, bytes);
    part.SetPosition(at);
    part.WriteBuffer(bytes, kNSFSPartHeaderSize);
}

// Creates the next part with a header naming no successor, then rewrites the previous last part's
// header to name it. If either step throws, the new part is closed and, unless it is part 0,
// deleted.
void TNSFSHugeFile::AddPartFile()
{
    const std::string name = parts_.empty() ? fileName_ : NextPartName();
    std::unique_ptr<TNSFSAbstractFile> part = NewPart(name);
    if (!part->Open(true))
        throw EFOpenError("TNSFSHugeFile.AddPartFile - cannot create part " + name + ": " + part->OpenErrorText());
    try {
        WritePartHeader(*part, parts_.empty() ? prefix_ : 0, FreshHeader());
        if (!parts_.empty()) {
            TNSFSAbstractFile &previous = *parts_.back();
            const int64_t here = previous.GetPosition();
            PartHeader header = FreshHeader();
            header.NextPartFileName = BaseName(name);
            WritePartHeader(previous, parts_.size() == 1 ? prefix_ : 0, header);
            // The header write moves the previous part's position, so it is put back.
            previous.SetPosition(here);
        }
    } catch (...) {
        part->Close();
        if (!inMemory_ && !parts_.empty())
            ::unlink(name.c_str());
        throw;
    }
    parts_.push_back(std::move(part));
}

// Needs two or more parts. Deletes the last part and rewrites the new last part's header so that
// it names no successor.
void TNSFSHugeFile::DeleteLastPartFile()
{
    if (parts_.size() <= 1)
        throw Exception("TNSFSHugeFile.DeleteLastPartFile - No parts to delete.");
    const std::string name = parts_.back()->FileName();
    parts_.back()->Close();
    parts_.pop_back();
    if (!inMemory_)
        ::unlink(name.c_str());
    TNSFSAbstractFile &last = *parts_.back();
    const int64_t here = last.GetPosition();
    WritePartHeader(last, parts_.size() == 1 ? prefix_ : 0, FreshHeader());
    last.SetPosition(here);
}

// Looks for a header that may follow a prefix of other bytes: the full part signature, and the
// container signature right after the header. It returns that offset, or 0 when none is found.
int64_t TNSFSHugeFile::FindHeaderOffset(TNSFSAbstractFile &part)
{
    const int64_t size = part.GetSize();
    std::vector<uint8_t> block(static_cast<size_t>(kSearchBlock));
    for (int64_t start = 0; start < size; start += kSearchBlock) {
        part.SetPosition(start);
        const int64_t got = part.Read(block.data(), kSearchBlock);
        if (got <= 0)
            break;
        for (int64_t i = 0; i + 4 <= got; ++i) {
            if (std::memcmp(block.data() + i, kPartSignature, 4) != 0)
                continue;
            const int64_t candidate = start + i;
            if (size - candidate <= 287)
                continue;
            uint8_t probe[8];
            part.SetPosition(candidate);
            if (part.Read(probe, 8) != 8 || std::memcmp(probe, kPartSignature, 8) != 0)
                continue;
            part.SetPosition(candidate + kNSFSPartHeaderSize);
            if (part.Read(probe, 8) != 8 || std::memcmp(probe, kContainerSignature, 8) != 0)
                continue;
            return candidate;
        }
    }
    return 0;
}

// Opens the chain from fileName_, checking each header. It returns true only when the chain ends
// cleanly; anyPart tells whether part 0 at least was opened, which InternalOpen uses with
// ignoreErrors. Parts opened before a failure stay in parts_.
bool TNSFSHugeFile::OpenPartFiles(bool &anyPart)
{
    anyPart = false;
    const std::string folder = DirPrefix(fileName_);
    std::set<std::string> seen;
    std::string name = fileName_;
    for (int index = 0; index < kMaxParts; ++index) {
        seen.insert(name);
        std::unique_ptr<TNSFSAbstractFile> part = NewPart(name);
        if (inMemory_) {
            // An in-memory stream copies each disk part into a memory part through a read-only
            // disk open.
            TNSFSDiskFile disk(name, false, true);
            if (!disk.Open(false)) {
                if (index == 0)
                    openErrorText_ = disk.OpenErrorText();
                return false;
            }
            part->Open(true);
            part->CopyFrom(disk, 0);
        } else if (!part->Open(false)) {
            if (index == 0)
                openErrorText_ = part->OpenErrorText();
            return false;
        }
        int64_t at = 0;
        if (index == 0) {
            prefix_ = FindHeaderOffset(*part);
            at = prefix_;
        }
        const int64_t size = part->GetSize();
        uint8_t bytes[kNSFSPartHeaderSize];
        PartHeader header;
        part->SetPosition(at);
        if (size - at < kNSFSPartHeaderSize || part->Read(bytes, kNSFSPartHeaderSize) != kNSFSPartHeaderSize ||
            !DecodeHeader(bytes, header))
            return false;
        if (index == 0) {
            // The prefix must leave room for data in part 0, and every part must agree with part
            // 0's size.
            if (header.MaxPartSize < kNSFSMinPartSize || prefix_ >= header.MaxPartSize - kNSFSPartHeaderSize)
                return false;
            maxPartSize_ = header.MaxPartSize;
            partDataSize_ = maxPartSize_ - kNSFSPartHeaderSize;
        } else if (header.MaxPartSize != maxPartSize_) {
            return false;
        }
        // A part never holds more than MaxPartSize bytes, and every part
        // that names a successor is full.
        if (size > maxPartSize_ || (!header.NextPartFileName.empty() && size < maxPartSize_))
            return false;
        parts_.push_back(std::move(part));
        anyPart = true;
        if (header.NextPartFileName.empty())
            return true;
        if (!IsPlainPartName(header.NextPartFileName))
            return false;
        name = folder + header.NextPartFileName;
        if (seen.count(name) != 0)
            return false;
    }
    return false;
}

// Opens or creates the chain under fileName and applies any hot journal. It returns false, with
// all parts closed, when the chain does not open.
bool TNSFSHugeFile::InternalOpen(const std::string &fileName, bool createNew, bool ignoreErrors)
{
    if (isOpen_)
        throw Exception("TNSFSHugeFile.InternalOpen - File is already open.");
    // An in-memory stream keeps its parts across Close, so reopening without createNew reuses
    // them.
    if (inMemory_ && !parts_.empty() && !createNew) {
        position_ = 0;
        isOpen_ = true;
        return true;
    }
    if (!parts_.empty())
        throw Exception("TNSFSHugeFile.InternalOpen - File was not closed.");
    fileName_ = fileName;
    openErrorText_.clear();
    DropTx();
    bool result = false;
    if (createNew) {
        // Creating deletes any existing chain on disk first, then starts with part 0 only.
        DeletePartFiles();
        prefix_ = 0;
        AddPartFile();
        size_ = 0;
        rawSize_ = 0;
        result = true;
    } else {
        // A reader rolls back an interrupted update through a writable open
        // of its own first, when it may write the file.
        if (readOnly_ && !inMemory_)
            RecoverJournal(fileName_, partFactory_);
        bool anyPart = false;
        const bool complete = OpenPartFiles(anyPart);
        result = (complete || ignoreErrors) && anyPart;
        if (result) {
            ComputeSize();
            try {
                // Runs after ComputeSize, because the rollback works against rawSize_.
                ApplyHotJournal();
            } catch (const Exception &e) {
                openErrorText_ = e.Message();
                result = false;
            }
        }
        if (!result) {
            DropTx();
            for (auto &part : parts_)
                part->Close();
            parts_.clear();
        }
    }
    position_ = 0;
    isOpen_ = result;
    return result;
}

// An open update is committed. If the commit throws, the journal file stays so that the next open
// rolls back. An in-memory stream keeps its parts for a later InternalOpen.
void TNSFSHugeFile::Close()
{
    bool committed = true;
    if (isOpen_ && txActive_) {
        try {
            Commit();
        } catch (const std::exception &) {
            committed = false; // the journal stays: the next open rolls back
        }
    }
    isOpen_ = false;
    readCache_.clear();
    if (inMemory_)
        return;
    // Without journaling no journal is removed, so a read-only open leaves an existing journal for
    // a writer to recover.
    CloseJournal(committed && journaling_);
    DropTx();
    for (auto &part : parts_)
        part->Close();
    parts_.clear();
}

int64_t TNSFSHugeFile::Seek(int origin, int64_t offset)
{
    int64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = position_ + offset;
        break;
    case 2:
        target = size_ + offset;
        break;
    default:
        throw Exception("TNSFSHugeFile.Seek - invalid origin.");
    }
    if (target < 0)
        throw Exception("TNSFSHugeFile.Seek - Offset < 0 from file beginning.");
    position_ = target;
    return position_;
}

// Small reads of disk-backed streams go through the block cache; larger reads, and memory streams,
// read the parts directly.
int64_t TNSFSHugeFile::RawRead(int64_t at, void *buffer, int64_t count)
{
    if (!inMemory_ && count > 0 && count <= kCachedReadLimit)
        return CachedRawRead(at, static_cast<uint8_t *>(buffer), count);
    return PartsRead(at, buffer, count);
}

// Fills readCache_ with whole 4096-byte blocks and copies out the requested slice; for example, at
// 4000 with count 200 uses blocks 0 and 1. The count is clipped to rawSize_. A block that cannot
// be read whole makes the call read directly instead.
int64_t TNSFSHugeFile::CachedRawRead(int64_t at, uint8_t *buffer, int64_t count)
{
    const int64_t end = std::min(at + count, rawSize_);
    if (end <= at)
        return 0;
    for (int64_t block = at / kJournalBlock; block * kJournalBlock < end; ++block) {
        const int64_t start = block * kJournalBlock;
        auto found = readCache_.find(block);
        if (found == readCache_.end()) {
            const int64_t length = std::min(kJournalBlock, rawSize_ - start);
            std::vector<uint8_t> stored(static_cast<size_t>(length));
            if (PartsRead(start, stored.data(), length) != length)
                return PartsRead(at, buffer, count);
            // At the limit the whole cache is dropped, not single blocks.
            if (static_cast<int64_t>(readCache_.size()) >= kReadCacheBlocks)
                readCache_.clear();
            found = readCache_.emplace(block, std::move(stored)).first;
        }
        const int64_t from = std::max(start, at);
        const int64_t to = std::min(start + static_cast<int64_t>(found->second.size()), end);
        if (from < to)
            std::memcpy(buffer + (from - at), found->second.data() + (from - start), static_cast<size_t>(to - from));
    }
    return end - at;
}

// Drops the block containing `from` and every block after it.
void TNSFSHugeFile::DropCachedBlocks(int64_t from)
{
    readCache_.erase(readCache_.lower_bound(from / kJournalBlock), readCache_.end());
}

// Drops blocks overlapping [from, to); for example, from 5000 to 9000 drops blocks 1 and 2.
void TNSFSHugeFile::DropCachedBlocks(int64_t from, int64_t to)
{
    if (to <= from)
        return;
    readCache_.erase(readCache_.lower_bound(from / kJournalBlock),
                     readCache_.lower_bound((to + kJournalBlock - 1) / kJournalBlock));
}

// Reads part by part up to the end of each part's data area, and stops at rawSize_, at a missing
// part or at a short read.
int64_t TNSFSHugeFile::PartsRead(int64_t at, void *buffer, int64_t count)
{
    auto *bytes = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count && at < rawSize_) {
        int64_t index = 0;
        int64_t physical = 0;
        MapOffset(at, index, physical);
        if (index >= static_cast<int64_t>(parts_.size()))
            break;
        // The bytes left in this part's data area after the mapped offset.
        const int64_t available = partDataSize_ - ((at + prefix_) - index * partDataSize_);
        const int64_t n = std::min({available, count - done, rawSize_ - at});
        TNSFSAbstractFile &part = *parts_[static_cast<size_t>(index)];
        part.SetPosition(physical);
        const int64_t got = part.Read(bytes + done, n);
        if (got > 0) {
            done += got;
            at += got;
        }
        if (got < n)
            break;
    }
    return done;
}

// A write starting past rawSize_ first extends the stored stream. A write crossing a part's end
// adds the next part; if that fails, the write ends short.
int64_t TNSFSHugeFile::RawWrite(int64_t at, const void *buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    if (at > rawSize_)
        RawSetSize(at);
    // The cached blocks written to, and the short last block when the
    // stream grows.
    DropCachedBlocks(std::min(at, rawSize_), at + count);
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        int64_t index = 0;
        int64_t physical = 0;
        MapOffset(at, index, physical);
        if (index > static_cast<int64_t>(parts_.size()))
            break;
        if (index == static_cast<int64_t>(parts_.size())) {
            try {
                AddPartFile();
            } catch (const Exception &) {
                break;
            }
        }
        const int64_t available = partDataSize_ - ((at + prefix_) - index * partDataSize_);
        const int64_t n = std::min(available, count - done);
        TNSFSAbstractFile &part = *parts_[static_cast<size_t>(index)];
        part.SetPosition(physical);
        const int64_t put = part.Write(bytes + done, n);
        if (put > 0) {
            done += put;
            at += put;
            rawSize_ = std::max(rawSize_, at);
        }
        if (put < n)
            break;
    }
    return done;
}

// Moves the stored end, filling the current last part to its full size before each part added,
// which OpenPartFiles requires of every part naming a successor, or deleting trailing parts. On
// failure, rawSize_ is recomputed from the parts while the logical size_ is kept.
void TNSFSHugeFile::RawSetSize(int64_t newSize)
{
    if (newSize < 0)
        throw Exception("TNSFSHugeFile.SetSize - negative size.");
    if (parts_.empty())
        throw Exception("TNSFSHugeFile.SetSize - File is not open.");
    DropCachedBlocks(std::min(newSize, rawSize_));
    int64_t index = 0;
    int64_t physical = 0;
    MapOffset(newSize, index, physical);
    if (index >= kMaxParts)
        throw Exception("TNSFSHugeFile.SetSize - size too large.");
    try {
        while (static_cast<int64_t>(parts_.size()) - 1 < index) {
            parts_.back()->SetSize(maxPartSize_);
            AddPartFile();
        }
        while (static_cast<int64_t>(parts_.size()) - 1 > index)
            DeleteLastPartFile();
        parts_.back()->SetSize(physical);
    } catch (...) {
        const int64_t logical = size_;
        ComputeSize();
        size_ = logical;
        throw;
    }
    rawSize_ = newSize;
}

void TNSFSHugeFile::RawFlush()
{
    for (auto &part : parts_)
        part->FlushData();
}

// Copies held blocks over the matching bytes of the buffer, starting from the held block at or
// before `at`, which may begin before it.
void TNSFSHugeFile::OverlayRead(int64_t at, uint8_t *buffer, int64_t count) const
{
    if (heldBlocks_.empty() || count <= 0)
        return;
    const int64_t end = at + count;
    auto it = heldBlocks_.upper_bound(at / kJournalBlock);
    if (it != heldBlocks_.begin())
        --it;
    for (; it != heldBlocks_.end(); ++it) {
        const int64_t start = it->first * kJournalBlock;
        if (start >= end)
            break;
        const int64_t stop = start + static_cast<int64_t>(it->second.size());
        const int64_t from = std::max(start, at);
        const int64_t to = std::min(stop, end);
        if (from < to)
            std::memcpy(buffer + (from - at), it->second.data() + (from - start), static_cast<size_t>(to - from));
    }
}

// Reads clip to the logical size; the overlay then puts the held bytes, the new bytes of an update
// or the originals of a read-only rollback, over what the parts hold.
int64_t TNSFSHugeFile::Read(void *buffer, int64_t count)
{
    if (position_ > size_)
        throw Exception("TNSFSHugeFile.Read - Stream read error.");
    const int64_t n = std::max<int64_t>(std::min(count, size_ - position_), 0);
    auto *bytes = static_cast<uint8_t *>(buffer);
    int64_t got = RawRead(position_, bytes, n);
    // Bytes held in memory past the stored end (a shrunk part) still count.
    if (got < n && !heldBlocks_.empty() && position_ + n <= txOriginalSize_) {
        std::memset(bytes + got, 0, static_cast<size_t>(n - got));
        got = n;
    }
    OverlayRead(position_, bytes, got);
    position_ += got;
    return got;
}

void TNSFSHugeFile::ReadBuffer(void *buffer, int64_t count)
{
    if (Read(buffer, count) != count)
        throw Exception("TNSFSHugeFile.ReadBuffer - Stream read error");
}

// An update starts at the first write or SetSize of a journaling stream, and records the size that
// a rollback restores.
void TNSFSHugeFile::BeginTx()
{
    if (txActive_ || !Journaling())
        return;
    txActive_ = true;
    txOriginalSize_ = size_;
    heldBlocks_.clear();
    heldBytes_ = 0;
    journaledBlocks_.clear();
}

int64_t TNSFSHugeFile::Write(const void *buffer, int64_t count)
{
    if (count <= 0 || !isOpen_)
        return 0;
    if (!Journaling())
        return JournalFreeWrite(buffer, count);
    BeginTx();
    // Writing past the end extends the stream first; if that fails, nothing is written and 0 is
    // returned, with the position kept.
    if (position_ > size_) {
        const int64_t target = position_;
        try {
            SetSize(target);
        } catch (const Exception &) {
            position_ = target;
            return 0;
        }
        position_ = target;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    int64_t done = 0;
    // Bytes that existed when the update began are held in memory, block by
    // block, unless their originals are in the journal already.
    while (done < count && position_ < txOriginalSize_) {
        // For example, with an original size of 10000, a write of 200 bytes at 4000 puts 96 bytes
        // into block 0 and 104 into block 1. Block 2 is only 1808 bytes long.
        const int64_t block = position_ / kJournalBlock;
        const int64_t start = block * kJournalBlock;
        const int64_t length = std::min(kJournalBlock, txOriginalSize_ - start);
        const int64_t n = std::min(count - done, start + length - position_);
        // A block whose original is already journaled can be written straight to the parts.
        if (journaledBlocks_.count(block) != 0) {
            if (RawWrite(position_, bytes + done, n) != n)
                break;
        } else {
            auto found = heldBlocks_.find(block);
            if (found == heldBlocks_.end()) {
                // A block written whole needs none of its stored bytes here
                // (the journal reads its original when the block is spilled).
                std::vector<uint8_t> original(static_cast<size_t>(length), 0);
                if (n < length)
                    RawRead(start, original.data(), length);
                found = heldBlocks_.emplace(block, std::move(original)).first;
                heldBytes_ += length;
            }
            std::memcpy(found->second.data() + (position_ - start), bytes + done, static_cast<size_t>(n));
        }
        done += n;
        position_ += n;
        size_ = std::max(size_, position_);
    }
    // Bytes past the old end go to the parts at once.
    if (done < count) {
        const int64_t put = RawWrite(position_, bytes + done, count - done);
        done += put;
        position_ += put;
        size_ = std::max(size_, position_);
    }
    // Spilling only once the held bytes pass the limit keeps small updates in memory until Commit.
    if (heldBytes_ > kHeldBytesLimit)
        SpillBlocks();
    return done;
}

// Without journaling, bytes go straight to the parts, extending first when the position lies past
// the end.
int64_t TNSFSHugeFile::JournalFreeWrite(const void *buffer, int64_t count)
{
    if (position_ > size_) {
        const int64_t target = position_;
        try {
            SetSize(target);
        } catch (const Exception &) {
            position_ = target;
            return 0;
        }
        position_ = target;
    }
    const int64_t put = RawWrite(position_, buffer, count);
    position_ += put;
    size_ = std::max(size_, position_);
    return put;
}

void TNSFSHugeFile::WriteBuffer(const void *buffer, int64_t count)
{
    if (Write(buffer, count) != count)
        throw Exception("TNSFSHugeFile.WriteBuffer - Stream write error");
}

// Sets both the logical size and the position to newSize.
void TNSFSHugeFile::SetSize(int64_t newSize)
{
    if (newSize < 0)
        throw Exception("TNSFSHugeFile.SetSize - negative size.");
    if (parts_.empty())
        throw Exception("TNSFSHugeFile.SetSize - File is not open.");
    BeginTx();
    // During an update the stored stream never shrinks below its old end:
    // the bytes past the new end may still be needed by a rollback.
    const int64_t raw = txActive_ ? std::max(newSize, txOriginalSize_) : newSize;
    if (raw != rawSize_)
        RawSetSize(raw);
    size_ = newSize;
    position_ = newSize;
}

std::string TNSFSHugeFile::JournalName(const std::string &fileName)
{
    return fileName + "-journal";
}

// A memory stream's journal, if it is ever read, is a disk file named after the stream.
std::unique_ptr<TNSFSAbstractFile> TNSFSHugeFile::NewJournalFile(bool readOnly) const
{
    const std::string name = JournalName(fileName_);
    if (partFactory_ && !inMemory_)
        return partFactory_(name, false, readOnly, false);
    return std::make_unique<TNSFSDiskFile>(name, false, readOnly);
}

// Makes held blocks durable in two steps: first their originals go to the journal, which is
// data-synced, and only then are the new bytes written to the parts. The originals are read from
// the parts at this point; held blocks were never written there, so they still hold the pre-update
// bytes.
void TNSFSHugeFile::SpillBlocks()
{
    if (heldBlocks_.empty())
        return;
    // 1. The originals, durable before any of them is overwritten.
    if (!journal_) {
        journal_ = NewJournalFile(false);
        // Creating the journal truncates any file of that name, and the folder is synced so that
        // the new name survives a crash.
        if (!journal_->Open(true)) {
            const std::string reason = journal_->OpenErrorText();
            journal_.reset();
            throw EWriteError("TNSFSHugeFile - cannot create the journal of " + fileName_ + ": " + reason);
        }
        journalEnd_ = 0;
        SyncFolder(DirPrefix(fileName_));
    }
    std::vector<uint8_t> out;
    // A journal that is new, or was zeroed by the last Commit, gets a new header and salt.
    if (journalEnd_ == 0) {
        journalSalt_ = NewJournalSalt();
        out.resize(kJournalHeaderSize, 0);
        EncodeJournalHeader(out.data(), txOriginalSize_, journalSalt_);
    }
    // Runs of consecutive held blocks are read and written in one call each.
    std::vector<std::pair<std::map<int64_t, std::vector<uint8_t>>::const_iterator, int64_t>> runs; // first, bytes
    for (auto it = heldBlocks_.cbegin(); it != heldBlocks_.cend(); ++it) {
        if (!runs.empty()) {
            auto &[first, bytes] = runs.back();
            const int64_t end = first->first * kJournalBlock + bytes;
            // Adjacent blocks join a run while it is under 1 MB and the previous block is full; a
            // short block can only be the last of the original extent.
            if (end == it->first * kJournalBlock && bytes < kSpillRunBytes &&
                static_cast<int64_t>(std::prev(it)->second.size()) == kJournalBlock) {
                bytes += static_cast<int64_t>(it->second.size());
                continue;
            }
        }
        runs.emplace_back(it, static_cast<int64_t>(it->second.size()));
    }
    std::vector<uint8_t> run;
    for (const auto &[first, bytes] : runs) {
        const int64_t runStart = first->first * kJournalBlock;
        run.assign(static_cast<size_t>(bytes), 0);
        // Bytes the parts no longer hold stay zero in the run.
        RawRead(runStart, run.data(), bytes);
        for (int64_t offset = 0; offset < bytes; offset += kJournalBlock) {
            const int64_t start = runStart + offset;
            const int64_t length = std::min(kJournalBlock, bytes - offset);
            const uint8_t *original = run.data() + offset;
            const size_t at = out.size();
            out.resize(at + kJournalRecordHeaderSize + static_cast<size_t>(length));
            PutJournalU64(out.data() + at, static_cast<uint64_t>(start));
            PutJournalU32(out.data() + at + 8, static_cast<uint32_t>(length));
            // The start offset is mixed into the salt, so a record moved to another place fails
            // its check.
            PutJournalU32(out.data() + at + 12,
                          JournalChecksum(original, length, journalSalt_ ^ static_cast<uint32_t>(start)));
            std::memcpy(out.data() + at + kJournalRecordHeaderSize, original, static_cast<size_t>(length));
        }
    }
    journal_->SetPosition(journalEnd_);
    // Header and records go out in one write, and are synced before any new byte reaches the
    // parts.
    journal_->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    journal_->FlushData();
    journalEnd_ += static_cast<int64_t>(out.size());
    // 2. The new bytes.
    for (const auto &[first, bytes] : runs) {
        const int64_t runStart = first->first * kJournalBlock;
        run.resize(static_cast<size_t>(bytes));
        size_t at = 0;
        for (auto it = first; at < run.size(); ++it) {
            std::memcpy(run.data() + at, it->second.data(), it->second.size());
            at += it->second.size();
            // Marks the block journaled, so later writes to it in this update go straight to the
            // parts.
            journaledBlocks_.insert(it->first);
        }
        if (RawWrite(runStart, run.data(), bytes) != bytes)
            throw EWriteError("TNSFSHugeFile - cannot write to " + fileName_);
    }
    heldBlocks_.clear();
    heldBytes_ = 0;
}

// Spills the held blocks, flushes the parts, then invalidates the journal, in that order, so the
// new bytes are durable before the originals are given up. Only then is the stored stream cut to
// the logical size.
void TNSFSHugeFile::Commit()
{
    commitWanted_ = false;
    if (!txActive_) {
        RawFlush();
        return;
    }
    // Blocks that lie wholly past the new end are not written; their
    // originals stay in place until the stream is cut after the commit.
    for (auto it = heldBlocks_.begin(); it != heldBlocks_.end();) {
        if (it->first * kJournalBlock >= size_) {
            heldBytes_ -= static_cast<int64_t>(it->second.size());
            it = heldBlocks_.erase(it);
        } else {
            ++it;
        }
    }
    SpillBlocks();
    RawFlush();
    // The journal is zeroed only when something was written to it.
    if (journal_ && journalEnd_ > 0) {
        // A journal without a valid header holds nothing; the file keeps its
        // length, so that the next update writes over it without growing it.
        const uint8_t zeros[kJournalHeaderSize] = {};
        journal_->SetPosition(0);
        journal_->WriteBuffer(zeros, kJournalHeaderSize);
        journal_->FlushData();
        journalEnd_ = 0;
    }
    txActive_ = false;
    journaledBlocks_.clear();
    // Nothing refers to the bytes past the end any more.
    if (rawSize_ > size_)
        RawSetSize(size_);
}

// Held blocks are discarded with their new bytes; nothing on disk changes.
void TNSFSHugeFile::DropTx()
{
    txActive_ = false;
    commitWanted_ = false;
    heldBlocks_.clear();
    heldBytes_ = 0;
    journaledBlocks_.clear();
}

// The journal file is deleted only when asked; a memory stream never deletes one.
void TNSFSHugeFile::CloseJournal(bool remove)
{
    if (journal_) {
        journal_->Close();
        journal_.reset();
    }
    journalEnd_ = 0;
    if (remove && !inMemory_)
        ::unlink(JournalName(fileName_).c_str());
}

// Decrements the nesting depth and commits at the outermost end when asked, or when FlushBuffers
// was deferred meanwhile.
void TNSFSHugeFile::EndUpdate(bool commit)
{
    if (updateDepth_ > 0)
        --updateDepth_;
    if (updateDepth_ == 0 && (commit || commitWanted_) && isOpen_)
        Commit();
}

// Reads the whole journal and collects records up to the first one that fails its checks. A
// writable or in-memory stream writes the originals back and cuts the stream to the original size;
// a read-only stream keeps them as an overlay.
void TNSFSHugeFile::ApplyHotJournal()
{
    const std::string name = JournalName(fileName_);
    if (!FileExists(name))
        return;
    std::unique_ptr<TNSFSAbstractFile> journal = inMemory_ ? std::make_unique<TNSFSDiskFile>(name, false, true)
                                                           : NewJournalFile(true);
    if (!journal->Open(false))
        return;
    const int64_t size = journal->GetSize();
    // A negative size reads as an empty journal.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    journal->SetPosition(0);
    const bool complete = journal->Read(bytes.data(), size) == size;
    journal->Close();
    int64_t originalSize = 0;
    uint32_t salt = 0;
    if (!complete || size < kJournalHeaderSize || !DecodeJournalHeader(bytes.data(), originalSize, salt))
        return; // empty or never completed: nothing was overwritten
    std::map<int64_t, std::vector<uint8_t>> originals;
    int64_t at = kJournalHeaderSize;
    while (at + kJournalRecordHeaderSize <= size) {
        const int64_t start = static_cast<int64_t>(GetJournalU64(bytes.data() + at));
        const int64_t length = GetJournalU32(bytes.data() + at + 8);
        const uint32_t sum = GetJournalU32(bytes.data() + at + 12);
        // A record must start on a block boundary, hold 1 to 4096 bytes and lie wholly inside the
        // journal.
        if (start < 0 || start % kJournalBlock != 0 || length <= 0 || length > kJournalBlock ||
            at + kJournalRecordHeaderSize + length > size)
            break;
        const uint8_t *data = bytes.data() + at + kJournalRecordHeaderSize;
        if (JournalChecksum(data, length, salt ^ static_cast<uint32_t>(start)) != sum)
            break;
        // The first copy of a block is its original.
        originals.emplace(start / kJournalBlock, std::vector<uint8_t>(data, data + length));
        at += kJournalRecordHeaderSize + length;
    }
    if (inMemory_ || !readOnly_) {
        for (const auto &[block, original] : originals) {
            const int64_t length = static_cast<int64_t>(original.size());
            if (RawWrite(block * kJournalBlock, original.data(), length) != length)
                throw EWriteError("TNSFSHugeFile - cannot roll back " + fileName_);
        }
        if (rawSize_ > originalSize)
            RawSetSize(originalSize);
        size_ = rawSize_;
        if (inMemory_)
            return; // the disk file keeps its journal until a writer opens it
        RawFlush();
        // The journal is truncated to empty and flushed before it is unlinked, so a journal that
        // survives a failed unlink is no longer hot.
        std::unique_ptr<TNSFSAbstractFile> emptied = NewJournalFile(false);
        if (emptied->Open(true)) {
            emptied->Flush();
            emptied->Close();
        }
        ::unlink(name.c_str());
        return;
    }
    // Read-only: the reads see the originals.
    heldBlocks_ = std::move(originals);
    txOriginalSize_ = originalSize;
    // For example, with 6000 stored bytes, an original size of 10000 and a held block 1 (4096 to
    // 8192), size_ is 8192; Read zero-fills the stored gap and overlays the block.
    size_ = std::min(rawSize_, originalSize);
    for (const auto &[block, original] : heldBlocks_)
        size_ = std::max(size_, std::min(originalSize, block * kJournalBlock + static_cast<int64_t>(original.size())));
}

namespace {

// Whether the journal of fileName has a valid header (records may follow).
bool JournalIsHot(const std::string &journalName)
{
    // Missing, short or invalid counts as not hot.
    const int fd = ::open(journalName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t header[kJournalHeaderSize];
    const bool read = ::pread(fd, header, kJournalHeaderSize, 0) == kJournalHeaderSize;
    ::close(fd);
    int64_t originalSize = 0;
    uint32_t salt = 0;
    return read && DecodeJournalHeader(header, originalSize, salt);
}

} // namespace

// Opens the stream writable and exclusive, which applies the journal, and closes it again. It
// returns true when no valid journal header remains, also when there was none; a broken chain is
// opened anyway so that the rollback still happens.
bool TNSFSHugeFile::RecoverJournal(const std::string &fileName, TNSFSPartFactory partFactory)
{
    if (!JournalIsHot(JournalName(fileName)))
        return true;
    try {
        TNSFSHugeFile fixer(fileName, -1, false, true, false, std::move(partFactory));
        if (!fixer.InternalOpen(fileName, false, true))
            return false;
        fixer.Close();
    } catch (const std::exception &) {
        return false;
    }
    return !JournalIsHot(JournalName(fileName));
}

// Commits any update and removes the journal, renames part 0, then walks the chain, renaming each
// successor whose name contains the old base name and rewriting the header that names it. A memory
// stream only changes the names it holds.
bool TNSFSHugeFile::RenameFile(const std::string &newName)
{
    if (isOpen_ && txActive_)
        Commit();
    CloseJournal(true);
    const std::string folder = DirPrefix(fileName_);
    const std::string oldBase = BaseName(fileName_);
    const std::string newBase = BaseName(newName);
    const std::string newPath = folder + newBase;
    if (inMemory_) {
        if (parts_.empty())
            throw Exception("TNSFSHugeFile.RenameFile - No memory files exist.");
        parts_[0]->SetFileName(newPath);
        for (size_t i = 1; i < parts_.size(); ++i)
            parts_[i]->SetFileName(folder + ReplaceIgnoringCase(BaseName(parts_[i]->FileName()), oldBase, newBase));
        fileName_ = newPath;
        return true;
    }
    if (::rename(fileName_.c_str(), newPath.c_str()) != 0)
        return false;
    fileName_ = newPath;
    if (!parts_.empty())
        parts_[0]->SetFileName(newPath);

    // Walk the chain, renaming each next part and the name that points to it.
    std::string current = newPath;
    std::set<std::string> seen;
    for (size_t index = 0; index < static_cast<size_t>(kMaxParts); ++index) {
        if (!seen.insert(current).second)
            return false;
        std::unique_ptr<TNSFSAbstractFile> temporary;
        TNSFSAbstractFile *part = nullptr;
        // Open parts are read through their own objects; otherwise each part is opened for the
        // step.
        if (isOpen_ && index < parts_.size()) {
            part = parts_[index].get();
        } else {
            temporary = std::make_unique<TNSFSDiskFile>(current, false, false);
            if (!temporary->Open(false))
                return false;
            part = temporary.get();
        }
        const int64_t here = part->GetPosition();
        // Part 0's header is at prefix_ when open, or is searched for.
        const int64_t at = index == 0 ? (temporary ? FindHeaderOffset(*part) : prefix_) : 0;
        uint8_t bytes[kNSFSPartHeaderSize];
        PartHeader header;
        part->SetPosition(at);
        if (part->Read(bytes, kNSFSPartHeaderSize) != kNSFSPartHeaderSize || !DecodeHeader(bytes, header))
            return false;
        if (header.NextPartFileName.empty()) {
            part->SetPosition(here);
            return true;
        }
        const std::string oldNext = header.NextPartFileName;
        const std::string newNext = ReplaceIgnoringCase(oldNext, oldBase, newBase);
        if (!IsPlainPartName(oldNext) || !IsPlainPartName(newNext))
            return false;
        // The part is renamed before the header naming it changes; if the header write fails, the
        // rename is undone.
        if (newNext != oldNext && ::rename((folder + oldNext).c_str(), (folder + newNext).c_str()) != 0)
            return false;
        header.NextPartFileName = newNext;
        try {
            WritePartHeader(*part, at, header);
        } catch (const Exception &) {
            ::rename((folder + newNext).c_str(), (folder + oldNext).c_str());
            return false;
        }
        part->SetPosition(here);
        if (isOpen_ && index + 1 < parts_.size())
            parts_[index + 1]->SetFileName(folder + newNext);
        current = folder + newNext;
    }
    return false;
}

// Follows the headers from fileName_, deleting each part. Part 0 is deleted even without a valid
// header, but no other file is. It returns false on a loop, a path in a name, or a file that
// cannot be opened or removed.
bool TNSFSHugeFile::DeletePartFiles()
{
    DropTx();
    readCache_.clear();
    if (inMemory_) {
        parts_.clear();
        isOpen_ = false;
        return true;
    }
    for (auto &part : parts_)
        part->Close();
    parts_.clear();
    isOpen_ = false;
    CloseJournal(true);

    const std::string folder = DirPrefix(fileName_);
    std::set<std::string> seen;
    std::string name = fileName_;
    for (int index = 0; index < kMaxParts; ++index) {
        if (!seen.insert(name).second)
            return false;
        // Exclusive opening takes LOCK_EX without waiting, so a part that another process holds
        // open stops the deletion.
        TNSFSDiskFile part(name, true, true);
        if (!part.Open(false))
            return false;
        const int64_t at = index == 0 ? FindHeaderOffset(part) : 0;
        uint8_t bytes[kNSFSPartHeaderSize];
        PartHeader header;
        part.SetPosition(at);
        const bool valid = part.Read(bytes, kNSFSPartHeaderSize) == kNSFSPartHeaderSize && DecodeHeader(bytes, header);
        part.Close();
        // Only files that carry a part header are parts of this chain; a
        // damaged name never makes us delete an unrelated file.
        if (index > 0 && !valid)
            return false;
        if (::unlink(name.c_str()) != 0)
            return false;
        if (!valid || header.NextPartFileName.empty())
            return true;
        if (!IsPlainPartName(header.NextPartFileName))
            return false;
        name = folder + header.NextPartFileName;
    }
    return false;
}

// Inside an update the commit is deferred to EndUpdate; outside one, an open stream commits and a
// closed one only flushes its parts.
void TNSFSHugeFile::FlushBuffers()
{
    if (updateDepth_ > 0) {
        commitWanted_ = true;
        return;
    }
    if (isOpen_)
        Commit();
    else
        RawFlush();
}

// Writes one fresh part header, with no prefix and no successor, followed by the whole logical
// content. The stream's position is set back to where the header begins, and this stream's own
// position is restored. On an exception only this stream's position is restored.
void TNSFSHugeFile::SaveToStream(TStream &stream)
{
    const int64_t savedPosition = position_;
    const int64_t streamPosition = stream.Position();
    uint8_t bytes[kNSFSPartHeaderSize];
    EncodeHeader(FreshHeader(), bytes);
    stream.WriteBuffer(bytes, kNSFSPartHeaderSize);
    std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(size_, 1, kSaveBlock)));
    position_ = 0;
    try {
        while (position_ < size_) {
            const int64_t n = std::min(size_ - position_, kSaveBlock);
            ReadBuffer(block.data(), n);
            stream.WriteBuffer(block.data(), n);
        }
    } catch (...) {
        position_ = savedPosition;
        throw;
    }
    position_ = savedPosition;
    stream.SetPosition(streamPosition);
}

} // namespace smulo
