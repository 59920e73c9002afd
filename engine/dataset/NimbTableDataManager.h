// The storage manager of one table, TNimbDataManager: the layer between the
// datasets above and the plain file system of the database below. It owns
// the table's files (T.dat records, T.idx indexes, T.bif/T.bdf BLOBs), reads
// and writes the table header and field headers, keeps the record cache and
// the write-behind log, and appends, updates and deletes record images.
//
// T.dat layout (little-endian): the table header (284 bytes), FieldCount
// field headers of 267 bytes, then RecordCount fixed-size record images.
// Tables of earlier engine versions have a 56-byte header and 32-byte field
// headers; they are read, and the oldest are converted when opened.
//
// Invariants:
// - Every record write goes through the write-behind log; the header on disk
//   is written only after the records it counts, so the RecordCount stored
//   always describes records that reached the file.
// - ChangeCount grows with every record change; a flush is skipped only when
//   the stored counter matches and nothing is queued.
// - Every public operation holds the manager's re-entrant lock.
//
// Index maintenance and BLOB rows plug into the marked hooks (IndexesInsert,
// IndexesUpdate, IndexesDelete, LoadBlobHeaders, SaveBlobHeaders ...).
#pragma once

#include "engine/container/NTblFileManage.h"
#include "engine/storage/NTblEngine.h"
#include "engine/storage/NTblEngineBlob.h"
#include "engine/storage/NTblEngineIndex.h"
#include "platform/core/CriticalSection.h"
#include "platform/core/FieldType.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace smulo {

class TFieldDefs;
class TIndexDefs;

// What the storage manager asks of a dataset connected to it.
class TNimbStorageClient {
public:
    virtual ~TNimbStorageClient() = default;
    virtual bool InMemory() const = 0;
    virtual bool Temporary() const = 0;
    virtual std::string TablePassword() const = 0;
    // Told while the manager builds indexes: once with `start`, then with
    // the percentage done, once with `finish`.
    virtual void BuildIndexesProgress(double /*percentDone*/, bool /*start*/, bool /*finish*/) {}
    // Told after index `indexNo` was removed: the indexes after it moved
    // down by one.
    virtual void IndexRemoved(int /*indexNo*/) {}
};

class TStream;

// The table header held in memory (both layouts).
struct TNTblTableHeader {
    int32_t LastRowID = 0;
    std::string IDFieldName;
    int32_t FieldCount = 0;
    int32_t RecordCount = 0;
    double Version = 4.5;
    uint8_t IDFieldMode = 0xFC;
    uint8_t BLOBCompression = 0;
    uint8_t Encrypted = 0;
    int32_t ChangeCount = 0;
};

// One field header plus the field's offset in the record image.
struct TNTblFieldHeader {
    std::string FieldName;
    TFieldType FieldType = ftUnknown;
    int32_t FieldSize = 0;
    bool Required = false;
    int32_t Offset = 0;
};

// A whole-table reader's window of consecutive record images, filled by
// TNimbDataManager::ScanRecord. It belongs to one reader and one pass.
struct TRecordScan {
    int First = 0;
    int Count = 0;
    std::vector<uint8_t> Images;
    std::vector<uint8_t> State; // per image: 0 as read, 1 plain, 2 damaged (encrypted tables)
};

class TNimbDataManager {
public:
    static constexpr double kCurrentVersion = 4.5;
    static constexpr uint8_t kIDFieldModeAutoInc = 0xF0;
    static constexpr uint8_t kIDFieldModeGenerated = 0xFC;
    static constexpr int kTableHeaderSize = 284;
    static constexpr int kFieldHeaderSize = 267;
    static constexpr int kOldTableHeaderSize = 56;
    static constexpr int kOldFieldHeaderSize = 32;
    static constexpr int kMaxNameLength = 253;
    static constexpr int kCheckTextSize = 13;

    // fileSystem: the plain file system of the database (not owned; it must
    // outlive the manager). tableName: the table name without extension.
    TNimbDataManager(TAbstractPlainFileSystem *fileSystem, std::string tableName);
    // Closes the table when it is open.
    ~TNimbDataManager();
    TNimbDataManager(const TNimbDataManager &) = delete;
    TNimbDataManager &operator=(const TNimbDataManager &) = delete;

    // ---- settings (take effect at the next create or open)
    const std::string &TableName() const { return tableName_; }
    const std::string &Password() const { return password_; }
    void SetPassword(const std::string &value) { password_ = value; }
    // Whether the table is read-only: asked for, or forced by a file that
    // could only be opened read-only.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value)
    {
        requestedReadOnly_ = value;
        if (!active_)
            readOnly_ = value;
    }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value) { exclusive_ = value; }
    // The dataset's cache size (records): full-mode pages hold CacheSize
    // div 3 + 1 records, 1000 for -1.
    int CacheSize() const { return cacheSize_; }
    void SetCacheSize(int value) { cacheSize_ = value; }
    bool CachingEnabled() const { return cachingEnabled_; }
    void SetCachingEnabled(bool value) { cachingEnabled_ = value; }
    // Tolerates BLOB row counts that disagree with RecordCount.
    bool RepairMode() const { return repairMode_; }
    void SetRepairMode(bool value) { repairMode_ = value; }
    // Design mode: no auto-flush; a flush refuses when the file changed
    // since the table was opened.
    bool DesignMode() const { return designMode_; }
    void SetDesignMode(bool value) { designMode_ = value; }
    // Settings of a table to be created.
    void SetBLOBCompression(uint8_t value) { createCompression_ = value; }
    void SetEncrypted(bool value) { createEncrypted_ = value; }
    void SetBlobBlockSize(int value) { createBlockSize_ = value; }

    // ---- table files
    // Creates the files of a new table (replacing an existing one) from the
    // field and index definitions and leaves the table closed. Raises the
    // name-rule and field-type messages; nothing is created then.
    void CreateTable(const TFieldDefs &fieldDefs, const TIndexDefs &indexDefs, int cacheSize, bool autoIndexes);
    // Opens the table: 0, or -1 (the files cannot be opened), -2 (password
    // request cancelled), -3 (wrong password), -4 (error while opening; its
    // message in LastOpenError), -5 (BLOB headers unreadable).
    int OpenTable();
    // Flushes (a failure goes to the message hook, not to the caller) and
    // closes. Raises when BLOB rows and records disagree outside repair mode.
    void CloseTable();
    bool Active() const { return active_; }
    const std::string &LastOpenError() const { return lastOpenError_; }
    // Deletes T.bdf, T.bif, T.idx and T.dat (closing the table first).
    void DeleteTable();
    // Renames every file of the table (closing it first); the manager takes
    // the new name.
    void RenameTable(const std::string &newName);
    bool TableExists();
    // The field number (0-based position among the stored fields) of
    // `fieldName`, ignoring case; the row id column's name gives FieldCount.
    // Raises "Error in TNimbDataManager.InternalGetFieldNo - field "X" not found!".
    int InternalGetFieldNo(const std::string &fieldName);

    // ---- datasets
    // Refuses a dataset whose memory or temporary setting differs from the
    // connected ones, or whose password does not open an encrypted table.
    void ConnectDataset(TNimbStorageClient *dataset);
    void DisconnectDataset(TNimbStorageClient *dataset);
    int DatasetCount() const { return static_cast<int>(datasets_.size()); }
    // The store mode the connected datasets ask for: 4, 3 or 0.
    int DetectFileStoreMode();

    // ---- the change bracket
    void Lock();
    void Unlock();

    // ---- records (the table must be open)
    // Appends a RecordSize-byte image (its row id already set). Returns the
    // record's position in the current index.
    int AppendRecord(const uint8_t *image, int currentIndexNo);
    // Replaces record `recordNo`; returns its new position in the current index.
    int UpdateRecord(const uint8_t *image, int currentIndexNo, int recordNo);
    // Deletes record `recordNo`; the last record takes its place. Returns the
    // position in the current index of the record that moved into the gap,
    // -1 when the deleted record was the last one.
    int qzDeleteRecord(int currentIndexNo, int recordNo);
    // Deletes the records `recordNos` (strictly ascending) with their BLOB
    // rows. The remaining records keep their order and close up (a record's
    // new number is the number of remaining records before it); every built
    // index is kept in one pass instead of once per record.
    void qzDeleteRecords(const std::vector<int> &recordNos);
    // The cached image of record `recordNo` (RecordSize bytes), valid until
    // the next record operation unless its page is locked.
    uint8_t *GetRecord(int recordNo);
    // The image of record `recordNo` for a pass through the table in record
    // order: a run of records from `recordNo` on is read at once from the
    // file and the write-behind log into `scan` (at most kScanBytes), the
    // record cache is neither used nor disturbed. The image is the same one
    // GetRecord returns and stays valid until the next call with `scan`.
    // Raises like GetRecord for a record out of range, unreadable or
    // damaged. The caller holds the manager's lock for the whole pass: a
    // change of the table makes the window stale.
    const uint8_t *ScanRecord(TRecordScan &scan, int recordNo);
    static constexpr size_t kScanBytes = 256 * 1024;
    void LockRecordPage(int recordNo);
    void UnlockRecordPage(int recordNo);
    // Writes the log, the BLOB headers and the table header, and makes them
    // durable; does nothing when nothing changed since the last flush.
    void FlushBuffers();
    // Switches the automatic flush; FlushNow flushes at once.
    void SetAutoFlush(bool enabled, bool flushNow);
    bool AutoFlush() const { return autoFlush_; }

    // ---- encryption
    // Enciphers (encode) or deciphers and checks (decode) the data area of a
    // RecordSize-byte image in place with the table password.
    void ChangeBufferEncryption(uint8_t *image, bool encode);
    // The 13-byte check text (length byte + up to 12 characters) of `count`
    // bytes of `data`.
    static void CountBufferCrc(const void *data, int count, uint8_t *checkText);
    // Whether the manager's password opens the table (see the overload).
    bool CheckTablePassword();
    // Whether `password` opens the table: false for an empty text; true for a
    // table that is not encrypted or has no records; otherwise record 0 must
    // decipher to its check text.
    bool CheckTablePassword(const std::string &password);

    // ---- layout and header (valid while open)
    const TNTblTableHeader &TableHeader() const { return header_; }
    int FieldCount() const { return header_.FieldCount; }
    const TNTblFieldHeader &FieldHeader(int i) const { return fields_.at(static_cast<size_t>(i)); }
    int RecordCount() const { return header_.RecordCount; }
    int32_t LastRowID() const { return header_.LastRowID; }
    // Sets the last row id (the next generated row id is value + 1) and writes
    // the table header. A value below a row id the table holds is refused.
    void SetLastRowID(int32_t value);
    int32_t ChangeCount() const { return header_.ChangeCount; }
    const std::string &IDFieldName() const { return header_.IDFieldName; }
    bool Encrypted() const { return header_.Encrypted != 0; }
    bool HasBlobFields() const { return hasBlobFields_; }
    int DataSize() const { return dataSize_; }
    int NullBytes() const { return nullBytes_; }
    int RecordSize() const { return recordSize_; }
    // The image size handed to datasets: RecordSize + 8.
    int BufferSize() const { return recordSize_ + 8; }
    int HeaderSize() const { return headerSize_; }
    int LogCount() const { return log_ ? log_->Count() : 0; }
    const TqzRecordsArray *Cache() const { return cache_.get(); }

    // ---- indexes (the table must be open). Index 0 is the row-id index.
    int IndexCount() const { return static_cast<int>(indexes_.size()); }
    // The index `indexNo`; raises "TNimbDataManager.OpenIndex - invalid index
    // number = N" outside 0..IndexCount-1.
    const TNTblIndex &Index(int indexNo) const;
    // The number of the index named `name` (ignoring case), -1 when none.
    int IndexNoOf(const std::string &name) const;
    // The ordering of index `indexNo`, built first when needed.
    const TqzIntArray &IndexOrdering(int indexNo);
    // Compares two record images under index `indexNo` (see qzCompareKeys).
    int CompareKeys(int indexNo, const uint8_t *a, const uint8_t *b, int keyFieldCount = -1,
                    bool partial = false) const;
    // Adds an index over `fields` ("A;B"): every field ascending unless
    // `options` holds kIdxDescending (then the fields of `descFields`, or all
    // when it is empty); case-insensitive likewise with kIdxCaseInsensitive
    // and `caseInsFields` (string fields only). Builds it at once; with
    // `save` writes T.idx. Names beginning with "$" are temporary.
    void AddIndex(const std::string &name, const std::string &fields, bool save, const std::string &caseInsFields,
                  const std::string &descFields, uint8_t options);
    // Adds a temporary index (never written to T.idx) over the key fields
    // `fieldNos` (-1: the row id column), field i descending when
    // `descending[i]`, every field compared with regard to case; answers its
    // number. The name must begin with "$".
    int AddTemporaryIndex(const std::string &name, const std::vector<int32_t> &fieldNos,
                          const std::vector<bool> &descending);
    // Removes an index; index 0 cannot be removed. Unless `temporary`,
    // writes T.idx. Every connected dataset is told (IndexRemoved).
    void DeleteIndex(const std::string &name, bool temporary);
    // Sorts index `indexNo` unless it is built; `withProgress` tells the
    // connected datasets.
    void EnsureIndexBuilt(int indexNo, bool withProgress);
    void EnsureAllIndexesBuilt();
    // Sorts every index again.
    void RebuildAllIndexes();
    // The position of record `recordNo` in index `indexNo` (built first),
    // -1 when it is not there.
    int FindRecordInIndex(int indexNo, int recordNo);
    // Writes T.idx: every index not beginning with "$", with its ordering.
    void SaveIndexes();
    // Writes T.idx when its stored change counter differs from ChangeCount.
    void CheckIndexFile();

    // ---- BLOB values (tables with BLOB fields, open). fieldNo is the field
    // number of a BLOB field, recordNo a record number.
    // Reads the value into `stream` (replacing its contents, rewound). Memo
    // texts are kept decoded (at most TNTblBlobValueCache::kBudget bytes),
    // and reads of consecutive records of one memo field read the following
    // values in one run, so a pass through the table reads T.bdf in large
    // pieces.
    void ReadBLOBValue(TStream *stream, int fieldNo, int recordNo);
    // Stores the contents of `stream` as the value; an empty stream deletes it.
    void WriteBLOBValue(TStream *stream, int fieldNo, int recordNo);
    void DeleteBLOBValue(int fieldNo, int recordNo);
    // The size of the value as written (0 for none).
    int32_t BLOBValueSize(int fieldNo, int recordNo);
    // Appends an empty BLOB row for the record appended last. AppendRecord
    // does this itself; a call when every record has its row does nothing.
    void qzAddBLOBRecord();
    // Deletes every value of record `recordNo`'s row; the last row takes its
    // place, as the last record does in qzDeleteRecord. The caller calls it
    // before qzDeleteRecord.
    void DeleteBLOBRecord(int recordNo);
    // Writes T.bif (skipped for read-only tables and tables without BLOB
    // fields unless `force`).
    void SaveBLOBHeaders(bool force);
    const TNTblBlobStore &BlobStore() const { return blobs_; }
    // In repair mode, after opening a table whose T.bif was damaged: the
    // BLOB values that could not be recovered (row * BLOB field count + the
    // BLOB field's index among the BLOB fields).
    const std::vector<int> &LostBlobValues() const { return lostBlobValues_; }
    int BLOBBlockSize() const { return blobBlockSize_; }

    // ---- record image helpers
    int32_t RowID(const uint8_t *image) const;
    void SetRowID(uint8_t *image, int32_t rowID) const;
    bool IsNull(const uint8_t *image, int fieldNo) const;
    void SetNull(uint8_t *image, int fieldNo, bool isNull) const;

    // Receives messages the engine shows to the user (the close-time flush
    // failure); without a hook they are not shown.
    using TMessageHook = std::function<void(const std::string &message)>;
    static void SetMessageHook(TMessageHook hook);

private:
    std::string FileName(const char *extension) const { return tableName_ + extension; }
    void ResetState();
    bool OpenFiles(bool create);
    TAbstractFile *OpenOneFile(const std::string &name, bool create);
    void CloseFiles();
    void ReadTableHeader();
    void ComputeLayout();
    std::vector<uint8_t> BuildHeaders() const;
    void SaveTableHeaders();
    void ConvertToCurrentTable();
    void CreateCache();
    void LoadRecords(int firstRecord, int count, uint8_t *images);
    uint8_t *CachedRecord(int recordNo);
    void LoadScanRun(TRecordScan &scan, int firstRecord);
    void QueueRecordWrite(int recordNo, const uint8_t *image);
    void AutoFlushCheck();
    void FlushLog(bool durable);
    void WriteLog(bool durable);
    void CountChange();
    void CheckWritable(const char *operation) const;
    void CheckRecordNo(const char *operation, int recordNo) const;
    int32_t StoredChangeCount();

    // Hooks for index maintenance: positions are those of the current index.
    void EnsureIndexesBuilt();
    int IndexesInsert(int recordNo, int currentIndexNo);
    int IndexesUpdate(int recordNo, const uint8_t *image, int currentIndexNo);
    int IndexesDelete(int recordNo, int last, int currentIndexNo);
    void CreateIndexes(const TIndexDefs &indexDefs, bool autoIndexes, const TFieldDefs &fieldDefs);
    void LoadIndexes();
    void SaveIndexesIfStale();
    // Hooks for BLOB storage.
    void LoadBlobHeaders();
    void SaveBlobHeaders();
    void CreateBlobHeaders();
    int BlobRowCount() const;

    // Index internals.
    uint8_t *KeyRecord(int recordNo);
    void InternalAddIndex(IndexHeaderType definition, bool save);
    void CreateAutomaticIndexes(bool fieldIndexes);
    TNTblKeyLayout KeyOf(const IndexHeaderType &definition) const;
    bool OrderingIsValid(const TNTblIndex &index);
    void SortOrdering(TNTblIndex &index, int low, int high, double shareStart, double shareSize, bool withProgress);
    int PositionOf(TNTblIndex &index, int recordNo, const uint8_t *image);
    int InsertPosition(TNTblIndex &index, const uint8_t *image);
    bool MaintainOnlyCurrentIndex();
    bool DropIndexUnlessCurrent(TNTblIndex &index, int k, int currentIndexNo, bool onlyCurrent);
    bool IndexFollowsChange(TNTblIndex &index, int k, int currentIndexNo, bool onlyCurrent);
    void TellProgress(double percent, bool start, bool finish);
    // BLOB internals.
    TNTblBlobHeader &BlobHeader(const char *operation, int fieldNo, int recordNo);
    void ReleaseBlobParts(TNTblBlobHeader &header);
    // The value from its stored bytes (deciphered, decompressed, checked).
    std::vector<uint8_t> DecodeBlobValue(const TNTblBlobHeader &header, std::vector<uint8_t> data);
    // Reads the values of field `blobField` of the records from `recordNo`
    // on that lie one after the other in T.bdf, in one read of at most
    // kScanBytes, into the value cache.
    void ReadBlobValueRun(int blobField, int recordNo);
    int lastMemoMissRow_ = -2; // the row and BLOB field of the last uncached memo read
    int lastMemoMissField_ = -1;

    TAbstractPlainFileSystem *fs_;
    std::string tableName_;
    std::string password_;
    bool readOnly_ = false;
    bool requestedReadOnly_ = false;
    bool exclusive_ = false;
    int cacheSize_ = 1000;
    bool cachingEnabled_ = true;
    bool repairMode_ = false;
    bool designMode_ = false;
    uint8_t createCompression_ = 0;
    bool createEncrypted_ = false;
    int createBlockSize_ = 512;

    bool active_ = false;
    bool headersLoaded_ = false;
    bool autoFlush_ = true;
    std::string lastOpenError_;
    TNTblTableHeader header_;
    std::vector<TNTblFieldHeader> fields_;
    bool hasBlobFields_ = false;
    int blobBlockSize_ = 512;
    int dataSize_ = 0;
    int nullBytes_ = 0;
    int recordSize_ = 32;
    int headerSize_ = kTableHeaderSize;
    int32_t changeCountAtOpen_ = 0;
    uint64_t memoryAtOpen_ = 0;

    TAbstractFile *dataFile_ = nullptr;
    std::vector<int> lostBlobValues_;
    bool blobsSalvaged_ = false;
    void VerifySalvagedBlobs();
    TAbstractFile *indexFile_ = nullptr;
    TAbstractFile *blobHeaderFile_ = nullptr;
    TAbstractFile *blobDataFile_ = nullptr;
    std::unique_ptr<TqzRecordsArray> cache_;
    std::unique_ptr<TqzBufferLogArray> log_;

    // Cached records of an encrypted table whose check text did not match;
    // reading one raises the crc error.
    std::unordered_set<int> damagedRecords_;
    // A run of records read from T.dat ahead of single-record loads; valid
    // until the next write to the file.
    static constexpr size_t kReadAheadBytes = 64 * 1024;
    std::vector<uint8_t> readAhead_;
    int readAheadFirst_ = 0;
    int readAheadCount_ = 0;
    int lastLoadEnd_ = 0; // where the previous cache load ended
    // An automatic flush wrote without making its writes durable.
    bool pendingSync_ = false;

    std::vector<std::unique_ptr<TNTblIndex>> indexes_;
    uint32_t lastChangeTick_ = 0; // throttling of index maintenance on tiny tables
    int rapidChanges_ = 0;
    TNTblBlobStore blobs_;
    bool blobsDirty_ = false;
    double versionAtOpen_ = kCurrentVersion; // before any conversion

    std::vector<TNimbStorageClient *> datasets_;
    TCriticalSection lock_;
    int lockDepth_ = 0;
};

} // namespace smulo
