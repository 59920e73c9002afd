// The table storage's building blocks below the storage manager
// (TNimbDataManager, beside the datasets): the growable integer arrays, the
// record cache of fixed-size record pages and the write-behind log through
// which every record and BLOB write reaches the table files.
//
// Invariants a reader should know first:
// - A record image is RecordSize bytes: the field data area, the 32-bit row
//   id, the NULL bitmap, the 13-byte check text of enciphered records and
//   padding. Record n lives at HeaderSize + n * RecordSize of T.dat.
// - The write-behind log is the only writer of record bytes. The cache is a
//   read cache: a page that is dropped loses nothing, because every change it
//   holds was queued in the log first, and a page loaded later takes the
//   newest logged copy of each record before the file's.
// - Logged record copies are what the file will hold (enciphered for an
//   encrypted table); cached images are always plain.
//
// The storage manager serialises every call into these classes with its own
// lock; none of them locks by itself.
#pragma once

#include "engine/container/NTblFileManage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace smulo {

// A growable array of signed 32-bit integers. The capacity grows by a step
// that doubles on each growth, up to a maximum step.
class TqzIntArray {
public:
    explicit TqzIntArray(int maxGrowStep = 65536) : maxStep_(maxGrowStep) {}

    int Count() const { return static_cast<int>(items_.size()); }
    int32_t Items(int index) const { return items_.at(static_cast<size_t>(index)); }
    void SetItems(int index, int32_t value) { items_.at(static_cast<size_t>(index)) = value; }
    int Capacity() const { return static_cast<int>(items_.capacity()); }

    // Appends; returns the new item's index.
    int Append(int32_t value);
    // Inserts before `index` (0..Count).
    void Insert(int index, int32_t value);
    void Delete(int index);
    // Moves the item at `from` to position `to`.
    void Move(int from, int to);
    void Sort();
    void Clear() { items_.clear(); }
    // Index of the first item equal to `value`, -1 when none.
    int IndexOf(int32_t value) const;
    const std::vector<int32_t> &Data() const { return items_; }

private:
    void Grow();
    std::vector<int32_t> items_;
    int step_ = 16;
    int maxStep_;
};

// A sorted map from integer key to integer value (binary search).
class TqzSortedIntArray {
public:
    int Count() const { return static_cast<int>(keys_.size()); }
    // Adds or replaces the value of `key`.
    void Add(int32_t key, int32_t value);
    // The value of `key` in `value`; false when absent.
    bool Find(int32_t key, int32_t &value) const;
    // Removes `key`; raises "TqzSortedIntArray.Delete - no elements in
    // array!" on an empty map and "... - element not found, key = ..." when
    // the key is absent.
    void Delete(int32_t key);
    void Clear();

private:
    int LowerBound(int32_t key) const;
    std::vector<int32_t> keys_;
    std::vector<int32_t> values_;
};

// One page of the record cache: a buffer for up to `capacity` consecutive
// records of one block.
class TRecordsPage {
public:
    TRecordsPage(int capacity, int recordSize);
    TRecordsPage(const TRecordsPage &) = delete;
    TRecordsPage &operator=(const TRecordsPage &) = delete;

    // Takes block `block`, holding `count` records from `firstRecord`; `load`
    // fills the images (it receives the first record number, the count and
    // the address of the first image). Raises "TRecordsPage.ReadRecords - Cannot read so many
    // records." when `count` exceeds the page's capacity.
    void ReadRecords(int block, int firstRecord, int count, const std::function<void(int, int, uint8_t *)> &load);
    // The image of record `recordNo`; raises "TRecordsPage.GetRecordPtr -
    // Cannot find record" when the page does not hold it.
    uint8_t *GetRecordPtr(int recordNo);
    // Appends one image after the last held record; raises
    // "TRecordsPage.AppendRecord - Page overflow." on a full page.
    void AppendRecord(const uint8_t *image);
    // Forgets the last held record; raises "TRecordsPage.DeleteLastRecord -
    // Page is already empty." on an empty page.
    void DeleteLastRecord();
    // Makes the page hold no block.
    void Unmap();
    // Counts a hit and refreshes the time of last use.
    void Touch(uint32_t now);

    int FirstRecord() const { return firstRecord_; }
    int RecordCount() const { return recordCount_; }
    int Capacity() const { return capacity_; }
    int BlockNo() const { return blockNo_; }
    int Hits() const { return hits_; }
    uint32_t LastUse() const { return lastUse_; }
    int LockCount() const { return lockCount_; }
    void Lock() { ++lockCount_; }
    void Unlock()
    {
        if (lockCount_ > 0)
            --lockCount_;
    }

private:
    int capacity_;
    int recordSize_;
    int firstRecord_ = 0;
    int recordCount_ = 0;
    int blockNo_ = -1;
    int hits_ = 0;
    uint32_t lastUse_ = 0;
    int lockCount_ = 0;
    std::unique_ptr<uint8_t[]> data_; // capacity images, filled as records arrive
};

// The record cache: a fixed set of page slots and a map from block number to
// slot. In full mode (50 slots of PerPage records) it can hold the whole
// table; in single mode (25 slots of one record) it keeps the records used
// last.
class TqzRecordsArray {
public:
    // Loads the images of `count` consecutive records from `firstRecord`
    // into consecutive slots from `images` on.
    using TRecordLoader = std::function<void(int firstRecord, int count, uint8_t *images)>;

    static constexpr int kFullSlots = 50;
    static constexpr int kSingleSlots = 25;

    // The cache mode the table's figures ask for: true for full mode.
    // perPage is set to the records per page of that mode.
    static bool ChooseFullMode(bool cachingEnabled, int cacheSize, int recordSize, int recordCount,
                               uint64_t availableMemory, int &perPage);

    TqzRecordsArray(bool fullMode, int perPage, int recordSize, TRecordLoader loader);
    TqzRecordsArray(const TqzRecordsArray &) = delete;
    TqzRecordsArray &operator=(const TqzRecordsArray &) = delete;

    // The cached image of record `recordNo` (0 <= recordNo < recordCount),
    // loading its block when needed. The address stays valid until another
    // page is loaded, unless the page is locked.
    uint8_t *GetRecord(int recordNo, int recordCount);
    // Stores `image` as record `recordCount` (the new last record); the
    // caller raises its record count afterwards.
    void AppendRecord(const uint8_t *image, int recordCount);
    // Copies `image` into record `recordNo`'s place.
    void SetRecord(int recordNo, const uint8_t *image, int recordCount);
    // Forgets the last record `recordCount - 1`; the caller lowers its count.
    void DeleteLastRecord(int recordCount);
    void LockRecordPage(int recordNo, int recordCount);
    void UnlockRecordPage(int recordNo);
    // Drops every page's block (after the table changed behind the cache).
    void Clear();
    // In full mode, switches to single mode when `recordCount` no longer
    // fits and no page is locked; returns whether it switched.
    bool CheckOverflow(int recordCount);

    bool FullMode() const { return fullMode_; }
    int PerPage() const { return perPage_; }
    int SlotCount() const { return static_cast<int>(slots_.size()); }
    int LoadedPages() const;

private:
    TRecordsPage &PageOfBlock(int block, int recordCount);
    TRecordsPage &GetPageToUse();
    TRecordsPage *FindPage(int block);

    bool fullMode_;
    int perPage_;
    int recordSize_;
    TRecordLoader loader_;
    std::vector<std::unique_ptr<TRecordsPage>> slots_;
    TqzSortedIntArray blockToSlot_;
};

// One block range of T.bdf covered by a logged BLOB value.
struct TBlobBlockRange {
    int32_t Start = 0;
    int32_t Count = 0;
};

// The write-behind log: pending writes in the order they were made.
class TqzBufferLogArray {
public:
    enum : int { lkRecord = 0, lkBlob = 1 };

    struct TEntry {
        uint32_t Created = 0;
        int Kind = lkRecord;
        int32_t Key = 0;
        size_t Offset = 0; // of a record's private copy in the log's byte pool
        size_t Size = 0;
        std::vector<TBlobBlockRange> Blocks;
        // A BLOB value's private copy. BLOB values are large: in one growing
        // pool every regrowth would copy all values queued before and touch
        // fresh memory again.
        std::vector<uint8_t> Data;
    };

    // dataFile: T.dat; headerSize and recordSize place record writes.
    // blobFile and blockSize (tables with BLOB fields) place BLOB writes.
    TqzBufferLogArray(TAbstractFile *dataFile, int headerSize, int recordSize, TAbstractFile *blobFile = nullptr,
                      int blockSize = 0);
    TqzBufferLogArray(const TqzBufferLogArray &) = delete;
    TqzBufferLogArray &operator=(const TqzBufferLogArray &) = delete;

    // Queues a copy of `size` bytes to be written as record `recordNo`.
    void AddRecord(int32_t recordNo, const uint8_t *data, int size);
    // Queues a BLOB value to be written over the block ranges given.
    void AddBlob(int32_t key, const uint8_t *data, int size, std::vector<TBlobBlockRange> blocks);
    // The newest queued copy of record `recordNo`, or null; valid until the
    // next change of the log.
    const uint8_t *FindRecord(int32_t recordNo) const;
    // Writes the newest copy of every logged record (in record order, runs
    // of consecutive records in one write), then the BLOB values in the
    // order they were made, and empties the log. Raises on a short write.
    void FlushBuffers();
    // Empties the log without writing.
    void Clear();

    int Count() const { return static_cast<int>(entries_.size()); }
    bool Empty() const { return entries_.empty(); }
    // Bytes held by the queued copies.
    uint64_t MemorySize() const { return pool_.size() + blobBytes_; }
    // Creation time of the oldest entry (meaningless when empty).
    uint32_t OldestTime() const { return entries_.empty() ? 0 : entries_.front().Created; }
    void SetHeaderSize(int headerSize) { headerSize_ = headerSize; }

private:
    TAbstractFile *dataFile_;
    int headerSize_;
    int recordSize_;
    TAbstractFile *blobFile_;
    int blockSize_;
    std::vector<TEntry> entries_;
    std::vector<uint8_t> pool_;                        // the record copies, one after the other
    uint64_t blobBytes_ = 0;                           // held by the BLOB entries
    std::unordered_map<int32_t, size_t> newestRecord_; // record number -> entry index
};

} // namespace smulo
