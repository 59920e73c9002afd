// Integer arrays, record pages, the record cache and the write-behind log.
#include "engine/storage/NTblEngine.h"

#include "platform/core/Exception.h"
#include "platform/core/SystemInfo.h"

#include <algorithm>
#include <cstring>

namespace smulo {

// ---------------------------------------------------------------- TqzIntArray

void TqzIntArray::Grow()
{
    // Capacity grows only when the array is full, by a step that doubles up to max(maxStep_, 16).
    // For example, with step_ 8 and maxStep_ 64, capacity grows by 8, 16, 32, 64, 64 and so on.
    if (items_.size() < items_.capacity())
        return;
    items_.reserve(items_.capacity() + static_cast<size_t>(step_));
    step_ = std::min(step_ * 2, std::max(maxStep_, 16));
}

int TqzIntArray::Append(int32_t value)
{
    Grow();
    items_.push_back(value);
    // Returns the index of the new value.
    return Count() - 1;
}

void TqzIntArray::Insert(int index, int32_t value)
{
    // index may equal Count(), which appends the value at the end.
    if (index < 0 || index > Count())
        throw Exception("TqzIntArray.Insert - index out of range, index = " + std::to_string(index));
    Grow();
    items_.insert(items_.begin() + index, value);
}

void TqzIntArray::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw Exception("TqzIntArray.Delete - index out of range, index = " + std::to_string(index));
    items_.erase(items_.begin() + index);
}

void TqzIntArray::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count())
        throw Exception("TqzIntArray.Move - index out of range");
    // to indexes the array after the removal: [a,b,c] with Move(0,2) gives [b,c,a].
    const int32_t value = items_[static_cast<size_t>(from)];
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, value);
}

void TqzIntArray::Sort()
{
    std::sort(items_.begin(), items_.end());
}

int TqzIntArray::IndexOf(int32_t value) const
{
    // Linear search that returns the first position of value, or -1.
    const auto it = std::find(items_.begin(), items_.end(), value);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// ---------------------------------------------------------- TqzSortedIntArray

int TqzSortedIntArray::LowerBound(int32_t key) const
{
    // Returns the first index whose key is not less than key, or Count() when every key is
    // smaller.
    return static_cast<int>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
}

void TqzSortedIntArray::Add(int32_t key, int32_t value)
{
    // keys_ and values_ are parallel and keep the keys ascending and unique; adding an existing
    // key replaces its value.
    const int i = LowerBound(key);
    if (i < Count() && keys_[static_cast<size_t>(i)] == key) {
        values_[static_cast<size_t>(i)] = value;
        return;
    }
    keys_.insert(keys_.begin() + i, key);
    values_.insert(values_.begin() + i, value);
}

bool TqzSortedIntArray::Find(int32_t key, int32_t &value) const
{
    const int i = LowerBound(key);
    // value is left untouched when the key is absent.
    if (i >= Count() || keys_[static_cast<size_t>(i)] != key)
        return false;
    value = values_[static_cast<size_t>(i)];
    return true;
}

void TqzSortedIntArray::Delete(int32_t key)
{
    // Deleting from an empty array or deleting an absent key throws instead of doing nothing.
    if (keys_.empty())
        throw Exception("TqzSortedIntArray.Delete - no elements in array!");
    const int i = LowerBound(key);
    if (i >= Count() || keys_[static_cast<size_t>(i)] != key)
        throw Exception("TqzSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                        ", itemCount = " + std::to_string(Count()));
    keys_.erase(keys_.begin() + i);
    values_.erase(values_.begin() + i);
}

void TqzSortedIntArray::Clear()
{
    keys_.clear();
    values_.clear();
}

// ---------------------------------------------------------------- TRecordsPage

TRecordsPage::TRecordsPage(int capacity, int recordSize)
    : capacity_(capacity), recordSize_(recordSize),
      data_(new uint8_t[static_cast<size_t>(capacity) * static_cast<size_t>(recordSize)])
{
}

void TRecordsPage::ReadRecords(int block, int firstRecord, int count,
                               const std::function<void(int, int, uint8_t *)> &load)
{
    // A negative count, or one larger than the page, is refused before the page is changed.
    if (count > capacity_ || count < 0)
        throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
    blockNo_ = block;
    firstRecord_ = firstRecord;
    // recordCount_ stays 0 while loading, so a load that throws leaves no records readable from
    // the page.
    recordCount_ = 0;
    hits_ = 0;
    lastUse_ = GetTickCount();
    // A count of 0, as for a block past the last record, maps the page without calling the loader.
    if (count > 0)
        load(firstRecord, count, data_.get());
    recordCount_ = count;
}

uint8_t *TRecordsPage::GetRecordPtr(int recordNo)
{
    // A negative blockNo_ marks an unmapped page.
    if (blockNo_ < 0 || recordNo < firstRecord_ || recordNo >= firstRecord_ + recordCount_)
        throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    // For example, with firstRecord_ 200 and recordSize_ 50, record 203 starts at byte 150.
    return data_.get() + static_cast<size_t>(recordNo - firstRecord_) * static_cast<size_t>(recordSize_);
}

void TRecordsPage::AppendRecord(const uint8_t *image)
{
    // The new record goes after the last one, and the block and first record do not change.
    if (recordCount_ >= capacity_)
        throw Exception("TRecordsPage.AppendRecord - Page overflow.");
    std::memcpy(data_.get() + static_cast<size_t>(recordCount_) * static_cast<size_t>(recordSize_), image,
                static_cast<size_t>(recordSize_));
    ++recordCount_;
}

void TRecordsPage::DeleteLastRecord()
{
    if (recordCount_ <= 0)
        throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
    --recordCount_;
}

void TRecordsPage::Unmap()
{
    // The buffer is kept so that the slot can take another block without allocating again.
    blockNo_ = -1;
    recordCount_ = 0;
    firstRecord_ = 0;
    hits_ = 0;
}

void TRecordsPage::Touch(uint32_t now)
{
    // Hits and the time of last use are what GetPageToUse weighs when it chooses a page to evict.
    ++hits_;
    lastUse_ = now;
}

// ------------------------------------------------------------- TqzRecordsArray

bool TqzRecordsArray::ChooseFullMode(bool cachingEnabled, int cacheSize, int recordSize, int recordCount,
                                     uint64_t availableMemory, int &perPage)
{
    // In full mode a page holds cacheSize/3+1 records, or 1000 when cacheSize is -1; for example,
    // 300 gives 101. A negative cacheSize other than -1 gives 1.
    const int fullPerPage = cacheSize == -1 ? 1000 : std::max(cacheSize, 0) / 3 + 1;
    // Counts how many records a third of the available memory holds; for example, 3,000,000 bytes
    // at 100 bytes per record fits 1,000,000.
    const uint64_t fitting = recordSize > 0 ? (availableMemory / 3) / static_cast<uint64_t>(recordSize) : 0;
    // Full mode needs caching on, every record fitting in that memory and all kFullSlots pages
    // together covering every record. Otherwise each page holds one record.
    const bool full = cachingEnabled && fitting >= static_cast<uint64_t>(std::max(recordCount, 0)) &&
                      static_cast<int64_t>(kFullSlots) * fullPerPage >= recordCount;
    perPage = full ? fullPerPage : 1;
    return full;
}

TqzRecordsArray::TqzRecordsArray(bool fullMode, int perPage, int recordSize, TRecordLoader loader)
    : fullMode_(fullMode), perPage_(fullMode ? std::max(perPage, 1) : 1), recordSize_(recordSize),
      loader_(std::move(loader))
{
    // Slots start empty, and pages are created on first use.
    slots_.resize(fullMode_ ? kFullSlots : kSingleSlots);
}

int TqzRecordsArray::LoadedPages() const
{
    int n = 0;
    // Counts only pages that are currently mapped to a block.
    for (const auto &slot : slots_)
        if (slot && slot->BlockNo() >= 0)
            ++n;
    return n;
}

TRecordsPage *TqzRecordsArray::FindPage(int block)
{
    int32_t slot = 0;
    // blockToSlot_ maps each mapped block number to its slot index.
    if (!blockToSlot_.Find(block, slot))
        return nullptr;
    return slots_[static_cast<size_t>(slot)].get();
}

TRecordsPage &TqzRecordsArray::GetPageToUse()
{
    // The first empty slot gets a new page.
    for (auto &slot : slots_)
        if (!slot) {
            slot = std::make_unique<TRecordsPage>(perPage_, recordSize_);
            return *slot;
        }
    // Then the first page that holds no block.
    for (auto &slot : slots_)
        if (slot->BlockNo() < 0)
            return *slot;
    // Then the least recently used page idle for more than 100 ms, else the
    // unlocked page with the fewest hits.
    const uint32_t now = GetTickCount();
    TRecordsPage *oldest = nullptr;
    TRecordsPage *fewest = nullptr;
    for (auto &slot : slots_) {
        TRecordsPage &page = *slot;
        if (page.LockCount() > 0)
            continue;
        // The unsigned subtraction still gives the elapsed ticks when the tick counter wraps
        // around.
        const uint32_t idle = now - page.LastUse();
        if (idle > 100 && (!oldest || now - oldest->LastUse() < idle))
            oldest = &page;
        if (!fewest || page.Hits() < fewest->Hits())
            fewest = &page;
    }
    TRecordsPage *chosen = oldest ? oldest : fewest;
    // Locked pages are never evicted, so throwing here means every page is locked.
    if (!chosen)
        throw Exception("TqzRecordsArray.GetPageToUse - There are no free pages.");
    // The victim's block mapping is removed before the page is reused, so FindPage cannot return
    // it for its old block.
    blockToSlot_.Delete(chosen->BlockNo());
    chosen->Unmap();
    return *chosen;
}

TRecordsPage &TqzRecordsArray::PageOfBlock(int block, int recordCount)
{
    if (TRecordsPage *page = FindPage(block))
        return *page;
    TRecordsPage &page = GetPageToUse();
    const int first = block * perPage_;
    // For example, with perPage_ 101 and 250 records, block 2 starts at record 202 and holds 48
    // records; a block past the end gets 0.
    const int count = std::clamp(recordCount - first, 0, perPage_);
    try {
        page.ReadRecords(block, first, count, loader_);
    } catch (...) {
        // A failed load leaves the page unmapped and unregistered rather than half filled.
        page.Unmap();
        throw;
    }
    // The mapping is added only after the load has succeeded.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].get() == &page)
            blockToSlot_.Add(block, static_cast<int32_t>(i));
    return page;
}

uint8_t *TqzRecordsArray::GetRecord(int recordNo, int recordCount)
{
    if (recordNo < 0 || recordNo >= recordCount)
        throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    // The block number is the record number divided by perPage_.
    TRecordsPage &page = PageOfBlock(recordNo / perPage_, recordCount);
    page.Touch(GetTickCount());
    return page.GetRecordPtr(recordNo);
}

void TqzRecordsArray::AppendRecord(const uint8_t *image, int recordCount)
{
    // recordCount is the index the new record takes. With perPage_ 101 and 202 records, block 2
    // gets a page that starts empty.
    TRecordsPage &page = PageOfBlock(recordCount / perPage_, recordCount);
    page.AppendRecord(image);
    page.Touch(GetTickCount());
}

void TqzRecordsArray::SetRecord(int recordNo, const uint8_t *image, int recordCount)
{
    // Only the cached image is overwritten here.
    std::memcpy(GetRecord(recordNo, recordCount), image, static_cast<size_t>(recordSize_));
}

void TqzRecordsArray::DeleteLastRecord(int recordCount)
{
    if (recordCount <= 0)
        throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
    // The page that holds the current last record.
    const int block = (recordCount - 1) / perPage_;
    TRecordsPage &page = PageOfBlock(block, recordCount);
    page.DeleteLastRecord();
    // A page emptied by the deletion is released, unless it is locked.
    if (page.RecordCount() == 0 && page.LockCount() == 0) {
        blockToSlot_.Delete(block);
        page.Unmap();
    }
}

void TqzRecordsArray::LockRecordPage(int recordNo, int recordCount)
{
    if (recordNo < 0 || recordNo >= recordCount)
        return;
    // A locked page is skipped by eviction; a record out of range is ignored.
    PageOfBlock(recordNo / perPage_, recordCount).Lock();
}

void TqzRecordsArray::UnlockRecordPage(int recordNo)
{
    if (recordNo < 0)
        return;
    // Only a page that is still mapped is unlocked, and no block is loaded for this.
    if (TRecordsPage *page = FindPage(recordNo / perPage_))
        page->Unlock();
}

void TqzRecordsArray::Clear()
{
    // Every page is unmapped but kept allocated for reuse.
    for (auto &slot : slots_)
        if (slot)
            slot->Unmap();
    blockToSlot_.Clear();
}

bool TqzRecordsArray::CheckOverflow(int recordCount)
{
    // Switching modes happens only when the records outgrow what the full-mode pages can hold and
    // no page is locked. It returns true when the cache has switched to one-record pages.
    if (!fullMode_ || static_cast<int64_t>(kFullSlots) * perPage_ >= recordCount)
        return false;
    for (const auto &slot : slots_)
        if (slot && slot->LockCount() > 0)
            return false;
    fullMode_ = false;
    perPage_ = 1;
    blockToSlot_.Clear();
    // All cached pages are discarded, so records are read again through the loader.
    slots_.clear();
    slots_.resize(kSingleSlots);
    return true;
}

// ----------------------------------------------------------- TqzBufferLogArray

TqzBufferLogArray::TqzBufferLogArray(TAbstractFile *dataFile, int headerSize, int recordSize, TAbstractFile *blobFile,
                                     int blockSize)
    : dataFile_(dataFile), headerSize_(headerSize), recordSize_(recordSize), blobFile_(blobFile), blockSize_(blockSize)
{
}

void TqzBufferLogArray::AddRecord(int32_t recordNo, const uint8_t *data, int size)
{
    TEntry entry;
    // Every write is appended, and newestRecord_ points at the latest entry for each record. Older
    // copies stay in the pool until the flush.
    entry.Created = GetTickCount();
    entry.Kind = lkRecord;
    entry.Key = recordNo;
    // An offset is stored rather than a pointer, because pool_ may reallocate as it grows.
    entry.Offset = pool_.size();
    entry.Size = static_cast<size_t>(size);
    pool_.insert(pool_.end(), data, data + size);
    entries_.push_back(std::move(entry));
    newestRecord_[recordNo] = entries_.size() - 1;
}

void TqzBufferLogArray::AddBlob(int32_t key, const uint8_t *data, int size, std::vector<TBlobBlockRange> blocks)
{
    TEntry entry;
    entry.Created = GetTickCount();
    entry.Kind = lkBlob;
    entry.Key = key;
    entry.Size = static_cast<size_t>(size);
    // BLOB entries keep their own copy of the bytes, and blobBytes_ totals their sizes.
    entry.Data.assign(data, data + size);
    blobBytes_ += entry.Size;
    entry.Blocks = std::move(blocks);
    entries_.push_back(std::move(entry));
}

const uint8_t *TqzBufferLogArray::FindRecord(int32_t recordNo) const
{
    const auto it = newestRecord_.find(recordNo);
    // The pointer refers into pool_, so it stays valid only until the next AddRecord or Clear.
    return it == newestRecord_.end() ? nullptr : pool_.data() + entries_[it->second].Offset;
}

void TqzBufferLogArray::FlushBuffers()
{
    // Only the newest copy of each record matters, so record writes go out
    // in record order, one write per run of consecutive records: straight
    // from the pool when the copies lie one after the other there (appends),
    // gathered otherwise. The header that counts the records is written by
    // the caller after this, so the order among record writes is free.
    std::vector<std::pair<int32_t, size_t>> newest; // record number, entry index
    newest.reserve(newestRecord_.size());
    for (const auto &[key, index] : newestRecord_)
        newest.emplace_back(key, index);
    // The pairs sort by record number, which is unique per entry of newestRecord_.
    std::sort(newest.begin(), newest.end());
    std::vector<uint8_t> gathered;
    size_t i = 0;
    while (i < newest.size()) {
        size_t j = i + 1;
        bool contiguous = true;
        size_t bytes = entries_[newest[i].second].Size;
        // A run grows while the record numbers are consecutive and it holds less than 4 MB, so
        // records 5, 6, 7 and 9 give a run of 5–7 and a run of 9. The size is checked before
        // adding, so a run can pass 4 MB by one record.
        while (j < newest.size() && newest[j].first == newest[j - 1].first + 1 && bytes < (4u << 20)) {
            const TEntry &prev = entries_[newest[j - 1].second];
            // A run is contiguous only if each copy begins where the previous copy ended in the
            // pool.
            contiguous = contiguous && entries_[newest[j].second].Offset == prev.Offset + prev.Size;
            bytes += entries_[newest[j].second].Size;
            ++j;
        }
        const uint8_t *data = pool_.data() + entries_[newest[i].second].Offset;
        if (!contiguous) {
            gathered.clear();
            for (size_t k = i; k < j; ++k) {
                const TEntry &e = entries_[newest[k].second];
                gathered.insert(gathered.end(), pool_.begin() + static_cast<std::ptrdiff_t>(e.Offset),
                                pool_.begin() + static_cast<std::ptrdiff_t>(e.Offset + e.Size));
            }
            data = gathered.data();
        }
        // For example, with headerSize_ 100 and recordSize_ 50, record 7 starts at byte 450.
        const int64_t offset = static_cast<int64_t>(headerSize_) + static_cast<int64_t>(newest[i].first) * recordSize_;
        // File positions here are 32-bit, so a write that would end beyond INT32_MAX throws
        // instead.
        if (offset + static_cast<int64_t>(bytes) > INT32_MAX)
            throw Exception("TqzBufferLogArray.FlushBuffers - data file would exceed 2 GB");
        // The seek is skipped when the file already stands at the offset, as it does after a run
        // just before this one.
        if (dataFile_->GetPosition() != offset)
            dataFile_->SetPosition(static_cast<int32_t>(offset));
        const int32_t written = dataFile_->Write(data, static_cast<int32_t>(bytes));
        if (written != static_cast<int32_t>(bytes))
            throw Exception("TqzBufferLogArray.FlushBuffers - error writing data to data file, xx = " +
                            std::to_string(written) + ", bc = " + std::to_string(bytes));
        i = j;
    }
    // BLOB values in the order they were made. Parts that continue where the
    // previous one ended (values appended at the end of T.bdf) go out in one
    // write; a later write to the same blocks still comes after.
    std::vector<uint8_t> run;
    int64_t runStart = 0;
    auto writeRun = [&]() {
        if (run.empty())
            return;
        blobFile_->SetPosition(static_cast<int32_t>(runStart));
        const int32_t written = blobFile_->Write(run.data(), static_cast<int32_t>(run.size()));
        if (written != static_cast<int32_t>(run.size()))
            throw Exception("TqzBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                            std::to_string(written) + ", bc = " + std::to_string(run.size()));
        run.clear();
    };
    for (const TEntry &entry : entries_) {
        if (entry.Kind != lkBlob)
            continue;
        // This throws only when a BLOB entry is present, so a log with only record writes needs no
        // blob file.
        if (!blobFile_ || blockSize_ <= 0)
            throw Exception("TqzBufferLogArray.FlushBuffers - no blob file for a BLOB write");
        size_t done = 0;
        for (const TBlobBlockRange &range : entry.Blocks) {
            // Each range covers Count blocks, and the last gets only the remaining bytes. For
            // example, with 512-byte blocks, a 1200-byte value over ranges of 2 blocks and 1 block
            // writes 1024 bytes and then 176.
            const int64_t want64 = static_cast<int64_t>(range.Count) * blockSize_;
            const int32_t want =
                static_cast<int32_t>(std::min<int64_t>(want64, static_cast<int64_t>(entry.Size - done)));
            if (want <= 0)
                continue;
            const int64_t offset = static_cast<int64_t>(range.Start) * blockSize_;
            // A run is written when the next part does not continue it or when it has reached 4
            // MB.
            if (!run.empty() && (offset != runStart + static_cast<int64_t>(run.size()) || run.size() >= (4u << 20)))
                writeRun();
            if (run.empty())
                runStart = offset;
            run.insert(run.end(), entry.Data.begin() + static_cast<std::ptrdiff_t>(done),
                       entry.Data.begin() + static_cast<std::ptrdiff_t>(done + static_cast<size_t>(want)));
            done += static_cast<size_t>(want);
        }
    }
    writeRun();
    // The log is emptied only after every write has succeeded, so a write that throws leaves all
    // entries in place.
    Clear();
}

void TqzBufferLogArray::Clear()
{
    entries_.clear();
    newestRecord_.clear();
    pool_.clear();
    blobBytes_ = 0;
    // Capacity kept between flushes is released once it exceeds 64 MB.
    if (pool_.capacity() > (64u << 20))
        pool_.shrink_to_fit(); // keep a moderate pool between flushes
}

} // namespace smulo
