// The data-aware controls of the application: Qt widgets that show one field
// of the current record of a dataset and, while the dataset is edited, write
// the user's changes back into it. They are the only way a window reaches a
// recipe's values (the recipe list reads its rows through TDBGrid); windows
// own the datasets, the controls follow them.
//
// How a control follows its field. Each control owns a TFieldDataLink bound
// to a data source and a field name (platform/data/DataSource.h). The link
// tells it when the value to show changed (another record, a field change,
// the dataset opened or closed) and when the dataset entered or left an
// editing state. A control is writable exactly while its link is editing
// (the dataset is in edit or insert state and neither the link nor the field
// is read-only); otherwise the user cannot change what it shows.
//
// Editing. A change the user makes marks the link modified; when the dataset
// posts, it asks every link to write its pending value (UpdateData), and the
// control writes it into the field. An error there passes on to the caller
// of Post, so a refused value leaves the record in edit state with the
// user's text still in the control. Notifications that only show values are
// guarded: an error while showing goes to the application's general error
// display and never back into the dataset operation that notified.
#pragma once

#include "platform/data/DataSource.h"

#include <string>

namespace smulo {
class TField;
}

namespace smulo::app {

class TDBFieldControl {
public:
    TDBFieldControl();
    virtual ~TDBFieldControl() = default;
    TDBFieldControl(const TDBFieldControl &) = delete;
    TDBFieldControl &operator=(const TDBFieldControl &) = delete;

    // Binds the control; it shows the field's value at once.
    void SetDataSource(TDataSource *source) { link_.SetDataSource(source); }
    TDataSource *DataSource() const { return link_.DataSource(); }
    void SetDataField(const std::string &fieldName) { link_.SetFieldName(fieldName); }
    const std::string &DataField() const { return link_.FieldName(); }
    // The bound field of the open dataset (nullptr while closed or unbound).
    TField *Field() const { return link_.Field(); }

    // A read-only control never edits, whatever the dataset's state.
    bool ReadOnly() const { return link_.ReadOnly(); }
    void SetReadOnly(bool readOnly) { link_.SetReadOnly(readOnly); }
    // Whether the user may change the value now.
    bool Editable() const { return link_.Editing() && link_.CanModify(); }

protected:
    // Show the field's value (or nothing when there is no field).
    virtual void ShowFieldValue() = 0;
    // Write the control's value into Field().
    virtual void WriteFieldValue() = 0;
    // Editable() may have changed: switch the widget's own read-only state.
    virtual void EditableChanged() {}

    // The user changed the value: marks the edit pending; when the control
    // is not editable, the field's value is shown again instead.
    void UserChanged();
    // True while ShowFieldValue runs (the widget's change signals are then
    // the control's own, not the user's).
    bool Showing() const { return showing_; }

private:
    TFieldDataLink link_;
    bool showing_ = false;
};

} // namespace smulo::app
