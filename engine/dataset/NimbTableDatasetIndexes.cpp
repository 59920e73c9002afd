// Index selection and maintenance of TNimbDataset: OpenIndex, the index
// definitions, finding an index for a field list, adding and deleting
// indexes, and the index-building window.
#include "engine/dataset/NimbTableDataset.h"

#include "engine/dataset/NTblExcept.h"
#include "platform/core/Exception.h"
#include "platform/data/DataText.h"
#include "platform/data/Params.h"

#include <atomic>
#include <cmath>
#include <strings.h>

namespace smulo {

namespace {

// Process-wide progress window pointer that every dataset reads. It is atomic so that setting it
// and reading it from different threads never sees a half-written pointer. Null turns progress
// display off.
std::atomic<TNimbDataset::TIndexBuildWindow *> g_indexBuildWindow{nullptr};

bool SameName(const std::string &a, const std::string &b)
{
    // The lengths must be equal before the case-insensitive compare runs. So "Name" and "NAME"
    // match, while "Nam" and "Name" do not, even though strncasecmp over three characters would
    // call them equal.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

// Opens the table's storage connection for the length of one call on a
// closed dataset, and undoes everything it took (connection and database use).
class TNimbDataset::TTableForCall {
public:
    // On an already open table the guard does nothing, and opened_ stays false so the destructor
    // does nothing either. Otherwise it sets dbfOpened only if it was clear, then opens the table.
    // If OpenTable throws, the flag it set is cleared again before rethrowing, and opened_ is
    // never set.
    explicit TTableForCall(TNimbDataset &dataset) : dataset_(dataset)
    {
        if (dataset_.tableOpen_)
            return;
        // The database use is held for the whole call: the connection's
        // release needs the database manager it was added to.
        hadFlag_ = dataset_.DBFlag(dbfOpened);
        if (!hadFlag_)
            dataset_.SetDBFlag(dbfOpened, true);
        try {
            dataset_.OpenTable();
        } catch (...) {
            if (!hadFlag_)
                dataset_.SetDBFlag(dbfOpened, false);
            throw;
        }
        opened_ = true;
    }
    // Undoes only what the constructor did, in reverse order: the table is closed first, then the
    // flag is cleared. A caller that already held dbfOpened keeps it.
    ~TTableForCall()
    {
        if (!opened_)
            return;
        dataset_.CloseTable();
        if (!hadFlag_)
            dataset_.SetDBFlag(dbfOpened, false);
    }
    // Copying is forbidden, because two guards would each close the same table.
    TTableForCall(const TTableForCall &) = delete;
    TTableForCall &operator=(const TTableForCall &) = delete;

private:
    TNimbDataset &dataset_;
    bool opened_ = false;
    bool hadFlag_ = false;
};

// One window serves every dataset; passing nullptr turns progress display off.
void TNimbDataset::SetIndexBuildWindow(TIndexBuildWindow *window)
{
    g_indexBuildWindow = window;
}

TNimbDataset::TIndexBuildWindow *TNimbDataset::IndexBuildWindow()
{
    return g_indexBuildWindow;
}

void TNimbDataset::ShowIndexBuildProgress(double percentDone, bool start, bool finish)
{
    // The atomic is read once into a local, so the checks and the calls below all use the same
    // window.
    TIndexBuildWindow *window = g_indexBuildWindow;
    // Internal tables never show progress.
    if (!window || internalTable_)
        return;
    // std::lround rounds half away from zero, so 49.5 becomes 50 and 49.4 becomes 49.
    const int percent = static_cast<int>(std::lround(percentDone));
    // Messages are pumped on every call, even when the window is already open.
    window->ProcessMessages();
    // Only the first start opens the window and disables controls. buildWindowOpen_ pairs each
    // DisableControls with exactly one EnableControls at finish. Later calls only move the
    // percent.
    if (start && !buildWindowOpen_) {
        DisableControls();
        buildWindowOpen_ = true;
        window->Open("Building indexes...", tableName_, percent);
    } else if (buildWindowOpen_) {
        window->SetPercent(percent);
    }
    // A call with both start and finish opens the window and closes it again in the same pass, so
    // controls end up enabled.
    if (finish && buildWindowOpen_) {
        window->SetPercent(percent);
        window->Close();
        buildWindowOpen_ = false;
        EnableControls();
    }
}

void TNimbDataset::UpdateIndexDefs()
{
    TNimbSessionLock lock(Session());
    // The definitions are marked due before the table is opened and read.
    indexDefsDue_ = true;
    // Opens a closed table just for the read; it is closed again when this function returns.
    TTableForCall table(*this);
    ReadIndexDefs();
}

bool TNimbDataset::GetIsIndexField(const TField &field) const
{
    // Non-data fields and an out-of-range current index give false.
    if (!dm_ || field.FieldKind() != fkData || currentIndex_ < 0 || currentIndex_ >= dm_->IndexCount())
        return false;
    const int tableNo = TableFieldNo(field);
    // A negative field number in the index header stands for the ID field, which is compared as
    // table number FieldCount. KeyField uses the same mapping.
    for (const int32_t fieldNo : dm_->Index(currentIndex_).Header.FieldNos)
        if ((fieldNo < 0 ? dm_->FieldCount() : fieldNo) == tableNo)
            return true;
    return false;
}

TIndexDef *TNimbDataset::FindIndexForFields(const std::string &fields, const std::string &descFields,
                                            bool caseSensitive)
{
    // An empty field list matches no index.
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    if (wanted.empty())
        return nullptr;
    // Case matters only for text. allStrings ends true only when every wanted field is ftString or
    // ftWideString.
    bool allStrings = true;
    for (const std::string &name : wanted) {
        const TField *field = FindField(name);
        TFieldType type = field ? field->DataType() : ftUnknown;
        // A name without a field object takes its type from the field definitions. If several
        // definitions match, the last one wins. If none match, the type stays ftUnknown, which
        // turns allStrings false.
        if (!field)
            for (int i = 0; i < FieldDefs().Count(); ++i)
                if (SameName(FieldDefs().Items(i).Name(), name))
                    type = FieldDefs().Items(i).DataType();
        allStrings = allStrings && (type == ftString || type == ftWideString);
    }
    for (int d = 0; d < indexDefs_.Count(); ++d) {
        TIndexDef &def = indexDefs_.Items(d);
        // An index fits when the wanted fields are its leading fields, in order and compared
        // without case. For example, wanted A then B matches an index on A, B, C, but not one on
        // B, A.
        const std::vector<std::string> have = SplitFieldNames(def.Fields());
        if (have.size() < wanted.size())
            continue;
        bool leading = true;
        for (size_t i = 0; i < wanted.size() && leading; ++i)
            leading = SameName(have[i], wanted[i]);
        if (!leading)
            continue;
        // For text keys a case-sensitive search skips case-insensitive indexes, and the reverse.
        // With one non-text field this check is left out.
        if (allStrings && def.Options().Contains(ixCaseInsensitive) == caseSensitive)
            continue;
        // A descFields of "*" accepts any descending list. Any other value must equal the index's
        // list exactly, so "" accepts only indexes without one.
        if (descFields != "*" && def.DescFields() != descFields)
            continue;
        return &def;
    }
    return nullptr;
}

void TNimbDataset::ApplyIndexChange()
{
    // Does nothing on a closed dataset or while refreshes are suspended.
    if (!Active() || refreshSuspend_ > 0)
        return;
    BuildMasterCondition();
    // The list is marked unbuilt before CheckFreshness, then the cursor is moved and buffers are
    // resynced, in that order.
    listBuilt_ = false;
    CheckFreshness();
    CursorPosChanged();
    Resync({});
}

void TNimbDataset::OpenIndex(const std::string &name)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_ || !dm_)
        throw Exception("Error in TNimbDataSet.OpenIndex - table is not opened.");
    if (dm_->IndexCount() == 0)
        throw Exception("Error in TNimbDataSet.OpenIndex - empty index header list.");
    // The first header whose name matches without case is opened, by number.
    for (int k = 0; k < dm_->IndexCount(); ++k)
        if (SameName(dm_->Index(k).Header.IndexName, name)) {
            OpenIndex(k);
            return;
        }
    throw Exception("Error in TNimbDataSet.OpenIndex - index \"" + name + "\" not found!");
}

void TNimbDataset::OpenIndex(int indexNo)
{
    TNimbSessionLock lock(Session());
    if (!tableOpen_ || !dm_)
        throw Exception("Error in TNimbDataSet.OpenIndex - table is not opened.");
    if (dm_->IndexCount() == 0)
        throw Exception("Error in TNimbDataSet.OpenIndex - empty index header list.");
    // The call is made only to validate indexNo; its result is not used.
    dm_->Index(indexNo); // an invalid number raises the storage manager's message
    if (indexNo != currentIndex_)
        rangeActive_ = false; // range bounds belong to the index they were set for
    currentIndex_ = indexNo;
    listBuilt_ = false;
    ApplyIndexChange();
}

void TNimbDataset::ResetToIndexZero()
{
    // Index 0 is the order taken when no name or field list is selected; any range is dropped.
    currentIndex_ = 0;
    rangeActive_ = false;
    listBuilt_ = false;
    ApplyIndexChange();
}

void TNimbDataset::SelectIndexByName(const std::string &value)
{
    SelectIndex(value, std::string(), [&] {
        // Selecting the name of the current index again changes nothing, so its range survives.
        if (!SameName(dm_->Index(currentIndex_).Header.IndexName, value))
            OpenIndex(value); // raises before anything changed
    });
}

void TNimbDataset::SelectIndexByFields(const std::string &value)
{
    SelectIndex(std::string(), value, [&] {
        // The lookup is case-sensitive and accepts any descending list. The definition's name is
        // then turned into the storage manager's index number.
        const TIndexDef *def = FindIndexForFields(value, "*", true);
        if (!def)
            throw Exception("Index for fields \"" + value + "\" does not exist.");
        OpenIndex(dm_->IndexNoOf(def->Name()));
    });
}

// Takes the new selection (an index name or a field list, the other empty);
// on an open dataset an empty selection returns to the row-id order and any
// other is opened by `open`. A failure restores the previous selection.
void TNimbDataset::SelectIndex(const std::string &name, const std::string &fields, const std::function<void()> &open)
{
    // The old selection is saved so the catch below can put it back when CheckBrowseMode or open()
    // throws.
    const std::string previousName = indexName_;
    const std::string previousFields = indexFieldNames_;
    indexName_ = name;
    indexFieldNames_ = fields;
    // On a closed dataset the selection is only stored.
    if (!Active())
        return;
    TNimbSessionLock lock(Session());
    try {
        CheckBrowseMode();
        if (name.empty() && fields.empty()) {
            // Already at index 0: no list rebuild and no resync.
            if (currentIndex_ != 0)
                ResetToIndexZero();
            return;
        }
        open();
    } catch (...) {
        indexName_ = previousName;
        indexFieldNames_ = previousFields;
        throw;
    }
}

void TNimbDataset::AddIndex(const std::string &name, const std::string &fields, const std::string &caseInsFields,
                            const std::string &descFields, TIndexOptions options)
{
    TNimbSessionLock lock(Session());
    // Opens a closed table for this call; it closes when the function returns, after
    // ReadIndexDefs.
    TTableForCall table(*this);
    {
        if (!tableOpen_ || !dm_)
            throw Exception("Error in TNimbDataset.InternalAddIndex - table is not opened.");
        for (const std::string &fieldName : SplitFieldNames(fields)) {
            // A name is accepted when it is the ID field's name or the name of any stored field
            // header. The first unknown name aborts with error 1067 before anything is added.
            bool known = SameName(fieldName, dm_->IDFieldName());
            for (int i = 0; i < dm_->FieldCount() && !known; ++i)
                known = SameName(dm_->FieldHeader(i).FieldName, fieldName);
            if (!known)
                throw NTblException(1067, Name(), {fieldName});
        }
        uint8_t bits = 0;
        if (options.Contains(ixPrimary))
            bits |= kIdxPrimary;
        if (options.Contains(ixUnique))
            bits |= kIdxUnique;
        std::string desc;
        // ixDescending makes the whole index descending and sends an empty field list. Otherwise a
        // non-empty descFields makes only those fields descending. For example, options {ixUnique}
        // with descFields "B" gives the unique and descending bits, with desc "B".
        if (options.Contains(ixDescending) || !descFields.empty()) {
            bits |= kIdxDescending;
            desc = options.Contains(ixDescending) ? std::string() : descFields;
        }
        std::string caseIns;
        // Case-insensitivity follows the same rule as descending, using ixCaseInsensitive and
        // caseInsFields.
        if (options.Contains(ixCaseInsensitive) || !caseInsFields.empty()) {
            bits |= kIdxCaseInsensitive;
            caseIns = options.Contains(ixCaseInsensitive) ? std::string() : caseInsFields;
        }
        // The third argument is true here and false in CreateTemporaryIndex.
        dm_->AddIndex(name, fields, true, caseIns, desc, bits);
        ReadIndexDefs();
    }
}

void TNimbDataset::DeleteIndex(const std::string &name)
{
    TNimbSessionLock lock(Session());
    TTableForCall table(*this);
    {
        if (!tableOpen_ || !dm_)
            throw Exception("Error in TNimbDataset.InternalDeleteIndex - table is not opened.");
        // Refused while any other dataset also uses the table.
        if (dm_->DatasetCount() > 1)
            throw Exception("TNimbDataSet.InternalDeleteTable - Table is busy, table " + tableName_);
        // The storage manager tells every dataset on the table, this one too
        // (IndexRemoved), so that current indexes keep their meaning.
        dm_->DeleteIndex(name, false);
        ReadIndexDefs();
        // The list is rebuilt even if the deleted index was not the current one. ApplyIndexChange
        // does nothing when the dataset is closed.
        listBuilt_ = false;
        ApplyIndexChange();
    }
}

void TNimbDataset::CreateTemporaryIndex(const std::string &name, const std::string &fields, std::string &log,
                                        const std::string &descFields)
{
    TNimbSessionLock lock(Session());
    // Unlike AddIndex, the table must already be open; it is not opened for the call.
    if (!tableOpen_ || !dm_)
        throw Exception("Error in TNimbDataset.CreateTemporaryIndex - table is not opened.");
    // No case-insensitive fields are given. The descending bit is set only when descFields is not
    // empty.
    dm_->AddIndex(name, fields, false, {}, descFields, descFields.empty() ? 0 : kIdxDescending);
    // log is overwritten, not appended to.
    log = "Temporary index \"" + name + "\" on \"" + fields + "\" created.";
    ReadIndexDefs();
}

} // namespace smulo

namespace smulo {

// ---------------------------------------------------------------- provider support

const TIndexDef *TNimbDataset::PSGetDefaultOrder()
{
    // Rereads the definitions first if a new table name made them stale.
    if (indexDefsDue_)
        UpdateIndexDefs();
    // Preference order: the selected index name, then an index fitting the selected field list,
    // then the first primary index, then the first unique one, otherwise nullptr.
    if (!indexName_.empty())
        return indexDefs_.FindDef(indexName_);
    if (!indexFieldNames_.empty())
        return FindIndexForFields(indexFieldNames_, "*", true);
    for (int d = 0; d < indexDefs_.Count(); ++d)
        if (indexDefs_.Items(d).Options().Contains(ixPrimary))
            return &indexDefs_.Items(d);
    for (int d = 0; d < indexDefs_.Count(); ++d)
        if (indexDefs_.Items(d).Options().Contains(ixUnique))
            return &indexDefs_.Items(d);
    return nullptr;
}

std::string TNimbDataset::PSGetKeyFields()
{
    if (indexDefsDue_)
        UpdateIndexDefs();
    // Returns the field list of the first unique index whose fields all have field objects in this
    // dataset, or an empty string.
    for (int d = 0; d < indexDefs_.Count(); ++d) {
        const TIndexDef &def = indexDefs_.Items(d);
        if (!def.Options().Contains(ixUnique))
            continue;
        const std::vector<std::string> names = SplitFieldNames(def.Fields());
        // An index with an empty field list never qualifies.
        bool all = !names.empty();
        for (const std::string &name : names)
            all = all && FindField(name) != nullptr;
        if (all)
            return def.Fields();
    }
    return {};
}

void TNimbDataset::PSSetCommandText(const std::string &text)
{
    // An empty text, or the current table name, is ignored without checking that the dataset is
    // inactive.
    if (text.empty() || text == tableName_)
        return;
    CheckInactive();
    tableName_ = text;
    // The next provider call rereads the index definitions for the new table.
    indexDefsDue_ = true;
}

void TNimbDataset::PSSetParams(const TParams &params)
{
    // With no parameters the dataset is not even opened.
    if (params.Count() == 0)
        return;
    // Opens the dataset first; dm_ and currentIndex_ are used right after this call.
    Open();
    std::vector<Variant> values;
    const IndexHeaderType &key = dm_->Index(currentIndex_).Header;
    // Key fields are taken in index order. Each one takes the parameter of the same name first.
    // Failing that, it takes an unnamed parameter at the same position.
    for (int i = 0; i < key.FieldCount(); ++i) {
        const int fieldNo = key.FieldNos[static_cast<size_t>(i)];
        const std::string name = fieldNo < 0 ? dm_->IDFieldName() : dm_->FieldHeader(fieldNo).FieldName;
        const TParam *param = nullptr;
        for (int p = 0; p < params.Count() && !param; ++p)
            if (!params.Items(p).Name().empty() && SameName(params.Items(p).Name(), name))
                param = &params.Items(p);
        if (!param && i < params.Count() && params.Items(i).Name().empty())
            param = &params.Items(i);
        // The first key field without a parameter ends the walk, so only a leading part of the key
        // is used. For example, an index on A, B, C with parameters named A and C gives a range on
        // A alone.
        if (!param)
            break;
        values.push_back(param->Value());
    }
    if (!values.empty())
        SetRange(values, values);
}

} // namespace smulo

namespace smulo {

bool TNimbTable::AutoIndexes() const
{
    // On a closed table the stored setting is returned.
    if (!IsOpenTable() || !DataManager())
        return autoIndexes_;
    int automatic = 0;
    for (int k = 0; k < DataManager()->IndexCount(); ++k) {
        const std::string &name = DataManager()->Index(k).Header.IndexName;
        if (!name.empty() && name[0] == '@')
            ++automatic;
    }
    // True when the table has at least two indexes whose names start with '@'; one such index
    // gives false.
    return automatic > 1;
}

} // namespace smulo
