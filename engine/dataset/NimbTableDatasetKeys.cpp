// Key buffers, key searches and ranges of TNimbDataset: SetKey and its
// relatives, FindKey / FindNearest / GotoKey / GotoNearest, the binary search
// over an ordered list of physical records, ranges and positioning by
// physical record number.
#include "engine/dataset/NimbTableDataset.h"

#include "platform/core/Exception.h"

#include <algorithm>
#include <cstring>

namespace smulo {

int TNimbDataset::TKeyBuffer::KeyFieldCount() const
{
    int32_t count = 0;
    // Bytes 2 to 5 hold the count as a 32-bit integer. A buffer shorter than the 6-byte header,
    // such as a cleared one, reports 0 key fields.
    if (Data.size() >= 6)
        std::memcpy(&count, Data.data() + 2, 4);
    return count;
}

void TNimbDataset::TKeyBuffer::SetKeyFieldCount(int count)
{
    const int32_t value = count;
    // The buffer must already hold at least 6 bytes; the size is not checked here.
    std::memcpy(Data.data() + 2, &value, 4);
}

int TNimbDataset::KeyCount() const
{
    // No storage manager, or an out-of-range current index, gives 0.
    if (!dm_ || currentIndex_ < 0 || currentIndex_ >= dm_->IndexCount())
        return 0;
    return dm_->Index(currentIndex_).Header.FieldCount();
}

void TNimbDataset::ClearKeyBuffer(int which)
{
    TKeyBuffer &buffer = keyBuffers_[which];
    // The buffer is zeroed to the 6-byte header plus the larger of the two buffer sizes. Every
    // stored field is then set NULL, and the count covers all key fields of the current index.
    buffer.Data.assign(static_cast<size_t>(6 + std::max(bufferSize_, dm_->BufferSize())), 0);
    for (int i = 0; i < dm_->FieldCount(); ++i)
        dm_->SetNull(buffer.Record(), i, true);
    buffer.SetKeyFieldCount(KeyCount());
}

void TNimbDataset::EnsureKeyBuffers()
{
    const size_t size = static_cast<size_t>(6 + std::max(bufferSize_, dm_->BufferSize()));
    // There are four buffers: 0 for key searches, 1 for range start, 2 for range end, and 3 as
    // scratch space in FindLocateRecord. Only buffers of the wrong size are cleared, so existing
    // keys survive repeated calls.
    for (int i = 0; i < 4; ++i)
        if (keyBuffers_[i].Data.size() != size)
            ClearKeyBuffer(i);
}

void TNimbDataset::ResetKeyState(bool allocate)
{
    rangeActive_ = false;
    setKeyBuffer_ = 0;
    for (TKeyBuffer &buffer : keyBuffers_)
        buffer.Data.clear();
    // Allocation needs a storage manager; without one the buffers stay empty.
    if (allocate && dm_)
        EnsureKeyBuffers();
}

void TNimbDataset::MarkKeyBufferModified()
{
    if (State() == dsSetKey && !keyBuffers_[setKeyBuffer_].Data.empty())
        keyBuffers_[setKeyBuffer_].Data[0] = 1;
}

TRecordBuffer TNimbDataset::GetActiveRecordBuffer() const
{
    // In set-key state, field reads and writes go to the selected key buffer. This is what lets
    // SetValue in SetKeyFields and FindLocateRecord fill a key. An empty buffer gives nullptr.
    if (State() == dsSetKey) {
        const TKeyBuffer &buffer = keyBuffers_[setKeyBuffer_];
        return buffer.Data.empty() ? nullptr : const_cast<TRecordBuffer>(buffer.Record());
    }
    return TDataSet::GetActiveRecordBuffer();
}

TField &TNimbDataset::KeyField(int i)
{
    const IndexHeaderType &header = dm_->Index(currentIndex_).Header;
    if (i < 0 || i >= header.FieldCount())
        throw Exception("Error in TNimbDataSet.GetIndexField - invalid index, index = " + std::to_string(i) + ".");
    const int fieldNo = header.FieldNos[static_cast<size_t>(i)];
    // A negative number in the header means the ID field, which appears as table number
    // FieldCount.
    const int tableNo = fieldNo < 0 ? dm_->FieldCount() : fieldNo;
    // Returns the first data field with that table number. It throws when the field has no data
    // field object.
    for (int f = 0; f < Fields().Count(); ++f) {
        TField &field = Fields()[f];
        if (field.FieldKind() == fkData && TableFieldNo(field) == tableNo)
            return field;
    }
    throw Exception("Error in TNimbDataSet.GetIndexField - no such field, FieldNo = " + std::to_string(fieldNo) + ".");
}

void TNimbDataset::EnterSetKey(int which, bool clear)
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    // The active check runs only when the table is not open.
    if (!tableOpen_)
        CheckActive();
    EnsureKeyBuffers();
    // The Set variants start from a cleared buffer; the Edit variants keep what was entered
    // before.
    if (clear)
        ClearKeyBuffer(which);
    setKeyBuffer_ = which;
    SetState(dsSetKey);
}

void TNimbDataset::SetKey()
{
    EnterSetKey(0, true);
}
void TNimbDataset::EditKey()
{
    EnterSetKey(0, false);
}
void TNimbDataset::SetRangeStart()
{
    EnterSetKey(1, true);
}
void TNimbDataset::SetRangeEnd()
{
    EnterSetKey(2, true);
}
void TNimbDataset::EditRangeStart()
{
    EnterSetKey(1, false);
}
void TNimbDataset::EditRangeEnd()
{
    EnterSetKey(2, false);
}

void TNimbDataset::SetKeyFields(int which, const std::vector<Variant> &values)
{
    CheckActive();
    EnsureKeyBuffers();
    const int savedBuffer = setKeyBuffer_;
    // The temporary set-key state makes KeyField(i).SetValue write into buffer `which`. The
    // previous buffer number and state come back on both success and failure.
    const TDataSetState savedState = SetTempState(dsSetKey);
    setKeyBuffer_ = which;
    try {
        ClearKeyBuffer(which);
        // Value i goes to the i-th key field. More values than key fields make KeyField throw.
        for (size_t i = 0; i < values.size(); ++i)
            KeyField(static_cast<int>(i)).SetValue(values[i]);
        // Fewer values than key fields give a partial key. For example, two values on a
        // three-field index compare only the first two fields.
        keyBuffers_[which].SetKeyFieldCount(static_cast<int>(values.size()));
    } catch (...) {
        setKeyBuffer_ = savedBuffer;
        RestoreState(savedState);
        throw;
    }
    setKeyBuffer_ = savedBuffer;
    RestoreState(savedState);
}

// ---------------------------------------------------------------- binary search

int TNimbDataset::LowerBound(const std::vector<int32_t> &list, const uint8_t *key, int keyFieldCount)
{
    // Returns the first position whose record does not sort below the key. The list must be in
    // current index order. For example, keys [1,3,3,5] with key 3 give 1.
    int low = 0;
    int high = static_cast<int>(list.size());
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (dm_->CompareKeys(currentIndex_, dm_->GetRecord(list[static_cast<size_t>(mid)]), key, keyFieldCount) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

int TNimbDataset::UpperBound(const std::vector<int32_t> &list, const uint8_t *key, int keyFieldCount)
{
    // Returns the first position whose record sorts above the key. For keys [1,3,3,5] with key 3
    // this gives 3, so the equal run is positions 1 to 2.
    int low = 0;
    int high = static_cast<int>(list.size());
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (dm_->CompareKeys(currentIndex_, dm_->GetRecord(list[static_cast<size_t>(mid)]), key, keyFieldCount) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

int TNimbDataset::SearchKey(const std::vector<int32_t> &list, const uint8_t *key, int keyFieldCount, bool exact,
                            bool first)
{
    const int count = static_cast<int>(list.size());
    // An empty list gives -1, even for a nearest search.
    if (count == 0)
        return -1;
    const int lower = LowerBound(list, key, keyFieldCount);
    const bool found =
        lower < count &&
        dm_->CompareKeys(currentIndex_, dm_->GetRecord(list[static_cast<size_t>(lower)]), key, keyFieldCount) == 0;
    if (!found)
        return exact ? -1 : std::min(lower, count - 1);
    // Either the first or the last record of the equal run.
    return first ? lower : UpperBound(list, key, keyFieldCount) - 1;
}

// ---------------------------------------------------------------- key searches

bool TNimbDataset::FindKey(const std::vector<Variant> &values)
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    // Values go into buffer 0, then the same search as GotoKey runs.
    SetKeyFields(0, values);
    return GotoKey();
}

void TNimbDataset::FindNearest(const std::vector<Variant> &values)
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    SetKeyFields(0, values);
    GotoNearest();
}

bool TNimbDataset::GotoKey()
{
    return SeekKeyBuffer(true);
}

void TNimbDataset::GotoNearest()
{
    SeekKeyBuffer(false);
}

// Moves to the first visible record that matches the key buffer exactly, or
// to the nearest one; false (and no move) when there is none.
bool TNimbDataset::SeekKeyBuffer(bool exact)
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    CheckActive();
    EnsureKeyBuffers();
    // The before-scroll event fires even when nothing is found and no after-scroll follows.
    DoBeforeScroll();
    CheckFreshness();
    const TKeyBuffer &key = keyBuffers_[0];
    // visible_ is searched, so the visible list must be in current index order. The first equal
    // record is always taken.
    const int position = SearchKey(visible_, key.Record(), key.KeyFieldCount(), exact, true);
    if (position < 0)
        return false;
    pos_ = position;
    CursorPosChanged();
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

// ---------------------------------------------------------------- ranges

void TNimbDataset::SetRange(const std::vector<Variant> &startValues, const std::vector<Variant> &endValues)
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    // Both bounds are written first; the range takes effect only in ApplyRange.
    SetKeyFields(1, startValues);
    SetKeyFields(2, endValues);
    ApplyRange();
}

void TNimbDataset::ApplyRange()
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    CheckActive();
    EnsureKeyBuffers();
    rangeActive_ = true;
    listBuilt_ = false;
    // The list is marked unbuilt, and First moves to the first record within the new range.
    First();
}

void TNimbDataset::CancelRange()
{
    TNimbSessionLock lock(Session());
    CheckBrowseMode();
    // On a closed dataset the flag is simply dropped.
    if (!Active()) {
        rangeActive_ = false;
        return;
    }
    // The cursor position is updated before the range is dropped and the list rebuilt.
    UpdateCursorPos();
    rangeActive_ = false;
    listBuilt_ = false;
    CheckFreshness();
    CursorPosChanged();
    Resync({});
}

bool TNimbDataset::KeyRestrictionsActive() const
{
    return rangeActive_ || MasterLinkEffective();
}

bool TNimbDataset::KeyRestrictRecordSet(std::vector<uint8_t> &include)
{
    // include is indexed by physical record number and is only narrowed, never widened. The return
    // value says whether any restriction was applied.
    bool restricted = false;
    if (rangeActive_) {
        restricted = true;
        EnsureKeyBuffers();
        const std::vector<int32_t> &order = dm_->IndexOrdering(currentIndex_).Data();
        const TKeyBuffer &start = keyBuffers_[1];
        const TKeyBuffer &end = keyBuffers_[2];
        // Both bounds are inclusive, each using its own key field count. For example, ordering
        // keys [1,2,2,4,7] with start 2 and end 4 give first 1 and after 4, so positions 1 to 3
        // stay.
        const int first = LowerBound(order, start.Record(), start.KeyFieldCount());
        const int after = UpperBound(order, end.Record(), end.KeyFieldCount());
        std::vector<uint8_t> inRange(include.size(), 0);
        for (int p = first; p < after; ++p) {
            const int32_t recordNo = order[static_cast<size_t>(p)];
            // Record numbers outside include are ignored.
            if (recordNo >= 0 && static_cast<size_t>(recordNo) < inRange.size())
                inRange[static_cast<size_t>(recordNo)] = 1;
        }
        for (size_t r = 0; r < include.size(); ++r)
            include[r] &= inRange[r];
    }
    if (MasterLinkEffective()) {
        restricted = true;
        const std::vector<uint8_t> &set = masterParser_.EvaluateSet();
        for (size_t r = 0; r < include.size(); ++r)
            include[r] &= r < set.size() ? set[r] : 0;
    }
    return restricted;
}

bool TNimbDataset::KeyRecordPasses(int recordNo)
{
    if (!KeyRestrictionsActive())
        return true;
    // The record is compared from a copy of its image.
    const std::vector<uint8_t> image(dm_->GetRecord(recordNo), dm_->GetRecord(recordNo) + recordSize_);
    if (rangeActive_) {
        EnsureKeyBuffers();
        const TKeyBuffer &start = keyBuffers_[1];
        const TKeyBuffer &end = keyBuffers_[2];
        // These are the same inclusive bounds as in KeyRestrictRecordSet, checked for a single
        // record.
        if (dm_->CompareKeys(currentIndex_, image.data(), start.Record(), start.KeyFieldCount()) < 0 ||
            dm_->CompareKeys(currentIndex_, image.data(), end.Record(), end.KeyFieldCount()) > 0)
            return false;
    }
    if (MasterLinkEffective() && !masterParser_.EvaluateRecord(image.data(), recordNo))
        return false;
    return true;
}

// ---------------------------------------------------------------- physical positions

int TNimbDataset::VisiblePositionOfRecord(int physicalRecord)
{
    CheckFreshness();
    // An out-of-range record number gives -1, as does a record that is not visible.
    if (!dm_ || physicalRecord < 0 || physicalRecord >= dm_->RecordCount())
        return -1;
    const std::vector<uint8_t> key(dm_->GetRecord(physicalRecord), dm_->GetRecord(physicalRecord) + recordSize_);
    const int lower = LowerBound(visible_, key.data(), -1);
    const int count = static_cast<int>(visible_.size());
    // Equal keys may hold several records: walk the run of equal keys.
    for (int p = lower; p < count; ++p) {
        if (visible_[static_cast<size_t>(p)] == physicalRecord)
            return p;
        // The walk stops at the first different key, so a record that is not visible costs only
        // the equal run.
        if (dm_->CompareKeys(currentIndex_, dm_->GetRecord(visible_[static_cast<size_t>(p)]), key.data()) != 0)
            break;
    }
    return -1;
}

void TNimbDataset::SetTablePositionByPhysRecNo(int physicalRecord)
{
    TNimbSessionLock lock(Session());
    CheckActive();
    const int position = VisiblePositionOfRecord(physicalRecord);
    // A record outside the visible list, for example one filtered out, raises an error with the
    // counts.
    if (position < 0)
        throw Exception("TNimbDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                        std::to_string(physicalRecord) + ", result = " + std::to_string(position) +
                        ", recCount = " + std::to_string(visible_.size()));
    // The cursor is moved without scroll events or a resync.
    pos_ = position;
    CursorPosChanged();
}

} // namespace smulo
