// A read-only probe for the end-to-end test, preloaded into the real
// program (LD_PRELOAD). When the program's QApplication starts, the probe
// writes what the windows show to $SMULO_PROBE_FILE ten times a second: one
// line per named label, line edit or main window, "objectName<TAB>text"
// (a main window's text is its title), and "DBGrid1.row<TAB>n" for the
// current row of the recipe list. For the test to click, every visible named
// widget also gives "objectName.rect<TAB>x y w h" on the screen, buttons and
// check boxes "objectName.state<TAB>enabled checked" (0 or 1 each), a label
// showing a picture "objectName.pixmap<TAB>w h", and a tab widget
// "objectName.tab<n><TAB>x y w h" for each tab. It changes nothing in the
// program.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSaveFile>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {

QString Rect(const QWidget *widget, QRect local)
{
    const QPoint origin = widget->mapToGlobal(local.topLeft());
    return QStringLiteral("%1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(local.width()).arg(local.height());
}

// Where the test finds a widget to click, and what state it is in.
QString Places(QWidget *widget, const QString &name)
{
    if (!widget->isVisible())
        return {};
    QString lines = name + ".rect\t" + Rect(widget, widget->rect()) + "\n";
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        lines += name + ".state\t" + QString::number(button->isEnabled()) + " " +
                 QString::number(button->isChecked()) + "\n";
    if (auto *label = qobject_cast<QLabel *>(widget); label && !label->pixmap().isNull())
        lines += name + ".pixmap\t" + QString::number(label->pixmap().width()) + " " +
                 QString::number(label->pixmap().height()) + "\n";
    if (auto *tabs = qobject_cast<QTabWidget *>(widget))
        for (int i = 0; i < tabs->count(); ++i)
            lines += name + ".tab" + QString::number(i) + "\t" + Rect(tabs->tabBar(), tabs->tabBar()->tabRect(i)) + "\n";
    return lines;
}

QString Snapshot()
{
    QString lines;
    for (QWidget *widget : QApplication::allWidgets()) {
        // Only what is on screen: hidden windows reuse some names (the
        // export window has its own "LabelAantal").
        const QString name = widget->objectName();
        if (name.isEmpty() || !widget->isVisible())
            continue;
        lines += Places(widget, name);
        QString text;
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            text = edit->text();
        else if (auto *window = qobject_cast<QMainWindow *>(widget))
            text = window->windowTitle();
        else if (auto *view = qobject_cast<QAbstractItemView *>(widget))
            lines += name + ".row\t" + QString::number(view->currentIndex().row()) + "\n";
        else
            continue;
        if (!text.isNull())
            lines += name + "\t" + text.replace(u'\n', u' ') + "\n";
    }
    return lines;
}

void StartProbe()
{
    const QString path = qEnvironmentVariable("SMULO_PROBE_FILE");
    if (path.isEmpty() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [path] {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(Snapshot().toUtf8());
            file.commit();
        }
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
