// Data sources and data links of the dataset framework: how data-aware
// controls follow a dataset. A TDataSource connects one dataset to any
// number of TDataLink objects; the dataset's notifications reach every link
// as the calls below. A control owns a link (usually a TFieldDataLink bound
// to one field) and reacts in the overridden calls or callbacks.
//
// What a link hears:
//   ActiveChanged     the dataset was opened or closed (or the link attached)
//   EditingChanged    the dataset entered or left edit, insert or set-key state
//   DataSetChanged    everything shown must be re-read (moves to first/last,
//                     Resync after post, cancel, delete, refresh ...)
//   DataSetScrolled   the cursor moved by a distance (Next, Prior, MoveBy)
//   RecordChanged     a field (or, with nullptr, the whole record) changed
//   LayoutChanged     fields were rebound
//   UpdateData        write pending edits into the fields (before a post)
//   CheckBrowseMode   the dataset is about to post, cancel or move
//   FocusControl      the control of a field should take the focus
// Nothing here reaches the GUI toolkit; controls built on it wrap their own
// event handlers with GuardedCall so that errors never escape into them.
#pragma once

#include "platform/data/DataTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace smulo {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
public:
    using TNotifyEvent = std::function<void(TDataSource &source)>;
    using TDataChangeEvent = std::function<void(TDataSource &source, TField *field)>;

    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource &) = delete;
    TDataSource &operator=(const TDataSource &) = delete;

    TDataSet *DataSet() const { return dataSet_; }
    // Attaches to `dataSet` (nullptr detaches). A dataset whose master links
    // lead back through this source raises "Circular datalinks are not allowed".
    void SetDataSet(TDataSet *dataSet);
    // A disabled source shows its links an inactive dataset.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Edit on behalf of a control puts the dataset into edit state only when on.
    bool AutoEdit() const { return autoEdit_; }
    void SetAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
    // The dataset's state as the links see it (dsInactive without an enabled dataset).
    TDataSetState State() const { return state_; }
    // Puts a browsing dataset into edit state when AutoEdit is on.
    void Edit();
    // True when the master links of `dataSet` (GetDataSource, then that
    // source's dataset's master, ...) pass through this source.
    bool IsLinkedTo(const TDataSet *dataSet) const;
    int DataLinkCount() const { return static_cast<int>(links_.size()); }

    const TNotifyEvent &OnStateChange() const { return onStateChange_; }
    void SetOnStateChange(TNotifyEvent handler) { onStateChange_ = std::move(handler); }
    const TDataChangeEvent &OnDataChange() const { return onDataChange_; }
    void SetOnDataChange(TDataChangeEvent handler) { onDataChange_ = std::move(handler); }
    const TNotifyEvent &OnUpdateData() const { return onUpdateData_; }
    void SetOnUpdateData(TNotifyEvent handler) { onUpdateData_ = std::move(handler); }

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, TField *field, int distance);
    void UpdateState();
    void NotifyLinks(TDataEvent event, TField *field, int distance);
    void AddLink(TDataLink *link);
    void RemoveLink(TDataLink *link);

    TDataSet *dataSet_ = nullptr;
    bool enabled_ = true;
    bool autoEdit_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink *> links_;
    TNotifyEvent onStateChange_;
    TDataChangeEvent onDataChange_;
    TNotifyEvent onUpdateData_;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource *dataSource);
    TDataSet *DataSet() const;
    // The link's data source has an enabled, open dataset.
    bool Active() const { return active_; }
    // Active, not read-only, and the dataset is in edit, insert or set-key state.
    bool Editing() const { return editing_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    // Asks the data source to put the dataset into edit state (AutoEdit);
    // answers Editing afterwards.
    bool Edit();
    // Writes the control's pending edit (UpdateData) without hearing its own
    // change back as RecordChanged.
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int distance);
    virtual void EditingChanged() {}
    virtual void FocusControl(TField *field);
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField *field);
    virtual void UpdateData() {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, TField *field, int distance);
    void UpdateState();

    TDataSource *dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
};

// A link bound to one field of the dataset, by name. The field is looked
// up whenever the link becomes active or the layout changes (nullptr when
// the dataset has no such field). The callbacks are optional.
class TFieldDataLink : public TDataLink {
public:
    using TCallback = std::function<void()>;

    const std::string &FieldName() const { return fieldName_; }
    void SetFieldName(std::string fieldName);
    TField *Field() const { return field_; }
    // The control may change the value: editing is possible and the field can be modified.
    bool CanModify() const;
    // The control changed its text: its value must be written at UpdateData.
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    // The control drops its pending edit and shows the field's value again.
    void Reset();

    // The value to show changed (new record, field change, activation).
    void SetOnDataChange(TCallback callback) { onDataChange_ = std::move(callback); }
    // Write the control's value into Field() now.
    void SetOnUpdateData(TCallback callback) { onUpdateData_ = std::move(callback); }
    void SetOnEditingChange(TCallback callback) { onEditingChange_ = std::move(callback); }
    void SetOnActiveChange(TCallback callback) { onActiveChange_ = std::move(callback); }
    void SetOnFocusControl(TCallback callback) { onFocusControl_ = std::move(callback); }

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void FocusControl(TField *field) override;
    void LayoutChanged() override;
    void RecordChanged(TField *field) override;
    void UpdateData() override;

private:
    void UpdateField();
    static void Call(const TCallback &callback)
    {
        if (callback)
            callback();
    }

    std::string fieldName_;
    TField *field_ = nullptr;
    bool modified_ = false;
    TCallback onDataChange_;
    TCallback onUpdateData_;
    TCallback onEditingChange_;
    TCallback onActiveChange_;
    TCallback onFocusControl_;
};

} // namespace smulo
