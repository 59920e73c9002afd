// TNimbDataset: storing records (post, add, delete), the uniqueness and
// required-field checks, and the value interface of the SQL processor (the
// BLOB cache and its streams: NimbTableBlobStream.cpp).
#include "engine/dataset/NimbTableDataset.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/core/Streams.h"
#include "platform/data/DatabaseError.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace smulo {

namespace {

// Values of these types are not read from the record slot; they come from the BLOB cache or from
// ReadBLOBValue.
bool IsBlobType(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

// Holds the storage manager's change bracket for a scope.
class TChangeBracket {
public:
    // Lock in the constructor and Unlock in the destructor, so an exception thrown inside a change
    // still releases the bracket. Copying is disabled so that Unlock runs exactly once.
    explicit TChangeBracket(TNimbDataManager &dm) : dm_(dm) { dm_.Lock(); }
    ~TChangeBracket() { dm_.Unlock(); }
    TChangeBracket(const TChangeBracket &) = delete;
    TChangeBracket &operator=(const TChangeBracket &) = delete;

private:
    TNimbDataManager &dm_;
};

} // namespace

// ---------------------------------------------------------------- checks

void TNimbDataset::CheckRequiredTableFields(const uint8_t *image)
{
    // Checks against the table's field headers, not the TField definitions; the first required
    // field found null raises.
    for (int i = 0; i < dm_->FieldCount(); ++i) {
        const TNTblFieldHeader &header = dm_->FieldHeader(i);
        if (header.Required && dm_->IsNull(image, i))
            DatabaseErrorFmt(dbmsg::SFieldRequired, {header.FieldName});
    }
}

// For each unique or primary index, a binary search over the full index order finds the first
// record whose key is not below the image, and the equal keys that follow are scanned. An edit
// skips its own row id. When rowIdTaken is given, a clash on the row-id-only index sets the flag
// instead of raising, so the caller can pick a new row id.
void TNimbDataset::CheckUniqueKeys(const uint8_t *image, const char *operation, bool inserting, bool *rowIdTaken)
{
    const int32_t rowID = dm_->RowID(image);
    for (int k = 0; k < dm_->IndexCount(); ++k) {
        const TNTblIndex &index = dm_->Index(k);
        if (!(index.Header.Options & (kIdxUnique | kIdxPrimary)))
            continue;
        // Shortcut for the row-id-only index: it is skipped for an edit, for a row id above
        // LastRowID, or when no physical record holds that id. Otherwise, with a flag pointer the
        // flag is set; with a null pointer the scan below raises.
        if (index.Header.FieldCount() == 1 && index.Header.FieldNos[0] < 0) {
            // The row id alone: an edit keeps its row id; a new record's row id
            // above the last one given is free.
            if (!inserting || rowID > dm_->LastRowID() || PhysicalRecordOfRowID(rowID) < 0)
                continue;
            if (rowIdTaken) {
                *rowIdTaken = true;
                continue;
            }
        }
        // The full ordering of the index: restrictions must not hide a duplicate.
        const std::vector<int32_t> &order = dm_->IndexOrdering(k).Data();
        // Lower bound: low ends at the first position whose key is not less than the image. For
        // example, with keys 1, 3, 3, 5, searching 3 gives low = 1.
        int low = 0;
        int high = static_cast<int>(order.size());
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (dm_->CompareKeys(k, dm_->GetRecord(order[static_cast<size_t>(mid)]), image) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        // Equal keys are adjacent in index order, so the scan stops at the first key that differs.
        for (int i = low; i < static_cast<int>(order.size()); ++i) {
            const uint8_t *other = dm_->GetRecord(order[static_cast<size_t>(i)]);
            if (dm_->CompareKeys(k, other, image) != 0)
                break;
            // During an edit, the stored copy of the record being posted is not a duplicate of
            // itself.
            if (dm_->RowID(other) == rowID && !inserting)
                continue;
            if (inserting && rowIdTaken && index.Header.FieldCount() == 1 && index.Header.FieldNos[0] < 0) {
                *rowIdTaken = true;
                break;
            }
            // Any other record with an equal key raises an error that names the table and the
            // index.
            DatabaseError(std::string("TNimbDataSet.") + operation + " - key violation.\r\nTable name = \"" +
                          tableName_ + "\".\r\nUnique index name = \"" + index.Header.IndexName + "\".");
        }
    }
}

void TNimbDataset::RaiseRecordGone(const char *operation) const
{
    DatabaseError(std::string("TNimbDataSet.") + operation +
                  " - the record was deleted by another user. Table name = \"" + tableName_ + "\".");
}

// ---------------------------------------------------------------- storing

void TNimbDataset::InternalInsert()
{
    // A new record starts with an empty BLOB cache, so pending BLOB writes from an earlier record
    // are not carried over.
    DropBlobCache();
    insertInProgress_ = true;
}

void TNimbDataset::InternalCancel()
{
    DropBlobCache();
    insertInProgress_ = false;
}

void TNimbDataset::Post()
{
    // InternalPost takes the same session lock again while this one is held.
    TNimbSessionLock lock(Session());
    MarkKeyBufferModified(); // in set-key state
    TDataSet::Post();
}

void TNimbDataset::InternalPost()
{
    TNimbSessionLock lock(Session());
    // The framework's check runs only when the dataset is writable and open; the errors below
    // report the other cases.
    if (GetCanModify() && tableOpen_)
        TDataSet::InternalPost(); // the framework's required-field check
    if (!GetCanModify())
        throw Exception("Error in TNimbDataSet.InternalPost - table is read only.");
    if (!tableOpen_ || !dm_)
        throw Exception("Error in TNimbDataSet.InternalPost - table is not open.");
    const bool inserting = State() == dsInsert;
    if (!inserting && State() != dsEdit)
        throw Exception("Error in TNimbDataSet.InternalPost - invalid state.");
    uint8_t *image = ActiveBuffer();
    if (!image)
        throw Exception("Error in TNimbDataSet.InternalPost - 0 pointer to buffer.");
    CheckFreshness();
    // BLOB null bits are synced before CheckRequiredTableFields reads the image's null bits.
    SyncBlobNullBits(image);
    CheckRequiredTableFields(image);
    if (inserting) {
        InsertNewRecord(image, "InternalPost");
    } else {
        // The buffer's row id is written into the image before the uniqueness check, so the check
        // can recognise the record's own stored row.
        const int32_t rowID = BufferRowID(image);
        dm_->SetRowID(image, rowID);
        CheckUniqueKeys(image, "InternalPost", false, nullptr);
        const int recordNo = PhysicalRecordOfRowID(rowID);
        // A record deleted by another user since the edit began raises here, before anything is
        // written.
        if (recordNo < 0)
            RaiseRecordGone("InternalPost");
        // The visible position is taken before UpdateRecord, which can move the record within the
        // current index. The record is then patched out of its old position and into its new index
        // position.
        const int oldPosition = VisiblePositionOfRowID(rowID);
        lastPostedRowID_ = rowID;
        // The bracket covers the BLOB write, the update and both patches, and is released at the
        // end of this block.
        TChangeBracket bracket(*dm_);
        WriteCachedBlobs(recordNo);
        const int indexPosition = dm_->UpdateRecord(image, currentIndex_, recordNo);
        DropBlobCache();
        PatchRemove(oldPosition);
        PatchInsert(recordNo, indexPosition);
    }
    insertInProgress_ = false;
    // Taken only while the list is built, so the stamp matches the store's change count after this
    // dataset's own write.
    if (listBuilt_)
        changeStamp_ = dm_->ChangeCount();
}

void TNimbDataset::InsertNewRecord(uint8_t *image, const char *operation)
{
    int32_t rowID = dm_->RowID(image);
    bool rowIdTaken = false;
    // The first pass only flags a taken row id. If the id is taken, not positive or held by a
    // record, it becomes LastRowID + 1 and is checked again without the flag, so any clash then
    // raises. For example, with LastRowID 41 and an image carrying 37, which is still in use, the
    // record gets 42.
    CheckUniqueKeys(image, operation, true, &rowIdTaken);
    // A row id another dataset has used since this record was initialised.
    if (rowIdTaken || rowID <= 0 || (rowID <= dm_->LastRowID() && PhysicalRecordOfRowID(rowID) >= 0)) {
        rowID = dm_->LastRowID() + 1;
        dm_->SetRowID(image, rowID);
        CheckUniqueKeys(image, operation, true, nullptr);
    }
    // The row id is also stored in the four bytes after the record data; SetFieldValue keeps the
    // same copy.
    std::memcpy(image + recordSize_, &rowID, 4);
    lastPostedRowID_ = rowID;
    TChangeBracket bracket(*dm_);
    const int indexPosition = dm_->AppendRecord(image, currentIndex_);
    // An appended record is always the last physical record.
    const int recordNo = dm_->RecordCount() - 1;
    try {
        WriteCachedBlobs(recordNo);
    } catch (...) {
        // Take the record back so that BLOB rows and records stay paired.
        try {
            if (dm_->HasBlobFields())
                dm_->DeleteBLOBRecord(recordNo);
            dm_->qzDeleteRecord(currentIndex_, recordNo);
        } catch (...) {
        }
        listBuilt_ = false;
        throw;
    }
    DropBlobCache();
    PatchInsert(recordNo, indexPosition);
}

// The append flag is ignored; the record's place follows the current index, as in InternalPost.
void TNimbDataset::InternalAddRecord(TRecordBuffer buffer, bool /*append*/)
{
    TNimbSessionLock lock(Session());
    if (!buffer)
        throw Exception("Error in TNimbDataSet.InternalAddRecord - 0 pointer to Buffer.");
    if (!GetCanModify())
        throw Exception("Error in TNimbDataSet.InternalAddRecord - table is read only.");
    CheckTableOpen("InternalAddRecord");
    // Both the framework's field check and the table-header check run, as in InternalPost.
    CheckRequiredFields();
    CheckFreshness();
    CheckRequiredTableFields(buffer);
    InsertNewRecord(buffer, "InternalAddRecord");
    insertInProgress_ = false;
    if (listBuilt_)
        changeStamp_ = dm_->ChangeCount();
}

void TNimbDataset::InternalDelete()
{
    TNimbSessionLock lock(Session());
    if (!GetCanModify())
        throw Exception("Error in TNimbDataSet.InternalDelete - table is read only.");
    if (!tableOpen_ || !dm_)
        throw Exception("Error in TNimbDataSet.InternalDelete - table is not open.");
    CheckFreshness();
    if (visible_.empty())
        throw Exception("Error in TNimbDataSet.InternalDelete - no records in table.");
    TRecordBuffer active = ActiveBuffer();
    const int32_t rowID = BufferRowID(active);
    const int recordNo = PhysicalRecordOfRowID(rowID);
    if (recordNo < 0)
        RaiseRecordGone("InternalDelete");
    const int position = VisiblePositionOfRowID(rowID);
    // Entries in the visible list that named the last physical record are renumbered to recordNo
    // below, which matches the store moving its last record into the freed slot.
    const int last = dm_->RecordCount() - 1;
    {
        TChangeBracket bracket(*dm_);
        if (dm_->HasBlobFields())
            dm_->DeleteBLOBRecord(recordNo);
        dm_->qzDeleteRecord(currentIndex_, recordNo);
    }
    PatchRemove(position);
    if (last != recordNo)
        for (int32_t &entry : visible_)
            if (entry == last)
                entry = recordNo;
    const int count = static_cast<int>(visible_.size());
    // With no records left, the cursor becomes -1. Otherwise it stays at the deleted position,
    // clamped to the new last row: deleting position 4 of 5 leaves position 3. If the record was
    // not visible, the old position is clamped instead.
    if (count == 0)
        pos_ = -1;
    else if (position >= 0)
        pos_ = std::min(position, count - 1);
    else
        pos_ = std::min(std::max(pos_, 0), count - 1);
    DropBlobCache();
    if (listBuilt_)
        changeStamp_ = dm_->ChangeCount();
}

// ---------------------------------------------------------------- values for the SQL processor

void TNimbDataset::GetFieldValue(TNimbFieldValue &value, int fieldNo, bool /*copy*/)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        throw NTblException(7, Name(), {tableName_});
    if (!dm_)
        throw Exception("TNimbDataSet.GetFieldValue - DMHandle = nil");
    TRecordBuffer record = GetActiveRecordBuffer();
    if (!record)
        throw NTblException(8, Name(), {tableName_});
    const int fieldCount = dm_->FieldCount();
    // Valid numbers run from 0 to FieldCount inclusive; FieldCount itself stands for the row id,
    // which is returned as four bytes of auto-increment data.
    if (fieldNo < 0 || fieldNo > fieldCount)
        throw NTblException(9, Name(), {tableName_, fieldNo});
    value.Data.clear();
    if (fieldNo == fieldCount) {
        value.FieldType = ftAutoInc;
        value.IsNull = false;
        const int32_t rowID = dm_->RowID(record);
        value.Data.resize(4);
        std::memcpy(value.Data.data(), &rowID, 4);
        return;
    }
    const TNTblFieldHeader &header = dm_->FieldHeader(fieldNo);
    value.FieldType = header.FieldType;
    value.IsNull = dm_->IsNull(record, fieldNo);
    if (value.IsNull)
        return;
    const uint8_t *slot = record + header.Offset;
    if (IsBlobType(header.FieldType)) {
        TMemoryStream stream;
        const size_t entryNo = static_cast<size_t>(fieldNo);
        // A written cached stream takes precedence over the stored value. In insert state nothing
        // is stored yet, so without a cached stream the value stays empty.
        if (entryNo < blobCache_.size() && blobCache_[entryNo].written && blobCache_[entryNo].stream) {
            const std::string bytes = blobCache_[entryNo].stream->ToString();
            value.Data.assign(bytes.begin(), bytes.end());
        } else if (State() != dsInsert) {
            const int recordNo = PhysicalRecordOfRowID(BufferRowID(record));
            if (recordNo >= 0) {
                dm_->ReadBLOBValue(&stream, fieldNo, recordNo);
                const std::string bytes = stream.ToString();
                value.Data.assign(bytes.begin(), bytes.end());
            }
        }
        // An empty BLOB is reported as null.
        value.IsNull = value.Data.empty();
        return;
    }
    switch (header.FieldType) {
    case ftString: {
        // The bytes up to the first zero are returned, at most FieldSize - 1, because the last
        // byte is kept for the terminator.
        const size_t length = strnlen(reinterpret_cast<const char *>(slot), static_cast<size_t>(header.FieldSize - 1));
        value.Data.assign(slot, slot + length);
        break;
    }
    case ftWideString: {
        int length = 0;
        // Two-byte units are read until a zero unit, at most (FieldSize - 2) / 2 of them. For
        // example, FieldSize 22 allows up to 10 characters.
        while (length < (header.FieldSize - 2) / 2 && (slot[length * 2] || slot[length * 2 + 1]))
            ++length;
        value.Data.assign(slot, slot + length * 2);
        break;
    }
    case ftDate: {
        int32_t days;
        std::memcpy(&days, slot, 4);
        // A day count of zero or less reads as null, but its bytes are still returned.
        value.IsNull = days <= 0;
        value.Data.assign(slot, slot + 4);
        break;
    }
    case ftDateTime: {
        double ms;
        std::memcpy(&ms, slot, 8);
        // ms / 86400000 is the day count. NaN, or less than one whole day either way, reads as
        // null: 43200000 (half a day) truncates to 0.
        value.IsNull = std::isnan(ms) || std::trunc(ms / 86400000.0) == 0;
        value.Data.assign(slot, slot + 8);
        break;
    }
    default:
        value.Data.assign(slot, slot + header.FieldSize);
        break;
    }
}

void TNimbDataset::SetFieldValue(const TNimbFieldValue &value, int fieldNo)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        throw NTblException(7, Name(), {tableName_});
    if (!dm_)
        throw Exception("TNimbDataSet.SetFieldValue - DMHandle = nil");
    TRecordBuffer record = GetActiveRecordBuffer();
    if (!record)
        throw NTblException(8, Name(), {tableName_});
    const int fieldCount = dm_->FieldCount();
    if (fieldNo < 0 || fieldNo > fieldCount)
        throw NTblException(9, Name(), {tableName_, fieldNo});
    // TField numbers are one-based, so the field for table field n has FieldNo n + 1. The last
    // match wins, and none may exist.
    TField *field = nullptr;
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields()[i].FieldKind() == fkData && Fields()[i].FieldNo() == fieldNo + 1)
            field = &Fields()[i];
    if (fieldNo == fieldCount) {
        // A null row id, or one shorter than four bytes, is ignored. Otherwise it goes into both
        // the image and the trailing copy after the record data.
        if (!value.IsNull && value.Data.size() >= 4) {
            int32_t rowID;
            std::memcpy(&rowID, value.Data.data(), 4);
            dm_->SetRowID(record, rowID);
            std::memcpy(record + recordSize_, &rowID, 4);
        }
    } else {
        const TNTblFieldHeader &header = dm_->FieldHeader(fieldNo);
        if (IsBlobType(header.FieldType)) {
            if (!field)
                throw NTblException(10, Name(), {tableName_, fieldNo});
            // A BLOB is written through a write-mode blob stream; a null value leaves that stream
            // empty. It returns before the field-change event below.
            auto stream = CreateBlobStream(*field, bmWrite);
            if (!value.IsNull && !value.Data.empty())
                stream->Write(value.Data.data(), static_cast<int64_t>(value.Data.size()));
            return;
        }
        // Empty data counts as null here. A date with day 0, or a datetime below one whole day, is
        // null as well.
        bool null = value.IsNull || value.Data.empty();
        if (!null && header.FieldType == ftDate) {
            int32_t days = 0;
            // At most four bytes are copied; shorter data leaves the upper bytes zero.
            std::memcpy(&days, value.Data.data(), std::min<size_t>(4, value.Data.size()));
            null = days == 0;
        }
        if (!null && header.FieldType == ftDateTime) {
            double ms = 0;
            std::memcpy(&ms, value.Data.data(), std::min<size_t>(8, value.Data.size()));
            null = std::isnan(ms) || std::trunc(ms / 86400000.0) == 0;
        }
        uint8_t *slot = record + header.Offset;
        // The slot is zeroed first, so shorter values are zero-padded and string terminators are
        // present.
        std::memset(slot, 0, static_cast<size_t>(header.FieldSize));
        dm_->SetNull(record, fieldNo, null);
        if (!null) {
            size_t room = static_cast<size_t>(header.FieldSize);
            // A string keeps its last byte for the terminator. A wide string keeps its last two
            // bytes and an even count: FieldSize 21 gives (21 - 2) & ~1 = 18 bytes.
            if (header.FieldType == ftString)
                room = static_cast<size_t>(header.FieldSize - 1);
            else if (header.FieldType == ftWideString)
                room = static_cast<size_t>((header.FieldSize - 2) & ~1);
            std::memcpy(slot, value.Data.data(), std::min(room, value.Data.size()));
        }
    }
    const TDataSetState state = State();
    // No field-change event is sent in calc, filter or new-value state, or when no TField maps to
    // the table field.
    if (field && state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, field);
}

} // namespace smulo
