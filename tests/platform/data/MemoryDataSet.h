// A small in-memory dataset for the framework tests: records live in a
// vector in insertion order, each with a row id that its bookmark carries.
// Its record buffer mirrors the engine's: a NULL byte per field, the native
// field slots, the calculated area, then the row id and the bookmark flag.
// Instrumented so tests can see what the framework asked of it.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/DatabaseError.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace smulo::test {

class TMemoryDataSet;

// The stream a TMemoryDataSet hands out for a BLOB field: reads and writes
// go to the dataset's cache entry for the field; freeing a modified stream
// marks the field modified and notifies the change; CloseBlob follows.
class TMemoryBlobStream : public TStream {
public:
    // In write mode the shared cache is truncated and marked modified, so even a write of nothing
    // counts as a change. Every mode starts reading at position 0.
    TMemoryBlobStream(TMemoryDataSet &dataSet, TField &field, TMemoryStream &cache, TBlobStreamMode mode);
    ~TMemoryBlobStream() override;

    // Reads and seeks go straight to the dataset's cache, so a later stream on the same entry sees
    // bytes written earlier and not yet posted.
    int64_t Read(void *buffer, int64_t count) override { return cache_.Read(buffer, count); }
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return cache_.Seek(offset, origin); }
    int64_t Size() override { return cache_.Size(); }
    // Resizing counts as a modification, so the destructor reports a change.
    void SetSize(int64_t newSize) override
    {
        cache_.SetSize(newSize);
        modified_ = true;
    }

private:
    TMemoryDataSet &dataSet_;
    TField &field_;
    // The dataset's blobCache_ entry for this field, held by reference and not owned by the
    // stream.
    TMemoryStream &cache_;
    TBlobStreamMode mode_;
    bool modified_ = false;
};

// The framework fills record buffers through GetRecord and GetRecordAt, and it writes field slots
// of the active buffer through SetFieldData. Post and delete then act on pos_, an index that moves
// only through the Internal cursor calls and the fetches. BLOB bytes stay in blobCache_ until a
// post writes them into the row or a cancel or a fetch in browse state drops them.
class TMemoryDataSet : public TDataSet {
public:
    // size matters only for sized kinds such as strings and bytes, and required goes into the
    // field definition.
    struct Column {
        std::string name;
        TFieldType type;
        int size;
        bool required;
    };

    explicit TMemoryDataSet(std::vector<Column> columns) : columns_(std::move(columns)) {}
    // Close is called here because, once the base destructor runs, the overrides of this class
    // would no longer be dispatched.
    ~TMemoryDataSet() override { Close(); }

    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // A bookmark is valid while a stored row still has its row id.
    bool BookmarkValid(const TBookmark &bookmark) override;
    // Removes a record behind the framework's back (another user's delete).
    void RemoveRowById(int32_t id);
    // Counts every stored row, with no regard to any filter.
    int StoredCount() const { return static_cast<int>(rows_.size()); }
    // Uses at, so an index out of range throws std::out_of_range instead of reading past the
    // vector.
    int32_t RowIdAt(int index) const { return rows_.at(static_cast<size_t>(index)).id; }
    // The cursor's position (index into the records, -1 before the first).
    int CursorPosition() const { return pos_; }

    // Like the engine: before every fetch, put the cursor on the record that
    // the framework shows as current (when there is one).
    bool followActiveRecord = false;

    // What the framework asked of the implementation.
    int setToRecordCalls = 0;
    int getRecordCalls = 0;
    int getRecordAtCalls = 0;
    int postCalls = 0;
    int closeCalls = 0;
    // Times the cursor was not on the active record when a post of an edit
    // or a delete was asked for (the framework must prevent that).
    int cursorMismatches = 0;
    // The row id InternalPost / InternalDelete acted on.
    int32_t lastPostedId = -1;
    int32_t lastDeletedId = -1;

    // BLOB bytes stored for field `fieldIndex` of the record with row id `id`.
    std::string StoredBlob(int32_t id, int fieldIndex) const;

protected:
    int GetRecordSize() override { return recordSize_; }
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    bool GetRecordAt(int index, TRecordBuffer buffer) override;
    void GetBookmarkData(TRecordBuffer buffer, TBookmark &data) override;
    void SetBookmarkData(TRecordBuffer buffer, const TBookmark &data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    // Answers false for NULL and otherwise copies the native slot when buffer is non-null.
    bool GetFieldData(const TField &field, void *buffer) override;
    void SetFieldData(TField &field, const void *buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return open_; }
    void InternalInitFieldDefs() override;
    // Before the first record, so the next gmNext fetch yields index 0. InternalLast puts the
    // cursor past the end, so gmPrior yields the last record.
    void InternalFirst() override { pos_ = -1; }
    void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalGotoBookmark(const TBookmark &bookmark) override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    void InternalPost() override;
    void InternalAddRecord(TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    // Cancelling discards the BLOB bytes written since the edit or insert began.
    void InternalCancel() override { blobCache_.clear(); }
    int GetRecordCount() override;
    int GetRecNo() override;
    bool GetCanModify() override { return !readOnly_; }
    void ClearCalcFields(TRecordBuffer buffer) override;
    std::unique_ptr<TStream> DoCreateBlobStream(TField &field, TBlobStreamMode mode) override;
    void CloseBlob(TField &field) override;

private:
    friend class TMemoryBlobStream;
    struct Row {
        int32_t id = 0;
        // image holds only the NULL bytes and field slots; the calculated area, row id and flag
        // exist only in record buffers.
        std::vector<uint8_t> image; // NULL bytes and field slots
        // Keyed by 0-based field index; a missing key reads as no bytes.
        std::map<int, std::string> blobs;
    };

    int IndexOfId(int32_t id) const;
    int32_t BufferId(TRecordBuffer buffer) const;
    void FillBuffer(const Row &row, TRecordBuffer buffer);
    void StoreNewRecord(TRecordBuffer buffer, bool append);
    void WriteCachedBlobs(Row &row);

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    // Filled in InternalOpen from a probe field of each column, so the slots follow column order
    // after the NULL bytes.
    std::vector<int> offsets_; // slot offset of each field in the image
    std::vector<int> sizes_;   // slot size of each field
    std::vector<bool> isBlob_;
    int imageSize_ = 0;
    int calcOffset_ = 0;
    int recordSize_ = 0;
    // -1 means before the first row and the row count means after the last.
    int pos_ = -1;
    // Row ids start at 1 and go up with each stored record; a deleted row's id is not used again.
    int32_t nextId_ = 1;
    bool open_ = false;
    bool readOnly_ = false;
    // Kept only for the current record; keyed like Row::blobs.
    std::map<int, std::unique_ptr<TMemoryStream>> blobCache_; // by field index, current record
};

// ---------------------------------------------------------------------------
// Implementation (header-only, shared by the test files)

inline TMemoryBlobStream::TMemoryBlobStream(TMemoryDataSet &dataSet, TField &field, TMemoryStream &cache,
                                            TBlobStreamMode mode)
    : dataSet_(dataSet), field_(field), cache_(cache), mode_(mode)
{
    if (mode == bmWrite) {
        cache_.SetSize(0);
        modified_ = true;
    }
    cache_.SetPosition(0);
}

inline TMemoryBlobStream::~TMemoryBlobStream()
{
    // Only a modified stream marks the field and notifies the change, but CloseBlob runs for every
    // stream so the field's NULL byte follows the cached size.
    if (modified_) {
        if (auto *blob = dynamic_cast<TBlobField *>(&field_))
            blob->SetModified(true);
        dataSet_.DataEvent(deFieldChange, &field_);
    }
    dataSet_.CloseBlob(field_);
}

inline int64_t TMemoryBlobStream::Write(const void *buffer, int64_t count)
{
    // A read stream rejects writes with a plain Exception, not an EDatabaseError.
    if (mode_ == bmRead)
        throw Exception("blob stream is read only");
    modified_ = true;
    return cache_.Write(buffer, count);
}

inline int TMemoryDataSet::IndexOfId(int32_t id) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

inline int32_t TMemoryDataSet::BufferId(TRecordBuffer buffer) const
{
    int32_t id;
    // The four id bytes start five bytes from the end of the buffer, just before the one-byte
    // bookmark flag.
    std::memcpy(&id, buffer + recordSize_ - 5, 4);
    return id;
}

inline void TMemoryDataSet::RemoveRowById(int32_t id)
{
    const int index = IndexOfId(id);
    if (index >= 0)
        rows_.erase(rows_.begin() + index);
}

inline std::string TMemoryDataSet::StoredBlob(int32_t id, int fieldIndex) const
{
    const int index = IndexOfId(id);
    // '<no record>' tells a missing row apart from a row whose BLOB is empty.
    if (index < 0)
        return "<no record>";
    const auto &blobs = rows_[static_cast<size_t>(index)].blobs;
    const auto found = blobs.find(fieldIndex);
    return found == blobs.end() ? std::string() : found->second;
}

inline void TMemoryDataSet::InternalInitFieldDefs()
{
    // Cleared first, so each open rebuilds the definitions instead of adding them again.
    FieldDefs().Clear();
    for (const Column &column : columns_)
        FieldDefs().Add(column.name, column.type, column.size, column.required);
}

inline void TMemoryDataSet::InternalOpen()
{
    InternalInitFieldDefs();
    // Only default fields are created here, and InternalClose destroys only those.
    if (DefaultFields())
        CreateFields();
    BindFields(true);
    offsets_.clear();
    sizes_.clear();
    isBlob_.clear();
    // With RecipeColumns there are three NULL bytes, so Naam's 41-byte slot starts at 3, Sterren's
    // 4 bytes at 44 and Snel's 1 byte at 48, which gives an image size of 49.
    int offset = static_cast<int>(columns_.size()); // one NULL byte per field
    for (const Column &column : columns_) {
        // A probe field is made per column only to learn its slot size and whether it is a BLOB;
        // it is discarded after the loop.
        const std::unique_ptr<TField> probe = CreateFieldForType(column.type, column.size, column.name);
        offsets_.push_back(offset);
        sizes_.push_back(probe->DataSize());
        isBlob_.push_back(probe->IsBlob());
        offset += probe->DataSize();
    }
    imageSize_ = offset;
    calcOffset_ = imageSize_;
    // Five extra bytes: a four-byte row id and a one-byte bookmark flag. The recipe layout with no
    // calculated fields gives 49 + 0 + 5 = 54.
    recordSize_ = imageSize_ + CalcFieldsSize() + 5;
    for (Row &row : rows_)
        row.image.resize(static_cast<size_t>(imageSize_), 0);
    // The bookmark is the four-byte row id.
    SetBookmarkSize(4);
    pos_ = -1;
    open_ = true;
}

inline void TMemoryDataSet::InternalClose()
{
    ++closeCalls;
    blobCache_.clear();
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    open_ = false;
}

inline void TMemoryDataSet::FillBuffer(const Row &row, TRecordBuffer buffer)
{
    // The whole buffer is zeroed first so the calculated area starts empty before GetCalcFields
    // fills it. The row id and bfCurrent are then written into the tail.
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    std::memcpy(buffer, row.image.data(), static_cast<size_t>(imageSize_));
    std::memcpy(buffer + recordSize_ - 5, &row.id, 4);
    buffer[recordSize_ - 1] = static_cast<uint8_t>(bfCurrent);
    GetCalcFields(buffer);
}

inline TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
    ++getRecordCalls;
    // In browse state with an active record, the cursor first moves to that record's row, so
    // stepping starts from the record the framework shows.
    if (followActiveRecord) {
        if (TRecordBuffer active = GetActiveRecordBuffer(); active && State() == dsBrowse) {
            const int index = IndexOfId(BufferId(active));
            if (index >= 0)
                pos_ = index;
        }
    }
    // Cached BLOB bytes survive fetches only during edit or insert, where they hold unposted data;
    // in any other state a fetch may change the record, so the cache is dropped.
    if (State() != dsEdit && State() != dsInsert)
        blobCache_.clear();
    const int count = static_cast<int>(rows_.size());
    for (;;) {
        switch (mode) {
        case gmNext:
            // With four rows and pos_ 3, gmNext sets pos_ to 4 and answers grEOF. gmPrior from
            // pos_ 0 sets it to -1 and answers grBOF.
            if (pos_ >= count - 1) {
                pos_ = count;
                return grEOF;
            }
            ++pos_;
            break;
        case gmPrior:
            if (pos_ <= 0) {
                pos_ = -1;
                return grBOF;
            }
            --pos_;
            break;
        case gmCurrent:
            if (pos_ < 0 || pos_ >= count) {
                if (doCheck)
                    DatabaseError("No current record");
                return grError;
            }
            break;
        }
        FillBuffer(rows_[static_cast<size_t>(pos_)], buffer);
        // A record rejected by the filter is skipped by looping on in the same direction, but
        // gmCurrent does not skip and answers grError.
        if (Filtered() && !DoFilterRecord(buffer)) {
            if (mode == gmCurrent)
                return grError;
            continue;
        }
        return grOK;
    }
}

inline bool TMemoryDataSet::GetRecordAt(int index, TRecordBuffer buffer)
{
    ++getRecordAtCalls;
    // Reads by 0-based index without touching pos_; this is what a positional read relies on.
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return false;
    FillBuffer(rows_[static_cast<size_t>(index)], buffer);
    return true;
}

inline void TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark &data)
{
    // Always four bytes, copied from the buffer's row id slot.
    data.assign(4, 0);
    std::memcpy(data.data(), buffer + recordSize_ - 5, 4);
}

inline void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark &data)
{
    // Data shorter than four bytes is ignored and leaves the buffer unchanged.
    if (data.size() >= 4)
        std::memcpy(buffer + recordSize_ - 5, data.data(), 4);
}

inline TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer)
{
    return static_cast<TBookmarkFlag>(buffer[recordSize_ - 1]);
}

inline void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag)
{
    buffer[recordSize_ - 1] = static_cast<uint8_t>(flag);
}

inline bool TMemoryDataSet::GetFieldData(const TField &field, void *buffer)
{
    TRecordBuffer record = GetActiveRecordBuffer();
    if (!record)
        return false;
    // Calculated and lookup fields live in the calculated area at their offset. The first byte is
    // 1 when a value is present, the reverse of the data NULL bytes, and DataSize value bytes
    // follow it.
    if (field.FieldKind() != fkData) {
        const uint8_t *slot = record + calcOffset_ + field.Offset();
        if (!slot[0])
            return false;
        if (buffer)
            std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
        return true;
    }
    // FieldNo is 1-based, so field 1 uses NULL byte 0 and slot 0. A non-NULL BLOB answers true
    // without copying, since its bytes are kept elsewhere.
    const int index = field.FieldNo() - 1;
    if (index < 0 || index >= static_cast<int>(columns_.size()) || record[index])
        return false;
    if (buffer && !isBlob_[static_cast<size_t>(index)])
        std::memcpy(buffer, record + offsets_[static_cast<size_t>(index)],
                    static_cast<size_t>(sizes_[static_cast<size_t>(index)]));
    return true;
}

inline void TMemoryDataSet::SetFieldData(TField &field, const void *buffer)
{
    // The write state is checked before the buffer is touched, so a write outside edit or insert
    // changes nothing.
    CheckWriteState();
    TRecordBuffer record = GetActiveRecordBuffer();
    if (!record)
        DatabaseError("No record buffer");
    if (field.FieldKind() != fkData) {
        uint8_t *slot = record + calcOffset_ + field.Offset();
        slot[0] = buffer ? 1 : 0;
        if (buffer)
            std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
    } else {
        // Validation runs before anything is stored, so a value that OnValidate rejects never
        // reaches the buffer.
        field.Validate(buffer);
        const auto index = static_cast<size_t>(field.FieldNo() - 1);
        bool null = buffer == nullptr;
        if (!null && (field.DataType() == ftString || field.DataType() == ftFixedChar))
            null = static_cast<const char *>(buffer)[0] == 0; // empty text is stored as NULL
        // A wide string counts as empty when its first two-byte unit is zero.
        if (!null && field.DataType() == ftWideString)
            null = static_cast<const char *>(buffer)[0] == 0 && static_cast<const char *>(buffer)[1] == 0;
        record[index] = null ? 1 : 0;
        // A BLOB slot holds no bytes, so only its NULL byte is set here.
        if (!null && !isBlob_[index])
            std::memcpy(record + offsets_[index], buffer, static_cast<size_t>(sizes_[index]));
    }
    const TDataSetState state = State();
    // No field-change notification is sent while calculated fields, a filter or a new value are
    // being worked out.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, &field);
}

inline void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer)
{
    ++setToRecordCalls;
    // The cursor moves only when the buffer's row id is stored. A new record's provisional id is
    // not yet stored, so the cursor stays where it is.
    const int index = IndexOfId(BufferId(buffer));
    if (index >= 0)
        pos_ = index;
}

inline void TMemoryDataSet::InternalGotoBookmark(const TBookmark &bookmark)
{
    if (bookmark.size() < 4)
        DatabaseError("Invalid bookmark");
    int32_t id;
    std::memcpy(&id, bookmark.data(), 4);
    // An id that no row has gives -1, before the first record.
    pos_ = IndexOfId(id);
}

inline void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer)
{
    std::memset(buffer, 0, static_cast<size_t>(recordSize_));
    // Every NULL byte is set to 1, and the id slot gets nextId_ as a provisional id; nextId_ is
    // advanced only when the record is stored.
    for (size_t i = 0; i < columns_.size(); ++i)
        buffer[i] = 1; // every field NULL
    std::memcpy(buffer + recordSize_ - 5, &nextId_, 4);
}

inline void TMemoryDataSet::ClearCalcFields(TRecordBuffer buffer)
{
    std::memset(buffer + calcOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
}

inline void TMemoryDataSet::WriteCachedBlobs(Row &row)
{
    // Every cached entry is copied into the row, read-only openings included, and the cache is
    // then emptied.
    for (auto &[index, stream] : blobCache_)
        row.blobs[index] = stream->ToString();
    blobCache_.clear();
}

inline void TMemoryDataSet::StoreNewRecord(TRecordBuffer buffer, bool append)
{
    Row row;
    row.id = nextId_++;
    std::memcpy(buffer + recordSize_ - 5, &row.id, 4);
    row.image.assign(buffer, buffer + imageSize_);
    WriteCachedBlobs(row);
    lastPostedId = row.id;
    int at = static_cast<int>(rows_.size());
    // An insert takes the cursor row's place, so inserting with rows A,B,C and pos_ 1 puts the new
    // row at 1 and moves B to 2. An append, or a cursor outside the rows, adds the row at the end.
    if (!append && pos_ >= 0 && pos_ < at)
        at = pos_;
    rows_.insert(rows_.begin() + at, std::move(row));
    pos_ = at;
}

inline void TMemoryDataSet::InternalPost()
{
    TDataSet::InternalPost();
    ++postCalls;
    if (readOnly_)
        DatabaseError("read only");
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == dsInsert) {
        // The bfEOF bookmark flag marks an appended record, and any other flag an inserted one.
        StoreNewRecord(buffer, GetBookmarkFlag(buffer) == bfEOF);
        return;
    }
    const int32_t id = BufferId(buffer);
    // A cursor that is off the record is only counted; the post still finds its row by id.
    if (pos_ < 0 || pos_ >= static_cast<int>(rows_.size()) || rows_[static_cast<size_t>(pos_)].id != id)
        ++cursorMismatches;
    const int index = IndexOfId(id);
    // Raised when the row was removed meanwhile, for example through RemoveRowById.
    if (index < 0)
        DatabaseError("The record being edited no longer exists");
    Row &row = rows_[static_cast<size_t>(index)];
    row.image.assign(buffer, buffer + imageSize_);
    WriteCachedBlobs(row);
    lastPostedId = id;
    pos_ = index;
}

inline void TMemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool append)
{
    // Required fields are checked before the record is stored.
    CheckRequiredFields();
    StoreNewRecord(buffer, append);
}

inline void TMemoryDataSet::InternalDelete()
{
    // Deletes the row at pos_, not the row of the active buffer's id; a difference between the two
    // is only counted.
    if (pos_ < 0 || pos_ >= static_cast<int>(rows_.size()))
        DatabaseError("No current record to delete");
    if (rows_[static_cast<size_t>(pos_)].id != BufferId(ActiveBuffer()))
        ++cursorMismatches;
    lastDeletedId = rows_[static_cast<size_t>(pos_)].id;
    rows_.erase(rows_.begin() + pos_);
    // The next row slides into pos_. Deleting the last of five rows moves pos_ from 4 to 3, and
    // deleting the only row gives -1.
    if (pos_ >= static_cast<int>(rows_.size()))
        pos_ = static_cast<int>(rows_.size()) - 1;
}

inline int TMemoryDataSet::GetRecordCount()
{
    CheckActive();
    return static_cast<int>(rows_.size());
}

inline int TMemoryDataSet::GetRecNo()
{
    CheckActive();
    TRecordBuffer buffer = GetActiveRecordBuffer();
    // A record being inserted has no number yet, so the answer is 0.
    if (!buffer || State() == dsInsert)
        return 0;
    // The 1-based position among all stored rows, ignoring any filter.
    return IndexOfId(BufferId(buffer)) + 1;
}

inline bool TMemoryDataSet::BookmarkValid(const TBookmark &bookmark)
{
    if (bookmark.size() < 4)
        return false;
    int32_t id;
    std::memcpy(&id, bookmark.data(), 4);
    return IndexOfId(id) >= 0;
}

inline std::unique_ptr<TStream> TMemoryDataSet::DoCreateBlobStream(TField &field, TBlobStreamMode mode)
{
    if (mode != bmRead && readOnly_)
        DatabaseError("read only");
    const int index = field.FieldNo() - 1;
    // operator[] creates an empty entry when the field has none yet.
    std::unique_ptr<TMemoryStream> &entry = blobCache_[index];
    const bool editing = State() == dsEdit || State() == dsInsert;
    // An existing entry is reused only during edit or insert, so unposted bytes stay visible to
    // later streams. In other states each opening reloads the entry from the stored row.
    if (!entry || !editing) {
        entry = std::make_unique<TMemoryStream>();
        TRecordBuffer buffer = ActiveBuffer();
        // During insert no stored row is loaded, so the new record's BLOB starts empty.
        const int rowIndex = buffer && State() != dsInsert ? IndexOfId(BufferId(buffer)) : -1;
        if (mode != bmWrite && rowIndex >= 0) {
            // A row with no bytes for this field reads as an empty string.
            const std::string bytes = rows_[static_cast<size_t>(rowIndex)].blobs[index];
            entry->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
    }
    return std::make_unique<TMemoryBlobStream>(*this, field, *entry, mode);
}

inline void TMemoryDataSet::CloseBlob(TField &field)
{
    TRecordBuffer buffer = ActiveBuffer();
    const auto found = blobCache_.find(field.FieldNo() - 1);
    if (buffer && found != blobCache_.end())
        buffer[field.FieldNo() - 1] = found->second->Size() == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Helpers shared by the tests

// "Naam" (string 40, required), "Sterren" (integer), "Snel" (boolean).
inline std::vector<TMemoryDataSet::Column> RecipeColumns()
{
    return {{"Naam", ftString, 40, true}, {"Sterren", ftInteger, 0, false}, {"Snel", ftBoolean, 0, false}};
}

// An open recipe dataset holding `names` in order, on its first record.
inline std::unique_ptr<TMemoryDataSet> OpenRecipes(const std::vector<std::string> &names)
{
    auto dataSet = std::make_unique<TMemoryDataSet>(RecipeColumns());
    dataSet->Open();
    for (const std::string &name : names)
        dataSet->AppendRecord({Variant(name)});
    dataSet->First();
    return dataSet;
}

// The names of all records, read through the positional read (no moves).
inline std::vector<std::string> StoredNames(TDataSet &dataSet)
{
    std::vector<std::string> names;
    const int count = dataSet.RecordCount();
    for (int recNo = 1; recNo <= count; ++recNo) {
        // For the scope of each read, record recNo is shown without the cursor being moved.
        TPositionalRead read(dataSet, recNo);
        names.push_back(dataSet.FieldByName("Naam").AsString());
    }
    return names;
}

// Runs `action` and answers the message of the EDatabaseError it raises
// ("<no error>" when it raises none).
template <typename F> std::string DatabaseErrorOf(F &&action)
{
    // Only EDatabaseError is caught, and any other exception propagates out of the helper.
    try {
        action();
    } catch (const EDatabaseError &error) {
        return error.Message();
    }
    return "<no error>";
}

} // namespace smulo::test
