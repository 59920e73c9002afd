// TDataSet: the base of every navigable, editable cursor of the runtime
// layer. The framework owns the state machine (inactive, browse, edit,
// insert, set-key and the temporary states), the record buffers, the fields,
// the events and the notifications to data sources; an implementation (the
// engine's table and query datasets, or a test dataset) supplies the records
// through the protected virtual entry points below.
//
// Record buffers. The framework allocates its buffers with AllocRecordBuffer
// (GetRecordSize() bytes, layout owned by the implementation) after
// InternalOpen: the active buffer (the current record shown to fields and
// controls), a scratch buffer that GetRecord fills before it becomes active
// (so a failed move leaves the current record untouched) and a saved buffer
// that keeps the record that was current when an insert began. Fields read
// the buffer that GetActiveRecordBuffer() answers for the current state.
//
// The cursor. The implementation keeps a cursor (its current position). The
// framework sets the cursor to the active record (InternalSetToRecord of the
// active buffer) before Edit, Delete, Post of an edit, Refresh, moves and
// opening a BLOB stream, never trusting the record fetched last.
//
// Re-synchronising (Resync) re-reads the record at the cursor into the active
// buffer and sends the data links one data-set-changed notification. While
// it reads (and while First and Last read), no record is current:
// GetActiveRecordBuffer() answers nullptr in browse state, so an
// implementation that re-positions its cursor from the current record before
// a move (as the engine does) reads where the operation put the cursor. It runs
// after Post, Cancel, Delete, Refresh and GotoBookmark, and implementations
// call it after their own cursor moves (key searches, Locate, SetRecNo,
// index changes).
//
// Browse-mode check (CheckBrowseMode): every move and every operation that
// leaves the current record first posts a modified edit or insert, cancels
// an unmodified one, and posts a set-key edit.
//
// Notifications. DisableControls nests; while it is in force no data link is
// notified, and the matching EnableControls sends one state notification
// when the state changed and one data-set-changed notification.
//
// Event order of Post: data links write pending edits (UpdateRecord),
// BeforePost, InternalPost (whose base checks required fields), browse
// state, Resync, AfterPost. Insert and Append: BeforeInsert, BeforeScroll,
// InternalInsert, record initialised (InternalInitRecord), insert state,
// OnNewRecord, AfterInsert, AfterScroll.
//
// Implementing a dataset, in short: InternalOpen reads the definitions
// (InternalInitFieldDefs), creates default fields when DefaultFields(),
// calls BindFields(true) (which lays out calculated fields and so fixes
// CalcFieldsSize()), sizes its record buffer and calls SetBookmarkSize;
// InternalClose undoes that. GetRecord fills a buffer from the cursor,
// GetRecordAt from a position without moving; GetFieldData / SetFieldData
// translate between a buffer and a field's native value (see Fields.h);
// InternalPost, InternalAddRecord and InternalDelete store. The
// implementation calls Resync after moving its own cursor, DoFilterRecord
// and GetCalcFields while filling buffers, DataEvent(deFieldChange) after
// storing a value, and SetTempState / RestoreState around work in another
// state (a key buffer in set-key state: override GetActiveRecordBuffer).
//
// Threads: a dataset, its fields and data sources are used by one thread at
// a time; the engine serialises its callers with its session lock.
//
// Destruction: an implementation must call Close() in its own destructor,
// since the base destructor can no longer reach the implementation's
// InternalClose (buffers still allocated then are released with the C heap,
// which only suits the default AllocRecordBuffer).
#pragma once

#include "platform/core/Streams.h"
#include "platform/core/Variant.h"
#include "platform/data/DataTypes.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/Fields.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

class TDataSource;
class TPositionalRead;

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet &dataSet)>;
    using TFilterRecordEvent = std::function<void(TDataSet &dataSet, bool &accept)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    // The component name (used by implementations in their messages).
    const std::string &Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // --- Opening and closing -------------------------------------------
    // Open: BeforeOpen, the cursor is opened (OpenCursor), the first record
    // is read, browse state, AfterOpen, AfterScroll when not empty. A failure
    // leaves the dataset closed. Close: BeforeClose, inactive state (pending
    // edits are discarded), the cursor is closed, AfterClose.
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return state_; }
    // A field of the edited or inserted record was written.
    bool Modified() const { return modified_; }

    // --- Navigation -------------------------------------------------------
    // Every move runs the browse-mode check first, then BeforeScroll, the
    // move and AfterScroll (AfterScroll also when nothing could move).
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves up to `distance` records (negative: backwards); answers how
    // many records it moved (negative backwards).
    int MoveBy(int distance);
    // Bof: the cursor is on the first record after First, or a move
    // backwards hit the beginning. Eof likewise at the end. An empty dataset
    // has both.
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    // Active and no current record (and not inserting one).
    bool IsEmpty() const { return !hasRecord_ && state_ != dsInsert; }
    // Number of records (after restrictions) and the 1-based number of the
    // current record, as the implementation answers them.
    int RecordCount() { return GetRecordCount(); }
    int RecNo() { return GetRecNo(); }
    // Makes record `recNo` current; the implementation's rule applies
    // (values outside 1..RecordCount() do nothing).
    virtual void SetRecNo(int recNo);

    // --- Editing ------------------------------------------------------------
    void Append();
    void Insert();
    // Puts the current record into edit state; on an empty dataset inserts.
    void Edit();
    virtual void Post();
    virtual void Cancel();
    // Deletes the current record (in insert or set-key state: Cancel).
    // Raises "Cannot perform this operation on an empty dataset" when there
    // is no record.
    void Delete();
    // Adds a record with `values` in field order in one step (no edit state
    // visible to controls): BeforeInsert, BeforeScroll, OnNewRecord, values,
    // BeforePost, InternalAddRecord, AfterPost, AfterScroll. An Empty variant
    // leaves its field as initialised; Null clears it.
    void AppendRecord(const std::vector<Variant> &values) { AddRecord(values, true); }
    void InsertRecord(const std::vector<Variant> &values) { AddRecord(values, false); }
    // Assigns `values` to the fields in order (edit or insert state).
    void SetFields(const std::vector<Variant> &values);
    // BeforeRefresh, browse-mode check, InternalRefresh, Resync, AfterRefresh.
    void Refresh();
    // Posts or cancels a pending edit (see the header comment).
    void CheckBrowseMode();
    // Asks the data links to write their pending edits into the fields.
    // Raises "Dataset not in edit or insert mode" outside edit states.
    void UpdateRecord();
    bool CanModify() { return GetCanModify(); }

    // --- Bookmarks ------------------------------------------------------------
    // The bookmark of the current record; empty when there is none (empty
    // dataset, record being inserted).
    TBookmark GetBookmark();
    TBookmark Bookmark() { return GetBookmark(); }
    void SetBookmark(const TBookmark &bookmark) { GotoBookmark(bookmark); }
    // Browse-mode check, BeforeScroll, InternalGotoBookmark, exact Resync
    // (raises "Record not found" when the record is gone), AfterScroll.
    void GotoBookmark(const TBookmark &bookmark);
    bool BookmarkAvailable();
    // Whether `bookmark` names a record that can be reached; default false.
    virtual bool BookmarkValid(const TBookmark &bookmark);
    // Order of two bookmarks (negative, 0, positive); default: equal bytes 0.
    virtual int CompareBookmarks(const TBookmark &a, const TBookmark &b);
    int BookmarkSize() const { return bookmarkSize_; }

    // --- Data-aware controls ----------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    // True when `dataSource` leads back to this dataset through master links.
    bool IsLinkedTo(const TDataSource *dataSource) const;
    // The master data source this dataset follows (nullptr by default).
    virtual TDataSource *GetDataSource() const { return nullptr; }

    // --- Fields ----------------------------------------------------------------
    TFields &Fields() { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TField *FindField(std::string_view name) const { return fields_.FindField(name); }
    TField &FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
    // The fields named in a ";" or "," separated list (each must exist).
    std::vector<TField *> GetFieldList(std::string_view fieldNames) const;
    TFieldDefs &FieldDefs() { return fieldDefs_; }
    // Adds a persistent field (kept across close and open) to a closed
    // dataset; a name already in use raises "Duplicate field name '<name>'".
    TField &AddField(std::unique_ptr<TField> field);
    // Removes and destroys a persistent field of a closed dataset.
    void RemoveField(TField &field);
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

    // --- Filtering and searching ----------------------------------------------------
    const std::string &Filter() const { return filter_; }
    virtual void SetFilter(const std::string &filter);
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool filtered);
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options);
    // Moves to the first record whose fields `keyFields` (";" or "," list)
    // equal `keyValues` (one value, or an array with one value per field);
    // answers false and stays put when none. The default reads the records
    // through the positional read without moving, then makes the match
    // current with scroll events and a Resync.
    virtual bool Locate(std::string_view keyFields, const Variant &keyValues, TLocateOptions options);
    // The value(s) of `resultFields` of the first record matching like
    // Locate (case-sensitive, whole values), without moving; Null when none.
    // Several result fields give an array.
    virtual Variant Lookup(std::string_view keyFields, const Variant &keyValues, std::string_view resultFields);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    // The result of the last Find call.
    bool Found() const { return found_; }

    // --- BLOB fields ---------------------------------------------------------------
    // Opens a stream on `field` of the current record: the cursor is set to
    // the active record first, then the implementation's DoCreateBlobStream
    // answers. The stream must be destroyed before the record changes.
    // BLOB values belong to the current record: during a positional read
    // (TPositionalRead) opening one raises; IsNull still answers there.
    std::unique_ptr<TStream> CreateBlobStream(TField &field, TBlobStreamMode mode);

    // --- Record buffers ---------------------------------------------------------------
    // The buffer holding the current record (nullptr while closed).
    TRecordBuffer ActiveBuffer() const { return activeBuffer_; }
    // The buffer fields read and write in the current state: the record of
    // an active positional read; the active buffer in browse (nullptr when
    // empty), edit, insert and new-value states; the buffer being calculated
    // in the calculated-field states; the record under test while filtering;
    // nullptr otherwise. Implementations override it for the set-key state.
    virtual TRecordBuffer GetActiveRecordBuffer() const;

    // --- Internal notification entry (implementations and fields) ---------------------
    // deFieldChange (with the field): marks the record modified for data
    // fields, recalculates calculated fields, runs the field's OnChange, then
    // notifies the data sources. Other events are passed to the data sources.
    // While controls are disabled, data sources are not notified.
    void DataEvent(TDataEvent event, TField *field = nullptr, int distance = 0);

    // --- Events ------------------------------------------------------------------------
#define SMULO_DATASET_EVENT(Type, Name)                                                                                \
    const Type &Name() const                                                                                           \
    {                                                                                                                  \
        return Name##_;                                                                                                \
    }                                                                                                                  \
    void Set##Name(Type handler)                                                                                       \
    {                                                                                                                  \
        Name##_ = std::move(handler);                                                                                  \
    }
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeOpen)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterOpen)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeClose)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterClose)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeInsert)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterInsert)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeEdit)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterEdit)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforePost)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterPost)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeCancel)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterCancel)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeDelete)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterDelete)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeScroll)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterScroll)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, BeforeRefresh)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, AfterRefresh)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, OnNewRecord)
    SMULO_DATASET_EVENT(TDataSetNotifyEvent, OnCalcFields)
    SMULO_DATASET_EVENT(TFilterRecordEvent, OnFilterRecord)
#undef SMULO_DATASET_EVENT

protected:
    // === Entry points an implementation supplies =========================
    // Buffers: a zeroed block of GetRecordSize() bytes; the default uses the
    // C heap and raises "Cannot allocate a record buffer" on failure. An
    // override must pair with FreeRecordBuffer (which clears the pointer).
    virtual TRecordBuffer AllocRecordBuffer();
    virtual void FreeRecordBuffer(TRecordBuffer &buffer);
    virtual int GetRecordSize() = 0;
    // Reads the record the cursor reaches by `mode` into `buffer` (record
    // image, calculated fields through GetCalcFields, bookmark area with flag
    // bfCurrent) and moves the cursor there. grBOF / grEOF when the move
    // leaves the data (the cursor then rests on that crack), grError when
    // gmCurrent finds no record; with `doCheck` an error may raise instead.
    // Records rejected by OnFilterRecord (ask DoFilterRecord) are skipped.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    // Reads the record at 0-based position `index` of the current order into
    // `buffer` like GetRecord, without moving the cursor; false when there is
    // no such record. The default raises "Operation not supported". Serves
    // the positional read (TPositionalRead) and the default Locate / Lookup.
    virtual bool GetRecordAt(int index, TRecordBuffer buffer);
    // Bookmark area of a buffer: BookmarkSize() bytes and a flag.
    virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark &data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark &data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    // Field values of the buffer GetActiveRecordBuffer() selects. GetFieldData
    // answers false for NULL (or no record) and copies the native value when
    // `buffer` is given. SetFieldData stores it (nullptr: NULL): it must
    // refuse states that do not allow writing (see CheckWriteState), call
    // field.Validate(buffer) for data fields before storing, and afterwards
    // call DataEvent(deFieldChange, &field) except in the calculated-field,
    // filter and new-value states.
    virtual bool GetFieldData(const TField &field, void *buffer) = 0;
    virtual void SetFieldData(TField &field, const void *buffer) = 0;
    // Opens the cursor: read the field definitions (InternalInitFieldDefs),
    // create default fields when DefaultFields() (CreateFields), BindFields(true),
    // size the buffers (GetRecordSize), SetBookmarkSize, position before the
    // first record. Must leave nothing open when it raises.
    virtual void InternalOpen() = 0;
    // Closes the cursor: BindFields(false), DestroyFields() when DefaultFields().
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() = 0;
    // Fills FieldDefs() from the data (callable while closed).
    virtual void InternalInitFieldDefs() = 0;
    // Cursor before the first / after the last record.
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    // Cursor to the record held in `buffer` (by its bookmark).
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark &bookmark) = 0;
    // A new, empty record in `buffer` (all fields NULL).
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    // Stores the active buffer: a new record in insert state, the changed
    // record in edit state, leaving the cursor on it. The base checks
    // required fields; an override calls it first.
    virtual void InternalPost();
    // Stores `buffer` as a new record in one step (AppendRecord / InsertRecord),
    // leaving the cursor on it.
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    // Deletes the record at the cursor; the cursor then rests on a neighbour.
    virtual void InternalDelete() = 0;
    // Hooks with empty defaults.
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    // Hands an exception caught inside the framework to the application's
    // handler (HandleException of the runtime layer).
    virtual void InternalHandleException(const std::exception &error);
    virtual int GetRecordCount();
    virtual int GetRecNo();
    virtual bool GetCanModify()
    {
        return true;
    }
    // Zeroes the calculated area of `buffer` (default: nothing to clear).
    virtual void ClearCalcFields(TRecordBuffer buffer);
    // Called by a BLOB stream of the implementation when it is destroyed.
    virtual void CloseBlob(TField &field);
    // The stream behind CreateBlobStream; the default raises "Operation not supported".
    virtual std::unique_ptr<TStream> DoCreateBlobStream(TField &field, TBlobStreamMode mode);
    // FindFirst / FindLast / FindNext / FindPrior; the default moves plainly
    // (first / last on restart, else next / prior) and is found when the
    // move did not hit the end it moved to. Implementations set Found via SetFound.
    virtual bool FindRecord(bool restart, bool goForward);
    // OpenCursor calls InternalOpen (and closes again when it fails),
    // CloseCursor frees the buffers and calls InternalClose; overrides call them.
    virtual void OpenCursor();
    virtual void CloseCursor();
    // Whether `field` is a key field of the current order (default false).
    virtual bool GetIsIndexField(const TField &field) const;

    // === Services for implementations ====================================
    void CheckActive() const;
    void CheckInactive() const;
    // Raises "Dataset not in edit or insert mode" unless the state allows
    // writing fields (edit, insert, set-key, calculated fields, filter, new
    // value, internal calculation).
    void CheckWriteState() const;
    void CheckCanModify();
    // Changes the state and notifies the data sources (deUpdateState).
    void SetState(TDataSetState value);
    // A temporary state without notifications; RestoreState puts back the
    // answered state (the Modified flag is kept).
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void SetModified(bool modified)
    {
        modified_ = modified;
    }
    void SetFound(bool found)
    {
        found_ = found;
    }
    void SetBookmarkSize(int size)
    {
        bookmarkSize_ = size;
    }
    // Re-reads the record at the cursor into the active buffer (see the
    // header comment); rmExact raises "Record not found" instead of settling
    // on the next or prior record.
    void Resync(TResyncMode mode);
    // The cursor no longer stands on the active record.
    void CursorPosChanged()
    {
        cursorInSync_ = false;
    }
    // Sets the cursor to the active record when it may have moved (the
    // framework's moves, the positional read and failed fetches are tracked;
    // an implementation that moves its cursor on its own calls CursorPosChanged).
    void UpdateCursorPos();
    // Sets the cursor to the active record unconditionally (InternalSetToRecord);
    // done before Edit, Delete, Post of an edit, Cancel of an edit and
    // opening a BLOB stream.
    void SetCursorToActiveRecord();
    // Forgets the current record (the dataset shows none).
    void ClearBuffers();
    void DoBeforeScroll();
    void DoAfterScroll();
    // Runs OnFilterRecord for the record in `buffer` in the filter state;
    // true when there is no handler or it accepts. An exception of the
    // handler goes to InternalHandleException and the record is accepted.
    bool DoFilterRecord(TRecordBuffer buffer);
    // Computes the calculated and lookup fields of `buffer` in the
    // calculated-field state: ClearCalcFields, lookups, OnCalcFields.
    void GetCalcFields(TRecordBuffer buffer);
    // Total bytes of the calculated area (has-value byte + value per field).
    int CalcFieldsSize() const
    {
        return calcFieldsSize_;
    }
    // The new record in `buffer`: InternalInitRecord, ClearCalcFields, flag bfInserted.
    void InitRecord(TRecordBuffer buffer);
    // Field lifecycle during open and close.
    bool DefaultFields() const
    {
        return defaultFields_;
    }
    void CreateFields();
    void DestroyFields();
    // Binds data fields to their definitions (FieldNo; a missing definition
    // raises "Field '<name>' not found") and lays out calculated fields.
    void BindFields(bool binding);
    // Required data fields that are NULL raise "Field '<name>' must have a value".
    void CheckRequiredFields();

private:
    friend class TDataSource;
    friend class TPositionalRead;
    friend class TField;

    void AddRecord(const std::vector<Variant> &values, bool append);
    void BeginInsertAppend();
    void StartInsert(bool append);
    void RestoreAfterFailedInsert();
    bool FetchRecord(TGetMode mode);
    void AllocateBuffers();
    void FreeBuffers();
    void CalculateFields(TRecordBuffer buffer);
    bool RecordMatches(const std::vector<TField *> &fields, const std::vector<Variant> &values,
                       TLocateOptions options) const;
    int LocateIndex(std::string_view keyFields, const Variant &keyValues, TLocateOptions options);
    void NotifyDataSources(TDataEvent event, TField *field, int distance);
    // Another record became current: BLOB fields forget their Modified flag.
    void NewActiveRecord();
    void DoEvent(const TDataSetNotifyEvent &handler)
    {
        if (handler)
            handler(*this);
    }

    std::string name_;
    TDataSetState state_ = dsInactive;
    TFields fields_;
    TFieldDefs fieldDefs_;
    std::vector<TDataSource *> dataSources_;

    TRecordBuffer activeBuffer_ = nullptr;
    TRecordBuffer scratchBuffer_ = nullptr;
    TRecordBuffer savedBuffer_ = nullptr;
    TRecordBuffer spareReadBuffer_ = nullptr; // reused by non-nested positional reads
    bool spareReadInUse_ = false;
    TRecordBuffer calcBuffer_ = nullptr;       // record being calculated
    TRecordBuffer filterBuffer_ = nullptr;     // record under test
    TRecordBuffer positionalBuffer_ = nullptr; // record of the innermost positional read (nullptr: none found)
    int positionalDepth_ = 0;                  // positional reads in progress

    bool hasRecord_ = false; // the active buffer holds a record
    bool hadRecordBeforeInsert_ = false;
    bool cursorInSync_ = false; // the implementation's cursor is on the active record
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool found_ = false;
    bool autoCalcFields_ = true;
    bool defaultFields_ = false;
    bool filtered_ = false;
    std::string filter_;
    TFilterOptions filterOptions_;
    int bookmarkSize_ = 0;
    int calcFieldsSize_ = 0;
    bool hasBlobFields_ = false;
    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;
    int tempStateDepth_ = 0;

    TDataSetNotifyEvent BeforeOpen_, AfterOpen_, BeforeClose_, AfterClose_, BeforeInsert_, AfterInsert_, BeforeEdit_,
        AfterEdit_, BeforePost_, AfterPost_, BeforeCancel_, AfterCancel_, BeforeDelete_, AfterDelete_, BeforeScroll_,
        AfterScroll_, BeforeRefresh_, AfterRefresh_, OnNewRecord_, OnCalcFields_;
    TFilterRecordEvent OnFilterRecord_;
};

// Makes the record at 1-based position `recNo` of an open dataset readable
// through its fields for the lifetime of the object, without moving the
// cursor, changing the state or notifying anyone; a data-aware list draws
// its visible rows this way. Positional reads may nest; each sees its own
// record. Found() is false when there is no such record (fields then read
// NULL). BLOB values cannot be opened through it (IsNull answers), and
// fields cannot be written while it lasts.
class TPositionalRead {
public:
    TPositionalRead(TDataSet &dataSet, int recNo);
    ~TPositionalRead();
    TPositionalRead(const TPositionalRead &) = delete;
    TPositionalRead &operator=(const TPositionalRead &) = delete;

    bool Found() const { return found_; }
    // The buffer holding the record.
    TRecordBuffer Buffer() const { return buffer_; }

private:
    TDataSet &dataSet_;
    TRecordBuffer buffer_ = nullptr;
    TRecordBuffer previous_ = nullptr;
    bool usesSpare_ = false;
    bool found_ = false;
};

} // namespace smulo
