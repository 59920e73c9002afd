// The page engine of the single-file container: fixed-size pages over the
// host file (TPageFileManager), the free-space maps that say which pages are
// in use (TFreeSpaceManager), the directory that names the files and
// folders inside the container (TDIRArray, TDIRManager) and the page maps of
// the files (TUserFilePageMapManager). The container facade
// above builds files from pages; the host file below (NSFSFileCtrl) gives one
// logical byte stream.
//
// Layout of the stream
// - Page n occupies bytes n * PageSize .. (n + 1) * PageSize - 1. Page 0
//   holds the 256-byte container header; every other page is a 32-byte page
//   header followed by PageSize - 32 data bytes, guarded by a checksum of the
//   data as stored and optionally enciphered with the container key.
// - Pages from 1 on form extents of ExtentPageCount pages. PFS pages (one bit
//   per page, 1 = free), GAM pages (one bit per extent, 1 = wholly free) and
//   SGAM pages (one bit per extent, 1 = mixed: open to any request) describe
//   them. The first extent holds PFS page 1, GAM page 2 and SGAM page 3.
// - Each stored file has a page map: a chain of map pages listing its data
//   pages in file order (TUserFilePageMapManager).
// - The directory is a chain of directory pages (FirstDIRPageNo, linked by
//   NextPageNo, DIRPageCount of them) holding DIRItemCount items of 512 bytes.
//   An item's index is its identity; deleted items keep their slot until it
//   is reused.
//
// Invariants
// - The header image in memory is authoritative while the container is open;
//   every operation that changes a header field saves it before returning.
// - The maps are written through on every allocation and release. A failed
//   allocation restores the maps and header counts it changed in memory.
// - PageCount may exceed the pages present in the stream (freeing the last
//   pages cuts the stream but keeps PageCount); a page written beyond the end
//   of the stream is always written whole.
// - Page reads and writes report by a boolean result and LastError; header
//   damage, invalid arguments and inconsistent maps raise Exception.
#pragma once

#include "engine/container/NSFSFileCtrl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

// A growable list of signed 32-bit integers (page numbers, item indexes).
class TIntegerArray {
public:
    int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
    int32_t Items(int32_t index) const { return items_.at(static_cast<size_t>(index)); }
    int32_t operator[](int32_t index) const { return items_[static_cast<size_t>(index)]; }
    int32_t &operator[](int32_t index) { return items_[static_cast<size_t>(index)]; }
    int32_t Last() const { return items_.back(); }

    void Add(int32_t value) { items_.push_back(value); }
    void Insert(int32_t index, int32_t value) { items_.insert(items_.begin() + index, value); }
    void Delete(int32_t index) { items_.erase(items_.begin() + index); }
    // Moves the item at `from` so that it ends up at `to`.
    void Move(int32_t from, int32_t to);
    void Sort(bool descending = false);
    void Clear() { items_.clear(); }
    void SetCount(int32_t count) { items_.resize(static_cast<size_t>(count)); }

    const std::vector<int32_t> &Values() const { return items_; }

private:
    std::vector<int32_t> items_;
};

// The page-size class of a new container.
enum TDatabaseFileMode { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };
int32_t PageSizeOfMode(TDatabaseFileMode mode);
int32_t ExtentPageCountOfMode(TDatabaseFileMode mode);

constexpr int kNSFSHeaderSize = 256;
constexpr int kNSFSPageHeaderSize = 32;
constexpr int kNSFSPasswordBlockSize = 172;
constexpr int kNSFSDirItemSize = 512;
constexpr int32_t kNSFSMinPageSize = 544;
// Largest page size a stored header may claim (far above every page-size class).
constexpr int32_t kNSFSMaxPageSize = 16 * 1024 * 1024;
constexpr int kNSFSMaxPasswordLength = 32;
constexpr int kNSFSMaxQuestionLength = 100;
constexpr int kNSFSMaxFileNameLength = 259;
// Open modes of TPageFileManager.
constexpr uint16_t kNSFSModeCreate = 0xFFFF;
constexpr uint16_t kNSFSModeReadWrite = 0x22;
constexpr uint16_t kNSFSModeReadOnly = 0x40;
constexpr uint16_t kNSFSModeExclusive = 0x10;

// Page kinds.
enum : uint8_t {
    ptDirectory = 1,
    ptGAM = 2,
    ptSGAM = 3,
    ptPFS = 4,
    ptUserFileMap = 5,
    ptUserFileData = 6,
};

// LastError codes of the page layer and the directory.
enum : int32_t {
    nsfsErrReadHeader = -7,
    nsfsErrWriteHeader = -8,
    nsfsErrReadData = -9,
    nsfsErrWriteData = -10,
    nsfsErrChecksum = -11,
    nsfsErrDecipher = -12,
    nsfsErrEncipher = -13,
    nsfsErrNoSpace = -17,
};

// The 172-byte password block of the container header and of each directory
// item. All zero when there is no password.
struct TPasswordBlock {
    uint8_t EncryptedKey[32]{};
    uint8_t EncryptedPassword[32]{};
    uint32_t KeyChecksum = 0;
    uint32_t PasswordChecksum = 0;
    uint8_t EncryptedQuestion[100]{};

    void Encode(uint8_t *bytes) const;
    void Decode(const uint8_t *bytes);
};

// The container header at the start of page 0.
struct TNSFSHeader {
    char Signature[8]{};
    uint32_t HeaderChecksum = 0;
    float Version = 0;
    int32_t PageSize = 0;
    int32_t ExtentPageCount = 0;
    int32_t FirstExtentPageNo = 0;
    int32_t GAMPageCount = 0;
    int32_t PFSPageCount = 0;
    int32_t DIRPageCount = 0;
    int32_t FirstDIRPageNo = 0;
    int32_t DIRItemCount = 0;
    int32_t PageCount = 0;
    TPasswordBlock PasswordBlock;
    uint8_t EncryptionType = 0;
    uint8_t Reserved[31]{};

    // Encodes into 256 bytes, with HeaderChecksum as stored in the struct.
    void Encode(uint8_t *bytes) const;
    void Decode(const uint8_t *bytes);
    // XOR of the 61 little-endian words at offsets 12 to 255 of `bytes`.
    static uint32_t Checksum(const uint8_t *bytes);
};

// A page in memory: the 32 stored header bytes and the page's data buffer
// (empty until InitPageBuffer). The buffer is not part of the stored header.
struct TPageHeader {
    int32_t NextPageNo = -1;
    uint32_t Checksum = 0;
    uint8_t PageType = 0;
    uint8_t EncryptionType = 0;
    uint8_t ChecksumType = 0;
    uint8_t Reserved[21]{};
    std::vector<uint8_t> Data;

    void EncodeHeader(uint8_t *bytes) const;
    void DecodeHeader(const uint8_t *bytes);
};

// The process-wide threshold for uniform directory pages: the extent page
// count of the page-size class most recently used to open a container in
// the process (8 before any). The layer that opens containers sets it.
int32_t NSFSDirUniformThreshold();
void SetNSFSDirUniformThreshold(int32_t extentPageCount);

// Cuts the host stream into pages and keeps the container header and key.
class TPageFileManager {
public:
    // Creates (mode kNSFSModeCreate) or opens the container `fileName`.
    // maxPartSize -1 lets the volume choose. When opening, the page size and
    // extent page count are only checked, then the header's values hold.
    // Raises on invalid sizes, a missing file, or a damaged header.
    TPageFileManager(const std::string &fileName, int64_t maxPartSize, int32_t extentPageCount, int32_t pageSize,
                     bool inMemory, const std::string &answer, const std::string &question, const std::string &password,
                     uint16_t mode, TNSFSPartFactory partFactory = {});
    ~TPageFileManager();
    TPageFileManager(const TPageFileManager &) = delete;
    TPageFileManager &operator=(const TPageFileManager &) = delete;

    // Reads and checks the header; raises when it is damaged.
    void LoadHeader();
    // Writes the header with a fresh checksum; nothing for a read-only manager.
    // Raises when the header cannot be written.
    void SaveHeader();

    // Reads page pageNo into header (and size bytes into header.Data, which
    // must hold them). size -1: the page data size; 0: the page header alone.
    // An empty key means the container key. False with LastError on failure.
    bool ReadPage(TPageHeader &header, int32_t pageNo, bool noDecrypt = false, const std::string &key = "",
                  int32_t size = -1);
    // Enciphers header.Data in place (it stays enciphered), stores the
    // checksum in header and writes the page. size 0 rewrites the header
    // alone. False with LastError on failure.
    bool WritePage(TPageHeader &header, int32_t pageNo, const std::string &key = "", int32_t size = -1);
    // Whole pages firstPageNo .. firstPageNo + count - 1 in one transfer.
    // `pages` holds count stored pages of PageSize bytes each (header, then
    // data). Reading verifies and deciphers each page's data in place and
    // returns how many pages from the first are good (LastError tells why
    // the next is not). Writing takes each page's header fields and plain
    // data, enciphers and checksums them in place and writes them all.
    // With raw, pages move as stored: reading verifies the checksums but
    // deciphers nothing, writing checksums the data as it stands under the
    // header's EncryptionType without enciphering it (copies of enciphered
    // pages between containers that share a key).
    int32_t ReadPageRun(int32_t firstPageNo, int32_t count, std::vector<uint8_t> &pages, const std::string &key = "",
                        bool raw = false);
    bool WritePageRun(int32_t firstPageNo, int32_t count, std::vector<uint8_t> &pages, const std::string &key = "",
                      bool raw = false);
    // Grows the stream by count pages and saves the header; false when the
    // stream cannot grow (nothing in the header changes then).
    bool AddPages(int32_t count);

    int64_t GetPageOffset(int32_t pageNo) const { return static_cast<int64_t>(pageNo) * header_.PageSize; }
    int32_t GetPageDataSize() const { return header_.PageSize - kNSFSPageHeaderSize; }
    // NextPageNo -1, no encryption, XOR checksum, zeroed data of DataSize bytes.
    void InitPageBuffer(TPageHeader &page) const;
    void FreePageBuffer(TPageHeader &page) const;

    // Encipher / decipher in place; type 0 does nothing, 1 is the text-keyed
    // cipher. False when the cipher fails; EncodeBuffer raises on an unknown
    // type, DecodeBuffer returns false.
    bool EncodeBuffer(uint8_t *buffer, int32_t size, const std::string &key, uint8_t type);
    bool DecodeBuffer(uint8_t *buffer, int32_t size, const std::string &key, uint8_t type);

    // Bytes still available: the free space of the volume, or of memory for
    // an in-memory container.
    int64_t GetFreeSpace() const;

    bool RenameFile(const std::string &newName);
    bool DeleteFiles();
    void FlushBuffers();
    // One update of the host file from BeginUpdate to the outermost
    // EndUpdate: a crash leaves the state before it or after it.
    void BeginUpdate();
    void EndUpdate(bool commit);

    // Checksum of count bytes: type 0 XOR of whole little-endian words, type
    // 1 CRC-16 (reflected 0xA001, initial 0), other types 0.
    static uint32_t ComputeChecksum(const uint8_t *data, int32_t count, uint8_t type);
    // Types 0 and 1 compare; any other type is accepted.
    static bool VerifyChecksum(const uint8_t *data, int32_t count, uint8_t type, uint32_t checksum);

    // Fills block for password (at most 32 characters), with an optional
    // reminder question (at most 100) and its answer. Raises on long texts.
    static void MakePasswordBlock(TPasswordBlock &block, const std::string &password, const std::string &question,
                                  const std::string &answer);
    // Derives the 33-character key text from block with password. True when
    // the key checksum matches; the key is returned even when it does not.
    // An empty password gives false and an empty key.
    static bool DecodeContainerKey(const TPasswordBlock &block, const std::string &password, std::string &key);

    // Gives a container just created the password block, encryption type
    // and key of another container, so that pages enciphered there read
    // here unchanged. Saves the header; raises when it cannot be written.
    void AdoptPasswordBlock(const TPasswordBlock &block, uint8_t encryptionType, const std::string &key);

    TNSFSHeader &Header() { return header_; }
    const TNSFSHeader &Header() const { return header_; }
    TNSFSHugeFile &HostFile() { return *hostFile_; }
    const std::string &FileName() const { return fileName_; }
    const std::string &ContainerKey() const { return containerKey_; }
    bool ReadOnly() const { return readOnly_; }
    bool Exclusive() const { return exclusive_; }
    bool InMemory() const { return inMemory_; }
    int32_t LastError() const { return lastError_; }
    bool IsEncrypted() const { return header_.EncryptionType != 0; }

private:
    std::unique_ptr<TNSFSHugeFile> hostFile_;
    std::string fileName_;
    bool inMemory_;
    bool readOnly_ = false;
    bool exclusive_ = false;
    TNSFSHeader header_;
    std::string containerKey_;
    std::string password_;
    int32_t lastError_ = 0;
    std::vector<uint8_t> scratch_; // one page as stored, for reads
};

// Decides which pages are in use and hands pages out in extents.
class TFreeSpaceManager {
public:
    // Computes the geometry, checks the header's map counts and loads the
    // maps. Raises when the maps are damaged or do not cover the container.
    // With salvage (read-only containers being rescued), a map page that
    // cannot be read counts as all pages in use and is listed in
    // DamagedMapPages() instead.
    explicit TFreeSpaceManager(TPageFileManager &pageFileManager, bool salvage = false);
    TFreeSpaceManager(const TFreeSpaceManager &) = delete;
    TFreeSpaceManager &operator=(const TFreeSpaceManager &) = delete;

    // Allocates count pages, preferring the extent of nearPageNo; uniform
    // requests take wholly free extents. Fills pages. False only when the
    // stream cannot grow; nothing changes then.
    bool GetPages(int32_t count, int32_t nearPageNo, TIntegerArray &pages, bool uniform);
    // Gives pages back and cuts the stream after the last page in use.
    void FreePages(const TIntegerArray &pages);
    // Marks pages that are in use but shown free (damaged maps) as in use,
    // so that they are never handed out. Writes the maps unless the
    // container is read-only. Returns how many pages were marked.
    int32_t MarkPagesInUse(const TIntegerArray &pages);

    void LoadPFS();
    void LoadGAM();
    // Write the map pages whose flag is 1 (flags parallel to the page lists).
    void SavePFS(const TIntegerArray &dirtyFlags);
    void SaveGAM(const TIntegerArray &dirtyFlags);

    // Map bits (relative page r = pageNo - FirstExtentPageNo; extent x).
    bool PFSBit(int32_t relativePage) const;
    bool GAMBit(int32_t extent) const;
    bool SGAMBit(int32_t extent) const;
    bool IsPageFree(int32_t pageNo) const { return PFSBit(pageNo - firstExtentPageNo_); }
    // True for PFS, GAM and SGAM pages.
    bool IsMapPage(int32_t pageNo) const;

    int32_t ExtentCount() const { return extentCount_; }
    int32_t FreeExtentCount() const { return freeExtentCount_; }
    int32_t MixedExtentCount() const { return mixedExtentCount_; }
    int32_t PFSBytesPerPage() const { return pfsBytes_; }
    int32_t ExtentsPerPFSPage() const { return extentsPerPFS_; }
    int32_t GAMBytesPerPage() const { return gamBytes_; }
    int32_t ExtentsPerGAMPage() const { return extentsPerGAM_; }
    const TIntegerArray &PFSPageMap() const { return pfsPageMap_; }
    const TIntegerArray &GAMPageMap() const { return gamPageMap_; }
    const std::vector<int32_t> &DamagedMapPages() const { return damagedMapPages_; }

private:
    struct UndoEntry {
        uint8_t Map; // 0 PFS, 1 GAM, 2 SGAM
        int32_t Bit;
        bool Value;
    };
    void SetBit(std::vector<uint8_t> &map, uint8_t which, int32_t bit, bool value);
    void SetPFS(int32_t r, bool v) { SetBit(pfs_, 0, r, v); }
    void SetGAM(int32_t x, bool v) { SetBit(gam_, 1, x, v); }
    void SetSGAM(int32_t x, bool v) { SetBit(sgam_, 2, x, v); }
    void AllocateFromExtent(int32_t extent, int32_t count, TIntegerArray &pages, bool uniform, TIntegerArray &pfsDirty,
                            TIntegerArray &gamDirty);
    int32_t AddExtents(int32_t missing, bool uniform, TIntegerArray &pfsDirty, TIntegerArray &gamDirty);
    void ScanExtents(int32_t &x, int32_t count, TIntegerArray &pages, bool uniform, TIntegerArray &pfsDirty,
                     TIntegerArray &gamDirty);
    void LoadMapPage(int32_t pageNo, uint8_t pageType, std::vector<uint8_t> &map, int32_t slice, int32_t bytes,
                     const std::string &message);
    void SaveMapPage(int32_t pageNo, uint8_t pageType, const std::vector<uint8_t> &map, int32_t slice, int32_t bytes,
                     const std::string &message);

    TPageFileManager &pfm_;
    int32_t extentPageCount_;
    int32_t firstExtentPageNo_;
    int32_t pfsBytes_ = 0;
    int32_t extentsPerPFS_ = 0;
    int32_t gamBytes_ = 0;
    int32_t extentsPerGAM_ = 0;
    int32_t extentCount_ = 0;
    int32_t freeExtentCount_ = 0;
    int32_t mixedExtentCount_ = 0;
    std::vector<uint8_t> pfs_;
    std::vector<uint8_t> gam_;
    std::vector<uint8_t> sgam_;
    TIntegerArray pfsPageMap_;
    TIntegerArray gamPageMap_;
    bool logging_ = false;
    bool salvage_ = false;
    std::vector<int32_t> damagedMapPages_;
    std::vector<UndoEntry> undo_;
};

// Attributes of directory items and find requests.
constexpr int32_t faHidden = 2;
constexpr int32_t faSysFile = 4;
constexpr int32_t faVolumeID = 8;
constexpr int32_t faDirectory = 16;

// Result codes of paths and finds.
enum : int32_t {
    nsfsPathRoot = -1,
    nsfsPathInvalid = -2,
    nsfsPathMissing = -3,
    nsfsFindClosed = -4,
    nsfsFindNone = -5,
};

// One 512-byte directory item.
struct TDIRItem {
    int32_t FirstMapPageNo = -1;
    int64_t Size = 0;
    int64_t CreationTime = 0; // FILETIME: 100-ns units since 1601, UTC
    int64_t LastWriteTime = 0;
    int64_t LastAccessTime = 0;
    int32_t Attributes = 0;
    int32_t ParentID = -1;
    TPasswordBlock PasswordBlock;
    uint8_t IsDirectory = 0;
    uint8_t Deleted = 0;
    uint8_t EncryptionType = 0;
    std::string FileName; // at most 259 characters

    void Encode(uint8_t *bytes) const;
    void Decode(const uint8_t *bytes);
};

// Now as a FILETIME, rounded to the 2-second steps of a DOS date and time.
int64_t NSFSNowFileTime();
// A FILETIME as a packed DOS date (high word) and time (low word), local time.
int32_t FileTimeToDosDateTime(int64_t fileTime);

// The operating system's find data of a search record.
struct TNSFSFindData {
    uint32_t dwFileAttributes = 0;
    int64_t ftCreationTime = 0;
    int64_t ftLastAccessTime = 0;
    int64_t ftLastWriteTime = 0;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    std::string cFileName;
};

struct TSearchRec {
    int32_t Time = 0; // packed DOS date and time, local
    int32_t Size = 0; // low 32 bits
    int32_t Attr = 0;
    std::string Name;
    int32_t ExcludeAttr = 0;
    int32_t FindHandle = -1;
    TNSFSFindData FindData;
};

// All directory items in memory with sorted indexes by name and by parent.
class TDIRArray {
public:
    explicit TDIRArray(int32_t itemsPerPage);

    // 0 clears everything; growing extends the capacity; below ItemCount raises.
    void SetSize(int32_t newSize);
    void AddItem(const TDIRItem &item);
    void UpdateItem(const TDIRItem &item, int32_t itemNo);
    void ReadItem(int32_t itemNo, TDIRItem &item) const;
    const TDIRItem &Item(int32_t itemNo) const;

    // Binary search for key (a name, or a parent id as decimal text when
    // byName is false). InsertMode: the insert position; else the position
    // of an equal entry (with findFirst the first one) or -1.
    int32_t FindItemPos(const std::string &key, bool byName, bool insertMode, bool findFirst) const;
    int32_t FindParentPos(int32_t parentID, bool insertMode, bool findFirst) const;
    // Item index of path from startID; -1 root, -2 invalid path or missing
    // folder, -3 missing item.
    int32_t FindPath(const std::string &path, int32_t startID) const;
    std::string GetFullPath(int32_t itemNo) const;

    // 0 on success, -2 bad folder, -4 closed slot, -5 nothing (more) found.
    int32_t FindFirst(const std::string &mask, int32_t attr, int32_t startID, TSearchRec &searchRec);
    int32_t FindNext(TSearchRec &searchRec);
    void FindClose(TSearchRec &searchRec);

    int32_t ItemCount() const { return itemCount_; }
    int32_t IndexedCount() const { return static_cast<int32_t>(nameIndex_.size()); }
    int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
    const std::vector<int32_t> &NameIndex() const { return nameIndex_; }
    const std::vector<int32_t> &ParentIndex() const { return parentIndex_; }
    // Raw bytes of the items of one directory page (zero beyond the last item).
    void EncodePage(int32_t firstItem, int32_t itemsPerPage, uint8_t *bytes) const;
    // Drops the last item (undo of a failed AddItem).
    void RemoveLastItem();

private:
    void Grow(int32_t needed);
    void InsertIntoIndexes(int32_t itemNo);
    void RemoveFromIndexes(int32_t itemNo, const TDIRItem &old);
    int32_t NamePos(int32_t itemNo, const TDIRItem &item) const;
    int32_t ParentPos(int32_t itemNo, const TDIRItem &item) const;
    void FillSearchRec(int32_t itemNo, TSearchRec &searchRec) const;

    struct SearchSlot {
        bool InUse = false;
        std::vector<int32_t> Matches;
        size_t Cursor = 0;
    };

    int32_t itemsPerPage_;
    int32_t growStep_;
    std::vector<TDIRItem> items_;
    int32_t itemCount_ = 0;
    std::vector<int32_t> nameIndex_;
    std::vector<int32_t> parentIndex_;
    std::vector<SearchSlot> searchSlots_;
};

// Splits path into folder and name: the last separator not at the very end
// divides them; a separator at position 0 gives the folder "\". Without a
// separator hasFolder is false. A trailing separator is dropped from name.
void NSFSSplitPath(const std::string &path, bool &hasFolder, std::string &folder, std::string &name);

// Loads the directory from its pages and writes every change through.
class TDIRManager {
public:
    // Loads the directory; raises when a directory page cannot be read or
    // the chain is damaged. With salvage (read-only containers being
    // rescued) a page whose checksum fails is read as it stands, items that
    // make no sense become deleted folders named "lost" + index (so that
    // the paths of their children stay apart), and a broken chain ends the
    // directory; SalvageNotes() says what happened, one line each.
    TDIRManager(TPageFileManager &pageFileManager, TFreeSpaceManager &freeSpaceManager, bool salvage = false);
    TDIRManager(const TDIRManager &) = delete;
    TDIRManager &operator=(const TDIRManager &) = delete;

    void Load();
    // Adds an item (reusing the first deleted slot). False with LastError
    // -17 when no directory page can be added.
    bool AddItem(const TDIRItem &item, int32_t *itemNo = nullptr);
    void ReadItem(int32_t itemNo, TDIRItem &item) const { array_.ReadItem(itemNo, item); }
    // Replaces the item and writes its page; raises on a page failure.
    void WriteItem(int32_t itemNo, const TDIRItem &item);

    int32_t FindItem(const std::string &path) const { return array_.FindPath(path, currentDir_); }
    // New item index, or -1.
    int32_t CreateFile(const std::string &path, const std::string &password, const std::string &question,
                       const std::string &answer);
    // Item index or -1; counts the file as open and returns its key.
    int32_t OpenFile(const std::string &path, const std::string &password, std::string &key);
    void CloseFile(int32_t itemNo);
    int32_t GetOpenCount(int32_t itemNo) const;
    bool CheckPassword(const std::string &path, const std::string &password) const;
    bool RenameFile(const std::string &oldPath, const std::string &newPath);
    bool CreateDir(const std::string &path);
    bool ForceDirectories(const std::string &path);
    bool DirectoryExists(const std::string &path);

    int32_t FindFirst(const std::string &mask, int32_t attr, TSearchRec &searchRec)
    {
        return array_.FindFirst(mask, attr, currentDir_, searchRec);
    }
    int32_t FindNext(TSearchRec &searchRec) { return array_.FindNext(searchRec); }
    void FindClose(TSearchRec &searchRec) { array_.FindClose(searchRec); }

    const TDIRArray &Array() const { return array_; }
    const TIntegerArray &DirPages() const { return dirPages_; }
    int32_t ItemsPerPage() const { return itemsPerPage_; }
    int32_t LastError() const { return lastError_; }
    int32_t CurrentDir() const { return currentDir_; }
    const std::vector<std::string> &SalvageNotes() const { return salvageNotes_; }

private:
    void WriteDirPage(int32_t pageIndex, TPageHeader &page, const std::string &message);
    int32_t CreateItem(const std::string &path, bool directory, const std::string &password,
                       const std::string &question, const std::string &answer);
    bool IsAncestorOrSelf(int32_t ancestor, int32_t itemNo) const;

    TPageFileManager &pfm_;
    TFreeSpaceManager &fsm_;
    TIntegerArray dirPages_;
    int32_t itemsPerPage_;
    int32_t pageDataSize_;
    TDIRArray array_;
    std::vector<int32_t> openCounts_;
    int32_t lastError_ = 0;
    int32_t currentDir_ = -1;
    bool salvage_ = false;
    std::vector<std::string> salvageNotes_;
    // Reads directory page pageNo as stored, ignoring its checksum.
    bool ReadDirPageAsStored(int32_t pageNo, TPageHeader &page);
};

// The page maps of the files stored in the container: for each file, the
// chain of map pages (PageType 5, never enciphered) that lists its data
// pages in file order, D div 4 entries per map page. Maps are cached per
// file, keyed by the file's first map page.
class TUserFilePageMapManager {
public:
    TUserFilePageMapManager(TPageFileManager &pageFileManager, TFreeSpaceManager &freeSpaceManager);
    TUserFilePageMapManager(const TUserFilePageMapManager &) = delete;
    TUserFilePageMapManager &operator=(const TUserFilePageMapManager &) = delete;

    // The map pages and data pages of fileRec, from the cache or the disk.
    // Raises when the map is damaged or fileRec has no map.
    void GetMaps(const TDIRItem &fileRec, TIntegerArray &mapPages, TIntegerArray &dataPages);
    // Appends pageCount data pages (written as zero pages with zeroFill);
    // sets fileRec.FirstMapPageNo for a file without pages. False with
    // LastError -17 when the container cannot grow; nothing changes then.
    bool AppendPages(TDIRItem &fileRec, int32_t pageCount, bool zeroFill);
    // Releases the last pageCount data pages and the map pages no longer
    // needed; a file left without pages gets FirstMapPageNo -1.
    void DeletePagesFromEOF(TDIRItem &fileRec, int32_t pageCount);
    // Makes the map hold exactly the pages newSize needs (fileRec.Size is
    // the caller's). False with LastError -17 when the container cannot grow.
    bool SetFileSize(TDIRItem &fileRec, bool zeroFill, int64_t newSize);
    // The data pages covering count bytes from position; when writing, the
    // file is first extended to position + count (new pages that the range
    // does not cover whole are written as zero pages).
    bool GetPagesForRange(TDIRItem &fileRec, bool forWrite, TIntegerArray &pages, int64_t count, int64_t position);

    int32_t EntriesPerMap() const { return entriesPerMap_; }
    int32_t LastError() const { return lastError_; }
    int32_t CachedFileCount() const { return static_cast<int32_t>(cache_.size()); }
    void ClearCache() { cache_.clear(); }

private:
    struct Maps {
        std::vector<int32_t> MapPages;
        std::vector<int32_t> DataPages;
    };
    Maps &Lookup(const TDIRItem &fileRec);
    // Empties the cache when it holds more than 100 files, keeping `keep`.
    void EvictIfFull(int32_t keep);
    // Writes map pages from index `from` on; raises on a failed write.
    void WriteMapPages(const Maps &maps, size_t from, const std::string &message);
    void WriteZeroPages(const std::vector<int32_t> &pages, size_t from);

    TPageFileManager &pfm_;
    TFreeSpaceManager &fsm_;
    int32_t dataSize_;
    int32_t entriesPerMap_;
    std::map<int32_t, Maps> cache_;
    int32_t lastError_ = 0;
};

} // namespace smulo
