// A read-only probe for the end-to-end test, preloaded into the real
// program (LD_PRELOAD). When the program's QApplication starts, the probe
// writes what the windows show to $SMULO_PROBE_FILE ten times a second: one
// line per named label, line edit or main window, "objectName<TAB>text"
// (a main window's text is its title), and "DBGrid1.row<TAB>n" for the
// current row of the recipe list. It changes nothing in the program.
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSaveFile>
#include <QTimer>

namespace {

QString Snapshot()
{
    QString lines;
    for (QWidget *widget : QApplication::allWidgets()) {
        const QString name = widget->objectName();
        if (name.isEmpty())
            continue;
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
