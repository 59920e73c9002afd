// TNimbDataManager: BLOB storage. Values live in T.bdf in blocks, their
// headers in T.bif; every block write goes through the write-behind log, and
// T.bif is written at each flush after the blocks it describes.
#include "engine/crypto/NTblCipher.h"
#include "engine/crypto/NTblCompress.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"

#include <algorithm>
#include <cstring>

namespace smulo {

namespace {

// Scope guard for the public BLOB operations: it takes the manager's re-entrant lock when built
// and releases it when destroyed, so each Lock is matched by exactly one Unlock, even when the
// operation throws.
class TManagerGuard {
public:
    explicit TManagerGuard(TNimbDataManager &m) : m_(m) { m_.Lock(); }
    ~TManagerGuard() { m_.Unlock(); }
    // Copying is deleted because a copy would call Unlock a second time for a single Lock.
    TManagerGuard(const TManagerGuard &) = delete;
    TManagerGuard &operator=(const TManagerGuard &) = delete;

private:
    TNimbDataManager &m_;
};

// These four types are the BLOB fields. A BLOB field's index among the BLOB fields is the number
// of such fields before it in fields_, and blobs_ uses that index for its columns.
bool IsBlobField(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

// The 16-byte check text: length byte and the CRC-32 text (8 characters).
void BlobCheckText(const uint8_t *data, size_t count, uint8_t *checkText, const char *operation)
{
    // Any failure of the checksum routine becomes this operation's "crc calc error". The text is
    // cut to 12 characters, and all 16 bytes are zeroed first, so the bytes after the text are
    // always zero.
    std::string text;
    try {
        text = BufferCheckText(data, count);
    } catch (const std::exception &) {
        throw Exception(std::string("Error in TNimbDataManager.") + operation + " - crc calc error");
    }
    const size_t n = std::min<size_t>(text.size(), 12);
    std::memset(checkText, 0, 16);
    checkText[0] = static_cast<uint8_t>(n);
    std::memcpy(checkText + 1, text.data(), n);
}

const char *const kRead = "Error in TNimbDataManager.qzReadBLOBValue - ";
const char *const kWrite = "Error in TNimbDataManager.qzWriteBLOBValue - ";

} // namespace

// ------------------------------------------------------------------ headers

TNTblBlobHeader &TNimbDataManager::BlobHeader(const char *operation, int fieldNo, int recordNo)
{
    // The checks run in a fixed order: the table must be open, the field must be a BLOB field,
    // then the record must have a row. Each check raises its own message.
    if (!active_)
        throw Exception(std::string("TNimbDataManager.") + operation + " - table \"" + tableName_ + "\" is not open.");
    if (!hasBlobFields_ || fieldNo < 0 || fieldNo >= header_.FieldCount ||
        !IsBlobField(fields_[static_cast<size_t>(fieldNo)].FieldType))
        throw Exception(std::string("Error in TNimbDataManager.") + operation +
                        " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(fieldNo));
    // The range is taken from the BLOB store's row count rather than RecordCount; LoadBlobHeaders
    // and qzAddBLOBRecord keep the two equal.
    if (recordNo < 0 || recordNo >= blobs_.RowCount())
        throw Exception(std::string("TNimbDataManager.") + operation +
                        " - invalid record Number, recPos = " + std::to_string(recordNo));
    // Converts the field number into a BLOB column. Example: the fields are Integer, Memo, String,
    // Blob and fieldNo = 3; one BLOB field (the Memo) comes before it, so blobField = 1.
    int blobField = 0;
    for (int i = 0; i < fieldNo; ++i)
        if (IsBlobField(fields_[static_cast<size_t>(i)].FieldType))
            ++blobField;
    return blobs_.Header(recordNo, blobField);
}

// Releases the value's blocks only when the header holds a value or a non-zero size. An empty
// header leaves blobsDirty_ untouched, so deleting a missing value causes no T.bif write.
void TNimbDataManager::ReleaseBlobParts(TNTblBlobHeader &header)
{
    if (header.HasValue() || header.ValueSize != 0) {
        blobs_.Release(header);
        blobsDirty_ = true;
    }
}

// ------------------------------------------------------------------ values

void TNimbDataManager::WriteBLOBValue(TStream *stream, int fieldNo, int recordNo)
{
    TManagerGuard guard(*this);
    // The write is refused before the stream or the header is examined.
    CheckWritable("WriteBLOBValue");
    if (!stream)
        throw Exception(std::string(kWrite) + "stream is not opened.");
    TNTblBlobHeader &header = BlobHeader("WriteBLOBValue", fieldNo, recordNo);
    const int64_t streamSize = stream->Size();
    // A zero-length stream means "no value": the old blocks are released and nothing is queued.
    if (streamSize == 0) {
        ReleaseBlobParts(header);
        return;
    }
    if (streamSize > (1 << 30))
        throw Exception(std::string(kWrite) + "the value is larger than 1 GB.");
    // 1. The bytes, without the framework's graphic header.
    const int64_t skip = IsStreamGraphic(*stream) ? 8 : 0;
    // ValueSize leaves out the skipped graphic header, so ReadBLOBValue returns only the bytes
    // that follow it.
    std::vector<uint8_t> value(static_cast<size_t>(streamSize - skip));
    stream->SetPosition(skip);
    stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
    const int32_t valueSize = static_cast<int32_t>(value.size());
    uint8_t checkText[16];
    // The check text covers the plain, uncompressed bytes. DecodeBlobValue recomputes it after
    // deciphering and decompressing.
    BlobCheckText(value.data(), value.size(), checkText, "qzWriteBLOBValue");
    // 2. Compressed and enciphered; nothing has changed when this fails.
    std::vector<uint8_t> stored;
    // The compression level comes from the table header, not from the settings for new tables, so
    // every value of a table shares one mode.
    const int level = header_.BLOBCompression;
    if (level > 0 && valueSize > 0) {
        int32_t packedSize = 0;
        bool ok = false;
        try {
            ok = qzCompressBuffer(value.data(), valueSize, stored, level, packedSize);
        } catch (const std::exception &) {
            throw Exception(
                "Error in TNimbDataManager.qzReadBLOBValue - decompressing error, mode=" + std::to_string(level) + ".");
        }
        if (!ok)
            throw Exception(std::string(kWrite) + "qzCompress compressing error! mode = " + std::to_string(level) +
                            ", tSize = " + std::to_string(valueSize) + ", hSize = " + std::to_string(packedSize));
        // The packed buffer is trimmed to the size the compressor reports, so StoredSize is the
        // real packed length.
        stored.resize(static_cast<size_t>(packedSize));
    } else {
        stored = std::move(value);
    }
    // StoredSize is measured before the zero padding to whole blocks; DecodeBlobValue trims the
    // padding back off. Example: block size 512 and 1300 stored bytes give 3 blocks, a 1536-byte
    // buffer and StoredSize 1300.
    const int32_t storedSize = static_cast<int32_t>(stored.size());
    // Enciphering covers only the StoredSize bytes; the padding added afterwards stays zero.
    if (header_.Encrypted) {
        if (password_.empty())
            throw Exception(std::string(kWrite) + "no password specified.");
        try {
            EncipherTableBuffer(password_, stored.data(), stored.size());
        } catch (const std::exception &) {
            throw Exception(std::string(kWrite) + "decoding error.");
        }
    }
    // 3. Whole blocks; the old value's blocks are free before new ones are taken.
    const int32_t blocks = (storedSize + blobBlockSize_ - 1) / blobBlockSize_;
    stored.resize(static_cast<size_t>(blocks) * static_cast<size_t>(blobBlockSize_), 0);
    // The old blocks are released first so that Allocate can reuse them. The header changes only
    // from here on, after every step that can raise has succeeded.
    ReleaseBlobParts(header);
    header.Parts = blobs_.Allocate(blocks);
    header.StoredSize = storedSize;
    header.ValueSize = valueSize;
    std::memcpy(header.CheckText, checkText, 16);
    blobsDirty_ = true;
    std::vector<TBlobBlockRange> ranges;
    for (const TNTblBlobPart &part : header.Parts)
        ranges.push_back({part.StartBlock, part.BlockCount});
    // The padded blocks are queued in the write-behind log with their block ranges. T.bif is
    // written at the next flush, after these blocks reach T.bdf.
    log_->AddBlob(recordNo, stored.data(), static_cast<int>(stored.size()), std::move(ranges));
    AutoFlushCheck();
}

void TNimbDataManager::DeleteBLOBValue(int fieldNo, int recordNo)
{
    TManagerGuard guard(*this);
    CheckWritable("DeleteBLOBValue");
    ReleaseBlobParts(BlobHeader("DeleteBLOBValue", fieldNo, recordNo));
}

// Uses the read operation's name in its messages. The result is the uncompressed size, not the
// number of bytes on disk.
int32_t TNimbDataManager::BLOBValueSize(int fieldNo, int recordNo)
{
    TManagerGuard guard(*this);
    return BlobHeader("ReadBLOBValue", fieldNo, recordNo).ValueSize;
}

void TNimbDataManager::ReadBLOBValue(TStream *stream, int fieldNo, int recordNo)
{
    TManagerGuard guard(*this);
    if (!stream)
        throw Exception(std::string(kRead) + "stream is not opened.");
    // A copy of the header, so later changes the flush and the run read below make to the store do
    // not affect it.
    const TNTblBlobHeader header = BlobHeader("ReadBLOBValue", fieldNo, recordNo);
    // The stream is emptied before anything else, so a record without a value leaves it empty.
    stream->SetSize(0);
    stream->SetPosition(0);
    if (!header.HasValue())
        return;
    const TFieldType type = fields_[static_cast<size_t>(fieldNo)].FieldType;
    // Memo texts of plain tables only: an enciphered value is deciphered
    // with the password of each read.
    const bool memo = (type == ftMemo || type == ftFmtMemo) && !header_.Encrypted && header.Parts.size() == 1 &&
                      header.ValueSize <= TNTblBlobValueCache::kLargestValue;
    int blobField = 0;
    for (int i = 0; i < fieldNo; ++i)
        if (IsBlobField(fields_[static_cast<size_t>(i)].FieldType))
            ++blobField;
    const int64_t key = blobs_.ValueKey(recordNo, blobField);
    if (memo) {
        // The cache lookup takes the header as well as the row-and-field key.
        if (const std::string *cached = blobs_.Values.Find(key, header)) {
            stream->WriteBuffer(cached->data(), static_cast<int64_t>(cached->size()));
            stream->SetPosition(0);
            return;
        }
    }
    // Blocks still queued in the log are written to T.bdf (without a durable sync) before the file
    // is read, so the read sees the latest value. Read-only tables skip this.
    if (log_ && !log_->Empty() && !readOnly_)
        FlushLog(false);
    if (memo) {
        // The second of two consecutive records starts a run.
        const bool run = blobField == lastMemoMissField_ && recordNo == lastMemoMissRow_ + 1;
        lastMemoMissRow_ = recordNo;
        lastMemoMissField_ = blobField;
        if (run) {
            ReadBlobValueRun(blobField, recordNo);
            // A value the run did not cache (damaged, outside the window, or a short read) falls
            // through to the single read below.
            if (const std::string *cached = blobs_.Values.Find(key, header)) {
                stream->WriteBuffer(cached->data(), static_cast<int64_t>(cached->size()));
                stream->SetPosition(0);
                return;
            }
        }
    }
    // 1. The blocks, part by part.
    size_t total = 0;
    // The buffer holds every block of every part; the padding is removed later by DecodeBlobValue.
    for (const TNTblBlobPart &part : header.Parts)
        total += static_cast<size_t>(part.BlockCount) * static_cast<size_t>(blobBlockSize_);
    std::vector<uint8_t> data(total);
    size_t at = 0;
    for (const TNTblBlobPart &part : header.Parts) {
        const int32_t bytes = part.BlockCount * blobBlockSize_;
        blobDataFile_->SetPosition(part.StartBlock * blobBlockSize_);
        if (blobDataFile_->Read(data.data() + at, bytes) != bytes)
            throw Exception(std::string(kRead) + "cannot read the blocks of the value from " + FileName(".bdf"));
        at += static_cast<size_t>(bytes);
    }
    const std::vector<uint8_t> value = DecodeBlobValue(header, std::move(data));
    // Only memo values that passed every decode check are put in the cache.
    if (memo)
        blobs_.Values.Put(key, header, std::string(value.begin(), value.end()));
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    stream->SetPosition(0);
}

void TNimbDataManager::ReadBlobValueRun(int blobField, int recordNo)
{
    // The caller has already made sure this record's value exists and has exactly one part.
    const int32_t first = blobs_.Header(recordNo, blobField).Parts[0].StartBlock;
    // The window is counted in blocks. Example: 262144 bytes with 512-byte blocks gives 512
    // blocks; a block larger than kScanBytes still gives 1.
    const int32_t window = std::max<int32_t>(1, static_cast<int32_t>(kScanBytes) / blobBlockSize_);
    // The records whose value is one part inside the window, in order; a
    // record without a value does not end the run.
    int32_t end = first;
    int last = recordNo;
    for (int r = recordNo; r < blobs_.RowCount(); ++r) {
        const TNTblBlobHeader &h = blobs_.Header(r, blobField);
        if (!h.HasValue())
            continue;
        // The run ends at the first value that has several parts, starts before `first`, ends past
        // the window, or is too large to cache.
        if (h.Parts.size() != 1 || h.Parts[0].StartBlock < first ||
            h.Parts[0].StartBlock + h.Parts[0].BlockCount > first + window ||
            h.ValueSize > TNTblBlobValueCache::kLargestValue)
            break;
        end = std::max(end, h.Parts[0].StartBlock + h.Parts[0].BlockCount);
        last = r;
    }
    // When the next miss is on row last + 1, it starts a new run from there.
    lastMemoMissRow_ = last; // a miss right after the run starts the next one
    // Example: first = 100 and end = 140 with 512-byte blocks make one read of 20480 bytes.
    const int32_t bytes = (end - first) * blobBlockSize_;
    std::vector<uint8_t> run(static_cast<size_t>(bytes));
    blobDataFile_->SetPosition(first * blobBlockSize_);
    if (blobDataFile_->Read(run.data(), bytes) != bytes)
        return; // the single reads report what cannot be read
    for (int r = recordNo; r <= last; ++r) {
        const TNTblBlobHeader &h = blobs_.Header(r, blobField);
        if (!h.HasValue())
            continue;
        const size_t from = static_cast<size_t>(h.Parts[0].StartBlock - first) * static_cast<size_t>(blobBlockSize_);
        // A header whose StoredSize exceeds its own blocks would slice past its part, so it is
        // skipped and left to the single read.
        if (static_cast<size_t>(h.StoredSize) > static_cast<size_t>(h.Parts[0].BlockCount) * blobBlockSize_)
            continue;
        try {
            std::vector<uint8_t> value = DecodeBlobValue(
                h, std::vector<uint8_t>(run.begin() + static_cast<std::ptrdiff_t>(from),
                                        run.begin() + static_cast<std::ptrdiff_t>(from) + h.StoredSize));
            blobs_.Values.Put(blobs_.ValueKey(r, blobField), h, std::string(value.begin(), value.end()));
        } catch (const Exception &) {
            // A damaged value is left to its own read, which raises.
        }
    }
}

std::vector<uint8_t> TNimbDataManager::DecodeBlobValue(const TNTblBlobHeader &header, std::vector<uint8_t> data)
{
    // The data must hold at least StoredSize bytes; the surplus is block padding and is cut off.
    if (static_cast<size_t>(header.StoredSize) > data.size())
        throw Exception(std::string(kRead) + "crc error");
    data.resize(static_cast<size_t>(header.StoredSize));
    // 2. Deciphered and decompressed.
    if (header_.Encrypted) {
        if (password_.empty())
            throw Exception(std::string(kRead) + "no password specified.");
        try {
            DecipherTableBuffer(password_, data.data(), data.size());
        } catch (const std::exception &) {
            throw Exception(std::string(kRead) + "decoding error.");
        }
    }
    const int level = header_.BLOBCompression;
    std::vector<uint8_t> value;
    if (level > 0 && header.ValueSize > 0) {
        // Mode 1 compression in tables opened below version 2.199 is refused with its own message.
        if (versionAtOpen_ < 2.199 && level == 1)
            throw Exception(std::string(kRead) + "table version too old. Try to open it by NimbTable version 2.20");
        // The expected output size is the recorded ValueSize.
        int32_t produced = header.ValueSize;
        bool ok = false;
        try {
            ok = qzDecompressBuffer(data.data(), header.StoredSize, value, level, produced);
        } catch (const std::exception &) {
            throw Exception(std::string(kRead) + "decompressing error, mode=" + std::to_string(level) + ".");
        }
        if (!ok)
            throw Exception(std::string(kRead) + "qzDecompress decompressing error! mode = " + std::to_string(level) +
                            ", k = " + std::to_string(produced) + ", tSize = " + std::to_string(header.ValueSize) +
                            ", hSize = " + std::to_string(header.StoredSize));
    } else {
        // An uncompressed value cannot be longer than its stored bytes. It is trimmed to
        // ValueSize, which removes the padding.
        if (header.ValueSize > header.StoredSize)
            throw Exception(std::string(kRead) + "crc error");
        value = std::move(data);
        value.resize(static_cast<size_t>(header.ValueSize));
    }
    // 3. Checked before the caller sees it.
    uint8_t checkText[16];
    try {
        BlobCheckText(value.data(), value.size(), checkText, "qzReadBLOBValue");
    } catch (const Exception &) {
        throw Exception(std::string(kRead) + "crc error");
    }
    // The length byte is compared first, then only that many text bytes.
    if (checkText[0] != header.CheckText[0] || std::memcmp(checkText + 1, header.CheckText + 1, checkText[0]) != 0)
        throw Exception(std::string(kRead) + "crc error");
    return value;
}

// ------------------------------------------------------------------ rows

void TNimbDataManager::qzAddBLOBRecord()
{
    TManagerGuard guard(*this);
    // Tables without BLOB fields, or where every record already has a row, return here. This makes
    // a repeated call harmless.
    if (!hasBlobFields_ || blobs_.RowCount() >= header_.RecordCount)
        return;
    // Exactly one row may be missing: the row of the record appended last. Any other difference
    // raises.
    if (blobs_.RowCount() != header_.RecordCount - 1)
        throw Exception("TNimbDataManager.qzAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
    blobs_.AddRow();
    blobsDirty_ = true;
}

void TNimbDataManager::DeleteBLOBRecord(int recordNo)
{
    TManagerGuard guard(*this);
    CheckWritable("DeleteBLOBRecord");
    if (!hasBlobFields_)
        return;
    if (recordNo < 0 || recordNo >= blobs_.RowCount())
        throw Exception("TNimbDataManager.DeleteBLOBRecord - invalid record Number, recPos = " +
                        std::to_string(recordNo));
    // Callers run this before qzDeleteRecord, so at that point rows and records still have the
    // same count.
    blobs_.DeleteRow(recordNo);
    blobsDirty_ = true;
}

int TNimbDataManager::BlobRowCount() const
{
    // Without BLOB fields this reports RecordCount, so comparisons against RecordCount always
    // match.
    return hasBlobFields_ ? blobs_.RowCount() : header_.RecordCount;
}

// ------------------------------------------------------------------ T.bif

void TNimbDataManager::SaveBLOBHeaders(bool force)
{
    TManagerGuard guard(*this);
    if ((readOnly_ || !hasBlobFields_) && !force)
        return;
    if (log_ && !log_->Empty())
        FlushLog(false); // saves the headers after the blocks
    // Marking the store dirty forces the write even when nothing changed since the last save.
    blobsDirty_ = true;
    SaveBlobHeaders();
}

// Called by every flush after the log reached the files.
void TNimbDataManager::SaveBlobHeaders()
{
    // Skipped when nothing changed, when there is no T.bif or when the table is read-only;
    // blobsDirty_ stays set until a write happens.
    if (!blobsDirty_ || !blobHeaderFile_ || readOnly_)
        return;
    // An empty store needs no blocks, so T.bdf is truncated to zero bytes.
    if (blobs_.RowCount() == 0) {
        // No rows: no blocks either, and nothing left on the free list.
        blobs_.Clear();
        if (blobDataFile_)
            blobDataFile_->SetSize(0);
    }
    // The store is stamped with the table's block size and version before it is encoded.
    blobs_.BlockSize = blobBlockSize_;
    blobs_.Version = header_.Version;
    const std::vector<uint8_t> bytes = qzEncodeBlobHeaderFile(blobs_);
    // The file is resized to the new encoding first, so a shorter encoding leaves no old bytes at
    // the end.
    blobHeaderFile_->SetSize(static_cast<int32_t>(bytes.size()));
    blobHeaderFile_->SetPosition(0);
    if (blobHeaderFile_->Write(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        throw Exception("Error in TNimbDataManager.SaveBLOBHeaders - cannot write " + FileName(".bif"));
    // The flag clears only after a complete write; on a failed write it stays set and the next
    // flush writes again.
    blobsDirty_ = false;
}

void TNimbDataManager::CreateBlobHeaders()
{
    // A new table starts with an empty store: only the BLOB field count and the block size are
    // set, and it is written and flushed at once.
    blobs_ = TNTblBlobStore();
    blobs_.FieldCount = 0;
    for (const TNTblFieldHeader &f : fields_)
        if (IsBlobField(f.FieldType))
            ++blobs_.FieldCount;
    blobs_.BlockSize = blobBlockSize_;
    blobsDirty_ = true;
    SaveBlobHeaders();
    if (blobHeaderFile_)
        blobHeaderFile_->Flush();
}

// After a salvage, once the table is open: every value found is read once;
// one that fails its check text (a wrong guess, damaged blocks) is dropped
// and counted lost. Then the headers are saved (a writable table).
void TNimbDataManager::VerifySalvagedBlobs()
{
    // The flag is cleared first, so the check runs once per open.
    blobsSalvaged_ = false;
    std::vector<int> fieldNos;
    for (int f = 0; f < static_cast<int>(fields_.size()); ++f)
        if (IsBlobField(fields_[static_cast<size_t>(f)].FieldType))
            fieldNos.push_back(f);
    // Each value is decoded through ReadBLOBValue. Example: 3 BLOB fields, row 4 and the second
    // BLOB field (b = 1) record lost number 13.
    for (int r = 0; r < blobs_.RowCount(); ++r) {
        for (size_t b = 0; b < fieldNos.size(); ++b) {
            TNTblBlobHeader &h = blobs_.Header(r, static_cast<int>(b));
            if (!h.HasValue())
                continue;
            try {
                TMemoryStream value;
                ReadBLOBValue(&value, fieldNos[b], r);
            } catch (const std::exception &) {
                // A value that fails its check becomes an empty header, so its blocks no longer
                // count as used.
                h = TNTblBlobHeader();
                lostBlobValues_.push_back(r * static_cast<int>(fieldNos.size()) + static_cast<int>(b));
            }
        }
    }
    std::sort(lostBlobValues_.begin(), lostBlobValues_.end());
    // The free list is emptied before CheckBlocks runs over the remaining headers.
    blobs_.FreeList.clear();
    blobs_.CheckBlocks();
    blobsDirty_ = true;
    // Read-only tables keep the checked headers in memory only.
    if (!readOnly_) {
        SaveBlobHeaders();
        blobHeaderFile_->Flush();
    }
}

void TNimbDataManager::LoadBlobHeaders()
{
    // The state of any earlier open is cleared before the files are read.
    lostBlobValues_.clear();
    blobsSalvaged_ = false;
    blobs_ = TNTblBlobStore();
    blobsDirty_ = false;
    if (!hasBlobFields_)
        return;
    int32_t blobFields = 0;
    for (const TNTblFieldHeader &f : fields_)
        if (IsBlobField(f.FieldType))
            ++blobFields;
    const std::string corrupted = "Table is corrupted - blob headers cannot be decompressed. TableName = " + tableName_;
    try {
        if (versionAtOpen_ >= 1.249 && versionAtOpen_ < 2.199)
            throw Exception("Unsupported table format. Please write to the engine's support address for help "
                            "converting it.");
        if (!blobHeaderFile_ || !blobDataFile_)
            throw Exception(corrupted + " (the BLOB files cannot be opened)");
        const int32_t size = blobHeaderFile_->GetSize();
        const int32_t dataSize = blobDataFile_->GetSize();
        TNTblBlobStore store;
        // Both files empty means a table that has never stored a value; the store starts with the
        // table's BLOB field count.
        if (size == 0 && dataSize == 0) {
            // Never written: no values yet.
            store.FieldCount = blobFields;
            store.BlockSize = blobBlockSize_ > 0 ? blobBlockSize_ : 512;
        } else {
            std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
            blobHeaderFile_->SetPosition(0);
            // A non-empty T.bdf with an empty or short T.bif counts as corrupted.
            if (size <= 0 || blobHeaderFile_->Read(bytes.data(), size) != size)
                throw Exception(corrupted);
            store = qzDecodeBlobHeaderFile(bytes, versionAtOpen_ >= 1.249, tableName_);
            // The stored BLOB field count must match the fields of the table.
            if (store.FieldCount != blobFields)
                throw Exception(corrupted + " (BLOBFieldCount = " + std::to_string(store.FieldCount) +
                                ", the table has " + std::to_string(blobFields) + ")");
            // Example: a T.bdf of 10240 bytes with 512-byte blocks gives EndBlock 20; CheckBlocks
            // measures the headers against it.
            store.EndBlock = dataSize / store.BlockSize;
            try {
                store.CheckBlocks();
            } catch (const Exception &e) {
                throw Exception(corrupted + " (" + e.Message() + ")");
            }
        }
        blobs_ = std::move(store);
        blobBlockSize_ = blobs_.BlockSize;
    } catch (const Exception &e) {
        // Outside repair mode every failure reaches OpenTable.
        if (!repairMode_)
            throw;
        // Repair mode: the headers are rebuilt from what T.bif still holds
        // and from T.bdf; every value is checked by its check text when read.
        std::vector<uint8_t> bytes;
        int32_t dataSize = 0;
        // Whatever can be read is kept; read errors are ignored, so the salvage works with the
        // bytes obtained.
        try {
            if (blobHeaderFile_) {
                bytes.resize(static_cast<size_t>(std::max(blobHeaderFile_->GetSize(), 0)));
                blobHeaderFile_->SetPosition(0);
                bytes.resize(static_cast<size_t>(
                    std::max(blobHeaderFile_->Read(bytes.data(), static_cast<int32_t>(bytes.size())), 0)));
            }
            if (blobDataFile_)
                dataSize = blobDataFile_->GetSize();
        } catch (const std::exception &) {
        }
        bool headerFound = false;
        blobs_ = qzSalvageBlobHeaderFile(bytes, versionAtOpen_ >= 1.249, blobFields,
                                         blobBlockSize_ > 0 ? blobBlockSize_ : 512, dataSize, header_.RecordCount,
                                         lostBlobValues_, headerFound);
        blobBlockSize_ = blobs_.BlockSize;
        std::string note = e.Message() + ". The BLOB headers were rebuilt from " + FileName(".bif") + " and " +
                           FileName(".bdf");
        if (!lostBlobValues_.empty())
            note += "; " + std::to_string(lostBlobValues_.size()) + " BLOB values could not be recovered";
        // The note is appended to the open messages, separated by CRLF, so the open succeeds but
        // still reports what was rebuilt.
        lastOpenError_ += (lastOpenError_.empty() ? "" : "\r\n") + note + ".";
        blobsDirty_ = true;
        blobsSalvaged_ = true;
    }
    // One row per record: rows are added or removed at the end.
    if (blobs_.RowCount() != header_.RecordCount) {
        while (blobs_.RowCount() < header_.RecordCount)
            blobs_.AddRow();
        while (blobs_.RowCount() > header_.RecordCount)
            blobs_.DeleteRow(blobs_.RowCount() - 1);
        blobsDirty_ = true;
    }
    // Salvaged headers are not saved here; VerifySalvagedBlobs saves them after checking every
    // value.
    if (blobsDirty_ && !readOnly_ && !blobsSalvaged_) {
        SaveBlobHeaders();
        blobHeaderFile_->Flush();
        if (blobDataFile_)
            blobDataFile_->Flush();
    }
}

} // namespace smulo
