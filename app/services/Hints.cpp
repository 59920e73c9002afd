/*
 * Turns tool tips off application-wide through one event filter on qApp, created on first use and
 * owned by qApp; the two public functions set and read its flag.
 */
#include "app/services/Hints.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>

namespace smulo::app {
namespace {

// Swallows tool-tip events while hints are off.
class THintFilter : public QObject {
public:
    bool enabled = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning true consumes the ToolTip event, so no widget shows a tip; every other event
        // passes on.
        if (!enabled && event->type() == QEvent::ToolTip)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

THintFilter *Filter()
{
    // The first call needs a QApplication to exist, since the filter is parented to and installed
    // on qApp.
    static THintFilter *filter = [] {
        auto *created = new THintFilter;
        created->setParent(qApp);
        qApp->installEventFilter(created);
        return created;
    }();
    return filter;
}

} // namespace

void SetHintsEnabled(bool enabled)
{
    Filter()->enabled = enabled;
    if (!enabled)
        QToolTip::hideText();
}

bool HintsEnabled()
{
    return Filter()->enabled;
}

} // namespace smulo::app
