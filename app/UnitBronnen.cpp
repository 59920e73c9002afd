/*
 * Shows the sources window, a read-only, unwrapped memo that is refilled each time the window is
 * shown. FormActivate closes the query, runs a DISTINCT query on the "recepten" database and joins
 * the first field of every row with newlines. showEvent calls it inside GuardedCall, so a failing
 * query does not escape the event handler.
 */
#include "app/UnitBronnen.h"

#include "app/db/QtText.h"
#include "app/services/WindowSetup.h"
#include "engine/sql/NimbTableQuery.h"
#include "platform/core/ExceptionHandler.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace smulo::app {

TFormBronnen::TFormBronnen(QWidget *parent)
    : QDialog(parent, Qt::Dialog), eq_bronnen_(std::make_unique<TNimbQuery>(this))
{
    SetUpWindow(this, QStringLiteral("TFormBronnen"), QStringLiteral("Bronnenlijst"), 489, 456);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1_ = new QPlainTextEdit(this);
    Memo1_->setObjectName(QStringLiteral("Memo1"));
    Memo1_->setReadOnly(true);
    Memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(Memo1_);
    eq_bronnen_->SetDatabaseName("recepten");
}

// The destructor is defined here, where TNimbQuery is complete, because the header only
// forward-declares it for the unique_ptr.
TFormBronnen::~TFormBronnen() = default;

void TFormBronnen::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    GuardedCall([this] { FormActivate(); });
}

void TFormBronnen::FormActivate()
{
    TNimbQuery &query = *eq_bronnen_;
    // Closing first lets the query be rerun on each show; the memo is cleared before opening, so
    // it stays empty if the query fails.
    query.Close();
    Memo1_->clear();
    query.SetSQLText("SELECT DISTINCT(bron) FROM recepten ORDER BY bron");
    query.Open();
    QStringList lines;
    // The query is closed on both the error path and the normal path, and the error is rethrown.
    try {
        TField &source = query.Fields()[0];
        for (query.First(); !query.Eof(); query.Next())
            lines.append(FromEngineText(source.AsString()));
    } catch (...) {
        query.Close();
        throw;
    }
    query.Close();
    // With zero rows the memo stays empty; the joined text has no trailing newline.
    Memo1_->setPlainText(lines.join(u'\n'));
}

} // namespace smulo::app
