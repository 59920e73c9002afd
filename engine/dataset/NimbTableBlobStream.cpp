// TNimbDataset: BLOB access. The dataset keeps one cache entry per table
// field; an entry holds the value of that BLOB field of the current record
// in memory once a stream opened it. Streams read and write the entry, never
// the storage; posting writes the entries that were written to the storage
// manager's BLOB storage, and the cache is dropped whenever the current
// record changes, on cancel, after posting and on closing.
//
// During edit and insert an entry opened in that state is reused as it
// stands, so that a value written but not yet posted is what every later
// stream reads; a new record starts with no value at all. Outside those
// states each opening reads the stored value afresh.
//
// Cache streams are shared with the TNimbBlobStream objects that use them:
// a stream that outlives its entry (the cache was dropped, or another
// opening replaced the entry) still reads the value of the record it was
// made for but refuses writes, so no value can be lost silently or reach
// another record.
#include "engine/dataset/NimbTableDataset.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/core/Exception.h"
#include "platform/core/Streams.h"
#include "platform/data/DatabaseError.h"

#include <algorithm>

namespace smulo {

namespace {

bool IsBlobType(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

bool IsEditing(const TDataSet &dataSet)
{
    return dataSet.State() == dsEdit || dataSet.State() == dsInsert;
}

} // namespace

// ---------------------------------------------------------------- TNimbBlobStream

TNimbBlobStream::TNimbBlobStream(TNimbDataset &dataset, TField &field, TBlobStreamMode mode)
    : dataset_(dataset), field_(field), mode_(mode)
{
    if (mode != bmRead && !dataset.GetCanModify())
        throw Exception("Error in TNimbBlobStream.Create - Dataset is read only!");
    cache_ = dataset.OpenBlobCache(field, mode, fieldNo_);
    opened_ = cache_ != nullptr;
    if (opened_ && mode == bmWrite)
        Truncate();
}

TNimbBlobStream::~TNimbBlobStream()
{
    if (!opened_)
        return;
    try {
        // The NULL bit first, so that whoever hears of the change reads it.
        dataset_.CloseBlob(field_);
        if (modified_) {
            if (auto *blob = dynamic_cast<TBlobField *>(&field_))
                blob->SetModified(true);
            dataset_.DataEvent(deFieldChange, &field_);
        }
    } catch (...) {
        // A destructor cannot report; the value itself is already cached.
    }
}

bool TNimbBlobStream::Attached() const
{
    if (!opened_)
        return false;
    if (fieldNo_ < 0) // a record under test, not the current one
        return true;
    const auto &cache = dataset_.blobCache_;
    return static_cast<size_t>(fieldNo_) < cache.size() && cache[static_cast<size_t>(fieldNo_)].stream == cache_;
}

void TNimbBlobStream::CheckWritable(const char *operation)
{
    if (mode_ == bmRead)
        throw Exception(std::string("Error in TNimbBlobStream.") + operation + " - blob stream is read only!");
    // A value written after its record was posted, cancelled or left would
    // be lost: refuse it.
    if (!Attached() || !IsEditing(dataset_))
        throw NTblException(1085, dataset_.Name());
}

int64_t TNimbBlobStream::Read(void *buffer, int64_t count)
{
    if (!opened_ || count <= 0)
        return 0;
    cache_->SetPosition(position_);
    const int64_t read = cache_->Read(buffer, count);
    position_ += read;
    return read;
}

int64_t TNimbBlobStream::Write(const void *buffer, int64_t count)
{
    CheckWritable("Write");
    MarkModified();
    if (count <= 0)
        return 0;
    cache_->SetPosition(position_);
    const int64_t written = cache_->Write(buffer, count);
    position_ += written;
    return written;
}

int64_t TNimbBlobStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (!opened_)
        return 0;
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = position_;
    else if (origin == TSeekOrigin::soEnd)
        base = cache_->Size();
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
}

int64_t TNimbBlobStream::Size()
{
    return opened_ ? cache_->Size() : 0;
}

void TNimbBlobStream::SetSize(int64_t newSize)
{
    CheckWritable("SetSize");
    MarkModified();
    cache_->SetSize(std::max<int64_t>(0, newSize));
    position_ = std::min(position_, cache_->Size());
}

void TNimbBlobStream::Truncate()
{
    SetSize(position_);
}

void TNimbBlobStream::MarkModified()
{
    modified_ = true;
    if (fieldNo_ >= 0)
        dataset_.blobCache_[static_cast<size_t>(fieldNo_)].written = true;
}

// ---------------------------------------------------------------- the cache

void TNimbDataset::DropBlobCache()
{
    for (BlobCacheEntry &entry : blobCache_) {
        entry.stream.reset();
        entry.written = false;
        entry.editing = false;
    }
}

bool TNimbDataset::HasCachedBlobWrites() const
{
    return std::any_of(blobCache_.begin(), blobCache_.end(),
                       [](const BlobCacheEntry &entry) { return entry.written && entry.stream; });
}

void TNimbDataset::SyncBlobNullBits(uint8_t *image)
{
    for (size_t fieldNo = 0; fieldNo < blobCache_.size(); ++fieldNo) {
        const BlobCacheEntry &entry = blobCache_[fieldNo];
        if (entry.written && entry.stream)
            dm_->SetNull(image, static_cast<int>(fieldNo), entry.stream->Size() == 0);
    }
}

void TNimbDataset::WriteCachedBlobs(int recordNo)
{
    for (size_t fieldNo = 0; fieldNo < blobCache_.size(); ++fieldNo) {
        BlobCacheEntry &entry = blobCache_[fieldNo];
        if (entry.written && entry.stream) {
            entry.stream->SetPosition(0);
            dm_->WriteBLOBValue(entry.stream.get(), static_cast<int>(fieldNo), recordNo);
        }
    }
}

std::shared_ptr<TMemoryStream> TNimbDataset::OpenBlobCache(TField &field, TBlobStreamMode mode, int &entryNo)
{
    TNimbSessionLock lock(Session());
    entryNo = -1;
    if (!tableOpen_ || !dm_)
        throw Exception("Error in TNimbDataSet.InternalCreateBLOBStream - table is not opened.");
    const int fieldNo = TableFieldNo(field);
    if (fieldNo < 0 || fieldNo >= dm_->FieldCount() || !IsBlobType(dm_->FieldHeader(fieldNo).FieldType))
        DatabaseErrorFmt(dbmsg::SFieldNotBlob, {field.DisplayName()});
    const TRecordBuffer record = GetActiveRecordBuffer();
    const bool editing = IsEditing(*this);
    if (!record || (State() == dsBrowse && IsEmpty()))
        return nullptr; // no current record: the stream reads nothing

    // A record under test (calculated fields, filtering): its stored value,
    // read without touching the cache of the current record.
    if (record != ActiveBuffer() || (State() != dsBrowse && !editing)) {
        auto value = std::make_shared<TMemoryStream>();
        if (!dm_->IsNull(record, fieldNo)) {
            const int recordNo = PhysicalRecordOfRowID(BufferRowID(record));
            if (recordNo >= 0)
                dm_->ReadBLOBValue(value.get(), fieldNo, recordNo);
        }
        value->SetPosition(0);
        return value;
    }

    entryNo = fieldNo;
    BlobCacheEntry &entry = blobCache_.at(static_cast<size_t>(fieldNo));
    if (editing && entry.stream && entry.editing) {
        // Reused as it stands: what was written since the edit began.
        if (mode == bmWrite) {
            entry.stream->SetSize(0);
            entry.written = true;
        }
    } else {
        entry.stream = std::make_shared<TMemoryStream>();
        entry.written = mode == bmWrite;
        entry.editing = editing;
        // A new record has no stored value; a NULL field has none either.
        if (mode != bmWrite && State() != dsInsert && !dm_->IsNull(record, fieldNo)) {
            const int recordNo = PhysicalRecordOfRowID(BufferRowID(record));
            if (recordNo >= 0)
                dm_->ReadBLOBValue(entry.stream.get(), fieldNo, recordNo);
        }
    }
    entry.mode = mode;
    entry.stream->SetPosition(0);
    return entry.stream;
}

std::unique_ptr<TStream> TNimbDataset::DoCreateBlobStream(TField &field, TBlobStreamMode mode)
{
    TNimbSessionLock lock(Session());
    if (mode != bmRead && !GetCanModify())
        throw Exception("Error in TNimbDataset.CreateBlobStream - Dataset is read only!");
    // A write outside edit and insert would never be posted.
    if (mode != bmRead && !IsEditing(*this))
        throw NTblException(1085, Name());
    return std::make_unique<TNimbBlobStream>(*this, field, mode);
}

void TNimbDataset::CloseBlob(TField &field)
{
    const int fieldNo = TableFieldNo(field);
    if (!dm_ || fieldNo < 0 || static_cast<size_t>(fieldNo) >= blobCache_.size())
        return;
    const BlobCacheEntry &entry = blobCache_[static_cast<size_t>(fieldNo)];
    if (IsEditing(*this) && entry.written && entry.stream && ActiveBuffer())
        dm_->SetNull(ActiveBuffer(), fieldNo, entry.stream->Size() == 0);
}

} // namespace smulo
