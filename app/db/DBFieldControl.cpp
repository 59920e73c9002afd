#include "app/db/DBFieldControl.h"

#include "platform/core/ExceptionHandler.h"

namespace smulo::app {

TDBFieldControl::TDBFieldControl()
{
    link_.SetOnDataChange([this] {
        GuardedCall([this] {
            showing_ = true;
            try {
                ShowFieldValue();
            } catch (...) {
                showing_ = false;
                throw;
            }
            showing_ = false;
        });
    });
    link_.SetOnEditingChange([this] { GuardedCall([this] { EditableChanged(); }); });
    link_.SetOnActiveChange([this] { GuardedCall([this] { EditableChanged(); }); });
    // Not guarded: a value the field refuses must fail the post.
    link_.SetOnUpdateData([this] { WriteFieldValue(); });
}

void TDBFieldControl::UserChanged()
{
    if (showing_)
        return;
    if (!Editable()) {
        link_.Reset(); // shows the field's value again
        return;
    }
    link_.Modified();
}

} // namespace smulo::app
