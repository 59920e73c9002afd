/*
 * Implements the generic dataset: opening and closing, the state machine of browse, edit, insert
 * and the temporary states, notification of attached data sources, navigation, editing, bookmarks,
 * field binding, calculated and lookup fields, filtering and searching. The implementation
 * supplies the Internal* methods, GetRecord and GetRecordAt. Each fetch fills scratchBuffer_ and
 * is swapped into activeBuffer_ only on success, so a failed fetch leaves the shown record in
 * place. cursorInSync_ records whether the implementation's cursor still stands on that record,
 * and UpdateCursorPos repositions it only when needed. TPositionalRead reads a record by number
 * into a spare buffer and, while it lives, makes that buffer the one fields read from.
 */
#include "platform/data/DataSet.h"

#include "platform/core/ExceptionHandler.h"
#include "platform/data/DataSource.h"
#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace smulo {

namespace {

bool IsEditState(TDataSetState state)
{
    return state == dsEdit || state == dsInsert;
}

// Restores a temporary state when the scope ends, also on an exception.
class TTempStateGuard {
public:
    TTempStateGuard(TDataSet &dataSet, TDataSetState saved, void (TDataSet::*restore)(TDataSetState))
        : dataSet_(dataSet), saved_(saved), restore_(restore)
    {
    }
    ~TTempStateGuard() { (dataSet_.*restore_)(saved_); }
    TTempStateGuard(const TTempStateGuard &) = delete;
    TTempStateGuard &operator=(const TTempStateGuard &) = delete;

private:
    TDataSet &dataSet_;
    TDataSetState saved_;
    void (TDataSet::*restore_)(TDataSetState);
};

} // namespace

// The field definition list is handed a callback into InternalInitFieldDefs, and the list itself
// decides when to call it.
TDataSet::TDataSet() : fieldDefs_([this] { InternalInitFieldDefs(); }) {}

TDataSet::~TDataSet()
{
    // An implementation closes in its own destructor; what is left here is
    // released without reaching the implementation.
    for (TDataSource *dataSource : std::vector<TDataSource *>(dataSources_))
        dataSource->SetDataSet(nullptr);
    // std::free matches the calloc in AllocRecordBuffer. The spare positional buffer is released
    // here as well, even when FreeBuffers kept it.
    for (TRecordBuffer *buffer : {&activeBuffer_, &scratchBuffer_, &savedBuffer_, &spareReadBuffer_}) {
        std::free(*buffer);
        *buffer = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool active)
{
    // Asking for the state the dataset is already in does nothing, so no open or close events
    // fire.
    if (active == Active())
        return;
    if (active) {
        DoEvent(BeforeOpen_);
        state_ = dsOpening;
        try {
            OpenCursor(); // closes again itself when it fails
        } catch (...) {
            state_ = dsInactive;
            throw;
        }
        try {
            AllocateBuffers();
            InternalFirst();
            // After InternalFirst the cursor stands before the first record, so a gmNext fetch
            // yields that record. Bof is set even when the fetch succeeds, and Eof only when the
            // dataset is empty.
            cursorInSync_ = false;
            hasRecord_ = FetchRecord(gmNext);
            bof_ = true;
            eof_ = !hasRecord_;
        } catch (...) {
            state_ = dsInactive;
            try {
                CloseCursor();
            } catch (...) {
                // the original error is the one to report
            }
            throw;
        }
        state_ = dsInactive; // so that SetState notifies the change to browse
        SetState(dsBrowse);
        DoEvent(AfterOpen_);
        // An empty dataset opens without an AfterScroll event.
        if (hasRecord_)
            DoEvent(AfterScroll_);
    } else {
        DoEvent(BeforeClose_);
        // Controls see the inactive state before the buffers are freed and the cursor is closed.
        SetState(dsInactive);
        CloseCursor();
        DoEvent(AfterClose_);
    }
}

void TDataSet::OpenCursor()
{
    // Records whether any fields existed before opening.
    defaultFields_ = fields_.Count() == 0;
    try {
        InternalOpen();
    } catch (...) {
        // InternalClose undoes a partial open. Its own failure is dropped so that the open error
        // is the one rethrown.
        try {
            InternalClose();
        } catch (...) {
        }
        throw;
    }
}

void TDataSet::CloseCursor()
{
    FreeBuffers();
    InternalClose();
}

void TDataSet::AllocateBuffers()
{
    // Freeing first lets a reopen re-allocate without leaking, and the sizes follow the current
    // GetRecordSize. The spare positional buffer is not allocated here but on demand by
    // TPositionalRead.
    FreeBuffers();
    activeBuffer_ = AllocRecordBuffer();
    scratchBuffer_ = AllocRecordBuffer();
    savedBuffer_ = AllocRecordBuffer();
}

void TDataSet::FreeBuffers()
{
    for (TRecordBuffer *buffer : {&activeBuffer_, &scratchBuffer_, &savedBuffer_}) {
        if (*buffer)
            FreeRecordBuffer(*buffer);
        *buffer = nullptr;
    }
    // A spare buffer still held by a live positional read is kept, because that read's destructor
    // only clears the in-use flag and never frees it.
    if (spareReadBuffer_ && !spareReadInUse_)
        FreeRecordBuffer(spareReadBuffer_);
    spareReadBuffer_ = spareReadInUse_ ? spareReadBuffer_ : nullptr;
    // With no buffers left there is no current record, and both Bof and Eof read as true.
    hasRecord_ = false;
    cursorInSync_ = false;
    bof_ = eof_ = true;
}

TRecordBuffer TDataSet::AllocRecordBuffer()
{
    const int size = GetRecordSize();
    // Buffers are zero-filled. A record size of 0 or less still gets one byte, so calloc is never
    // asked for zero bytes and a null result always means failure.
    auto *buffer = static_cast<TRecordBuffer>(std::calloc(size > 0 ? static_cast<size_t>(size) : 1, 1));
    if (!buffer)
        DatabaseError(dbmsg::SRecordBufferFailed);
    return buffer;
}

void TDataSet::FreeRecordBuffer(TRecordBuffer &buffer)
{
    std::free(buffer);
    buffer = nullptr;
}

// ---------------------------------------------------------------------------
// States and notifications

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError(dbmsg::SDataSetClosed);
}

void TDataSet::CheckInactive() const
{
    if (Active())
        DatabaseError(dbmsg::SDataSetOpen);
}

void TDataSet::CheckWriteState() const
{
    // The calc, filter, new-value and key states count as writable, so calculated-field and filter
    // handlers can assign to fields.
    switch (state_) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
        return;
    default:
        DatabaseError(dbmsg::SNotEditing);
    }
}

void TDataSet::CheckCanModify()
{
    if (!CanModify())
        DatabaseError(dbmsg::SDataSetReadOnly);
}

void TDataSet::SetState(TDataSetState value)
{
    if (state_ == value)
        return;
    state_ = value;
    // Every real state change clears the modified flag, including the change back to browse after
    // Post or Cancel.
    modified_ = false;
    DataEvent(deUpdateState);
}

// Unlike SetState, this sends no notification. The depth counter also keeps DataEvent from
// notifying data sources until the matching RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState value)
{
    const TDataSetState saved = state_;
    state_ = value;
    ++tempStateDepth_;
    return saved;
}

void TDataSet::RestoreState(TDataSetState value)
{
    state_ = value;
    // The depth never drops below zero, even if RestoreState is called more often than
    // SetTempState.
    if (tempStateDepth_ > 0)
        --tempStateDepth_;
}

void TDataSet::DataEvent(TDataEvent event, TField *field, int distance)
{
    // Field changes are handled before the muting checks below, so the field's own Change handler
    // runs even during temporary states or while controls are disabled. Only data and
    // internal-calc fields mark the record modified, and calculated fields are recomputed in edit
    // or insert when auto-calculation is on.
    if (event == deFieldChange && field) {
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)
            modified_ = true;
        if (state_ != dsSetKey && autoCalcFields_ && calcFieldsSize_ > 0 && activeBuffer_ && IsEditState(state_))
            GetCalcFields(activeBuffer_);
        field->Change();
    }
    if (tempStateDepth_ > 0)
        return;
    // While controls are disabled, events are dropped. A layout change is remembered so that
    // EnableControls sends it instead of the default dataset change.
    if (disableCount_ > 0) {
        if (event == deLayoutChange)
            enableEvent_ = deLayoutChange;
        return;
    }
    NotifyDataSources(event, field, distance);
}

void TDataSet::NotifyDataSources(TDataEvent event, TField *field, int distance)
{
    if (dataSources_.empty())
        return;
    // A notified control may detach data sources: walk a copy, skipping those gone.
    const std::vector<TDataSource *> sources = dataSources_;
    for (TDataSource *dataSource : sources) {
        bool stillAttached = false;
        for (TDataSource *current : dataSources_)
            stillAttached = stillAttached || current == dataSource;
        if (stillAttached)
            dataSource->DataEvent(event, field, distance);
    }
}

void TDataSet::DisableControls()
{
    // Calls nest, and only the outermost call records the state and resets the pending event.
    if (disableCount_ == 0) {
        disableState_ = state_;
        enableEvent_ = deDataSetChange;
    }
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    // Unmatched calls are ignored.
    if (disableCount_ == 0)
        return;
    if (--disableCount_ > 0)
        return;
    // For example, DisableControls in browse, then Edit, then EnableControls sends deUpdateState
    // and then deDataSetChange. Nothing is sent if the dataset was or has become inactive.
    if (state_ != disableState_)
        DataEvent(deUpdateState);
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(enableEvent_);
}

bool TDataSet::IsLinkedTo(const TDataSource *dataSource) const
{
    // Follow the master links upwards from `dataSource`; a cycle of masters
    // is cut after as many steps as there could be distinct datasets.
    int guard = 0;
    const TDataSource *current = dataSource;
    // Walks from the source's dataset to that dataset's own master source. The result is true as
    // soon as this dataset is reached, and false at a source without a dataset or at the end of
    // the chain.
    while (current && guard++ < 1000) {
        const TDataSet *dataSet = current->DataSet();
        if (!dataSet)
            return false;
        if (dataSet == this)
            return true;
        current = dataSet->GetDataSource();
    }
    return false;
}

// ---------------------------------------------------------------------------
// Buffers and the cursor

TRecordBuffer TDataSet::GetActiveRecordBuffer() const
{
    // Calculation and filter states come first, so handlers running inside a positional read see
    // the buffer being calculated or filtered.
    switch (state_) {
    case dsCalcFields:
    case dsInternalCalc:
        return calcBuffer_;
    case dsFilter:
        return filterBuffer_;
    default:
        break;
    }
    // Inside a positional read this buffer is null when the record number was not found, so fields
    // then have no record to read.
    if (positionalDepth_ > 0)
        return positionalBuffer_;
    switch (state_) {
    case dsBrowse:
        // In browse mode an empty dataset yields no buffer.
        return hasRecord_ ? activeBuffer_ : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        return activeBuffer_;
    default:
        return nullptr;
    }
}

bool TDataSet::FetchRecord(TGetMode mode)
{
    // On failure neither the active buffer nor hasRecord_ changes. Only the sync flag drops,
    // because the implementation's cursor may have moved past the end.
    const TGetResult result = GetRecord(scratchBuffer_, mode, false);
    if (result != grOK) {
        cursorInSync_ = false;
        return false;
    }
    std::swap(activeBuffer_, scratchBuffer_);
    hasRecord_ = true;
    cursorInSync_ = true;
    NewActiveRecord();
    return true;
}

void TDataSet::NewActiveRecord()
{
    if (!hasBlobFields_)
        return;
    // A newly current record starts with its BLOB fields unmodified.
    for (int i = 0; i < fields_.Count(); ++i)
        if (auto *blob = dynamic_cast<TBlobField *>(&fields_[i]))
            blob->SetModified(false);
}

void TDataSet::UpdateCursorPos()
{
    // Repositions only when the cursor is known to be elsewhere and there is a record to return
    // to.
    if (!cursorInSync_ && hasRecord_ && activeBuffer_) {
        InternalSetToRecord(activeBuffer_);
        cursorInSync_ = true;
    }
}

void TDataSet::SetCursorToActiveRecord()
{
    // Forces InternalSetToRecord even when the cursor is believed to be in sync.
    cursorInSync_ = false;
    UpdateCursorPos();
}

void TDataSet::ClearBuffers()
{
    // No buffer is freed. The active buffer simply stops counting as current.
    hasRecord_ = false;
    cursorInSync_ = false;
}

void TDataSet::Resync(TResyncMode mode)
{
    // While the record at the cursor is read, no record is current: the
    // implementation reads where its cursor stands and does not re-position
    // from the record shown before.
    const bool hadRecord = hasRecord_;
    hasRecord_ = false;
    bool found = GetRecord(scratchBuffer_, gmCurrent, false) == grOK;
    // With rmExact a missing record raises. hasRecord_ is restored first so the shown record stays
    // current.
    if (!found && mode.Contains(rmExact)) {
        hasRecord_ = hadRecord;
        cursorInSync_ = false;
        DatabaseError(dbmsg::SRecordNotFound);
    }
    // For example, after deleting the last record the current read fails, the next read fails, and
    // the prior read yields the new last record.
    if (!found)
        found = GetRecord(scratchBuffer_, gmNext, false) == grOK;
    if (!found)
        found = GetRecord(scratchBuffer_, gmPrior, false) == grOK;
    if (found) {
        std::swap(activeBuffer_, scratchBuffer_);
        hasRecord_ = true;
        cursorInSync_ = true;
        bof_ = eof_ = false;
        NewActiveRecord();
    } else {
        ClearBuffers();
        bof_ = eof_ = true;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::InitRecord(TRecordBuffer buffer)
{
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    // The inserted flag keeps BookmarkAvailable false until the record is posted and re-read.
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::CloseBlob(TField &) {}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::DoBeforeScroll()
{
    DoEvent(BeforeScroll_);
}

void TDataSet::DoAfterScroll()
{
    DoEvent(AfterScroll_);
}

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers(); // the fetch starts from the cursor, not from the record shown
    InternalFirst();
    // Bof is set even if a record was read. Eof is set only when the dataset is empty.
    FetchRecord(gmNext);
    bof_ = true;
    eof_ = !hasRecord_;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    InternalLast();
    // This mirrors First: Eof is always set, and Bof is set only when no record was read.
    FetchRecord(gmPrior);
    eof_ = true;
    bof_ = !hasRecord_;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    DoBeforeScroll();
    int moved = 0;
    const bool oldBof = bof_;
    const bool oldEof = eof_;
    // Nothing moves without a record or when already at the boundary in the requested direction.
    // For example, MoveBy(3) with two records after the current one fetches twice, fails the third
    // time, sets Eof and returns 2.
    if (hasRecord_ && ((distance > 0 && !eof_) || (distance < 0 && !bof_))) {
        bof_ = eof_ = false;
        // Relative fetches start from the cursor, so it must stand on the shown record first.
        UpdateCursorPos();
        while (distance > 0) {
            if (!FetchRecord(gmNext)) {
                eof_ = true;
                break;
            }
            ++moved;
            --distance;
        }
        while (distance < 0) {
            if (!FetchRecord(gmPrior)) {
                bof_ = true;
                break;
            }
            --moved;
            ++distance;
        }
    }
    // The scroll event carries the distance actually moved. It is sent only if the position or a
    // boundary flag changed, while AfterScroll always fires.
    if (moved != 0 || bof_ != oldBof || eof_ != oldEof)
        DataEvent(deDataSetScroll, nullptr, moved);
    DoAfterScroll();
    return moved;
}

int TDataSet::GetRecordCount()
{
    CheckActive();
    // The base class cannot count records. Code that uses RecordCount, RecNo, Locate or Lookup
    // relies on an implementation that overrides this.
    DatabaseError(dbmsg::SNotSupported);
}

int TDataSet::GetRecNo()
{
    CheckActive();
    DatabaseError(dbmsg::SNotSupported);
}

void TDataSet::SetRecNo(int recNo)
{
    CheckBrowseMode();
    // An out-of-range or unchanged record number returns quietly without scroll events.
    if (recNo < 1 || recNo > RecordCount() || recNo == RecNo())
        return;
    DoBeforeScroll();
    {
        // The block ends the positional read before Resync, so Resync and the fields see the
        // normal active buffer again.
        TPositionalRead read(*this, recNo);
        if (!read.Found())
            return;
        InternalSetToRecord(read.Buffer());
    }
    cursorInSync_ = false;
    // InternalSetToRecord has moved only the implementation's cursor. Resync with rmExact reads
    // the record there and raises if it is gone.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::GetRecordAt(int, TRecordBuffer)
{
    DatabaseError(dbmsg::SNotSupported);
}

// ---------------------------------------------------------------------------
// Editing

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // The notification first lets attached controls push their pending edits into the fields.
    DataEvent(deCheckBrowseMode);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        // A record left unmodified is cancelled rather than posted, so an insert the user never
        // touched disappears.
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord()
{
    if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
        DatabaseError(dbmsg::SNotEditing);
    DataEvent(deUpdateRecord);
}

void TDataSet::Edit()
{
    if (IsEditState(state_))
        return;
    CheckActive();
    // Editing an empty dataset starts an insert instead.
    if (!hasRecord_) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoEvent(BeforeEdit_);
    // The cursor must stand on the shown record before InternalEdit. The calculated fields are
    // computed for the edit buffer afterwards.
    SetCursorToActiveRecord();
    InternalEdit();
    GetCalcFields(activeBuffer_);
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoEvent(AfterEdit_);
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    CheckCanModify();
    DoEvent(BeforeInsert_);
    DoBeforeScroll();
}

void TDataSet::StartInsert(bool append)
{
    // The cursor is synced so that the insert happens at the shown record. A copy of that record
    // is kept so a failed or cancelled insert can bring it back.
    UpdateCursorPos();
    hadRecordBeforeInsert_ = hasRecord_;
    if (hasRecord_)
        std::memcpy(savedBuffer_, activeBuffer_, static_cast<size_t>(GetRecordSize()));
    InternalInsert();
    // The new record is prepared in the scratch buffer and swapped in, leaving the previous active
    // buffer as the next scratch.
    InitRecord(scratchBuffer_);
    if (append) {
        // An append marks the record as beyond the end and moves the cursor to the last record.
        // The new record is not at that position, hence the sync flag drops.
        SetBookmarkFlag(scratchBuffer_, bfEOF);
        InternalLast();
        cursorInSync_ = false;
    }
    std::swap(activeBuffer_, scratchBuffer_);
    hasRecord_ = true;
    bof_ = eof_ = false;
    NewActiveRecord();
}

void TDataSet::RestoreAfterFailedInsert()
{
    // Back to the record that was current when the insert began.
    if (hadRecordBeforeInsert_) {
        std::memcpy(activeBuffer_, savedBuffer_, static_cast<size_t>(GetRecordSize()));
        cursorInSync_ = false;
        UpdateCursorPos();
    } else {
        // With no earlier record, the cursor goes to the start so that the following Resync shows
        // the first record, if there is one.
        ClearBuffers();
        InternalFirst();
    }
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    StartInsert(false);
    SetState(dsInsert);
    try {
        DoEvent(OnNewRecord_);
    } catch (...) {
        InternalCancel();
        SetState(dsBrowse);
        RestoreAfterFailedInsert();
        Resync({});
        throw;
    }
    // Values assigned in OnNewRecord do not count as a modification, so CheckBrowseMode cancels
    // such a record unless something else changes it.
    modified_ = false;
    DataEvent(deDataSetChange);
    DoEvent(AfterInsert_);
    DoAfterScroll();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    StartInsert(true);
    SetState(dsInsert);
    try {
        // Same recovery as Insert when OnNewRecord fails.
        DoEvent(OnNewRecord_);
    } catch (...) {
        InternalCancel();
        SetState(dsBrowse);
        RestoreAfterFailedInsert();
        Resync({});
        throw;
    }
    modified_ = false;
    DataEvent(deDataSetChange);
    DoEvent(AfterInsert_);
    DoAfterScroll();
}

void TDataSet::AddRecord(const std::vector<Variant> &values, bool append)
{
    BeginInsertAppend();
    StartInsert(append);
    // A temporary state is used instead of SetState, so no state notification reaches controls,
    // and the record goes straight to InternalAddRecord without passing through Post.
    const TDataSetState saved = SetTempState(dsInsert);
    try {
        DoEvent(OnNewRecord_);
        SetFields(values);
        DoEvent(BeforePost_);
        InternalAddRecord(activeBuffer_, append);
    } catch (...) {
        RestoreState(saved);
        InternalCancel();
        RestoreAfterFailedInsert();
        Resync({});
        throw;
    }
    RestoreState(saved);
    modified_ = false;
    cursorInSync_ = true; // the implementation left its cursor on the new record
    Resync({});
    // The state never left browse, so Resync shows the added record and only the post and scroll
    // events follow.
    DoEvent(AfterPost_);
    DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<Variant> &values)
{
    CheckWriteState();
    // The count is the smaller of values and fields, so extra values are ignored. For example, {5,
    // empty, null} sets field 0 to 5, leaves field 1 unchanged and sets field 2 to null.
    const int count =
        static_cast<int>(values.size()) < fields_.Count() ? static_cast<int>(values.size()) : fields_.Count();
    for (int i = 0; i < count; ++i) {
        const Variant &value = values[static_cast<size_t>(i)];
        if (value.IsEmpty())
            continue;
        fields_[i].SetValue(value);
    }
}

void TDataSet::InternalPost()
{
    CheckRequiredFields();
}

void TDataSet::CheckRequiredFields()
{
    for (int i = 0; i < fields_.Count(); ++i) {
        TField &field = fields_[i];
        // Only writable data fields are checked. The first null one gets focus and raises, so
        // later fields are not examined.
        if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
            field.FocusControl();
            DatabaseErrorFmt(dbmsg::SFieldRequired, {field.DisplayName()});
        }
    }
}

void TDataSet::Post()
{
    // Only edit and insert collect values from controls. The key state goes straight to browse
    // below.
    if (IsEditState(state_))
        UpdateRecord();
    switch (state_) {
    case dsEdit:
    case dsInsert: {
        DataEvent(deCheckBrowseMode);
        DoEvent(BeforePost_);
        // An edited record is repositioned before InternalPost. An insert keeps the cursor that
        // StartInsert set up.
        if (state_ == dsEdit)
            SetCursorToActiveRecord();
        InternalPost();
        SetState(dsBrowse);
        cursorInSync_ = true; // the implementation left its cursor on the posted record
        // Resync re-reads the posted record, so the fields show the values the implementation
        // stored.
        Resync({});
        DoEvent(AfterPost_);
        break;
    }
    case dsSetKey:
        SetState(dsBrowse);
        DataEvent(deDataSetChange);
        break;
    default:
        break;
    }
}

void TDataSet::Cancel()
{
    switch (state_) {
    case dsEdit:
    case dsInsert: {
        DataEvent(deCheckBrowseMode);
        DoEvent(BeforeCancel_);
        // The state is captured before SetState changes it to browse.
        const bool wasInsert = state_ == dsInsert;
        InternalCancel();
        SetState(dsBrowse);
        // A cancelled insert brings back the record shown before it. A cancelled edit repositions
        // to the edited record so that Resync reloads its stored values.
        if (wasInsert) {
            RestoreAfterFailedInsert();
        } else {
            SetCursorToActiveRecord();
        }
        Resync({});
        DoEvent(AfterCancel_);
        break;
    }
    case dsSetKey:
        SetState(dsBrowse);
        DataEvent(deDataSetChange);
        break;
    default:
        break;
    }
}

void TDataSet::Delete()
{
    CheckActive();
    // Deleting a record that is only being inserted, or a key being edited, just cancels it.
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (!hasRecord_)
        DatabaseError(dbmsg::SDataSetEmpty);
    DataEvent(deCheckBrowseMode);
    DoEvent(BeforeDelete_);
    DoBeforeScroll();
    SetCursorToActiveRecord();
    InternalDelete();
    SetState(dsBrowse);
    // After the delete, Resync shows the following record, or the prior one when the last record
    // was removed.
    Resync({});
    DoEvent(AfterDelete_);
    DoAfterScroll();
}

void TDataSet::Refresh()
{
    // BeforeRefresh fires before pending edits are posted or cancelled.
    DoEvent(BeforeRefresh_);
    CheckBrowseMode();
    // The cursor is synced first so that InternalRefresh starts from the shown record, which
    // Resync then looks for again.
    UpdateCursorPos();
    InternalRefresh();
    Resync({});
    DoEvent(AfterRefresh_);
}

// ---------------------------------------------------------------------------
// Bookmarks

bool TDataSet::BookmarkAvailable()
{
    // Only records flagged as current have a bookmark. Inserted and beyond-the-end records do not.
    return Active() && hasRecord_ && state_ != dsInsert && GetBookmarkFlag(activeBuffer_) == bfCurrent;
}

TBookmark TDataSet::GetBookmark()
{
    TBookmark bookmark;
    if (BookmarkAvailable()) {
        // The result is empty when no bookmark is available. Otherwise it is sized to the
        // implementation's bookmark size and filled by GetBookmarkData.
        bookmark.assign(static_cast<size_t>(bookmarkSize_), 0);
        GetBookmarkData(activeBuffer_, bookmark);
    }
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark &bookmark)
{
    CheckBrowseMode();
    DoBeforeScroll();
    // The sync flag drops because InternalGotoBookmark moves only the cursor. rmExact makes Resync
    // raise when the bookmarked record no longer exists.
    cursorInSync_ = false;
    InternalGotoBookmark(bookmark);
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark &)
{
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark &a, const TBookmark &b)
{
    if (a == b)
        return 0;
    // Unequal bookmarks are ordered by their lexicographic comparison, which says nothing about
    // record order unless an implementation overrides this.
    return a < b ? -1 : 1;
}

// ---------------------------------------------------------------------------
// Fields

std::vector<TField *> TDataSet::GetFieldList(std::string_view fieldNames) const
{
    std::vector<TField *> result;
    // The result follows the order of the names given, and a name listed twice appears twice.
    for (const std::string &name : SplitFieldNames(fieldNames))
        result.push_back(&fields_.FieldByName(name));
    return result;
}

TField &TDataSet::AddField(std::unique_ptr<TField> field)
{
    // Fields can be added only while the dataset is closed, and names must be unique in the field
    // list.
    CheckInactive();
    if (fields_.FindField(field->FieldName()))
        DatabaseErrorFmt(dbmsg::SDuplicateFieldName, {field->FieldName()});
    field->dataSet_ = this;
    // Added fields are not default fields, so DestroyFields keeps them.
    field->defaultField_ = false;
    return fields_.Add(std::move(field));
}

void TDataSet::RemoveField(TField &field)
{
    CheckInactive();
    fields_.Remove(&field);
}

void TDataSet::CreateFields()
{
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const TFieldDef &def = fieldDefs_.Items(i);
        std::unique_ptr<TField> field = CreateFieldForType(def.DataType(), def.Size(), def.Name());
        field->SetRequired(def.Required());
        field->SetReadOnly(def.ReadOnly());
        field->dataSet_ = this;
        field->defaultField_ = true;
        fields_.Add(std::move(field));
    }
}

void TDataSet::DestroyFields()
{
    // Removing from the end keeps the indices of the fields still to be visited valid.
    for (int i = fields_.Count() - 1; i >= 0; --i)
        if (fields_[i].defaultField_)
            fields_.Remove(&fields_[i]);
}

void TDataSet::BindFields(bool binding)
{
    calcFieldsSize_ = 0;
    hasBlobFields_ = false;
    for (int i = 0; i < fields_.Count(); ++i) {
        TField &field = fields_[i];
        // Unbinding resets every field's number and offset but keeps the fields themselves.
        if (!binding) {
            field.fieldNo_ = 0;
            field.offset_ = 0;
            continue;
        }
        hasBlobFields_ = hasBlobFields_ || field.IsBlob();
        if (field.FieldKind() == fkData) {
            // A data field must have a definition of the same name, and takes its field number
            // from it.
            const TFieldDef *def = fieldDefs_.FindDef(field.FieldName());
            if (!def)
                DatabaseErrorFmt(dbmsg::SFieldNotFound, {field.FieldName()});
            field.fieldNo_ = def->FieldNo();
        } else {
            // Every other kind of field is packed into the calculated area, taking one byte beyond
            // its data. For example, calculated fields of data size 4 and 8 get offsets 0 and 5,
            // and calcFieldsSize_ becomes 14.
            field.fieldNo_ = -1;
            field.offset_ = calcFieldsSize_;
            calcFieldsSize_ += field.DataSize() + 1;
        }
    }
    DataEvent(deLayoutChange);
}

bool TDataSet::GetIsIndexField(const TField &) const
{
    return false;
}

// ---------------------------------------------------------------------------
// Calculated fields and filtering

void TDataSet::GetCalcFields(TRecordBuffer buffer)
{
    // There is nothing to calculate without calculated fields or without a record buffer.
    if (calcFieldsSize_ == 0 || !buffer)
        return;
    const TDataSetState saved = SetTempState(dsCalcFields);
    TRecordBuffer savedCalc = calcBuffer_;
    calcBuffer_ = buffer;
    // The destructor restores the previous calc buffer and state even when a calculation throws.
    struct Restore {
        TDataSet &dataSet;
        TDataSetState state;
        TRecordBuffer calc;
        ~Restore()
        {
            dataSet.calcBuffer_ = calc;
            dataSet.RestoreState(state);
        }
    } restore{*this, saved, savedCalc};
    ClearCalcFields(buffer);
    CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer)
{
    for (int i = 0; i < fields_.Count(); ++i) {
        TField &field = fields_[i];
        if (field.FieldKind() != fkLookup)
            continue;
        TDataSet *lookupDataSet = field.LookupDataSet();
        // A lookup field lacking its dataset or any of its key or result names raises. A closed
        // lookup dataset just leaves the field as ClearCalcFields left it.
        if (!lookupDataSet || field.KeyFields().empty() || field.LookupKeyFields().empty() ||
            field.LookupResultField().empty())
            DatabaseErrorFmt(dbmsg::SLookupInfoMissing, {field.DisplayName()});
        if (!lookupDataSet->Active())
            continue;
        const std::vector<TField *> keys = GetFieldList(field.KeyFields());
        Variant keyValues;
        // A single key field passes a scalar, and several pass an array, matching what Lookup
        // expects for that many key fields.
        if (keys.size() == 1) {
            keyValues = keys[0]->Value();
        } else {
            std::vector<Variant> items;
            for (TField *key : keys)
                items.push_back(key->Value());
            keyValues = Variant::Array(std::move(items));
        }
        // For a scalar key, Items() is empty and only the scalar's own null check applies. Any
        // null key part skips the lookup.
        bool anyNull = keyValues.IsNull();
        for (const Variant &item : keyValues.Items())
            anyNull = anyNull || item.IsNull();
        if (anyNull)
            continue;
        const Variant result = lookupDataSet->Lookup(field.LookupKeyFields(), keyValues, field.LookupResultField());
        // A lookup that finds nothing leaves the field as cleared.
        if (!result.IsNull())
            field.SetValue(result);
    }
    // OnCalcFields runs after the lookups, so the handler can use their results.
    DoEvent(OnCalcFields_);
}

bool TDataSet::DoFilterRecord(TRecordBuffer buffer)
{
    // Without a handler every record passes.
    if (!OnFilterRecord_)
        return true;
    const TDataSetState saved = SetTempState(dsFilter);
    TRecordBuffer savedFilter = filterBuffer_;
    filterBuffer_ = buffer;
    bool accept = true;
    // A failing handler accepts the record and has its error reported through
    // InternalHandleException. Only std::exception is caught here.
    try {
        OnFilterRecord_(*this, accept);
    } catch (const std::exception &error) {
        accept = true;
        InternalHandleException(error);
    }
    // The previous filter buffer is put back, so filtering nested inside another filter pass finds
    // its own buffer again.
    filterBuffer_ = savedFilter;
    RestoreState(saved);
    return accept;
}

void TDataSet::InternalHandleException(const std::exception &error)
{
    HandleException(error);
}

void TDataSet::SetFilter(const std::string &filter)
{
    // Pending edits are settled only when the new filter would take effect right away.
    if (Active() && filtered_)
        CheckBrowseMode();
    filter_ = filter;
}

void TDataSet::SetFiltered(bool filtered)
{
    if (Active())
        CheckBrowseMode();
    filtered_ = filtered;
}

void TDataSet::SetFilterOptions(TFilterOptions options)
{
    if (Active() && filtered_)
        CheckBrowseMode();
    filterOptions_ = options;
}

// ---------------------------------------------------------------------------
// Searching

namespace {

bool IsTextType(TFieldType type)
{
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftMemo || type == ftFmtMemo;
}

bool TextMatches(const std::string &fieldText, const std::string &keyText, TLocateOptions options)
{
    std::string_view candidate = fieldText;
    // A partial key compares only the leading part. For example, "Smith" matches the key "Sm",
    // while a key longer than the field text never matches.
    if (options.Contains(loPartialKey)) {
        if (candidate.size() < keyText.size())
            return false;
        candidate = candidate.substr(0, keyText.size());
    }
    if (options.Contains(loCaseInsensitive))
        return SameText(candidate, keyText);
    return candidate == keyText;
}

} // namespace

bool TDataSet::RecordMatches(const std::vector<TField *> &fields, const std::vector<Variant> &values,
                             TLocateOptions options) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField &field = *fields[i];
        const Variant &key = values[i];
        const bool fieldNull = field.IsNull();
        // A null or empty key value matches only a null field, and a null field matches only such
        // a key.
        if (key.IsNull() || key.IsEmpty()) {
            if (!fieldNull)
                return false;
            continue;
        }
        if (fieldNull)
            return false;
        const TFieldType type = field.DataType();
        // Texts honour the locate options. Other types compare exactly after conversion, and
        // floating-point values compare with ==.
        if (IsTextType(type)) {
            if (!TextMatches(field.AsString(), key.AsString(), options))
                return false;
        } else if (type == ftBoolean) {
            if (field.AsBoolean() != key.AsBoolean())
                return false;
        } else if (type == ftDate || type == ftTime || type == ftDateTime) {
            if (field.AsDateTime() != key.AsDateTime())
                return false;
        } else if (type == ftSmallint || type == ftInteger || type == ftWord || type == ftAutoInc ||
                   type == ftLargeint) {
            if (field.AsLargeInt() != key.AsInt64())
                return false;
        } else if (type == ftFloat || type == ftCurrency || type == ftBCD) {
            if (field.AsFloat() != key.AsDouble())
                return false;
        } else {
            if (field.AsString() != key.AsString())
                return false;
        }
    }
    return true;
}

int TDataSet::LocateIndex(std::string_view keyFields, const Variant &keyValues, TLocateOptions options)
{
    const std::vector<TField *> fields = GetFieldList(keyFields);
    std::vector<Variant> values;
    // One field with a scalar key uses the key as is. Otherwise the key's array items are used, so
    // a scalar key for several fields leaves no values and raises.
    if (fields.size() == 1 && !keyValues.IsArray())
        values.push_back(keyValues);
    else
        values = keyValues.Items();
    if (values.size() != fields.size() || fields.empty())
        DatabaseError(dbmsg::SInvalidVarKeyValues);
    const int count = RecordCount();
    // This is a linear scan from record 1. Each record is read through a positional read, so the
    // shown record and the cursor are left untouched. The result is 0 when nothing matches.
    for (int recNo = 1; recNo <= count; ++recNo) {
        TPositionalRead read(*this, recNo);
        if (read.Found() && RecordMatches(fields, values, options))
            return recNo;
    }
    return 0;
}

bool TDataSet::Locate(std::string_view keyFields, const Variant &keyValues, TLocateOptions options)
{
    // Pending edits are settled before searching.
    CheckBrowseMode();
    const int recNo = LocateIndex(keyFields, keyValues, options);
    if (recNo == 0)
        return false;
    DoBeforeScroll();
    {
        // The record is read again to position the cursor on it, and Resync with rmExact then
        // makes it current.
        TPositionalRead read(*this, recNo);
        if (!read.Found())
            return false;
        InternalSetToRecord(read.Buffer());
    }
    cursorInSync_ = false;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant &keyValues, std::string_view resultFields)
{
    CheckActive();
    // Default options mean an exact, case-sensitive match.
    const int recNo = LocateIndex(keyFields, keyValues, {});
    if (recNo == 0)
        return Variant::Null();
    // The positional read stays alive while the result fields are read, so their values come from
    // the found record, not from the shown one.
    TPositionalRead read(*this, recNo);
    const std::vector<TField *> results = GetFieldList(resultFields);
    if (results.size() == 1)
        return results[0]->Value();
    std::vector<Variant> items;
    for (TField *field : results)
        items.push_back(field->Value());
    return Variant::Array(std::move(items));
}

bool TDataSet::FindRecord(bool restart, bool goForward)
{
    CheckBrowseMode();
    bool found;
    if (restart) {
        if (goForward)
            First();
        else
            Last();
        // After a restart, a record is found whenever the dataset is not empty. A single step
        // counts as found unless it hit the boundary.
        found = !IsEmpty();
    } else if (goForward) {
        Next();
        found = !Eof();
    } else {
        Prior();
        found = !Bof();
    }
    SetFound(found);
    return found;
}

// ---------------------------------------------------------------------------
// BLOB streams

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField &field, TBlobStreamMode mode)
{
    if (!field.IsBlob())
        DatabaseErrorFmt(dbmsg::SFieldNotBlob, {field.DisplayName()});
    CheckActive();
    // BLOB streams cannot be opened inside a positional read, except from calculation or filter
    // handlers.
    if (positionalDepth_ > 0 && state_ != dsCalcFields && state_ != dsFilter && state_ != dsInternalCalc)
        DatabaseErrorFmt(dbmsg::SBlobInPositionalRead, {field.DisplayName()});
    // In browse and edit the cursor is moved to the shown record, so the implementation opens that
    // record's BLOB. Inserts are not repositioned.
    if (state_ == dsBrowse || state_ == dsEdit)
        SetCursorToActiveRecord();
    return DoCreateBlobStream(field, mode);
}

std::unique_ptr<TStream> TDataSet::DoCreateBlobStream(TField &, TBlobStreamMode)
{
    DatabaseError(dbmsg::SNotSupported);
}

// ---------------------------------------------------------------------------
// TPositionalRead

TPositionalRead::TPositionalRead(TDataSet &dataSet, int recNo) : dataSet_(dataSet)
{
    dataSet_.CheckActive();
    // One spare buffer is reused across reads. A nested read, which finds it taken, allocates its
    // own buffer and frees it again on destruction.
    if (!dataSet_.spareReadInUse_) {
        if (!dataSet_.spareReadBuffer_)
            dataSet_.spareReadBuffer_ = dataSet_.AllocRecordBuffer();
        buffer_ = dataSet_.spareReadBuffer_;
        dataSet_.spareReadInUse_ = true;
        usesSpare_ = true;
    } else {
        buffer_ = dataSet_.AllocRecordBuffer();
    }
    try {
        // Record numbers start at 1 and GetRecordAt counts from 0. A number below 1 is not found,
        // and GetRecordAt is never called for it.
        found_ = recNo >= 1 && dataSet_.GetRecordAt(recNo - 1, buffer_);
    } catch (...) {
        // On failure the buffer is released here, because the destructor will not run for a
        // constructor that throws.
        if (usesSpare_)
            dataSet_.spareReadInUse_ = false;
        else
            dataSet_.FreeRecordBuffer(buffer_);
        throw;
    }
    // The earlier positional buffer is saved, so nested reads form a stack and each destructor
    // restores its caller's buffer.
    previous_ = dataSet_.positionalBuffer_;
    dataSet_.positionalBuffer_ = found_ ? buffer_ : nullptr;
    ++dataSet_.positionalDepth_;
}

TPositionalRead::~TPositionalRead()
{
    --dataSet_.positionalDepth_;
    // Unwinds in the reverse order of the constructor: depth and buffer first, then the spare flag
    // or the private buffer.
    dataSet_.positionalBuffer_ = previous_;
    if (usesSpare_)
        dataSet_.spareReadInUse_ = false;
    else
        dataSet_.FreeRecordBuffer(buffer_);
}

} // namespace smulo
