// TNimbDataset: usage flags, opening and closing, the visible list,
// navigation, bookmarks and field values of the record buffer.
#include "engine/dataset/NimbTableDataset.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/data/DatabaseError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace smulo {

namespace {

constexpr int64_t kMsPerDay = 86400000;

bool IsBlobType(TFieldType t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo;
}

// The date part of a time stamp in milliseconds.
bool DatePartIsZero(double ms)
{
    return std::isnan(ms) || std::trunc(ms / static_cast<double>(kMsPerDay)) == 0;
}

} // namespace

// ---------------------------------------------------------------- lifecycle

TNimbDataset::TNimbDataset(void *owner) : owner_(owner)
{
    RegisterSessionClient(this);
}

TNimbDataset::~TNimbDataset()
{
    // Unregistering comes first so the session register can no longer call back into a dataset
    // that is being torn down.
    UnregisterSessionClient(this);
    // Errors from closing and from releasing the database are swallowed here because a destructor
    // must not throw.
    try {
        Close();
    } catch (...) {
    }
    try {
        // Releases each database use flag separately, lowest set bit first; SetDBFlag hands the
        // database back to its session when the last bit goes. For example, dbFlags_ 0b0110
        // releases flag 1, then flag 2.
        while (dbFlags_ != 0) {
            int flag = 0;
            // dbFlags_ is nonzero inside the outer loop, so a set bit exists and this scan always
            // stops.
            while (!((dbFlags_ >> flag) & 1u))
                ++flag;
            SetDBFlag(flag, false);
        }
    } catch (...) {
    }
}

std::string TNimbDataset::CurrentVersion()
{
    return "10.10 ";
}

void TNimbDataset::SetSessionName(const std::string &value)
{
    // Setting the same name again does nothing, even while active; only a different name goes
    // through CheckInactive.
    if (value == sessionName_)
        return;
    CheckInactive();
    sessionName_ = value;
}

// Called by the session register while it holds its own lock.
void TNimbDataset::SetSessionClientName(const std::string &sessionName)
{
    // No close here: the session register calls this under its own lock. An
    // open dataset keeps its database until it closes.
    sessionName_ = sessionName;
}

TNimbSession &TNimbDataset::Session() const
{
    // The lookup result is dereferenced directly, so sessionName_ must name a session the register
    // knows.
    return *Sessions().SessionByName(sessionName_);
}

void TNimbDataset::SetDBFlag(int flag, bool on)
{
    // dbFlags_ is a set of independent reasons to hold the database. Only the change from no bits
    // to one opens it, and only the change from one bit to none closes it, so several uses share
    // one open database.
    TNimbSessionLock lock(Session());
    const uint32_t bit = 1u << flag;
    if (on) {
        if (dbFlags_ & bit)
            return;
        if (dbFlags_ == 0) {
            TNimbSession &session = Session();
            // database_ and dbManager_ are assigned only after AddDatasetUse returns. The bit is
            // set only after that, so an exception here leaves dbFlags_ and the pointers as they
            // were.
            TNimbDatabase *database = session.OpenDatabase(databaseName_, databaseFileName_, owner_);
            database->AddDatasetUse(this);
            database_ = database;
            dbManager_ = database->Handle();
        }
        dbFlags_ |= bit;
    } else {
        if (!(dbFlags_ & bit))
            return;
        dbFlags_ &= ~bit;
        // Both pointers are cleared before RemoveDatasetUse and CloseDatabase run. The dataset
        // therefore no longer refers to the database even if one of those calls throws.
        if (dbFlags_ == 0 && database_) {
            TNimbDatabase *database = database_;
            database_ = nullptr;
            dbManager_ = nullptr;
            database->RemoveDatasetUse(this);
            database->Session()->CloseDatabase(database);
        }
    }
}

// Detaches from the database without SetDBFlag: every use flag is wiped at once, and the session's
// CloseDatabase is not called from here.
void TNimbDataset::ReleaseDatabaseUse()
{
    try {
        if (Active())
            Close();
    } catch (const std::exception &error) {
        // A failed close is passed to InternalHandleException rather than propagated, so the
        // database use below is still dropped.
        InternalHandleException(error);
    }
    if (database_) {
        TNimbDatabase *database = database_;
        database_ = nullptr;
        dbManager_ = nullptr;
        dbFlags_ = 0;
        database->RemoveDatasetUse(this);
    }
}

void TNimbDataset::FlushUse()
{
    TNimbSessionLock lock(Session());
    // Flushes only an open, writable data manager; with no table open nothing happens.
    if (dm_ && dm_->Active() && !dm_->ReadOnly())
        dm_->FlushBuffers();
}

bool TNimbDataset::PSUpdateRecord(TUpdateKind updateKind, TDataSet &delta)
{
    // Without a handler the result is false, so the caller does not treat the record as applied
    // here.
    if (!onUpdateRecord_)
        return false;
    // The action starts as uaFail, so a handler that never sets it also reports the record as not
    // applied.
    TUpdateAction action = uaFail;
    onUpdateRecord_(delta, updateKind, action);
    return action == uaApplied;
}

void TNimbDataset::BuildIndexesProgress(double percentDone, bool start, bool finish)
{
    // A handler, when set, replaces the default progress display entirely.
    if (onBuildIndexesProgress_)
        onBuildIndexesProgress_(*this, percentDone, start, finish);
    else
        ShowIndexBuildProgress(percentDone, start, finish);
}

void TNimbDataset::OpenCursor()
{
    TNimbSessionLock lock(Session());
    // The flag is taken before the base open, so OpenTable finds database_ already set and does
    // not take a temporary use of its own. If the open fails, the flag is given back and the error
    // is rethrown.
    SetDBFlag(dbfOpened, true);
    try {
        TDataSet::OpenCursor();
    } catch (...) {
        SetDBFlag(dbfOpened, false);
        throw;
    }
}

void TNimbDataset::CloseCursor()
{
    TNimbSessionLock lock(Session());
    try {
        // dbfOpened is released whether or not the base close throws.
        TDataSet::CloseCursor();
    } catch (...) {
        SetDBFlag(dbfOpened, false);
        throw;
    }
    SetDBFlag(dbfOpened, false);
}

void TNimbDataset::OpenTable()
{
    TNimbSessionLock lock(Session());
    // Outside an open cursor, for example when InternalInitFieldDefs opens the table alone,
    // OpenTable takes dbfOpened only for its own duration. It releases the flag on success and on
    // failure.
    const bool tookFlag = database_ == nullptr;
    if (tookFlag)
        SetDBFlag(dbfOpened, true);
    // Read only after the flag is taken, because taking the flag is what fills dbManager_.
    TNimbDatabaseManager *manager = dbManager_;
    TNimbDataManager *dm = nullptr;
    // added and dm record which steps have succeeded, so that the catch block undoes exactly those
    // steps.
    bool added = false;
    try {
        manager->AddDataset(this);
        added = true;
        // temporary_ takes precedence over inMemory_; with neither set, the table lives in the
        // database store.
        const int storeMode = temporary_ ? smTemporary : inMemory_ ? smMemory : smDatabase;
        dm = qzGetDataManager(tableName_, manager, storeMode);
        // Settings are applied only by the first dataset on a data manager that is not yet open.
        // Later datasets sharing the same table inherit the first opener's password, read-only
        // state and cache settings.
        if (!dm->Active() && dm->DatasetCount() == 0) {
            dm->SetPassword(password_);
            // The table is read-only if either this dataset or the whole database manager is
            // read-only.
            dm->SetReadOnly(readOnly_ || manager->ReadOnly());
            dm->SetCachingEnabled(cacheEnabled_);
            dm->SetCacheSize(cacheSizing_);
        }
        dm->ConnectDataset(this);
        if (!dm->Active()) {
            // A nonzero code becomes an exception: codes -1 to -5 each have their own message, and
            // any other code gives a generic error.
            const int code = dm->OpenTable();
            if (code != 0) {
                const std::string name = "\"" + tableName_ + "\"";
                switch (code) {
                case -1:
                    throw Exception("TNimbDataset.OpenTable - table " + name + " does not exist.");
                case -2:
                    throw Exception("TNimbDataset.OpenTable - no password specified.");
                case -3:
                    throw Exception("TNimbDataset.OpenTable - invalid password.");
                case -4:
                    // The storage manager's reason follows, so that a damaged
                    // file is told apart from a missing one.
                    throw Exception("TNimbDataset.OpenTable - table " + name +
                                    " does not exist or some files of table are missed or locked." +
                                    (dm->LastOpenError().empty() ? "" : " " + dm->LastOpenError()));
                case -5:
                    throw Exception("TNimbDataset.OpenTable - table " + name + " has a corrupted blob headers.");
                default:
                    throw Exception("TNimbDataset.OpenTable - error.");
                }
            }
        }
    } catch (...) {
        // Undoes the completed steps in the reverse order of the try block: disconnect and release
        // the manager, remove the dataset, then return the temporary flag.
        if (dm) {
            dm->DisconnectDataset(this);
            qzReleaseDataManager(dm);
        }
        if (added)
            manager->RemoveDataset(this);
        if (tookFlag)
            SetDBFlag(dbfOpened, false);
        throw;
    }
    if (tookFlag)
        SetDBFlag(dbfOpened, false);
    // Dataset state is reset only after every step has succeeded, so a failed open leaves the
    // fields below untouched.
    dm_ = dm;
    searchTarget_.SetDataManager(dm);
    filterParser_.Clear();
    tableOpen_ = true;
    listBuilt_ = false;
    visible_.clear();
    pos_ = -1;
    insertInProgress_ = false;
    // recordSize_ is the byte length of a stored record image. Record buffers put the 4-byte row
    // id and the 1-byte bookmark flag directly after it.
    recordSize_ = dm_->RecordSize();
    // Taking the change count now lets CheckFreshness detect changes made after the open.
    changeStamp_ = dm_->ChangeCount();
    blobCache_.clear();
    // One cache slot per field, made only when the table has blob fields.
    if (dm_->HasBlobFields())
        blobCache_.resize(static_cast<size_t>(dm_->FieldCount()));
}

void TNimbDataset::CloseTable()
{
    DropBlobCache();
    blobCache_.clear();
    // The temporary indexes made for distinct fields and an order go with
    // the table.
    if (dm_) {
        try {
            // Errors from dropping the indexes are swallowed so that the rest of the close still
            // runs.
            DropOwnIndex(distinctIndexName_);
            DropOwnIndex(orderIndexName_);
        } catch (const std::exception &) {
            // The manager holds them in memory only; they go with it.
        }
    }
    distinctIndexName_.clear();
    orderIndexName_.clear();
    // dm_ is cleared before the manager is disconnected and released, so no later step in this
    // close goes through a manager being let go.
    TNimbDataManager *dm = dm_;
    dm_ = nullptr;
    filterParser_.Clear();
    searchTarget_.SetDataManager(nullptr);
    tableOpen_ = false;
    visible_.clear();
    listBuilt_ = false;
    pos_ = -1;
    // Disconnect, removal from the database manager, then release: the reverse of OpenTable's
    // connect, add and get.
    if (dm) {
        dm->DisconnectDataset(this);
        if (dbManager_)
            dbManager_->RemoveDataset(this);
        qzReleaseDataManager(dm);
    }
}

void TNimbDataset::InternalOpen()
{
    TNimbSessionLock lock(Session());
    // -1 means that no posted row id is remembered.
    lastPostedRowID_ = -1;
    // Refreshing is suspended during setup so that the steps below do not each rebuild the visible
    // list. ResumeRefresh at the end does one freshness check.
    SuspendRefresh();
    try {
        OpenTable();
        InternalInitFieldDefs();
        if (DefaultFields())
            CreateFields();
        BindFields(true);
        // Calculated-field slots follow the data manager's part of the buffer; GetFieldData finds
        // them at record + dm_->BufferSize() + field offset.
        bufferSize_ = dm_->BufferSize() + CalcFieldsSize();
        // Eight bytes, of which GetBookmarkData fills the first 4 with the row id and zeroes the
        // rest.
        SetBookmarkSize(8);
        if (indexDefsDue_)
            ReadIndexDefs();
        SelectStoredOrder();
        ResetKeyState(true);
        BuildMasterCondition();
        ResumeRefresh();
    } catch (...) {
        BindFields(false);
        if (DefaultFields())
            DestroyFields();
        CloseTable();
        // The counter is reset rather than decremented because the failure may come before or
        // after ResumeRefresh ran.
        refreshSuspend_ = 0;
        throw;
    }
}

void TNimbDataset::InternalClose()
{
    TNimbSessionLock lock(Session());
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    CloseTable();
    ResetKeyState(false);
    BuildMasterCondition(); // closed: forgets the condition
}

void TNimbDataset::InternalInitFieldDefs()
{
    TNimbSessionLock lock(Session());
    // Works whether or not the table is open: a closed table is opened only to read its field
    // definitions and is closed again, on error as well.
    const bool wasOpen = tableOpen_;
    if (!wasOpen)
        OpenTable();
    try {
        FieldDefs().Clear();
        for (int i = 0; i < dm_->FieldCount(); ++i) {
            const TNTblFieldHeader &f = dm_->FieldHeader(i);
            int size = 0;
            // String sizes exclude the terminator: one byte for ftString and two for ftWideString.
            // FieldSize 21 gives 20 for a string, and 42 gives 40 for a wide string; types not
            // listed get size 0.
            if (f.FieldType == ftString)
                size = f.FieldSize - 1;
            else if (f.FieldType == ftWideString)
                size = f.FieldSize - 2;
            else if (f.FieldType == ftBytes)
                size = f.FieldSize;
            FieldDefs().Add(f.FieldName, f.FieldType, size, f.Required);
        }
        // In AutoInc mode the row id becomes one more field after the stored ones. TableFieldNo
        // maps that field to FieldCount, which GetFieldData treats as the row id.
        if (dm_->TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc)
            FieldDefs().Add(dm_->IDFieldName(), ftAutoInc, 0, false);
    } catch (...) {
        if (!wasOpen)
            CloseTable();
        throw;
    }
    if (!wasOpen)
        CloseTable();
}

void TNimbDataset::ReadIndexDefs()
{
    indexDefs_.Clear();
    for (int k = 0; k < dm_->IndexCount(); ++k) {
        const TNTblIndex &index = dm_->Index(k);
        std::string fields;
        std::string caseIns;
        std::string desc;
        for (int i = 0; i < index.Header.FieldCount(); ++i) {
            const int fieldNo = index.Header.FieldNos[static_cast<size_t>(i)];
            // A negative or out-of-range field number stands for the row id column, named by
            // IDFieldName.
            const std::string name =
                fieldNo < 0 || fieldNo >= dm_->FieldCount() ? dm_->IDFieldName() : dm_->FieldHeader(fieldNo).FieldName;
            // Field names are joined with semicolons, for example "Name;City". caseIns and desc
            // list only the key fields marked case-insensitive or descending.
            fields += (i ? ";" : "") + name;
            if (index.Header.FieldCaseInsensitive(i))
                caseIns += (caseIns.empty() ? "" : ";") + name;
            if (index.Header.FieldDescending(i))
                desc += (desc.empty() ? "" : ";") + name;
        }
        // The case and direction options are the index-wide flags; unique
        // shows where the key is not the bare row id of a table without an
        // AutoInc column.
        TIndexOptions options;
        const uint8_t bits = index.Header.Options;
        const bool autoInc = dm_->TableHeader().IDFieldMode == TNimbDataManager::kIDFieldModeAutoInc;
        // True when the first key field is the row id column, which is stored as a negative field
        // number.
        const bool firstIsRowID = index.Header.FieldCount() > 0 && index.Header.FieldNos[0] < 0;
        if (bits & kIdxPrimary)
            options.Include(ixPrimary);
        if ((bits & kIdxUnique) && (autoInc || !firstIsRowID))
            options.Include(ixUnique);
        if (index.Header.Descending)
            options.Include(ixDescending);
        if (index.Header.CaseInsensitive)
            options.Include(ixCaseInsensitive);
        TIndexDef &def = indexDefs_.Add(index.Header.IndexName, fields, options);
        def.SetCaseInsFields(caseIns);
        def.SetDescFields(desc);
    }
    // Cleared so that later opens reuse these definitions until something marks them due again.
    indexDefsDue_ = false;
}

void TNimbDataset::SelectStoredOrder()
{
    // Index 0 is used when neither an index name nor index fields are set. indexName_ is checked
    // first, so it wins when both are set.
    int indexNo = 0;
    if (!indexName_.empty()) {
        indexNo = dm_->IndexNoOf(indexName_);
        if (indexNo < 0)
            throw Exception("TNimbDataSet.InternalOpen - Invalid index name '" + indexName_ + "'");
    } else if (!indexFieldNames_.empty()) {
        const TIndexDef *def = FindIndexForFields(indexFieldNames_, "*", true);
        if (!def)
            throw Exception("Index for fields \"" + indexFieldNames_ + "\" does not exist.");
        indexNo = dm_->IndexNoOf(def->Name());
    }
    // Clamps to 0 the negative result IndexNoOf gives when no index has the definition's name.
    currentIndex_ = std::max(indexNo, 0);
    listBuilt_ = false;
}

void TNimbDataset::SetCurrentIndex(int indexNo)
{
    TNimbSessionLock lock(Session());
    // The number is checked only while the table is open; on a closed dataset it is stored
    // unchecked.
    if (tableOpen_)
        dm_->Index(indexNo); // raises for an invalid number
    currentIndex_ = indexNo;
    listBuilt_ = false;
    // In browse mode the list is rebuilt at once and the buffers resynced to the new order. In
    // other states the list is only marked stale.
    if (Active() && State() == dsBrowse) {
        CheckFreshness();
        CursorPosChanged();
        Resync({});
    }
}

// ---------------------------------------------------------------- visible list

void TNimbDataset::ResumeRefresh()
{
    // Pairs with SuspendRefresh: only the call that brings the counter to zero checks freshness.
    // Calls made when the counter is already zero do nothing.
    if (refreshSuspend_ > 0 && --refreshSuspend_ == 0)
        CheckFreshness();
}

bool TNimbDataset::FilterActive() const
{
    // Blank as the parser sees it: every byte up to the space.
    const std::string &text = Filter();
    // A filter made only of spaces or control characters counts as no filter.
    return Filtered() &&
           std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

bool TNimbDataset::RestrictRecordSet(std::vector<uint8_t> &include)
{
    // Key restrictions are applied first; the filter result is then ANDed into the same include
    // flags.
    const bool keyed = KeyRestrictRecordSet(include);
    if (!FilterActive())
        return keyed;
    // The filter is parsed again only when its text or options changed since the last parse, so
    // repeated rebuilds reuse the parsed expression.
    if (filterParser_.ExpressionText() != Filter() || filterParser_.Options().Bits() != FilterOptions().Bits())
        filterParser_.Parse(Filter(), FilterOptions());
    const std::vector<uint8_t> &set = filterParser_.EvaluateSet();
    // Records beyond the end of the filter's set are excluded. With 5 include flags and a 3-entry
    // set, records 3 and 4 become 0.
    const size_t count = std::min(include.size(), set.size());
    for (size_t r = 0; r < count; ++r)
        include[r] &= set[r];
    for (size_t r = count; r < include.size(); ++r)
        include[r] = 0;
    return true;
}

bool TNimbDataset::RecordPassesRestrictions(int recordNo)
{
    if (!KeyRecordPasses(recordNo))
        return false;
    if (!FilterActive())
        return true;
    if (filterParser_.ExpressionText() != Filter() || filterParser_.Options().Bits() != FilterOptions().Bits())
        filterParser_.Parse(Filter(), FilterOptions());
    // The record is copied into an image of recordSize_ bytes, and the filter is evaluated on that
    // copy.
    const std::vector<uint8_t> image(dm_->GetRecord(recordNo), dm_->GetRecord(recordNo) + recordSize_);
    return filterParser_.EvaluateRecord(image.data(), recordNo);
}

bool TNimbDataset::HasRestrictions() const
{
    return FilterActive() || KeyRestrictionsActive();
}

void TNimbDataset::ApplyFilterChange()
{
    if (!Active())
        return;
    // Marks the list stale; First then rebuilds it and moves to the first visible record.
    listBuilt_ = false;
    First();
}

void TNimbDataset::SetFilter(const std::string &filter)
{
    TNimbSessionLock lock(Session());
    if (Active() && Filtered()) {
        CheckBrowseMode();
        // The new text is parsed before the base class stores it, and only while filtering is
        // active; blank text is not parsed.
        if (filter.find_first_not_of(" \t\r\n") != std::string::npos)
            filterParser_.Parse(filter, FilterOptions());
    }
    TDataSet::SetFilter(filter);
    // Changing the text of an unfiltered dataset leaves the visible list alone.
    if (Filtered())
        ApplyFilterChange();
}

void TNimbDataset::SetFiltered(bool filtered)
{
    TNimbSessionLock lock(Session());
    if (filtered == Filtered())
        return;
    if (Active()) {
        CheckBrowseMode();
        if (filtered && Filter().find_first_not_of(" \t\r\n") != std::string::npos)
            filterParser_.Parse(Filter(), FilterOptions());
    }
    TDataSet::SetFiltered(filtered);
    // Every change of the Filtered state rebuilds the list and moves to the first record.
    ApplyFilterChange();
}

void TNimbDataset::SetFilterOptions(TFilterOptions options)
{
    TNimbSessionLock lock(Session());
    if (Active() && Filtered()) {
        CheckBrowseMode();
        // The filter is parsed with the new options before the base class stores them.
        if (FilterActive())
            filterParser_.Parse(Filter(), options);
    }
    TDataSet::SetFilterOptions(options);
    if (Filtered())
        ApplyFilterChange();
}

void TNimbDataset::CheckFreshness()
{
    if (!tableOpen_ || refreshSuspend_ > 0)
        return;
    // Rebuilds when the list was never built or when the data manager's change count has moved
    // since the last build.
    if (!listBuilt_ || changeStamp_ != dm_->ChangeCount())
        RebuildVisibleList();
}

void TNimbDataset::RebuildVisibleList()
{
    if (!tableOpen_ || refreshSuspend_ > 0)
        return;
    // The record number at the current position is remembered so the position can be restored
    // after the rebuild.
    const int remembered = pos_ >= 0 && pos_ < static_cast<int>(visible_.size()) ? visible_[pos_] : -1;
    visible_.clear();
    listBuilt_ = false; // until the list is complete
    const int count = dm_->RecordCount();
    std::vector<uint8_t> include;
    bool restricted = false;
    // Include flags are built only when something restricts; otherwise the index order is copied
    // as it stands.
    if (HasRestrictions()) {
        include.assign(static_cast<size_t>(count), 1);
        restricted = RestrictRecordSet(include);
    }
    // Distinct fields also need include flags; these start as all included when no key or filter
    // restriction made them.
    if (!distinctFields_.empty()) {
        if (!restricted)
            include.assign(static_cast<size_t>(count), 1);
        restricted = true;
        RestrictDistinct(include);
    }
    const TqzIntArray &ordering = dm_->IndexOrdering(currentIndex_);
    const std::vector<int32_t> &order = ordering.Data();
    // The row window counts the records that pass, from 1.
    const size_t skip = windowFirst_ > 1 ? static_cast<size_t>(windowFirst_ - 1) : 0;
    const size_t limit = windowLimit_ >= 0 ? static_cast<size_t>(windowLimit_) : order.size();
    if (!restricted) {
        // Clamped so that a skip past the end gives an empty list instead of an out-of-range
        // iterator.
        const size_t first = std::min(skip, order.size());
        visible_.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                        order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), first + limit)));
    } else {
        visible_.reserve(std::min(order.size(), limit));
        size_t passed = 0;
        for (const int32_t recordNo : order) {
            if (visible_.size() >= limit)
                break;
            // Ordering entries outside 0 to count-1 are ignored. passed counts only records that
            // pass, so the skip applies after filtering.
            if (recordNo >= 0 && recordNo < count && include[static_cast<size_t>(recordNo)] && ++passed > skip)
                visible_.push_back(recordNo);
        }
    }
    listBuilt_ = true;
    // The position stays -1, before the first record, unless the remembered record is still
    // visible.
    pos_ = -1;
    if (remembered >= 0) {
        const auto found = std::find(visible_.begin(), visible_.end(), remembered);
        if (found != visible_.end())
            pos_ = static_cast<int>(found - visible_.begin());
    }
    // The stamp is taken last, so a rebuild that throws leaves the list to be rebuilt again.
    changeStamp_ = dm_->ChangeCount();
}

int32_t TNimbDataset::ImageRowID(const uint8_t *image) const
{
    return dm_->RowID(image);
}

int32_t TNimbDataset::BufferRowID(TRecordBuffer buffer) const
{
    int32_t rowID;
    // The row id lives in the 4 bytes right after the record image; FillBuffer, InternalInitRecord
    // and SetBookmarkData write it there.
    std::memcpy(&rowID, buffer + recordSize_, 4);
    return rowID;
}

int TNimbDataset::PhysicalRecordOfRowID(int32_t rowID)
{
    // Without deletes and explicit row ids, row id n is record n - 1.
    const int guess = rowID - 1;
    // Checks the guess against the stored row id before trusting it.
    if (guess >= 0 && guess < dm_->RecordCount() && dm_->RowID(dm_->GetRecord(guess)) == rowID)
        return guess;
    // Otherwise, binary search over index 0's ordering, which this search treats as sorted by row
    // id compared unsigned. A negative row id therefore sorts after all positive ones.
    const std::vector<int32_t> &order = dm_->IndexOrdering(0).Data();
    int low = 0;
    int high = static_cast<int>(order.size()) - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const int32_t id = dm_->RowID(dm_->GetRecord(order[static_cast<size_t>(mid)]));
        // the row-id index sorts unsigned
        if (static_cast<uint32_t>(id) == static_cast<uint32_t>(rowID))
            return order[static_cast<size_t>(mid)];
        if (static_cast<uint32_t>(id) < static_cast<uint32_t>(rowID))
            low = mid + 1;
        else
            high = mid - 1;
    }
    // -1 when no record carries the row id.
    return -1;
}

int TNimbDataset::CompareVisible(int recordA, int recordB, const uint8_t *imageB)
{
    if (recordA == recordB)
        return 0;
    // Record A is copied to its own image; B is the caller's image. Equal record numbers return 0
    // without comparing keys.
    std::vector<uint8_t> a(dm_->GetRecord(recordA), dm_->GetRecord(recordA) + recordSize_);
    return dm_->CompareKeys(currentIndex_, a.data(), imageB);
}

int TNimbDataset::VisiblePositionOfRowID(int32_t rowID)
{
    // In edit and insert the list is not refreshed, so positions refer to the list as it stood. In
    // other states, a lookup while refreshing is suspended raises error 1089 rather than using a
    // list that may be stale.
    if (State() != dsEdit && State() != dsInsert) {
        if (refreshSuspend_ > 0)
            throw NTblException(1089, Name());
        CheckFreshness();
    }
    if (visible_.empty())
        return -1;
    // The current position or its neighbours: the common case of moves.
    const int count = static_cast<int>(visible_.size());
    // The current position and its two neighbours are tried first, because next and prior moves
    // usually land there.
    for (const int position : {pos_, pos_ + 1, pos_ - 1})
        if (position >= 0 && position < count &&
            dm_->RowID(dm_->GetRecord(visible_[static_cast<size_t>(position)])) == rowID)
            return position;
    const int recordNo = PhysicalRecordOfRowID(rowID);
    if (recordNo < 0)
        return -1;
    // When nothing restricts and the list holds every record, the record's position in the index
    // is taken as its list position. The result is still checked against the list before use.
    if (!HasRestrictions() && static_cast<int>(visible_.size()) == dm_->RecordCount() &&
        currentIndex_ < dm_->IndexCount()) {
        const int position = dm_->FindRecordInIndex(currentIndex_, recordNo);
        if (position >= 0 && position < static_cast<int>(visible_.size()) &&
            visible_[static_cast<size_t>(position)] == recordNo)
            return position;
    }
    // Binary search by the current key, then the run of equal keys.
    const std::vector<uint8_t> image(dm_->GetRecord(recordNo), dm_->GetRecord(recordNo) + recordSize_);
    int low = 0;
    int high = static_cast<int>(visible_.size());
    // Lower bound: the first position whose key is not less than the record's. The loop below then
    // walks the run of equal keys until it meets the record or a different key.
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (CompareVisible(visible_[static_cast<size_t>(mid)], recordNo, image.data()) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    for (int i = low; i < static_cast<int>(visible_.size()); ++i) {
        if (visible_[static_cast<size_t>(i)] == recordNo)
            return i;
        if (CompareVisible(visible_[static_cast<size_t>(i)], recordNo, image.data()) != 0)
            break;
    }
    // An order the comparison cannot reproduce: a plain scan.
    const auto found = std::find(visible_.begin(), visible_.end(), recordNo);
    return found == visible_.end() ? -1 : static_cast<int>(found - visible_.begin());
}

void TNimbDataset::PatchInsert(int recordNo, int indexPosition)
{
    if (ShapeActive()) {
        // A window or distinct records shift with every change: built anew.
        listBuilt_ = false;
        return;
    }
    // Without restrictions the caller's index position is used directly, and pos_ moves to the new
    // record. An out-of-range position marks the list stale instead.
    if (!HasRestrictions()) {
        if (indexPosition < 0 || indexPosition > static_cast<int>(visible_.size())) {
            listBuilt_ = false;
            return;
        }
        visible_.insert(visible_.begin() + indexPosition, recordNo);
        pos_ = indexPosition;
        return;
    }
    // A record that fails the key or filter restrictions is not added, and pos_ stays where it
    // was.
    if (!RecordPassesRestrictions(recordNo))
        return;
    const std::vector<uint8_t> image(dm_->GetRecord(recordNo), dm_->GetRecord(recordNo) + recordSize_);
    int low = 0;
    int high = static_cast<int>(visible_.size());
    // Upper bound: a record whose key equals existing ones goes after all of them.
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (CompareVisible(visible_[static_cast<size_t>(mid)], recordNo, image.data()) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    visible_.insert(visible_.begin() + low, recordNo);
    pos_ = low;
}

void TNimbDataset::PatchRemove(int position)
{
    if (ShapeActive()) {
        listBuilt_ = false;
        return;
    }
    // Out-of-range positions are ignored. pos_ is not adjusted here.
    if (position < 0 || position >= static_cast<int>(visible_.size()))
        return;
    visible_.erase(visible_.begin() + position);
}

int TNimbDataset::PhysicalRecordCount() const
{
    // 0 when no table is open.
    return dm_ ? dm_->RecordCount() : 0;
}

int TNimbDataset::PhysicalRecordAt(int index)
{
    TNimbSessionLock lock(Session());
    // index is a 0-based position in the visible list; -1 when it is out of range.
    CheckFreshness();
    if (index < 0 || index >= static_cast<int>(visible_.size()))
        return -1;
    return visible_[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------- buffers and navigation

TRecordBuffer TNimbDataset::AllocRecordBuffer()
{
    // The buffer is zeroed, with at least one byte even when bufferSize_ is 0; an allocation
    // failure raises.
    auto *buffer = static_cast<TRecordBuffer>(std::calloc(static_cast<size_t>(std::max(bufferSize_, 1)), 1));
    if (!buffer)
        throw Exception("Error in TNimbDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.");
    return buffer;
}

void TNimbDataset::FreeRecordBuffer(TRecordBuffer &buffer)
{
    std::free(buffer);
    // The caller's pointer is set to null so it no longer points at freed memory.
    buffer = nullptr;
}

void TNimbDataset::InternalInitRecord(TRecordBuffer buffer)
{
    std::memset(buffer, 0, static_cast<size_t>(bufferSize_));
    // Every field starts as null. The new row id is one past the last one given, for example 42
    // after 41, and is written both into the image and after it. GetRecord treats a row id above
    // LastRowID as an unposted insert.
    for (int i = 0; i < dm_->FieldCount(); ++i)
        dm_->SetNull(buffer, i, true);
    const int32_t rowID = dm_->LastRowID() + 1;
    dm_->SetRowID(buffer, rowID);
    std::memcpy(buffer + recordSize_, &rowID, 4);
}

void TNimbDataset::ClearCalcFields(TRecordBuffer buffer)
{
    // Zeroes only the calculated-field part that follows the data manager's part; does nothing
    // with no table or no calculated fields.
    if (dm_ && CalcFieldsSize() > 0)
        std::memset(buffer + dm_->BufferSize(), 0, static_cast<size_t>(CalcFieldsSize()));
}

// Buffer layout: recordSize_ bytes of record image, the 4-byte row id, the 1-byte bookmark flag
// set to bfCurrent, then the calculated-field slots starting at dm_->BufferSize().
void TNimbDataset::FillBuffer(int physicalRecord, TRecordBuffer buffer)
{
    const uint8_t *image = dm_->GetRecord(physicalRecord);
    std::memcpy(buffer, image, static_cast<size_t>(recordSize_));
    const int32_t rowID = dm_->RowID(image);
    std::memcpy(buffer + recordSize_, &rowID, 4);
    buffer[recordSize_ + 4] = static_cast<uint8_t>(bfCurrent);
    if (CalcFieldsSize() > 0)
        GetCalcFields(buffer);
}

TGetResult TNimbDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        throw Exception("Error in TNimbDataSet.GetRecord - no table was opened.");
    CheckFreshness();
    const int count = static_cast<int>(visible_.size());
    // On an empty list, prior gives BOF, next gives EOF and current gives an error, or raises when
    // doCheck is set.
    if (count == 0) {
        pos_ = -1;
        if (doCheck && mode == gmCurrent)
            throw Exception("TNimbDataSet.GetRecord - No records");
        return mode == gmPrior ? grBOF : mode == gmNext ? grEOF : grError;
    }
    // Re-synchronise the position from the record shown (its row id, not a
    // row id remembered from an earlier post, which a later First or Last
    // has made stale).
    lastPostedRowID_ = -1;
    // The position is resynced from the active buffer unless that is the buffer being filled. A
    // row id above LastRowID belongs to an unposted insert and puts pos_ past the end, so a later
    // next gives EOF and a prior gives the last record.
    if (TRecordBuffer active = GetActiveRecordBuffer(); active && active != buffer) {
        const int32_t rowID = BufferRowID(active);
        if (rowID <= dm_->LastRowID()) {
            const int position = VisiblePositionOfRowID(rowID);
            // A row id that is no longer visible leaves pos_ unchanged.
            if (position >= 0)
                pos_ = position;
        } else {
            pos_ = count;
        }
    }
    // Outside editing the blob cache belongs to the record being left, so it is dropped; while
    // editing it is kept.
    if (State() != dsEdit && State() != dsInsert)
        DropBlobCache();
    // Loops only when OnFilterRecord rejects a record during next or prior, stepping on in the
    // same direction.
    for (;;) {
        TGetResult result = grOK;
        switch (mode) {
        case gmNext:
            // Stepping past the last record leaves pos_ at count, and past the first leaves it at
            // -1, the same markers InternalLast and InternalFirst use.
            if (pos_ < count - 1)
                ++pos_;
            else {
                pos_ = count;
                result = grEOF;
            }
            break;
        case gmPrior:
            if (pos_ > 0)
                --pos_;
            else {
                pos_ = -1;
                result = grBOF;
            }
            break;
        case gmCurrent:
            if (pos_ < 0 || pos_ >= count)
                result = grError;
            break;
        }
        if (result != grOK) {
            if (result == grError && doCheck)
                throw Exception("TNimbDataSet.GetRecord - No records");
            return result;
        }
        FillBuffer(visible_[static_cast<size_t>(pos_)], buffer);
        // OnFilterRecord is applied record by record here, not in the visible list. A rejected
        // current record is an error.
        if (Filtered() && OnFilterRecord() && !DoFilterRecord(buffer)) {
            if (mode == gmCurrent) {
                if (doCheck)
                    throw Exception("TNimbDataSet.GetRecord - No records");
                return grError;
            }
            continue;
        }
        return grOK;
    }
}

bool TNimbDataset::GetRecordAt(int index, TRecordBuffer buffer)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        return false;
    CheckFreshness();
    // The position is 0-based, and pos_ is not moved by this call.
    if (index < 0 || index >= static_cast<int>(visible_.size()))
        return false;
    FillBuffer(visible_[static_cast<size_t>(index)], buffer);
    return true;
}

void TNimbDataset::InternalFirst()
{
    // -1 means before the first record, so the next gmNext lands on position 0. This is valid for
    // any list, so no freshness check is needed.
    pos_ = -1;
}

void TNimbDataset::InternalLast()
{
    TNimbSessionLock lock(Session());
    // The list is refreshed first so the count is current. pos_ equal to the count means past the
    // last record, and the next gmPrior lands on it.
    CheckFreshness();
    pos_ = static_cast<int>(visible_.size());
}

void TNimbDataset::InternalSetToRecord(TRecordBuffer buffer)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        return;
    // An unknown row id leaves the position unchanged.
    const int position = VisiblePositionOfRowID(BufferRowID(buffer));
    if (position >= 0)
        pos_ = position;
}

void TNimbDataset::GetBookmarkData(TRecordBuffer buffer, TBookmark &data)
{
    data.assign(8, 0);
    std::memcpy(data.data(), buffer + recordSize_, 4);
}

void TNimbDataset::SetBookmarkData(TRecordBuffer buffer, const TBookmark &data)
{
    // Data shorter than 4 bytes is ignored.
    if (data.size() >= 4)
        std::memcpy(buffer + recordSize_, data.data(), 4);
}

TBookmarkFlag TNimbDataset::GetBookmarkFlag(TRecordBuffer buffer)
{
    // The flag byte sits right after the 4-byte row id.
    return static_cast<TBookmarkFlag>(buffer[recordSize_ + 4]);
}

void TNimbDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag)
{
    buffer[recordSize_ + 4] = static_cast<uint8_t>(flag);
}

void TNimbDataset::InternalGotoBookmark(const TBookmark &bookmark)
{
    TNimbSessionLock lock(Session());
    CheckFreshness();
    if (bookmark.size() < 4)
        throw Exception("Error in TNimbDataSet.InternalGoToBookmark - 0 pointer Bookmark");
    int32_t rowID;
    std::memcpy(&rowID, bookmark.data(), 4);
    const int count = static_cast<int>(visible_.size());
    // Nothing to do when the list is empty and the position is before its start.
    if (pos_ < 0 && count == 0)
        return;
    const int old = pos_;
    // An unknown row id gives -1, which places pos_ before the first record.
    int position = VisiblePositionOfRowID(rowID);
    if (position >= count)
        position = count - 1;
    pos_ = position;
    // The blob cache is dropped when the position changes, except during an insert.
    if (position != old && State() != dsInsert)
        DropBlobCache();
}

bool TNimbDataset::BookmarkValid(const TBookmark &bookmark)
{
    // Valid only while the row id is in the visible list, so a bookmark to a record now filtered
    // out reports invalid.
    if (!tableOpen_ || bookmark.size() < 4)
        return false;
    TNimbSessionLock lock(Session());
    int32_t rowID;
    std::memcpy(&rowID, bookmark.data(), 4);
    return VisiblePositionOfRowID(rowID) >= 0;
}

int TNimbDataset::CompareBookmarks(const TBookmark &a, const TBookmark &b)
{
    // Empty bookmarks sort after non-empty ones, and two empty ones are equal. Equal row ids
    // return 0 without a lookup.
    if (a.empty() && b.empty())
        return 0;
    if (a.empty())
        return 1;
    if (b.empty())
        return -1;
    int32_t rowA;
    int32_t rowB;
    std::memcpy(&rowA, a.data(), 4);
    std::memcpy(&rowB, b.data(), 4);
    if (rowA == rowB)
        return 0;
    TNimbSessionLock lock(Session());
    const int positionA = VisiblePositionOfRowID(rowA);
    const int positionB = VisiblePositionOfRowID(rowB);
    // A row id not in the list has position -1 and sorts first: positions -1 and 3 give -1.
    return positionA < positionB ? -1 : positionA > positionB ? 1 : 0;
}

int TNimbDataset::GetRecordCount()
{
    TNimbSessionLock lock(Session());
    CheckActive();
    CheckFreshness();
    // Counts the list after key, filter, window and distinct restrictions. Records that the
    // OnFilterRecord event would reject are still counted.
    return static_cast<int>(visible_.size());
}

int TNimbDataset::GetRecNo()
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        throw Exception("Error in TNimbDataSet.GetRecNo - no table was opened.");
    CheckActive();
    CheckFreshness();
    if (visible_.empty())
        return 0;
    TRecordBuffer active = GetActiveRecordBuffer();
    // With no active buffer the result is 0 for an empty dataset in browse mode and 1 otherwise.
    if (!active)
        return State() == dsBrowse && IsEmpty() ? 0 : 1;
    const int position = VisiblePositionOfRowID(BufferRowID(active));
    // Converts the 0-based list position to a 1-based record number.
    if (position >= 0)
        return position + 1;
    if (State() == dsInsert)
        return dm_->RecordCount() + 1;
    return 0;
}

void TNimbDataset::SetRecNo(int recNo)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        throw Exception("Error in TNimbDataSet.SetRecNo - no table was opened.");
    // Zero or negative numbers and numbers beyond the visible count are ignored without an error.
    if (!Active() || recNo <= 0)
        return;
    CheckFreshness();
    if (visible_.empty() || recNo > static_cast<int>(visible_.size()))
        return;
    TDataSet::SetRecNo(recNo);
}

bool TNimbDataset::GetCanModify()
{
    // With no table open, only the dataset's own read-only flag counts.
    return !readOnly_ && !(dm_ && dm_->ReadOnly());
}

void TNimbDataset::InternalHandleException(const std::exception &error)
{
    TDataSet::InternalHandleException(error);
}

void TNimbDataset::InternalRefresh()
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_)
        return;
    // Forces a rebuild even when the change count has not moved. RebuildVisibleList keeps the
    // current record if it is still visible.
    listBuilt_ = false;
    RebuildVisibleList();
}

void TNimbDataset::CheckTableOpen(const char *operation) const
{
    // operation names the calling method in the message, for example "Locate" gives "Error in
    // TNimbDataSet.Locate - table is not open."
    if (!tableOpen_ || !dm_)
        throw Exception(std::string("Error in TNimbDataSet.") + operation + " - table is not open.");
}

// ---------------------------------------------------------------- field values

int TNimbDataset::TableFieldNo(const TField &field) const
{
    // FieldNo is 1-based, so data fields map to 0-based stored numbers and the AutoInc row id
    // field maps to FieldCount. Non-data fields give -1.
    return field.FieldKind() == fkData ? field.FieldNo() - 1 : -1;
}

bool TNimbDataset::GetFieldData(const TField &field, void *buffer)
{
    TRecordBuffer record = GetActiveRecordBuffer();
    if (!dm_ || !record)
        return false;
    if (field.FieldKind() != fkData) {
        // A non-data slot is one flag byte, nonzero when a value is set, followed by DataSize
        // bytes. A null buffer only asks whether a value exists.
        const uint8_t *slot = record + dm_->BufferSize() + field.Offset();
        if (!slot[0])
            return false;
        if (buffer)
            std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
        return true;
    }
    const int fieldNo = TableFieldNo(field);
    const int fieldCount = dm_->FieldCount();
    // The row id column is never null.
    if (fieldNo == fieldCount) {
        if (buffer) {
            const int32_t rowID = dm_->RowID(record);
            std::memcpy(buffer, &rowID, 4);
        }
        return true;
    }
    if (fieldNo < 0 || fieldNo > fieldCount)
        return false;
    const TNTblFieldHeader &header = dm_->FieldHeader(fieldNo);
    // The null bit is checked first; the types below add further null cases of their own.
    if (dm_->IsNull(record, fieldNo))
        return false;
    const uint8_t *slot = record + header.Offset;
    switch (header.FieldType) {
    case ftString: {
        // Never trust the stored terminator: bounded by the slot and the field.
        const size_t room = static_cast<size_t>(std::max(0, std::min(header.FieldSize - 1, field.DataSize() - 1)));
        const size_t length = strnlen(reinterpret_cast<const char *>(slot), room);
        if (buffer) {
            std::memcpy(buffer, slot, length);
            static_cast<char *>(buffer)[length] = 0;
        }
        return true;
    }
    case ftWideString: {
        // Counts 2-byte units: FieldSize 42 with DataSize 22 gives room min(20, 10) = 10 units,
        // followed by a 2-byte zero.
        const int room = std::max(0, std::min((header.FieldSize - 2) / 2, field.DataSize() / 2 - 1));
        int length = 0;
        while (length < room && (slot[length * 2] || slot[length * 2 + 1]))
            ++length;
        if (buffer) {
            std::memcpy(buffer, slot, static_cast<size_t>(length) * 2);
            static_cast<uint8_t *>(buffer)[length * 2] = 0;
            static_cast<uint8_t *>(buffer)[length * 2 + 1] = 0;
        }
        return true;
    }
    case ftDate: {
        int32_t days;
        std::memcpy(&days, slot, 4);
        // A day count of 0 or less reads as null.
        if (days <= 0)
            return false;
        if (buffer)
            std::memcpy(buffer, &days, 4);
        return true;
    }
    case ftDateTime: {
        double ms;
        std::memcpy(&ms, slot, 8);
        if (DatePartIsZero(ms))
            return false;
        if (buffer)
            std::memcpy(buffer, &ms, 8);
        return true;
    }
    case ftBoolean:
        if (buffer)
            *static_cast<uint8_t *>(buffer) = (slot[0] | slot[1]) ? 1 : 0;
        return true;
    default:
        // Blob fields report a value without copying, since their content is not in the record
        // slot.
        if (IsBlobType(header.FieldType))
            return true;
        if (buffer)
            std::memcpy(buffer, slot, static_cast<size_t>(std::max(0, std::min(header.FieldSize, field.DataSize()))));
        return true;
    }
}

void TNimbDataset::SetFieldData(TField &field, const void *buffer)
{
    const TDataSetState state = State();
    // Writes are allowed only in editing, key, calculation, filter and new-value states. Other
    // states raise error 1085, as does a missing table or active buffer.
    switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
        break;
    default:
        throw NTblException(1085, Name());
    }
    TRecordBuffer record = GetActiveRecordBuffer();
    if (!dm_ || !record)
        throw NTblException(1085, Name());
    if (field.FieldKind() != fkData) {
        uint8_t *slot = record + dm_->BufferSize() + field.Offset();
        // The flag byte is set to 1 with a value; on null it is set to 0 and the payload is
        // zeroed.
        slot[0] = buffer ? 1 : 0;
        if (buffer)
            std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
        else
            std::memset(slot + 1, 0, static_cast<size_t>(field.DataSize()));
    } else {
        const int fieldNo = TableFieldNo(field);
        const int fieldCount = dm_->FieldCount();
        if (fieldNo > fieldCount + 1)
            throw Exception("Error in TNimbDataSet.SetFieldData - FieldNo > fieldCount.");
        if (fieldNo < 0)
            throw Exception("Error in TNimbDataSet.SetFieldData - FieldNo=." + std::to_string(fieldNo) + " 0 pointer!");
        // Validation runs before anything in the record changes.
        field.Validate(buffer);
        if (fieldNo >= fieldCount) {
            // The row id column is given by the engine; only a key edit or the
            // SQL processor may write it.
            if (state != dsSetKey || !buffer)
                return;
            int32_t rowID;
            std::memcpy(&rowID, buffer, 4);
            dm_->SetRowID(record, rowID);
        } else {
            const TNTblFieldHeader &header = dm_->FieldHeader(fieldNo);
            const auto *source = static_cast<const uint8_t *>(buffer);
            // Beyond a null pointer, an empty string, a wide string whose first unit is zero, day
            // 0 and a date-time whose date part is zero are all stored as null.
            bool null = buffer == nullptr;
            if (!null) {
                switch (header.FieldType) {
                case ftString:
                    null = source[0] == 0;
                    break;
                case ftWideString:
                    null = source[0] == 0 && source[1] == 0;
                    break;
                case ftDate: {
                    int32_t days;
                    std::memcpy(&days, source, 4);
                    null = days == 0;
                    break;
                }
                case ftDateTime: {
                    double ms;
                    std::memcpy(&ms, source, 8);
                    null = DatePartIsZero(ms);
                    break;
                }
                default:
                    break;
                }
            }
            uint8_t *slot = record + header.Offset;
            // The slot is cleared first, so shorter values keep zero padding and a null leaves
            // only zeroes.
            std::memset(slot, 0, static_cast<size_t>(header.FieldSize));
            dm_->SetNull(record, fieldNo, null);
            if (!null && !IsBlobType(header.FieldType)) {
                switch (header.FieldType) {
                case ftString: {
                    const size_t room =
                        static_cast<size_t>(std::max(0, std::min(header.FieldSize - 1, field.DataSize() - 1)));
                    // Copies at most room bytes; the terminator comes from the cleared slot.
                    // "Paris" into FieldSize 21 writes 5 bytes followed by zeros.
                    std::memcpy(slot, source, strnlen(reinterpret_cast<const char *>(source), room));
                    break;
                }
                case ftWideString: {
                    const int room = std::max(0, std::min((header.FieldSize - 2) / 2, field.DataSize() / 2 - 1));
                    int length = 0;
                    while (length < room && (source[length * 2] || source[length * 2 + 1]))
                        ++length;
                    std::memcpy(slot, source, static_cast<size_t>(length) * 2);
                    break;
                }
                case ftBoolean:
                    // The first byte is normalised to 0 or 1.
                    slot[0] = source[0] ? 1 : 0;
                    break;
                default:
                    std::memcpy(slot, source,
                                static_cast<size_t>(std::max(0, std::min(header.FieldSize, field.DataSize()))));
                    break;
                }
            }
        }
    }
    // The field-change event fires for edits but not in calculation, filter or new-value states.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, &field);
}

} // namespace smulo
