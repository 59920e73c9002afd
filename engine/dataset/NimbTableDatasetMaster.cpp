// Master/detail links of TNimbDataset: the data link to the master, the
// condition text built from the master's current record, and the reaction
// to the master's moves.
#include "engine/dataset/NimbTableDataset.h"

#include "platform/core/Exception.h"
#include "platform/data/DataSource.h"

namespace smulo {

// Forwards the master's events to the detail dataset. Activation and layout changes re-resolve the
// master field list before MasterChanged. Deactivation empties the list and calls MasterDisabled.
// Dataset changes and scrolls only rebuild the condition. It holds a reference, so it must not
// outlive the detail it was built for.
class TNimbDataset::TMasterLink : public TDataLink {
public:
    explicit TMasterLink(TNimbDataset &detail) : detail_(detail) {}

    // Resolves MasterFields on the master dataset (empty when inactive).
    void ResolveFields()
    {
        // Cleared first, so an inactive link, a missing master dataset or empty MasterFields all
        // leave an empty list, which BuildMasterCondition treats as no link.
        detail_.masterFieldList_.clear();
        if (Active() && DataSet() && !detail_.masterFields_.empty())
            detail_.masterFieldList_ = DataSet()->GetFieldList(detail_.masterFields_);
    }

protected:
    void ActiveChanged() override
    {
        if (Active()) {
            ResolveFields();
            detail_.MasterChanged();
        } else {
            detail_.masterFieldList_.clear();
            detail_.MasterDisabled();
        }
    }
    void LayoutChanged() override
    {
        ResolveFields();
        detail_.MasterChanged();
    }
    void DataSetChanged() override { detail_.MasterChanged(); }
    void DataSetScrolled(int) override { detail_.MasterChanged(); }
    void RecordChanged(TField *field) override
    {
        // In set-key state the master's buffer holds search keys rather than a record, so changes
        // there must not move the detail; a null field is ignored as well.
        if (!field || !DataSet() || DataSet()->State() == dsSetKey)
            return;
        // Only a change to one of the linked master fields rebuilds the condition. Fields are
        // compared by pointer, so the list must have been resolved against the master's current
        // fields.
        for (TField *master : detail_.masterFieldList_)
            if (master == field) {
                detail_.MasterChanged();
                return;
            }
    }

private:
    TNimbDataset &detail_;
};

namespace {

// BuildMasterCondition treats all of these as compatible with each other, so an integer master
// field may drive a float key field.
bool IsNumericType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

// Only values of these types are quoted in the condition text; numeric values are written exactly
// as AsString returns them.
bool IsQuotedType(TFieldType type)
{
    return type == ftString || type == ftWideString || type == ftDate || type == ftTime || type == ftDateTime;
}

// Wraps the text in single quotes and doubles each embedded quote: O'Brien becomes 'O''Brien'.
std::string Quote(const std::string &text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

} // namespace

TDataSource *TNimbDataset::MasterSource() const
{
    return masterLink_ ? masterLink_->DataSource() : nullptr;
}

void TNimbDataset::SetMasterSource(TDataSource *source)
{
    // Rejects a source whose dataset is this one or which links back to it, since that would make
    // master and detail of each other.
    if (source && (source->DataSet() == this || source->IsLinkedTo(this)))
        throw Exception("TNimbDataSet.SetDataSource - Invalid DataSource");
    // The link is created on first use, even when the source being set is null.
    if (!masterLink_)
        masterLink_ = std::make_shared<TMasterLink>(*this);
    masterLink_->SetDataSource(source);
    // Clearing the source drops the condition at once instead of waiting for a link event.
    if (!source)
        MasterDisabled();
}

void TNimbDataset::SetMasterFields(const std::string &fields)
{
    // Setting the same text again does nothing, so no refilter and no scroll events happen.
    if (fields == masterFields_)
        return;
    masterFields_ = fields;
    if (masterLink_ && masterLink_->Active()) {
        masterLink_->ResolveFields();
        MasterChanged();
    }
}

bool TNimbDataset::MasterLinkEffective() const
{
    // A link whose condition could not be built, for example after a type mismatch, does not count
    // as effective.
    return tableOpen_ && masterLink_ && masterLink_->Active() && !masterFieldList_.empty() && !masterCondition_.empty();
}

void TNimbDataset::BuildMasterCondition()
{
    masterCondition_.clear();
    if (!tableOpen_ || !dm_ || !masterLink_ || !masterLink_->Active() || masterFieldList_.empty()) {
        masterParser_.Clear();
        return;
    }
    const IndexHeaderType &key = dm_->Index(currentIndex_).Header;
    // The i-th master field is matched to the i-th key field of the current index, so the index
    // needs at least as many key fields. For example, MasterFields "A;B" over an index on (X, Y,
    // Z) compares X with A and Y with B.
    if (key.FieldCount() < static_cast<int>(masterFieldList_.size())) {
        masterParser_.Clear();
        return;
    }
    std::string text;
    for (size_t i = 0; i < masterFieldList_.size(); ++i) {
        const int fieldNo = key.FieldNos[i];
        // A negative field number stands for the row id column, which is named by IDFieldName and
        // typed as auto-increment.
        const TFieldType keyType = fieldNo < 0 ? ftAutoInc : dm_->FieldHeader(fieldNo).FieldType;
        const std::string name = fieldNo < 0 ? dm_->IDFieldName() : dm_->FieldHeader(fieldNo).FieldName;
        const TField &master = *masterFieldList_[i];
        const TFieldType masterType = master.DataType();
        // The types must be equal or both numeric. Otherwise the parser is cleared and the
        // condition stays empty.
        if (masterType != keyType && !(IsNumericType(masterType) && IsNumericType(keyType))) {
            masterParser_.Clear();
            return;
        }
        // A null master value and an empty string both give IS NULL. For example, A = "Soep" and B
        // null yield ([A] = 'Soep') and ([B] IS NULL).
        const std::string value = master.IsNull() ? std::string() : master.AsString();
        text += i == 0 ? "([" : " and ([";
        if (!value.empty())
            text += name + "] = " + (IsQuotedType(masterType) ? Quote(value) : value) + ")";
        else
            text += name + (i == 0 ? "] IS NULL )" : "] IS NULL)");
    }
    // The link matches whole values: a master "Soep" must not show details
    // of "Soepen".
    TFilterOptions options;
    options.Include(foNoPartialCompare);
    masterParser_.Parse(text, options);
    masterCondition_ = text;
}

void TNimbDataset::MasterChanged()
{
    // The old condition is kept so that an unchanged key skips the resync.
    const std::string before = masterCondition_;
    // While the dataset is closed, the condition is only recorded so that it is ready when the
    // dataset opens.
    if (!Active() || !tableOpen_) {
        BuildMasterCondition();
        return;
    }
    // Runs before the condition changes, so any pending edit is settled against the record list it
    // was made in.
    CheckBrowseMode();
    BuildMasterCondition();
    // A master scroll to another record with the same key values therefore leaves the detail
    // cursor where it is.
    if (before == masterCondition_ && listBuilt_)
        return;
    DoBeforeScroll();
    // The list is marked unbuilt before CheckFreshness, CursorPosChanged and Resync refresh the
    // cursor, all inside the scroll event pair.
    listBuilt_ = false;
    CheckFreshness();
    CursorPosChanged();
    Resync({});
    DoAfterScroll();
}

void TNimbDataset::MasterDisabled()
{
    // Unlike MasterChanged, this does no browse-mode check and fires no scroll events.
    masterCondition_.clear();
    masterParser_.Clear();
    if (!Active() || !tableOpen_)
        return;
    listBuilt_ = false;
    CheckFreshness();
    CursorPosChanged();
    Resync({});
}

} // namespace smulo
