// The host file of a container: one logical byte stream, starting at offset 0,
// laid over a chain of one or more part files. This is the lowest layer of the
// single-file container; the page file manager (NSFSEngine) is its only user.
//
// Invariants of the stream
// - Every part begins with a 280-byte part header: the signature "QZMVHFSS",
//   the largest size of any part (MaxPartSize, header included) and the file
//   name (without folder) of the next part, empty in the last part.
// - Every part but the last is exactly MaxPartSize bytes long; the parts hold
//   PartDataSize = MaxPartSize - 280 data bytes each.
// - Part 0 may begin with Prefix foreign bytes; its header then starts at
//   Prefix and it holds PartDataSize - Prefix data bytes. Files written by the
//   engine have Prefix 0.
// - Logical offset L lies in part (L + Prefix) div PartDataSize.
//
// A part is a TNSFSAbstractFile: a disk file (POSIX calls, 64-bit offsets,
// flush reaches the disk) or a growable memory block (in-memory databases).
// Tests may install their own part class through TNSFSPartFactory.
//
// Rollback journal (disk files only)
// - Every change of the stream belongs to an update that ends at the next
//   FlushBuffers (or at Close, or at the outermost EndUpdate). Until then,
//   writes to bytes that existed when the update began stay in memory; bytes
//   past the old end are written at once (nothing refers to them yet).
// - Committing copies the original bytes of every block about to be
//   overwritten into "<file>-journal" beside part 0 and syncs it, then
//   writes the blocks, syncs the parts and clears the journal's header
//   (synced). Clearing the header is the commit point; the journal keeps its
//   length for the next update and is deleted when the file is closed.
// - Opening a chain whose journal holds records puts the original blocks
//   back and cuts the stream to its old size, so the file shows the last
//   committed state. A read-only open first tries a writable open to do
//   so; when the file cannot be written, the original blocks are laid over
//   the reads in memory instead.
// - The journal is not part of the container format: a file with no
//   journal, or one without a valid header, is read as it stands.
#pragma once

#include "platform/core/Streams.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

// One part of a host file. Offsets and sizes are 64-bit. Read and Write
// return the number of bytes moved; a short count means failure.
class TNSFSAbstractFile {
public:
    TNSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly);
    virtual ~TNSFSAbstractFile() = default;
    TNSFSAbstractFile(const TNSFSAbstractFile &) = delete;
    TNSFSAbstractFile &operator=(const TNSFSAbstractFile &) = delete;

    // Changes the sharing mode; an open disk part is reopened when it changes.
    virtual void SetExclusive(bool value);
    virtual void SetPosition(int64_t offset) = 0;
    virtual int64_t GetPosition() = 0;
    // Changes the access mode; an open disk part is reopened when it changes.
    virtual void SetReadOnly(bool value);
    // Sets the physical size; the position moves to the new end.
    virtual void SetSize(int64_t size) = 0;
    virtual int64_t GetSize() = 0;
    // Makes a new, unopened part of the same kind.
    virtual std::unique_ptr<TNSFSAbstractFile> Create(const std::string &fileName, bool exclusive,
                                                      bool readOnly) const = 0;
    // Flushes and releases the part; a memory part loses its contents.
    virtual void Close() = 0;
    // Makes written data durable (a disk part reaches the disk).
    virtual void Flush() = 0;
    // Makes the data and the size durable, not necessarily the times.
    virtual void FlushData() { Flush(); }
    // Opens the part; create = true creates or truncates it. False when the
    // part cannot be opened (OpenErrorText() then says why).
    virtual bool Open(bool create) = 0;
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    // origin 0 from the start, 1 from the current position, 2 from the end.
    // Returns the new position.
    virtual int64_t Seek(int origin, int64_t offset) = 0;
    // count 0 truncates the part at the current position.
    virtual int64_t Write(const void *buffer, int64_t count) = 0;

    // Read or write exactly count bytes or raise.
    void ReadBuffer(void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);
    // Copies count bytes from source's position (0: all of source from its
    // start) in blocks of at most 61,440 bytes. Returns the bytes copied.
    int64_t CopyFrom(TNSFSAbstractFile &source, int64_t count);

    const std::string &FileName() const { return fileName_; }
    void SetFileName(const std::string &name) { fileName_ = name; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    // Why the last Open failed, or empty.
    const std::string &OpenErrorText() const { return openErrorText_; }

protected:
    std::string fileName_;
    bool exclusive_;
    bool readOnly_;
    std::string openErrorText_;
};

// A part on disk. Exclusive and writable parts hold an exclusive advisory
// lock on the file, read-only shared parts a shared one: a file being
// written is never opened a second time, readers open it side by side.
class TNSFSDiskFile : public TNSFSAbstractFile {
public:
    TNSFSDiskFile(std::string fileName, bool exclusive, bool readOnly);
    ~TNSFSDiskFile() override;

    void SetExclusive(bool value) override;
    void SetPosition(int64_t offset) override;
    int64_t GetPosition() override;
    void SetReadOnly(bool value) override;
    void SetSize(int64_t size) override;
    int64_t GetSize() override;
    std::unique_ptr<TNSFSAbstractFile> Create(const std::string &fileName, bool exclusive,
                                              bool readOnly) const override;
    void Close() override;
    void Flush() override;
    void FlushData() override;
    bool Open(bool create) override;
    int64_t Read(void *buffer, int64_t count) override;
    int64_t Seek(int origin, int64_t offset) override;
    int64_t Write(const void *buffer, int64_t count) override;

    bool IsOpen() const { return fd_ >= 0; }

private:
    void Reopen();

    int fd_ = -1;
    int64_t position_ = 0;
};

// A part held in memory.
class TNSFSMemoryFile : public TNSFSAbstractFile {
public:
    TNSFSMemoryFile(std::string fileName, bool exclusive, bool readOnly);

    void SetPosition(int64_t offset) override;
    int64_t GetPosition() override;
    void SetSize(int64_t size) override;
    int64_t GetSize() override;
    std::unique_ptr<TNSFSAbstractFile> Create(const std::string &fileName, bool exclusive,
                                              bool readOnly) const override;
    void Close() override;
    void Flush() override {}
    // Only creation is possible: Open(false) raises.
    bool Open(bool create) override;
    int64_t Read(void *buffer, int64_t count) override;
    int64_t Seek(int origin, int64_t offset) override;
    int64_t Write(const void *buffer, int64_t count) override;

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    bool open_ = false;
};

// Makes the part objects of a host file: (file name, exclusive, read-only,
// in memory). An empty factory makes TNSFSDiskFile or TNSFSMemoryFile parts.
using TNSFSPartFactory = std::function<std::unique_ptr<TNSFSAbstractFile>(const std::string &, bool, bool, bool)>;

// The factory of disk host files opened without one of their own; tests
// install a simulated disk here. Empty (the default): TNSFSDiskFile parts.
void SetNSFSDefaultPartFactory(TNSFSPartFactory factory);
TNSFSPartFactory NSFSDefaultPartFactory();
// Whether host files opened from now on keep a rollback journal (the
// default). Benchmarks switch it off to measure what it costs.
void SetNSFSRollbackJournal(bool enabled);

constexpr int kNSFSPartHeaderSize = 280;
constexpr int64_t kNSFSMinPartSize = 380;

// The logical stream over a chain of parts.
class TNSFSHugeFile {
public:
    // maxPartSize -1 lets the volume decide; 0 means 2,147,483,647. Raises
    // when the part data size would be below 100 bytes.
    TNSFSHugeFile(std::string fileName, int64_t maxPartSize, bool inMemory, bool exclusive, bool readOnly,
                  TNSFSPartFactory partFactory = {});
    ~TNSFSHugeFile();
    TNSFSHugeFile(const TNSFSHugeFile &) = delete;
    TNSFSHugeFile &operator=(const TNSFSHugeFile &) = delete;

    // Opens (or with createNew creates) the chain named fileName. With
    // ignoreErrors a broken chain is opened up to the break. Raises when
    // already open; returns false when no usable chain exists.
    bool InternalOpen(const std::string &fileName, bool createNew, bool ignoreErrors);
    // Closes every part; in-memory parts are kept for a later open.
    void Close();

    int64_t Read(void *buffer, int64_t count);
    void ReadBuffer(void *buffer, int64_t count);
    int64_t Write(const void *buffer, int64_t count);
    void WriteBuffer(const void *buffer, int64_t count);
    int64_t Seek(int origin, int64_t offset);
    int64_t GetPosition() const { return position_; }
    void SetPosition(int64_t offset) { Seek(0, offset); }
    int64_t GetSize() const { return size_; }
    // Grows or shrinks the stream, adding or deleting parts.
    void SetSize(int64_t newSize);

    // Renames every part (only the name part of newName is used); a pending
    // update is committed first.
    bool RenameFile(const std::string &newName);
    // Deletes the whole chain and its journal (in memory: frees the parts);
    // a pending update is dropped.
    bool DeletePartFiles();
    // Commits the pending update (outside BeginUpdate / EndUpdate) and makes
    // the stream durable.
    void FlushBuffers();
    // Groups the changes until the matching EndUpdate into one update:
    // FlushBuffers inside only marks the update for commit. The outermost
    // EndUpdate(true) commits; EndUpdate(false) leaves the update pending
    // (a later flush or Close commits it, a crash rolls it back).
    void BeginUpdate() { ++updateDepth_; }
    void EndUpdate(bool commit);
    // Whether the stream has changes that a crash would roll back.
    bool UpdatePending() const { return txActive_; }

    // "<fileName>-journal".
    static std::string JournalName(const std::string &fileName);
    // Rolls back the journal of the chain fileName, when it holds records
    // and the chain can be opened for writing. True when no records remain.
    static bool RecoverJournal(const std::string &fileName, TNSFSPartFactory partFactory = {});
    // Writes a single-part copy (part header and the whole stream) to stream.
    void SaveToStream(TStream &stream);

    const std::string &FileName() const { return fileName_; }
    bool IsOpen() const { return isOpen_; }
    bool InMemory() const { return inMemory_; }
    bool ReadOnly() const { return readOnly_; }
    bool Exclusive() const { return exclusive_; }
    int64_t MaxPartSize() const { return maxPartSize_; }
    int64_t PartDataSize() const { return partDataSize_; }
    int64_t Prefix() const { return prefix_; }
    int PartCount() const { return static_cast<int>(parts_.size()); }
    // Why the first part could not be opened by the last InternalOpen, or empty.
    const std::string &OpenErrorText() const { return openErrorText_; }

    // The largest part size the volume holding fileName allows.
    static int64_t VolumeMaxPartSize(const std::string &fileName);

private:
    struct PartHeader {
        char Signature[8];
        int64_t MaxPartSize;
        std::string NextPartFileName;
    };
    static void EncodeHeader(const PartHeader &header, uint8_t *bytes);
    static bool DecodeHeader(const uint8_t *bytes, PartHeader &header);
    PartHeader FreshHeader() const;

    std::unique_ptr<TNSFSAbstractFile> NewPart(const std::string &name) const;
    std::unique_ptr<TNSFSAbstractFile> NewJournalFile(bool readOnly) const;
    // The stream as stored in the parts, at explicit offsets.
    int64_t RawRead(int64_t at, void *buffer, int64_t count);
    int64_t RawWrite(int64_t at, const void *buffer, int64_t count);
    void RawSetSize(int64_t newSize);
    void RawFlush();
    int64_t JournalFreeWrite(const void *buffer, int64_t count);
    bool Journaling() const { return journaling_; }
    void BeginTx();
    // Writes the originals of the held blocks to the journal and syncs it,
    // then writes the blocks to the parts.
    void SpillBlocks();
    void Commit();
    void DropTx();
    void CloseJournal(bool remove);
    // Rolls back a journal that holds records: into the parts when they are
    // writable, else into the read overlay. Raises on I/O errors.
    void ApplyHotJournal();
    void OverlayRead(int64_t at, uint8_t *buffer, int64_t count) const;
    bool OpenPartFiles(bool &anyPart);
    int64_t FindHeaderOffset(TNSFSAbstractFile &part);
    void AddPartFile();
    void DeleteLastPartFile();
    void WritePartHeader(TNSFSAbstractFile &part, int64_t at, const PartHeader &header);
    std::string NextPartName() const;
    // Part index and physical offset of logical offset L.
    void MapOffset(int64_t logical, int64_t &partIndex, int64_t &physical) const;
    void ComputeSize();
    // Reads from the parts (RawRead without the block cache).
    int64_t PartsRead(int64_t at, void *buffer, int64_t count);
    // Small reads of disk parts go through a cache of stored blocks (at most
    // kReadCacheBlocks of kJournalBlock bytes, emptied when full). Every raw
    // write and size change drops the blocks it touches; a writer holds the
    // file exclusively, so nothing else changes it while it is open.
    int64_t CachedRawRead(int64_t at, uint8_t *buffer, int64_t count);
    void DropCachedBlocks(int64_t from);
    void DropCachedBlocks(int64_t from, int64_t to);
    std::map<int64_t, std::vector<uint8_t>> readCache_;

    std::string fileName_;
    bool exclusive_;
    bool readOnly_;
    bool inMemory_;
    int64_t position_ = 0;
    int64_t size_ = 0;
    int64_t maxPartSize_;
    int64_t partDataSize_;
    std::vector<std::unique_ptr<TNSFSAbstractFile>> parts_;
    bool isOpen_ = false;
    int64_t prefix_ = 0;
    TNSFSPartFactory partFactory_;
    std::string openErrorText_;

    // Journal state. size_ is the stream size as the container sees it;
    // rawSize_ the size stored in the parts (never below txOriginalSize_
    // during an update).
    int64_t rawSize_ = 0;
    bool journaling_;
    int updateDepth_ = 0;
    bool commitWanted_ = false;
    bool txActive_ = false;
    int64_t txOriginalSize_ = 0;
    // Blocks below txOriginalSize_ changed in memory (block number -> bytes),
    // and blocks whose originals are in the journal already.
    std::map<int64_t, std::vector<uint8_t>> heldBlocks_;
    int64_t heldBytes_ = 0;
    std::set<int64_t> journaledBlocks_;
    std::unique_ptr<TNSFSAbstractFile> journal_;
    int64_t journalEnd_ = 0;
    uint32_t journalSalt_ = 0;
};

} // namespace smulo
