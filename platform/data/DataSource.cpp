/*
 * Connects a dataset to the links that controls hold, and passes the dataset's events on to them.
 * The dataset calls DataEvent on each source in its dataSources_ list. On deUpdateState the source
 * recomputes its own state; on other events it forwards to every link through NotifyLinks and then
 * fires its own callbacks. A link joins a source through SetDataSource and derives Active and
 * Editing from the source's State; TFieldDataLink also finds a field by name and turns events into
 * optional callbacks. Sources and links hold raw pointers to each other, and each destructor
 * unhooks itself from the other side.
 */
#include "platform/data/DataSource.h"

#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"

#include <algorithm>

namespace smulo {

namespace {

// Linear search, so a link that was detached while a notification was running can be skipped.
bool Contains(const std::vector<TDataLink *> &links, const TDataLink *link)
{
    return std::find(links.begin(), links.end(), link) != links.end();
}

// Set-key state counts as editing along with edit and insert.
bool IsEditingState(TDataSetState state)
{
    return state == dsEdit || state == dsInsert || state == dsSetKey;
}

} // namespace

// ---------------------------------------------------------------------------
// TDataSource

TDataSource::~TDataSource()
{
    // Walks a copy because link overrides may re-link during the loop; clearing dataSource_ first
    // makes each link see dsInactive and keeps it from calling back into this dying source.
    for (TDataLink *link : std::vector<TDataLink *>(links_)) {
        link->dataSource_ = nullptr;
        link->UpdateState();
    }
    links_.clear();
    // Leaves the dataset's list so the dataset can no longer reach a destroyed source.
    if (dataSet_) {
        auto &sources = dataSet_->dataSources_;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    }
}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == dataSet_)
        return;
    // For example, if the given dataset's master source is this source, attaching to it would
    // close a loop of notifications.
    if (dataSet && IsLinkedTo(dataSet))
        DatabaseError(dbmsg::SCircularDataLink);
    // Leave the old dataset's list before joining the new one, so the source sits in at most the
    // one list reached through this call.
    if (dataSet_) {
        auto &sources = dataSet_->dataSources_;
        sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    }
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->dataSources_.push_back(this);
    // Links hear of the switch only if the visible state actually differs.
    UpdateState();
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    UpdateState();
}

void TDataSource::Edit()
{
    // Only a browsing dataset is asked; an inactive dataset or one already in edit or insert state
    // is left as it is.
    if (autoEdit_ && dataSet_ && state_ == dsBrowse)
        dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet *dataSet) const
{
    // Caps the walk at 1000 steps, so a loop that never passes through this source ends with
    // false.
    int guard = 0;
    const TDataSet *current = dataSet;
    while (current && guard++ < 1000) {
        const TDataSource *master = current->GetDataSource();
        if (!master)
            return false;
        if (master == this)
            return true;
        current = master->DataSet();
    }
    return false;
}

void TDataSource::UpdateState()
{
    // Opening is shown as inactive, so links first see the dataset once it has finished opening.
    TDataSetState state = (dataSet_ && enabled_) ? dataSet_->State() : dsInactive;
    if (state == dsOpening)
        state = dsInactive;
    // An unchanged state sends nothing, so repeated deUpdateState broadcasts cost little.
    if (state == state_)
        return;
    state_ = state;
    NotifyLinks(deUpdateState, nullptr, 0);
    if (onStateChange_)
        onStateChange_(*this);
}

void TDataSource::DataEvent(TDataEvent event, TField *field, int distance)
{
    // Handled even while inactive, because this is how the source leaves dsInactive.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive)
        return;
    NotifyLinks(event, field, distance);
    switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        // Only deFieldChange passes the field; every other event passes nullptr, meaning the whole
        // record or dataset.
        if (onDataChange_)
            onDataChange_(*this, event == deFieldChange ? field : nullptr);
        break;
    case deUpdateRecord:
        if (onUpdateData_)
            onUpdateData_(*this);
        break;
    default:
        break;
    }
}

void TDataSource::NotifyLinks(TDataEvent event, TField *field, int distance)
{
    // A notified control may detach links: walk a copy, skipping those gone.
    for (TDataLink *link : std::vector<TDataLink *>(links_))
        if (Contains(links_, link))
            link->DataEvent(event, field, distance);
}

void TDataSource::AddLink(TDataLink *link)
{
    // No duplicate check; SetDataSource returns early for the same source, so it never adds a link
    // twice.
    links_.push_back(link);
}

void TDataSource::RemoveLink(TDataLink *link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

// ---------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink()
{
    if (dataSource_)
        dataSource_->RemoveLink(this);
}

// Each link is in at most one source's list; the old source drops it before the new one adds it.
void TDataLink::SetDataSource(TDataSource *dataSource)
{
    if (dataSource == dataSource_)
        return;
    if (dataSource_)
        dataSource_->RemoveLink(this);
    dataSource_ = dataSource;
    if (dataSource_)
        dataSource_->AddLink(this);
    // Recomputes Active and Editing against the new source, firing ActiveChanged and
    // EditingChanged where they differ.
    UpdateState();
}

TDataSet *TDataLink::DataSet() const
{
    return dataSource_ ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool readOnly)
{
    if (readOnly_ == readOnly)
        return;
    readOnly_ = readOnly;
    UpdateState();
}

bool TDataLink::Edit()
{
    // The result reflects editing_, which changes only when a deUpdateState notification reaches
    // this link.
    if (dataSource_ && !readOnly_ && !editing_)
        dataSource_->Edit();
    return editing_;
}

void TDataLink::UpdateRecord()
{
    // While updating_ is set, field and record changes are not passed to RecordChanged, so the
    // control is not refreshed by its own write; the flag is reset before an exception is
    // rethrown.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::DataSetScrolled(int)
{
    DataSetChanged();
}

void TDataLink::FocusControl(TField *) {}

void TDataLink::RecordChanged(TField *) {}

void TDataLink::UpdateState()
{
    const TDataSetState state = dataSource_ ? dataSource_->State() : dsInactive;
    const bool active = state != dsInactive;
    // For example, dsInactive to dsEdit on a writable link fires ActiveChanged first and then
    // EditingChanged.
    const bool editing = active && !readOnly_ && IsEditingState(state);
    if (active != active_) {
        active_ = active;
        ActiveChanged();
    }
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent event, TField *field, int distance)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(field);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled(distance);
        break;
    case deLayoutChange:
        LayoutChanged();
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(field);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// TFieldDataLink

void TFieldDataLink::SetFieldName(std::string fieldName)
{
    if (fieldName == fieldName_)
        return;
    fieldName_ = std::move(fieldName);
    UpdateField();
}

void TFieldDataLink::UpdateField()
{
    TDataSet *dataSet = DataSet();
    // Resolves only while active; otherwise, or when FindField finds nothing, field_ is nullptr.
    field_ = (Active() && dataSet && !fieldName_.empty()) ? dataSet->FindField(fieldName_) : nullptr;
    RecordChanged(nullptr);
}

bool TFieldDataLink::CanModify() const
{
    return !ReadOnly() && field_ && field_->CanModify();
}

void TFieldDataLink::Reset()
{
    RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged()
{
    UpdateField();
    // Field() is already current when the handler runs.
    Call(onActiveChange_);
}

void TFieldDataLink::EditingChanged()
{
    Call(onEditingChange_);
}

void TFieldDataLink::FocusControl(TField *field)
{
    // Ignores nullptr and fields bound to other links.
    if (field && field == field_)
        Call(onFocusControl_);
}

void TFieldDataLink::LayoutChanged()
{
    UpdateField();
}

void TFieldDataLink::RecordChanged(TField *field)
{
    // nullptr means the whole record: the pending edit is dropped before the control is told to
    // show the value again.
    if (!field || field == field_) {
        modified_ = false;
        Call(onDataChange_);
    }
}

void TFieldDataLink::UpdateData()
{
    // Writes only after Modified; the flag is cleared even when no field is bound.
    if (modified_) {
        if (field_)
            Call(onUpdateData_);
        modified_ = false;
    }
}

} // namespace smulo
