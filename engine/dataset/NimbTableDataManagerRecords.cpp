// TNimbDataManager: record images, the record cache and the write-behind
// log, flushing and record encryption.
#include "engine/crypto/NTblCipher.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Exception.h"
#include "platform/core/SystemInfo.h"

#include <algorithm>
#include <cstring>

namespace smulo {

namespace {

// Holds the manager's lock for one scope: the constructor locks and the destructor unlocks, so
// every return or exception path releases it. Copying is deleted so one lock is never released
// twice.
class TManagerGuard {
public:
    explicit TManagerGuard(TNimbDataManager &m) : m_(m) { m_.Lock(); }
    ~TManagerGuard() { m_.Unlock(); }
    TManagerGuard(const TManagerGuard &) = delete;
    TManagerGuard &operator=(const TManagerGuard &) = delete;

private:
    TNimbDataManager &m_;
};

} // namespace

// ------------------------------------------------------------------ image helpers

int32_t TNimbDataManager::RowID(const uint8_t *image) const
{
    // A record image holds dataSize_ bytes of field data, then a 4-byte row id, then the null
    // bitmap and, from ChangeBufferEncryption, the check text. memcpy reads the row id in native
    // byte order without needing an aligned address.
    int32_t v;
    std::memcpy(&v, image + dataSize_, 4);
    return v;
}

void TNimbDataManager::SetRowID(uint8_t *image, int32_t rowID) const
{
    std::memcpy(image + dataSize_, &rowID, 4);
}

bool TNimbDataManager::IsNull(const uint8_t *image, int fieldNo) const
{
    // Field n's null flag is bit n % 8 of byte n / 8 of the bitmap. For example, field 10 is bit 2
    // of byte dataSize_ + 5.
    return (image[dataSize_ + 4 + fieldNo / 8] >> (fieldNo % 8)) & 1;
}

void TNimbDataManager::SetNull(uint8_t *image, int fieldNo, bool isNull) const
{
    uint8_t &b = image[dataSize_ + 4 + fieldNo / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << (fieldNo % 8));
    // Only the field's own bit is set or cleared; the other flags in the same byte keep their
    // values.
    b = isNull ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

// ------------------------------------------------------------------ checks

// The counter wraps around rather than overflowing (a damaged file may start
// it anywhere).
void TNimbDataManager::CountChange()
{
    // The increment is done on the unsigned value, so 2147483647 becomes 2147483648u and converts
    // back to -2147483648 instead of overflowing a signed int.
    header_.ChangeCount = static_cast<int32_t>(static_cast<uint32_t>(header_.ChangeCount) + 1u);
}

void TNimbDataManager::CheckWritable(const char *operation) const
{
    // The open check comes first, so a closed table reports "not open" even if it is also
    // read-only.
    if (!active_)
        throw Exception(std::string("TNimbDataManager.") + operation + " - table \"" + tableName_ + "\" is not open.");
    if (readOnly_)
        throw Exception(std::string("TNimbDataManager.") + operation + " - table \"" + tableName_ +
                        "\" is in ReadOnly mode!");
}

void TNimbDataManager::CheckRecordNo(const char *operation, int recordNo) const
{
    // Valid numbers are 0 to RecordCount - 1. On an empty table every number is rejected.
    if (recordNo < 0 || recordNo >= header_.RecordCount)
        throw Exception(std::string("TNimbDataManager.") + operation +
                        " - invalid record Number, recPos = " + std::to_string(recordNo));
}

// ------------------------------------------------------------------ cache loading

void TNimbDataManager::LoadRecords(int firstRecord, int count, uint8_t *images)
{
    const size_t rs = static_cast<size_t>(recordSize_);
    // Records in the log are taken from there; the file supplies the rest.
    // Small loads (single-record pages) that continue where the previous
    // load ended go through a read-ahead run of records, which the next
    // flush of the log discards; scattered loads read only their records.
    int fromFile = 0;
    // Reads whole records starting at record `first`, and seeks only when the file is not already
    // there. A short read counts only complete records, and an error or zero-byte read counts as
    // none.
    auto readFile = [&](int first, uint8_t *into, int32_t bytes) {
        const int32_t offset = headerSize_ + first * recordSize_;
        if (dataFile_->GetPosition() != offset)
            dataFile_->SetPosition(offset);
        const int32_t got = dataFile_->Read(into, bytes);
        return got > 0 ? static_cast<int>(static_cast<size_t>(got) / rs) : 0;
    };
    // Case one: the whole request lies inside the current read-ahead run, so it is copied with no
    // file access. For example, with a run starting at record 100, records 120 to 129 are copied
    // from offset 20 * rs.
    if (readAheadCount_ > 0 && firstRecord >= readAheadFirst_ &&
        firstRecord + count <= readAheadFirst_ + readAheadCount_) {
        std::memcpy(images, readAhead_.data() + static_cast<size_t>(firstRecord - readAheadFirst_) * rs,
                    static_cast<size_t>(count) * rs);
        fromFile = count;
    } else if (firstRecord == lastLoadEnd_ && static_cast<size_t>(count) * rs <= kReadAheadBytes / 2) {
        const int run =
            std::max(count, std::min(static_cast<int>(kReadAheadBytes / rs), header_.RecordCount - firstRecord));
        readAhead_.resize(static_cast<size_t>(run) * rs);
        readAheadFirst_ = firstRecord;
        readAheadCount_ = readFile(firstRecord, readAhead_.data(), static_cast<int32_t>(readAhead_.size()));
        // The file may deliver fewer records than the run asked for, so only what arrived counts
        // toward the request.
        fromFile = std::min(readAheadCount_, count);
        std::memcpy(images, readAhead_.data(), static_cast<size_t>(fromFile) * rs);
    } else {
        fromFile = readFile(firstRecord, images, static_cast<int32_t>(static_cast<size_t>(count) * rs));
    }
    // This is updated on every path, so the next call can tell whether it continues this one.
    lastLoadEnd_ = firstRecord + count;
    for (int i = 0; i < count; ++i) {
        uint8_t *image = images + static_cast<size_t>(i) * rs;
        // A logged copy overrides the file's copy. A record found in neither the log nor the file
        // read raises an error. Logged images are stored ciphered like the file's, so both get the
        // same deciphering below.
        const uint8_t *logged = log_ ? log_->FindRecord(firstRecord + i) : nullptr;
        if (logged)
            std::memcpy(image, logged, rs);
        else if (i >= fromFile)
            throw Exception("TNimbDataManager.GetRecord - cannot read record " + std::to_string(firstRecord + i) +
                            " of " + FileName(".dat"));
        // The mark is cleared before deciphering, so a record that failed earlier but now decodes
        // is readable again.
        damagedRecords_.erase(firstRecord + i);
        if (header_.Encrypted) {
            // A damaged record must not make its neighbours unreadable: it
            // is marked, and reading it raises the error.
            try {
                ChangeBufferEncryption(image, false);
            } catch (const Exception &) {
                damagedRecords_.insert(firstRecord + i);
            }
        }
    }
}

uint8_t *TNimbDataManager::CachedRecord(int recordNo)
{
    // The damage check happens after the cache has the image. A marked record raises the same
    // message that a failed deciphering gives. The empty() test skips the set lookup in the common
    // case.
    uint8_t *image = cache_->GetRecord(recordNo, header_.RecordCount);
    if (!damagedRecords_.empty() && damagedRecords_.count(recordNo))
        throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - crc error, decoding");
    return image;
}

uint8_t *TNimbDataManager::GetRecord(int recordNo)
{
    TManagerGuard guard(*this);
    if (!active_)
        throw Exception("TNimbDataManager.GetRecord - table \"" + tableName_ + "\" is not open.");
    CheckRecordNo("GetRecord", recordNo);
    // The pointer refers into the cache. A damaged record throws here rather than returning bad
    // data.
    return CachedRecord(recordNo);
}

// Reads records straight into the scan's window. Logged copies win over the
// file's, as when a cache page is loaded; encrypted images are deciphered
// only when the reader asks for them.
void TNimbDataManager::LoadScanRun(TRecordScan &scan, int firstRecord)
{
    const size_t rs = static_cast<size_t>(recordSize_);
    // A run holds at least one record, even when one record is larger than kScanBytes, and never
    // extends past the last record.
    const int perRun = static_cast<int>(std::max<size_t>(kScanBytes / rs, 1));
    const int count = std::min(perRun, header_.RecordCount - firstRecord);
    scan.First = firstRecord;
    // Count stays 0 until the whole run is in place. If loading throws, the window is empty and
    // the next ScanRecord loads again.
    scan.Count = 0;
    scan.Images.resize(static_cast<size_t>(count) * rs);
    // State per record: 0 is still ciphered, 1 is plain and 2 failed to decode. Unencrypted tables
    // start every record at 1.
    scan.State.assign(static_cast<size_t>(count), header_.Encrypted ? 0 : 1);
    const int32_t offset = headerSize_ + firstRecord * recordSize_;
    if (dataFile_->GetPosition() != offset)
        dataFile_->SetPosition(offset);
    const int32_t got = dataFile_->Read(scan.Images.data(), static_cast<int32_t>(scan.Images.size()));
    const int fromFile = got > 0 ? static_cast<int>(static_cast<size_t>(got) / rs) : 0;
    const bool logged = log_ && !log_->Empty();
    // With an empty log, only records the file did not deliver are visited, and the first of them
    // throws. Otherwise every record is looked up in the log.
    for (int i = logged ? 0 : fromFile; i < count; ++i) {
        const uint8_t *copy = logged ? log_->FindRecord(firstRecord + i) : nullptr;
        if (copy)
            std::memcpy(scan.Images.data() + static_cast<size_t>(i) * rs, copy, rs);
        else if (i >= fromFile)
            throw Exception("TNimbDataManager.GetRecord - cannot read record " + std::to_string(firstRecord + i) +
                            " of " + FileName(".dat"));
    }
    scan.Count = count;
}

const uint8_t *TNimbDataManager::ScanRecord(TRecordScan &scan, int recordNo)
{
    TManagerGuard guard(*this);
    if (!active_)
        throw Exception("TNimbDataManager.GetRecord - table \"" + tableName_ + "\" is not open.");
    CheckRecordNo("GetRecord", recordNo);
    // A record outside the current window replaces the window with a run starting at that record.
    // The previously returned image pointers then show the new run's data.
    if (recordNo < scan.First || recordNo >= scan.First + scan.Count)
        LoadScanRun(scan, recordNo);
    const size_t i = static_cast<size_t>(recordNo - scan.First);
    uint8_t *image = scan.Images.data() + i * static_cast<size_t>(recordSize_);
    // Each record is deciphered at most once per load. A failure is remembered as state 2, so
    // every later read of that record throws without deciphering again.
    if (scan.State[i] == 0) {
        try {
            ChangeBufferEncryption(image, false);
            scan.State[i] = 1;
        } catch (const Exception &) {
            scan.State[i] = 2;
        }
    }
    if (scan.State[i] == 2)
        throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - crc error, decoding");
    return image;
}

void TNimbDataManager::LockRecordPage(int recordNo)
{
    TManagerGuard guard(*this);
    // With no cache there is nothing to lock, and the call does nothing.
    if (cache_)
        cache_->LockRecordPage(recordNo, header_.RecordCount);
}

void TNimbDataManager::UnlockRecordPage(int recordNo)
{
    TManagerGuard guard(*this);
    if (cache_)
        cache_->UnlockRecordPage(recordNo);
}

// ------------------------------------------------------------------ writes

void TNimbDataManager::QueueRecordWrite(int recordNo, const uint8_t *image)
{
    // Needs a log. Unencrypted images go to the log unchanged.
    if (!header_.Encrypted) {
        log_->AddRecord(recordNo, image, recordSize_);
        return;
    }
    // The ciphering is done on a copy, so the caller's image, which may be the cached one, stays
    // plain. Only the log and the file hold ciphered images.
    std::vector<uint8_t> copy(image, image + recordSize_);
    ChangeBufferEncryption(copy.data(), true);
    log_->AddRecord(recordNo, copy.data(), recordSize_);
}

int TNimbDataManager::AppendRecord(const uint8_t *image, int currentIndexNo)
{
    TManagerGuard guard(*this);
    CheckWritable("AppendRecord");
    if (!image)
        throw Exception("TNimbDataManager.AppendRecord - buffer 0 pointer.");
    // Stops appends before headerSize_ + (RecordCount + 1) * recordSize_ could exceed int32. For
    // example, with headerSize_ and recordSize_ both 1000, the limit is (2147483647 - 1000) / 1000
    // - 1 = 2147481 records.
    if (header_.RecordCount >= (INT32_MAX - headerSize_) / recordSize_ - 1)
        throw Exception("TNimbDataManager.AppendRecord - table \"" + tableName_ + "\" is full.");
    if (header_.RecordCount > 10)
        EnsureIndexesBuilt();
    // The image goes into the cache first: when that fails, nothing changed.
    const int newRecord = header_.RecordCount;
    if (cache_->CheckOverflow(newRecord + 1)) {
        // The cache switched to single-record pages; nothing is lost because
        // every change is in the log or the file.
    }
    // If this throws, the header, indexes and log are still unchanged.
    cache_->AppendRecord(image, newRecord);
    const int32_t rowID = RowID(image);
    if (rowID > header_.LastRowID)
        header_.LastRowID = rowID;
    CountChange();
    // The count is raised before IndexesInsert, so the indexes see the new record as part of the
    // table. The returned position comes from the index insert.
    ++header_.RecordCount;
    const int position = IndexesInsert(newRecord, currentIndexNo);
    if (hasBlobFields_)
        qzAddBLOBRecord();
    QueueRecordWrite(newRecord, image);
    AutoFlushCheck();
    return position;
}

void TNimbDataManager::SetLastRowID(int32_t value)
{
    TManagerGuard guard(*this);
    CheckWritable("SetLastRowID");
    // Negative values are rejected. A non-empty table also cannot move its last row id below the
    // current one. An empty table may lower it.
    if (value < 0 || (header_.RecordCount > 0 && value < header_.LastRowID))
        throw Exception("TNimbDataManager.SetLastRowID - the last row id of table \"" + tableName_ +
                        "\" cannot become " + std::to_string(value) + ", below " +
                        std::to_string(header_.LastRowID) + ".");
    // An unchanged value neither counts a change nor flushes.
    if (value == header_.LastRowID)
        return;
    header_.LastRowID = value;
    CountChange();
    // Unlike record writes, this change is written out at once rather than waiting for the
    // auto-flush thresholds.
    FlushBuffers();
}

int TNimbDataManager::UpdateRecord(const uint8_t *image, int currentIndexNo, int recordNo)
{
    TManagerGuard guard(*this);
    CheckWritable("UpdateRecord");
    CheckRecordNo("UpdateRecord", recordNo);
    if (!image)
        throw Exception("TNimbDataManager.UpdateRecord - buffer 0 pointer.");
    const int32_t rowID = RowID(image);
    // The last row id only ever rises here. It rises, and the change is counted, even if the
    // update below fails.
    if (rowID > header_.LastRowID)
        header_.LastRowID = rowID;
    CountChange();
    // The page stays locked through the index update and the cache write. The catch releases it on
    // failure before rethrowing, so the lock is never left held.
    cache_->LockRecordPage(recordNo, header_.RecordCount);
    int position = recordNo;
    try {
        position = IndexesUpdate(recordNo, image, currentIndexNo);
        cache_->SetRecord(recordNo, image, header_.RecordCount);
        // The new image replaces a damaged one, so the damage mark goes.
        damagedRecords_.erase(recordNo);
        QueueRecordWrite(recordNo, image);
    } catch (...) {
        cache_->UnlockRecordPage(recordNo);
        throw;
    }
    cache_->UnlockRecordPage(recordNo);
    AutoFlushCheck();
    return position;
}

// Deletes by moving the last record into the freed slot and dropping the last slot. For example,
// with 5 records, deleting record 1 copies record 4 into slot 1 and leaves 4 records.
int TNimbDataManager::qzDeleteRecord(int currentIndexNo, int recordNo)
{
    TManagerGuard guard(*this);
    CheckWritable("qzDeleteRecord");
    CheckRecordNo("qzDeleteRecord", recordNo);
    if (header_.RecordCount > 10)
        EnsureIndexesBuilt();
    const int last = header_.RecordCount - 1;
    // The image of the last record, copied before the cache moves anything.
    std::vector<uint8_t> lastImage;
    if (recordNo < last) {
        // This may throw for a damaged last record. That happens before anything is changed.
        const uint8_t *p = CachedRecord(last);
        lastImage.assign(p, p + recordSize_);
    }
    CountChange();
    const int position = IndexesDelete(recordNo, last, currentIndexNo);
    // The cache is told the count from before the delete, because the header's count is lowered
    // first.
    const int countBefore = header_.RecordCount;
    --header_.RecordCount;
    // Deleting the last record itself copies nothing. Its slot is simply dropped.
    if (recordNo < last) {
        QueueRecordWrite(recordNo, lastImage.data());
        cache_->SetRecord(recordNo, lastImage.data(), countBefore);
    }
    damagedRecords_.erase(recordNo);
    // Both marks are cleared: slot recordNo now holds a new image, and slot last is gone.
    damagedRecords_.erase(last);
    cache_->DeleteLastRecord(countBefore);
    // The BLOB row of the deleted record is removed by the caller.
    AutoFlushCheck();
    return position;
}

void TNimbDataManager::qzDeleteRecords(const std::vector<int> &recordNos)
{
    TManagerGuard guard(*this);
    CheckWritable("qzDeleteRecords");
    if (recordNos.empty())
        return;
    // All numbers are checked before any change. Strictly ascending order also rules out
    // duplicates.
    for (size_t i = 0; i < recordNos.size(); ++i) {
        CheckRecordNo("qzDeleteRecords", recordNos[i]);
        if (i > 0 && recordNos[i] <= recordNos[i - 1])
            throw Exception("TNimbDataManager.qzDeleteRecords - record numbers not ascending.");
    }
    // The BLOB rows are compacted by record number below, so they must match the records one to
    // one.
    if (hasBlobFields_ && blobs_.RowCount() != header_.RecordCount)
        throw Exception("TNimbDataManager.qzDeleteRecords - BLOB rows and records disagree.");
    if (header_.RecordCount > 10)
        EnsureIndexesBuilt();
    // The survivors keep their order and close up: a record's new number is
    // the count of survivors before it.
    const int n = header_.RecordCount;
    std::vector<uint8_t> gone(static_cast<size_t>(n), 0);
    for (const int r : recordNos)
        gone[static_cast<size_t>(r)] = 1;
    // For example, with 6 records and {1, 3} deleted, newNo is [0, -1, 1, -1, 2, 3] and count ends
    // at 4.
    std::vector<int32_t> newNo(static_cast<size_t>(n), -1);
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (!gone[static_cast<size_t>(i)])
            newNo[static_cast<size_t>(i)] = count++;
    CountChange();
    // The indexes keep their order; only the record numbers change.
    for (auto &index : indexes_) {
        // Indexes that are not built hold no ordering to renumber.
        if (!index->Built)
            continue;
        TqzIntArray kept;
        for (const int32_t r : index->Ordering.Data())
            if (!gone[static_cast<size_t>(r)])
                kept.Append(newNo[static_cast<size_t>(r)]);
        index->Ordering = std::move(kept);
    }
    // Every survivor behind the first gap moves down: one forward pass reads
    // them and the log gets one run of consecutive records to write. Only
    // records below the one being read are written, so the pass reads
    // nothing that changed.
    {
        TRecordScan scan;
        // Records before the first deleted one keep their numbers and are not rewritten.
        // ScanRecord returns plain images, and QueueRecordWrite ciphers them again when the table
        // is encrypted.
        for (int r = recordNos.front() + 1; r < n; ++r) {
            if (gone[static_cast<size_t>(r)])
                continue;
            QueueRecordWrite(newNo[static_cast<size_t>(r)], ScanRecord(scan, r));
        }
    }
    if (hasBlobFields_) {
        // BLOB headers are stored row by row, fields entries per row, at row * fields + f. Deleted
        // rows' headers are released, and survivors move down in order.
        const size_t fields = static_cast<size_t>(blobs_.FieldCount);
        size_t kept = 0;
        for (int r = 0; r < n; ++r) {
            const size_t row = static_cast<size_t>(r);
            if (gone[row]) {
                for (size_t f = 0; f < fields; ++f)
                    blobs_.Release(blobs_.Headers[row * fields + f]);
                continue;
            }
            if (kept != row)
                for (size_t f = 0; f < fields; ++f)
                    blobs_.Headers[kept * fields + f] = std::move(blobs_.Headers[row * fields + f]);
            ++kept;
        }
        blobs_.Headers.resize(kept * fields);
    }
    // The count changes only after the indexes, the log and the BLOB rows all use the new numbers.
    header_.RecordCount = count;
    // Every cached page may hold a record that moved or went: read afresh.
    cache_->Clear();
    damagedRecords_.clear();
    readAheadCount_ = 0;
    // Resetting lastLoadEnd_ keeps a later load from counting as a continuation of a load made
    // before the renumbering.
    lastLoadEnd_ = 0;
    AutoFlushCheck();
    if (hasBlobFields_)
        blobsDirty_ = true;
}

// ------------------------------------------------------------------ flushing

void TNimbDataManager::AutoFlushCheck()
{
    // A flush needs auto-flush on, a writable table that is not in design mode, and a log with
    // something in it.
    if (!autoFlush_ || readOnly_ || designMode_ || !log_ || log_->Empty())
        return;
    const uint32_t now = GetTickCount();
    // Flushes when the log reaches a twentieth of memoryAtOpen_ plus one byte, holds 10000
    // records, or its oldest entry is more than 1000 ticks old. For example, 2000000 at open gives
    // a 100001-byte limit. Unsigned subtraction keeps the age right when the tick count wraps. The
    // flush is not durable, so a later FlushBuffers still syncs.
    if (log_->MemorySize() >= memoryAtOpen_ / 20 + 1 || log_->Count() >= 10000 || now - log_->OldestTime() > 1000)
        FlushLog(false);
}

// The order keeps the file consistent whenever it stops: the records reach
// the file before the header that counts them, and a shrinking file is cut
// only after the header that no longer counts the cut records.
void TNimbDataManager::FlushLog(bool durable)
{
    // The records, the BLOB blocks and headers and the table header form one
    // update of a container: a crash keeps all of them or none.
    TAbstractPlainFileSystem *place = dataFile_->Owner();
    // A file outside a container has no owner, and it is written without the update bracket.
    if (place)
        place->BeginUpdate();
    try {
        WriteLog(durable);
    } catch (...) {
        // The update is ended as failed before rethrowing, so the container drops the partial
        // write.
        if (place)
            place->EndUpdate(false);
        throw;
    }
    if (place)
        place->EndUpdate(true);
}

void TNimbDataManager::WriteLog(bool durable)
{
    // This is cleared first, so no load can be served from records that the log is about to
    // overwrite.
    readAheadCount_ = 0; // the file changes under the read-ahead run
    log_->FlushBuffers();
    dataFile_->Flush();
    if (hasBlobFields_) {
        SaveBlobHeaders();
        if (blobDataFile_)
            blobDataFile_->Flush();
        if (blobHeaderFile_)
            blobHeaderFile_->Flush();
    }
    // The header is saved after the records and BLOB data have been flushed.
    SaveTableHeaders();
    // For example, with headerSize_ 512 and three 100-byte records, the file becomes 812 bytes.
    // This also cuts off records removed by deletes.
    const int64_t size = headerSize_ + static_cast<int64_t>(header_.RecordCount) * recordSize_;
    if (dataFile_->GetSize() != size)
        dataFile_->SetSize(static_cast<int32_t>(size));
    if (durable)
        dataFile_->Flush();
    // Records that a non-durable write left unsynced, so FlushBuffers does not return early while
    // a sync is still owed.
    pendingSync_ = !durable;
}

void TNimbDataManager::FlushBuffers()
{
    TManagerGuard guard(*this);
    if (!active_ || readOnly_)
        return;
    const int32_t stored = StoredChangeCount();
    // In design mode, a change count on disk that differs from the one seen at open means another
    // writer changed the table. Nothing is written then.
    if (designMode_ && stored != changeCountAtOpen_)
        throw Exception(
            "TNimbDataManager.FlushBuffers - Cannot write changes in table, as it was modified outside IDE.");
    // Returns early only when no change is counted, nothing is logged, unsynced or dirty in the
    // BLOBs.
    if (stored == header_.ChangeCount && log_->Empty() && !pendingSync_ && !blobsDirty_)
        return;
    // The records and the orderings that count them are one update of a
    // container: one journal commit (and its syncs) for both.
    TAbstractPlainFileSystem *place = dataFile_->Owner();
    if (place)
        place->BeginUpdate();
    try {
        FlushLog(true);
        // The new baseline is what this flush wrote, so the next design-mode flush compares
        // against it.
        changeCountAtOpen_ = header_.ChangeCount;
        CheckIndexFile();
    } catch (...) {
        if (place)
            place->EndUpdate(false);
        throw;
    }
    if (place)
        place->EndUpdate(true);
}

void TNimbDataManager::SetAutoFlush(bool enabled, bool flushNow)
{
    TManagerGuard guard(*this);
    autoFlush_ = enabled;
    // flushNow flushes whether auto-flush was turned on or off.
    if (flushNow)
        FlushBuffers();
}

// ------------------------------------------------------------------ encryption

void TNimbDataManager::CountBufferCrc(const void *data, int count, uint8_t *checkText)
{
    try {
        // A negative count is treated as zero bytes.
        const std::string text = BufferCheckText(data, static_cast<size_t>(std::max(count, 0)));
        const size_t n = std::min<size_t>(text.size(), 12);
        // Check-text layout: byte 0 holds the length n, at most 12, followed by n bytes of text.
        // The rest, up to kCheckTextSize, is zeroed so no stale bytes remain.
        std::memset(checkText, 0, kCheckTextSize);
        checkText[0] = static_cast<uint8_t>(n);
        std::memcpy(checkText + 1, text.data(), n);
    } catch (const std::exception &) {
        throw Exception("Error in TNimbDataManager.CountBufferCrc - crc calc error, encoding");
    }
}

void TNimbDataManager::ChangeBufferEncryption(uint8_t *image, bool encode)
{
    if (!image)
        throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - buffer 0 pointer.");
    // The check text sits right after the row id and the null bitmap.
    uint8_t *checkText = image + dataSize_ + 4 + nullBytes_;
    if (encode) {
        // The check is computed on the plain data before ciphering. Only the first dataSize_ bytes
        // are ciphered; the row id, null bits and check text stay plain.
        CountBufferCrc(image, dataSize_, checkText);
        try {
            EncipherTableBuffer(password_, image, static_cast<size_t>(dataSize_));
        } catch (const std::exception &) {
            throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - encoding error.");
        }
        return;
    }
    try {
        DecipherTableBuffer(password_, image, static_cast<size_t>(dataSize_));
    } catch (const std::exception &) {
        throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - decoding error.");
    }
    uint8_t computed[kCheckTextSize];
    try {
        CountBufferCrc(image, dataSize_, computed);
    } catch (const std::exception &) {
        throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
    }
    // Deciphering with a wrong password or a damaged image gives a different check. Both the
    // length byte and the text must match. A stored length above 12 is rejected before it is used
    // as a compare length.
    if (checkText[0] != computed[0] || checkText[0] > 12 || std::memcmp(checkText + 1, computed + 1, checkText[0]) != 0)
        throw Exception("Error in TNimbDataManager.ChangeBufferEncryption - crc error, decoding");
}

bool TNimbDataManager::CheckTablePassword()
{
    return CheckTablePassword(password_);
}

bool TNimbDataManager::CheckTablePassword(const std::string &password)
{
    TManagerGuard guard(*this);
    // An empty password is always rejected.
    if (password.empty())
        return false;
    // Files opened only for this test are closed again afterwards. The loaded headers are also
    // forgotten if the table is not active.
    const bool openedHere = !dataFile_;
    if (openedHere) {
        try {
            if (!OpenFiles(false))
                return false;
        } catch (const std::exception &) {
            CloseFiles();
            return false;
        }
    }
    bool ok = true;
    // Only record 0 is tested, from the log if it is there, otherwise from the file. An
    // unencrypted or empty table accepts any non-empty password.
    if (header_.Encrypted && header_.RecordCount > 0) {
        std::vector<uint8_t> image(static_cast<size_t>(recordSize_));
        const std::string saved = password_;
        try {
            const uint8_t *logged = log_ ? log_->FindRecord(0) : nullptr;
            if (logged)
                std::memcpy(image.data(), logged, image.size());
            dataFile_->SetPosition(headerSize_);
            if (!logged && dataFile_->Read(image.data(), recordSize_) != recordSize_) {
                ok = false;
            } else {
                // The password is swapped in only for this decode. The saved one is restored below
                // after both success and failure.
                password_ = password;
                ChangeBufferEncryption(image.data(), false);
            }
        } catch (const std::exception &) {
            ok = false;
        }
        password_ = saved;
    }
    if (openedHere) {
        CloseFiles();
        if (!active_)
            headersLoaded_ = false;
    }
    return ok;
}

} // namespace smulo
