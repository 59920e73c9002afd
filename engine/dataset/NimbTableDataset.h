// The table datasets of the engine: TNimbDataset turns one table of the
// shared storage manager (TNimbDataManager) into a navigable, editable cursor
// of the dataset framework (TDataSet); TNimbTable adds the table-level
// properties and operations the application uses (table name, creating a
// table, flushing). Dataset layer; the layer below is the storage manager,
// reached through the database and its manager (NimbTableDatabase.h).
//
// The visible list. A dataset shows the physical record numbers of its table
// in the order of the current index, after all restrictions, in one integer
// array. The storage manager counts every change of the table (by any
// dataset); before positions are read the dataset compares that counter with
// the stamp of its last rebuild and rebuilds the list when they differ. Its
// own inserts, updates and deletes patch the list in place and take the new
// stamp, so the common case avoids a rebuild. Restrictions (filters,
// master/detail, ranges) plug into RestrictRecordSet / RecordPassesRestrictions.
//
// The record buffer: the storage manager's record image (RecordSize bytes:
// field data, 32-bit row id, NULL bitmap), then the bookmark area (32-bit row
// id and a one-byte bookmark flag) at RecordSize, then the calculated-field
// area at BufferSize (= RecordSize + 8). Bookmarks are 8 bytes; the first 4
// carry the row id.
//
// Identity of records. Edit, post, delete and BLOB writes resolve the
// physical record from the row id held in the buffer, never from a position,
// so a rebuild caused by another dataset can never redirect them to another
// record; a record that is gone raises "... record was deleted by another
// user".
//
// Locks: every operation enters the session lock of the dataset's session.
#pragma once

#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableDatabase.h"
#include "engine/dataset/NimbTableSearch.h"
#include "platform/data/DataSet.h"
#include "platform/data/IndexDefs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace smulo {

class TNimbDataset;
class TMemoryStream;
class TParams;

// BLOB compression levels of a table.
enum TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

using TqzProgressEvent =
    std::function<void(TNimbDataset &sender, double percentDone, TqzProgressProcess progressProcess)>;
using TBuildIndexesProgressEvent =
    std::function<void(TNimbDataset &sender, double percentDone, bool start, bool finish)>;

// The typed value of one field as the SQL processor exchanges it with a
// dataset (GetFieldValue / SetFieldValue): the field type, NULL, and the
// native value bytes (BLOB types: the whole value).
struct TNimbFieldValue {
    TFieldType FieldType = ftUnknown;
    bool IsNull = true;
    std::vector<uint8_t> Data;
};

// Provider support: the kind of a change to apply and what the
// update-record handler did with it.
enum TUpdateKind { ukModify, ukInsert, ukDelete };
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
using TUpdateRecordEvent = std::function<void(TDataSet &dataSet, TUpdateKind updateKind, TUpdateAction &updateAction)>;

// The dataset usage flags (SetDBFlag).
enum : int { dbfOpened = 0, dbfTable = 3, dbfProvider = 10, dbfDeleteTable = 12 };

class TNimbDataset : public TDataSet, public TNimbStorageClient, public TNimbDatabaseUser, public TNimbSessionClient {
public:
    // owner: groups components for automatic session names (may be null).
    explicit TNimbDataset(void *owner = nullptr);
    ~TNimbDataset() override;

    void *Owner() const { return owner_; }
    // Empty: the default session.
    const std::string &SessionName() const { return sessionName_; }
    void SetSessionName(const std::string &value);
    // The session named by SessionName; raises 1072 when there is none.
    TNimbSession &Session() const;

    // The storage manager of the open table (null while closed).
    TNimbDataManager *DataManager() const { return dm_; }
    // The database in use (null when no usage flag is set).
    TNimbDatabase *Database() const { return database_; }
    TNimbDatabaseManager *DatabaseManager() const { return dbManager_; }

    // Turns usage flag `flag` (0..15) on or off; the first flag acquires the
    // database through the session, the last releases it.
    virtual void SetDBFlag(int flag, bool on);
    bool DBFlag(int flag) const { return (dbFlags_ >> flag) & 1u; }

    // Refresh suspension: while above zero the visible list is not rebuilt;
    // resuming to zero rebuilds it once when it is stale.
    void SuspendRefresh() { ++refreshSuspend_; }
    void ResumeRefresh();

    // The current index (its number in the storage manager; 0 is the row-id
    // order). Selecting one rebuilds the visible list.
    int CurrentIndex() const { return currentIndex_; }
    void SetCurrentIndex(int indexNo);

    // For the SQL processor: one field of the current record in value form;
    // fieldNo equal to the table's field count is the row id column.
    void GetFieldValue(TNimbFieldValue &value, int fieldNo, bool copy = true);
    void SetFieldValue(const TNimbFieldValue &value, int fieldNo);

    // ---- shaping the visible records for the SQL processor
    // (NimbTableDatasetShape.cpp)
    // The row window: the visible list begins at the `firstRow`-th record
    // (counted from 1) that passes every restriction and holds at most
    // `limit` records; -1 leaves either open. Takes effect at the next
    // rebuild of the visible list.
    void SetRowWindow(int firstRow, int limit);
    int RowWindowFirst() const { return windowFirst_; }
    int RowWindowLimit() const { return windowLimit_; }
    // Distinct fields (";"-separated): of the records whose values in these
    // fields are equal, compared with regard to case, only the first in key
    // order stays visible. The comparison goes through an index whose leading
    // key fields are exactly these (the current index when it qualifies,
    // else another, else a temporary one made for it, which goes when the
    // fields change or the table closes). An open dataset is refreshed.
    void SetDistinctFields(const std::string &fields);
    const std::string &DistinctFields() const { return distinctFields_; }
    // Orders the open table by `fields` (";"-separated; the row id column by
    // its name) with the fields listed in `descFields` descending, strings
    // compared with regard to case, and records of equal keys in row-id
    // order. Selects an index of exactly that order when the table has one
    // (also a unique one without the row id), else a temporary one made for
    // it, which goes when the order changes or the table closes; temporary
    // indexes are never written to the file. The row id column cannot be
    // descending (raises).
    void SetOrderFields(const std::string &fields, const std::string &descFields);
    // Forgets the row window and the distinct fields (no refresh).
    void ClearShape()
    {
        windowFirst_ = windowLimit_ = -1;
        distinctFields_.clear();
    }
    // Whether a row window or distinct fields are in force.
    bool ShapeActive() const { return windowFirst_ > 1 || windowLimit_ >= 0 || !distinctFields_.empty(); }

    // The number of records of the table as stored (all restrictions aside).
    int PhysicalRecordCount() const;
    // The physical record number shown at 0-based visible position `index`.
    int PhysicalRecordAt(int index);

    // Framework overrides with engine behaviour.
    bool BookmarkValid(const TBookmark &bookmark) override;
    int CompareBookmarks(const TBookmark &a, const TBookmark &b) override;
    void SetRecNo(int recNo) override;
    void Post() override;
    // Filtering by a filter expression: while the dataset is open and
    // filtering is on, a new text or option set is parsed first (a malformed
    // text raises and changes nothing); then the visible list is rebuilt and
    // the first visible record becomes current.
    void SetFilter(const std::string &filter) override;
    void SetFiltered(bool filtered) override;
    void SetFilterOptions(TFilterOptions options) override;

    // ---- TNimbStorageClient
    bool InMemory() const override { return inMemory_; }
    bool Temporary() const override { return temporary_; }
    std::string TablePassword() const override { return password_; }
    void BuildIndexesProgress(double percentDone, bool start, bool finish) override;
    void IndexRemoved(int indexNo) override;

    // ---- TNimbDatabaseUser
    void ReleaseDatabaseUse() override;
    bool ReadOnlyUse() const override { return readOnly_; }
    void SetReadOnlyUse(bool value) override { readOnly_ = value; }
    bool InMemoryUse() const override { return inMemory_; }
    bool ActiveUse() const override { return IsOpenTable(); }
    void FlushUse() override;
    TNimbDatabase *UsedDatabase() const override { return database_; }

    // ---- TNimbSessionClient: an automatic session name of the owner's
    // session is taken over (an open dataset keeps its database until it
    // closes).
    void *SessionClientOwner() const override { return owner_; }
    std::string SessionClientName() const override { return sessionName_; }
    void SetSessionClientName(const std::string &sessionName) override;

    // Provider support (no transactions).
    void PSStartTransaction() {}
    void PSEndTransaction(bool /*commit*/) {}
    bool PSInTransaction() const { return false; }
    bool PSIsSQLBased() const { return true; }
    bool PSIsSQLSupported() const { return true; }
    char PSGetQuoteChar() const { return '\''; }
    // Raises OnUpdateRecord for the change held by `delta`; true when the
    // handler answers uaApplied (false without a handler).
    bool PSUpdateRecord(TUpdateKind updateKind, TDataSet &delta);
    const TUpdateRecordEvent &OnUpdateRecord() const { return onUpdateRecord_; }
    void SetOnUpdateRecord(TUpdateRecordEvent handler) { onUpdateRecord_ = std::move(handler); }

    // The engine version text: "10.10 ".
    static std::string CurrentVersion();

    const TqzProgressEvent &OnProgress() const { return onProgress_; }
    void SetOnProgress(TqzProgressEvent handler) { onProgress_ = std::move(handler); }
    const TBuildIndexesProgressEvent &OnBuildIndexesProgress() const { return onBuildIndexesProgress_; }
    void SetOnBuildIndexesProgress(TBuildIndexesProgressEvent handler) { onBuildIndexesProgress_ = std::move(handler); }

protected:
    // ---- TDataSet entry points
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer &buffer) override;
    int GetRecordSize() override { return bufferSize_; }
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    bool GetRecordAt(int index, TRecordBuffer buffer) override;
    void GetBookmarkData(TRecordBuffer buffer, TBookmark &data) override;
    void SetBookmarkData(TRecordBuffer buffer, const TBookmark &data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    bool GetFieldData(const TField &field, void *buffer) override;
    void SetFieldData(TField &field, const void *buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return IsOpenTable(); }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalGotoBookmark(const TBookmark &bookmark) override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    void InternalPost() override;
    void InternalAddRecord(TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    void InternalInsert() override;
    void InternalCancel() override;
    void InternalRefresh() override;
    void InternalHandleException(const std::exception &error) override;
    int GetRecordCount() override;
    int GetRecNo() override;
    bool GetCanModify() override;
    void ClearCalcFields(TRecordBuffer buffer) override;
    void CloseBlob(TField &field) override;
    std::unique_ptr<TStream> DoCreateBlobStream(TField &field, TBlobStreamMode mode) override;
    // FindFirst / FindNext / FindPrior / FindLast: with a Filter text (and
    // whether or not Filtered is on) they move among the visible records that
    // satisfy it; a restart parses the text (a malformed text raises and
    // nothing moves) and takes the matches in visible order. Without a
    // Filter text they move plainly.
    bool FindRecord(bool restart, bool goForward) override;
    void OpenCursor() override;
    void CloseCursor() override;

    // ---- seams for restrictions (filters, master/detail, ranges)
    // Marks in `include` (one entry per physical record, all 1 on entry) the
    // records that stay visible; false when no restriction is active (then
    // `include` is not looked at).
    virtual bool RestrictRecordSet(std::vector<uint8_t> &include);
    // Whether physical record `recordNo` satisfies every active restriction
    // (used to patch the list after the dataset's own insert or update).
    virtual bool RecordPassesRestrictions(int recordNo);
    // Whether any restriction is active.
    virtual bool HasRestrictions() const;

    // ---- table access for TNimbTable and later layers
    bool IsOpenTable() const { return tableOpen_; }
    // Connects to the storage manager of TableName (usage flag 0 held while
    // no database is in use); raises the open messages and leaves everything
    // detached on failure.
    void OpenTable();
    void CloseTable();
    // Rebuilds the visible list when the storage counter moved.
    void CheckFreshness();
    void RebuildVisibleList();
    // The visible position of `rowID`, -1 when not visible.
    int VisiblePositionOfRowID(int32_t rowID);
    // The physical record holding `rowID`, -1 when none.
    int PhysicalRecordOfRowID(int32_t rowID);
    int32_t BufferRowID(TRecordBuffer buffer) const;
    int32_t ImageRowID(const uint8_t *image) const;
    // Raises the database error naming the table when it is not open.
    void CheckTableOpen(const char *operation) const;
    // Drops the BLOB cache (all fields).
    void DropBlobCache();
    // Writes every cached BLOB value that was written to record `recordNo`.
    void WriteCachedBlobs(int recordNo);
    bool HasCachedBlobWrites() const;
    // Sets the NULL bits of the BLOB fields written since the record was
    // read in `image`: NULL exactly when the written value is empty.
    void SyncBlobNullBits(uint8_t *image);
    // The storage field number of a framework field (-1: not a table field,
    // FieldCount: the row id column).
    int TableFieldNo(const TField &field) const;
    // Required table fields that are NULL raise "Field '<name>' must have a value".
    void CheckRequiredTableFields(const uint8_t *image);
    // Raises the key violation message of `operation` when a unique index
    // holds another record with the key of `image`; `rowIdTaken` (may be
    // null) is set when the conflict is on a unique row-id index and the
    // record is new.
    void CheckUniqueKeys(const uint8_t *image, const char *operation, bool inserting, bool *rowIdTaken);
    // Inserts the visible entry of physical record `recordNo` (whose
    // position in the current index is `indexPosition`) and makes it current.
    void PatchInsert(int recordNo, int indexPosition);
    // Removes the visible entry at `position`.
    void PatchRemove(int position);
    // Stores `image` (the active or an added buffer) as a new record: a row
    // id taken meanwhile by another dataset is replaced by the next free one;
    // the cached BLOB values go to the new record, and a failure there takes
    // the record back. The new record becomes current.
    void InsertNewRecord(uint8_t *image, const char *operation);
    std::string TableNameText() const { return tableName_; }

    // State shared with TNimbTable.
    std::string tableName_;
    std::string databaseName_;
    std::string databaseFileName_;
    std::string password_;
    bool readOnly_ = false;
    bool inMemory_ = false;
    bool temporary_ = false;
    bool cacheEnabled_ = true;
    bool autoIndexes_ = false;
    int cacheSizing_ = 1000;
    std::string indexName_;
    std::string indexFieldNames_;
    TIndexDefs indexDefs_;
    bool indexDefsDue_ = true;

private:
    friend class TNimbBlobStream;
    // The BLOB cache (NimbTableBlobStream.cpp): one entry per table field.
    struct BlobCacheEntry {
        std::shared_ptr<TMemoryStream> stream; // shared with the streams reading it
        bool written = false;                  // written since it was loaded
        bool editing = false;                  // opened during the current edit or insert
        TBlobStreamMode mode = bmRead;         // the mode it was last opened in
    };
    // The value of `field` of the current record for a new stream (null when
    // there is no current record); `entryNo` receives the cache entry's
    // number, -1 when the value is a private copy (a record under test).
    std::shared_ptr<TMemoryStream> OpenBlobCache(TField &field, TBlobStreamMode mode, int &entryNo);

    void FillBuffer(int physicalRecord, TRecordBuffer buffer);
    void ReadIndexDefs();
    void SelectStoredOrder();
    int CompareVisible(int recordA, int recordB, const uint8_t *imageB);
    void DeleteRecordAt(int physicalRecord);
    [[noreturn]] void RaiseRecordGone(const char *operation) const;

    bool FilterActive() const;
    void ApplyFilterChange();

    // Shaping (NimbTableDatasetShape.cpp).
    // The storage field number of `name` (-1: the row id column); raises
    // when the table has no such field.
    int32_t KeyFieldNo(const std::string &name) const;
    // The index that compares the distinct fields over its first
    // `keyCount` key fields (made when none).
    int DistinctIndex(int &keyCount);
    // Clears `include` of every record whose distinct key equals that of an
    // earlier record in the distinct index.
    void RestrictDistinct(std::vector<uint8_t> &include);
    // Drops a temporary index this dataset made (nothing when `name` is
    // empty); clears `name`.
    void DropOwnIndex(std::string &name);
    int windowFirst_ = -1;
    int windowLimit_ = -1;
    std::string distinctFields_;
    std::string distinctIndexName_; // a temporary index made for the distinct fields
    std::string orderIndexName_;    // a temporary index made for SetOrderFields

    void *owner_;
    std::string sessionName_;
    // The evaluation of filter expressions over the open table.
    TNimbSearchTarget searchTarget_{nullptr};
    TSearchParser filterParser_{searchTarget_};
    // FindFirst and its kin (NimbTableDatasetFind.cpp): the matches of the
    // last restart as row ids in visible order, the position among them
    // (findBetween_: just before entry findPos_), and what the list was
    // built against; a change of any of these rebuilds it.
    TSearchParser findParser_{searchTarget_};
    std::vector<int32_t> findList_;
    int findPos_ = -1;
    bool findBetween_ = false;
    bool findListBuilt_ = false;
    int32_t findStamp_ = 0;
    int findIndex_ = 0;
    std::string findRestriction_;
    void BuildFindList();
    uint32_t dbFlags_ = 0;
    TNimbDatabase *database_ = nullptr;
    TNimbDatabaseManager *dbManager_ = nullptr;
    TNimbDataManager *dm_ = nullptr;
    bool tableOpen_ = false;
    int bufferSize_ = 0;
    int recordSize_ = 0; // the storage manager's record image size
    std::vector<int32_t> visible_;
    bool listBuilt_ = false;
    int pos_ = -1;
    int32_t changeStamp_ = 0;
    int currentIndex_ = 0;
    int32_t lastPostedRowID_ = -1;
    int refreshSuspend_ = 0;
    bool insertInProgress_ = false;
    std::vector<BlobCacheEntry> blobCache_;
    TqzProgressEvent onProgress_;
    TBuildIndexesProgressEvent onBuildIndexesProgress_;
    TUpdateRecordEvent onUpdateRecord_;

    // ==== Indexes, ordering and key search (NimbTableDatasetIndexes.cpp,
    // NimbTableDatasetKeys.cpp, NimbTableDatasetLocate.cpp,
    // NimbTableDatasetMaster.cpp)
public:
    // Makes index `name` (ignoring case) or number `indexNo` current; the
    // visible list follows it. Raises the OpenIndex messages.
    void OpenIndex(const std::string &name);
    void OpenIndex(int indexNo);
    // Re-reads the index definitions from the table (opening it for the call
    // when closed).
    void UpdateIndexDefs();
    // Whether `field` is a key field of the current index.
    bool GetIsIndexField(const TField &field) const override;
    // The first index definition whose leading fields are `fields` (";" or
    // "," list) and that fits the case and descending requests (see
    // SelectIndexForFields in NimbTableDatasetIndexes.cpp); null when none.
    TIndexDef *FindIndexForFields(const std::string &fields, const std::string &descFields, bool caseSensitive);
    // Adds an index to the table (opening it for the call when closed).
    void AddIndex(const std::string &name, const std::string &fields, const std::string &caseInsFields,
                  const std::string &descFields, TIndexOptions options);
    // Deletes an index (opening the table for the call when closed); the
    // current index keeps pointing at the same index where it still exists.
    void DeleteIndex(const std::string &name);
    // An index of the open table that is not saved with it; `log` receives
    // a line about what was done.
    void CreateTemporaryIndex(const std::string &name, const std::string &fields, std::string &log,
                              const std::string &descFields = {});

    // Key buffers: clear buffer 0 (lookup key), 1 (range start) or 2 (range
    // end) and enter the set-key state; field writes go to that buffer until
    // Post or Cancel. The Edit variants keep the buffer's values.
    void SetKey();
    void EditKey();
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    // Fill the lookup key from `values` (value i for key field i of the
    // current index) and search: FindKey answers whether an equal key was
    // found (the first of an equal run becomes current); FindNearest makes
    // the first record not below the key current (the last record when the
    // key follows every record).
    bool FindKey(const std::vector<Variant> &values);
    void FindNearest(const std::vector<Variant> &values);
    bool GotoKey();
    void GotoNearest();
    // Ranges over the current index: bounds are inclusive; a bound with fewer
    // values than the index has key fields compares only those fields.
    void SetRange(const std::vector<Variant> &startValues, const std::vector<Variant> &endValues);
    void ApplyRange();
    void CancelRange();
    bool RangeActive() const { return rangeActive_; }
    // Makes physical record `physicalRecord` current; raises when it is not
    // visible.
    void SetTablePositionByPhysRecNo(int physicalRecord);
    // The visible position of a physical record, -1 when it is not visible.
    int VisiblePositionOfRecord(int physicalRecord);
    // Binary search of `list` (physical records ordered by the current
    // index) for the key in `key` (a record image) over its first
    // `keyFieldCount` fields: exact answers -1 when absent, nearest the
    // insertion place clamped to the last position; `first` picks the first
    // of an equal run, else the last.
    int SearchKey(const std::vector<int32_t> &list, const uint8_t *key, int keyFieldCount, bool exact, bool first);

    bool Locate(std::string_view keyFields, const Variant &keyValues, TLocateOptions options) override;
    Variant Lookup(std::string_view keyFields, const Variant &keyValues, std::string_view resultFields) override;

    // Master/detail: the detail shows the records whose leading key fields
    // of the current index equal the master's MasterFields (a NULL master
    // value selects NULL keys). Setting a source linked back to this dataset
    // raises "TNimbDataSet.SetDataSource - Invalid DataSource".
    TDataSource *MasterSource() const;
    void SetMasterSource(TDataSource *source);
    const std::string &MasterFields() const { return masterFields_; }
    void SetMasterFields(const std::string &fields);
    TDataSource *GetDataSource() const override { return MasterSource(); }
    // The condition text the master link applies ("" when not effective).
    const std::string &MasterConditionText() const { return masterCondition_; }

    // The dataset's set-key buffer while in set-key state.
    TRecordBuffer GetActiveRecordBuffer() const override;

    // Provider support. The default order: the selected index (IndexName or
    // IndexFieldNames), else the first primary, else the first unique index
    // (null when none). Key fields: those of the first unique index whose
    // fields all exist ("" when none). Command text names the table when not
    // empty; parameters open the table and set a range from their values
    // (named ones by key field name, unnamed ones by key field position).
    const TIndexDef *PSGetDefaultOrder();
    std::string PSGetKeyFields();
    TIndexDefs &PSGetIndexDefs() { return indexDefs_; }
    const std::string &PSGetTableName() const { return tableName_; }
    void PSSetCommandText(const std::string &text);
    void PSSetParams(const TParams &params);

    // The index-building window, installed by the application (none: nothing
    // is shown). Without an OnBuildIndexesProgress handler a dataset that is
    // not one of the engine's own shows it while indexes are built; the
    // window processes pending messages on each step and blocks user input
    // while it is open.
    class TIndexBuildWindow {
    public:
        virtual ~TIndexBuildWindow() = default;
        virtual void Open(const std::string &caption, const std::string &tableName, int percent) = 0;
        virtual void SetPercent(int percent) = 0;
        virtual void Close() = 0;
        virtual void ProcessMessages() = 0;
    };
    static void SetIndexBuildWindow(TIndexBuildWindow *window);
    static TIndexBuildWindow *IndexBuildWindow();

protected:
    // Restrictions of ranges and master links, combined by the visible
    // list's restriction seams.
    bool KeyRestrictionsActive() const;
    bool KeyRestrictRecordSet(std::vector<uint8_t> &include);
    bool KeyRecordPasses(int recordNo);
    // IndexName := value / IndexFieldNames := value (kept while closed; the
    // other one is cleared). On an open table a failure raises and leaves
    // the previous selection in force; a field list needs a case-sensitive
    // index ("Index for fields \"<list>\" does not exist.").
    void SelectIndexByName(const std::string &value);
    void SelectIndexByFields(const std::string &value);
    void SelectIndex(const std::string &name, const std::string &fields, const std::function<void()> &open);
    // Key state after open and before close.
    void ResetKeyState(bool allocate);
    // Posting in set-key state marks the buffer modified.
    void MarkKeyBufferModified();
    // Shows index-building progress in the installed window.
    void ShowIndexBuildProgress(double percentDone, bool start, bool finish);
    // The engine's own datasets show no index-building window.
    bool internalTable_ = false;

private:
    class TMasterLink;
    friend class TMasterLink;
    class TTableForCall;
    struct TKeyBuffer {
        std::vector<uint8_t> Data; // 6-byte header, then the record
        uint8_t *Record() { return Data.data() + 6; }
        const uint8_t *Record() const { return Data.data() + 6; }
        int KeyFieldCount() const;
        void SetKeyFieldCount(int count);
    };
    void ClearKeyBuffer(int which);
    void EnterSetKey(int which, bool clear);
    void SetKeyFields(int which, const std::vector<Variant> &values);
    TField &KeyField(int i);
    int LowerBound(const std::vector<int32_t> &list, const uint8_t *key, int keyFieldCount);
    int UpperBound(const std::vector<int32_t> &list, const uint8_t *key, int keyFieldCount);
    bool SeekKeyBuffer(bool exact);
    void EnsureKeyBuffers();
    void ResetToIndexZero();
    void ApplyIndexChange();
    int KeyCount() const;
    void MasterChanged();
    void MasterDisabled();
    void BuildMasterCondition();
    bool MasterLinkEffective() const;
    int FindLocateRecord(const std::vector<TField *> &fields, const std::vector<Variant> &values,
                         TLocateOptions options, bool &nullValue, int &position);

    TKeyBuffer keyBuffers_[4];
    int setKeyBuffer_ = 0;
    bool rangeActive_ = false;
    bool buildWindowOpen_ = false;
    std::vector<TField *> masterFieldList_;
    std::string masterFields_;
    std::string masterCondition_;
    std::shared_ptr<TMasterLink> masterLink_; // shared: the type is completed in its own source
    TSearchParser masterParser_{searchTarget_};
};

// A stream on one BLOB field of a table dataset's current record, as
// CreateBlobStream hands it out. It reads and writes the dataset's cached
// value of the field (posting stores it) and keeps its own position. A stream
// made without a current record reads nothing; one that outlives its record
// still reads that record's value. Writes need a mode other than bmRead and
// the dataset in edit or insert state on the record the stream was made for.
// Freeing a stream that wrote updates the field's NULL bit (NULL exactly when
// empty), marks the field modified and notifies the framework.
class TNimbBlobStream : public TStream {
public:
    // Raises "Error in TNimbBlobStream.Create - Dataset is read only!" for a
    // mode other than bmRead on a dataset that cannot be modified; bmWrite
    // empties the value.
    TNimbBlobStream(TNimbDataset &dataset, TField &field, TBlobStreamMode mode);
    ~TNimbBlobStream() override;
    TNimbBlobStream(const TNimbBlobStream &) = delete;
    TNimbBlobStream &operator=(const TNimbBlobStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    // Cuts the value at the current position.
    void Truncate();

    TField &Field() const { return field_; }
    TBlobStreamMode Mode() const { return mode_; }
    // Whether a current record existed when the stream was made.
    bool Opened() const { return opened_; }
    // Set by every write and truncation.
    bool Modified() const { return modified_; }

private:
    // Still the dataset's cached value of the field (not dropped or replaced).
    bool Attached() const;
    void CheckWritable(const char *operation);
    void MarkModified();

    TNimbDataset &dataset_;
    TField &field_;
    TBlobStreamMode mode_;
    bool opened_ = false;
    bool modified_ = false;
    int fieldNo_ = -1; // the cache entry, -1 for a private copy
    std::shared_ptr<TMemoryStream> cache_;
    int64_t position_ = 0;
};

// A table of a database: the component the application places on its
// windows.
class TNimbTable : public TNimbDataset {
public:
    explicit TNimbTable(void *owner = nullptr);
    ~TNimbTable() override;

    // Changing it requires an inactive table.
    const std::string &TableName() const { return tableName_; }
    void SetTableName(const std::string &value);
    // Setting it closes the table; a non-empty name clears DatabaseFileName.
    const std::string &DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string &value);
    // Setting it closes the table; when the component has a name it clears
    // DatabaseName.
    const std::string &DatabaseFileName() const { return databaseFileName_; }
    void SetDatabaseFileName(const std::string &value);
    TIndexDefs &IndexDefs() { return indexDefs_; }
    // The name of the current index ("" for the default row-id order).
    const std::string &IndexName() const { return indexName_; }
    void SetIndexName(const std::string &value);
    const std::string &IndexFieldNames() const { return indexFieldNames_; }
    void SetIndexFieldNames(const std::string &value);
    // Can only be set while closed; reads the table's value while open.
    TCompressionLevel BLOBCompression() const;
    void SetBLOBCompression(TCompressionLevel value);
    int BLOBBlockSize() const;
    void SetBLOBBlockSize(int value);
    // Reads the table's flag while open.
    bool Encrypted() const;
    void SetEncrypted(bool value) { encrypted_ = value; }
    const std::string &Password() const { return password_; }
    void SetPassword(const std::string &value) { password_ = value; }
    bool ReadOnly() const { return readOnly_; }
    // Setting it closes an open table.
    void SetReadOnly(bool value);
    bool StoreDefs() const { return storeDefs_; }
    void SetStoreDefs(bool value) { storeDefs_ = value; }
    // May only be changed while closed; no further effect.
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    // Switching keeps the data: on copies the table into memory, off saves
    // the memory copy to the database's own store (kept when that fails).
    bool InMemory() const override { return inMemory_; }
    void SetInMemory(bool value);
    // Switching on an open table closes, switches and reopens it.
    void SetTemporary(bool value);
    bool CacheEnabled() const { return cacheEnabled_; }
    void SetCacheEnabled(bool value) { cacheEnabled_ = value; }
    // On an open table: whether it has automatic indexes (more than one
    // index name beginning with "@"); closed: the stored property.
    bool AutoIndexes() const;
    void SetAutoIndexes(bool value) { autoIndexes_ = value; }

    // Whether the table's files exist (an active table exists).
    bool Exists();
    // Creates the table from FieldDefs and IndexDefs (replacing an existing
    // one); the table must be closed.
    void CreateTable();
    // TableName := the name up to its last "."; then CreateTable.
    void CreateTable(const std::string &fileName);
    // Deletes the table's files; the table must be closed.
    void DeleteTable();
    // Writes the storage manager's buffered changes.
    void FlushBuffers();
    // The names of the tables of the database.
    void GetTableNames(std::vector<std::string> &names);

    // ---- table maintenance (NimbTableMaintenance*.cpp)
    // The structure RestructureTable builds: a copy of the table's fields and
    // indexes taken whenever the field definitions are read; edited by the
    // caller before RestructureTable.
    TFieldDefs &RestructureFieldDefs() { return restructureFieldDefs_; }
    TIndexDefs &RestructureIndexDefs() { return restructureIndexDefs_; }
    // Writes an open in-memory table back to its database's own store.
    void SaveTable();
    // Makes this (closed) table a copy of the dataset behind `source` with
    // the given index definitions (may be null). False, with the reasons in
    // `log`, when a field, an index or a record could not be taken over.
    bool ImportTable(TDataSource *source, const TIndexDefs *indexDefs, std::string &log);
    // Rebuilds the closed table to the restructure definitions with these
    // options, keeping the data of fields that remain. A crash at any moment
    // leaves the old or the new table under the table's name (see
    // RecoverTableMaintenance).
    void RestructureTable(bool encrypted, const std::string &password, TCompressionLevel blobCompression,
                          int blobBlockSize);
    // Rebuilds the closed table record by record into a fresh copy. False
    // when records were lost; the original then stays as "<name>_backup..."
    // and the log names it.
    bool RepairTable(std::string &log);

protected:
    void InternalCreateTable();
    void InternalDeleteTable();
    void InternalInitFieldDefs() override;
    // Renames the closed table's files; unless forced a busy table raises.
    void InternalRenameTable(const std::string &newName, bool force);

private:
    TCompressionLevel blobCompression_ = clNone;
    int blobBlockSize_ = 512;
    bool encrypted_ = false;
    bool storeDefs_ = false;
    bool exclusive_ = false;
    TFieldDefs restructureFieldDefs_;
    TIndexDefs restructureIndexDefs_;
};

// The table password window: the engine shows it through this hook; the
// application installs a window implementation. Execute shows `text` with
// an empty password field and answers true when closed with "OK", `password`
// then holding what was typed (at most 255 characters).
class TPassDialog {
public:
    virtual ~TPassDialog() = default;
    virtual bool Execute(const std::string &text, std::string &password) = 0;
};
using TPassDialogFactory = std::function<std::unique_ptr<TPassDialog>()>;
// Installs the factory of the window (empty: none; every query is then
// answered as cancelled).
void SetPassDialogFactory(TPassDialogFactory factory);
// Asks for the password of `dataManager`'s table showing `text`; on OK the
// password becomes the manager's table password. True exactly on OK.
bool qzTablePasswordQuery(TNimbDataManager &dataManager, const std::string &text);

// Finishes or undoes a rebuild of table `tableName` that a crash cut short
// (the files of "<name>_rebuild" and "<name>_swap" in `storeMode` of the
// location): afterwards the table's name holds the old or the new table,
// whole, and the helper names are gone. Nothing happens when no rebuild was
// interrupted. RepairDatabase calls it for every table.
void RecoverTableMaintenance(TNimbDatabaseManager *manager, const std::string &tableName, int storeMode = smDatabase);
// RecoverTableMaintenance for every table of the manager's own store,
// including tables that are left only under their helper names.
void RecoverAllTableMaintenance(TNimbDatabaseManager *manager);

} // namespace smulo
