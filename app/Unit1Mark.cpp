// Marking and the bulk commands of the main window: the double-click toggle
// of one recipe's mark, marking and unmarking what the selection bar selects,
// deleting the marked recipes, and the two side windows of the "Rubrieken"
// menu that work on the whole file.
//
// Bulk statements run through the query eq_main on the open file. They have
// no transaction, so the recipe table is written to disk after each one, like
// after every post. Texts from the lists go into single-quoted SQL strings
// with their quotes doubled, and both sides of a comparison are lowered by
// the engine, so the statement selects exactly what the list's
// case-insensitive filter shows.
#include "app/Unit1.h"

#include "app/SmuloProgram.h"
#include "app/UnitBronnen.h"
#include "app/UnitQuery.h"
#include "app/db/DBGrid.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "engine/sql/NimbTableQuery.h"
#include "platform/core/ExceptionHandler.h"

#include <QCheckBox>
#include <QComboBox>

namespace smulo::app {

TNimbQuery &TForm1::eq_main()
{
    if (!eq_main_) {
        eq_main_ = std::make_unique<TNimbQuery>(this);
        eq_main_->SetDatabaseName(recipeFile_->Database().DatabaseName());
    }
    return *eq_main_;
}

bool TForm1::BulkAllowed()
{
    if (!DatabaseConnected()) {
        ShowMessageBox(this, QStringLiteral("Er is geen receptenbestand geopend."), TMsgKind::Information);
        return false;
    }
    if (recipeFile_->ReadOnly()) {
        ShowMessageBox(this, QStringLiteral("Het receptenbestand kan alleen gelezen worden."), TMsgKind::Information);
        return false;
    }
    const TDataSetState state = et_main().State();
    if (state == dsEdit || state == dsInsert) {
        ShowMessageBox(this, QStringLiteral("Sla eerst het recept op dat bewerkt wordt, of annuleer het."),
                       TMsgKind::Information);
        return false;
    }
    return true;
}

void TForm1::RunBulkStatement(const std::string &statement)
{
    TNimbQuery &query = eq_main();
    query.Close();
    query.SetSQLText(statement);
    try {
        query.ExecSQL();
    } catch (...) {
        // What the statement changed before it failed still goes to disk
        // and into the list.
        IgnoringErrors([&] {
            et_main().FlushBuffers();
            et_main().Refresh();
        });
        ToonAantalRecords();
        throw;
    }
    et_main().FlushBuffers();
    if (et_main().Active())
        et_main().Refresh();
    ToonAantalRecords();
    et_mainAfterScroll();
}

int TForm1::CountOf(const std::string &select)
{
    TNimbQuery &query = eq_main();
    query.Close();
    query.SetSQLText(select);
    query.Open();
    int count = 0;
    try {
        if (!query.Eof())
            count = query.Fields()[0].AsInteger();
    } catch (...) {
        query.Close();
        throw;
    }
    query.Close();
    return count;
}

// ---- one recipe --------------------------------------------------------------------------

void TForm1::DBGrid1DblClick()
{
    if (!DatabaseConnected() || recipeFile_->ReadOnly())
        return;
    TNimbTable &table = et_main();
    if (!table.Active() || table.IsEmpty() || table.State() != dsBrowse)
        return;
    table.Edit();
    try {
        TField &mark = table.FieldByName("Bookmark");
        mark.SetAsBoolean(!(!mark.IsNull() && mark.AsBoolean()));
        table.Post();
    } catch (...) {
        // A refused post leaves no half-made change behind.
        IgnoringErrors([&] {
            if (table.State() == dsEdit)
                table.Cancel();
        });
        throw;
    }
    DBGrid1_->viewport()->update();
}

// ---- the selection ----------------------------------------------------------------------

std::string TForm1::MarkStatement(bool mark) const
{
    std::vector<std::string> lines;
    lines.push_back(mark ? "UPDATE recepten SET bookmark=true" : "UPDATE recepten SET bookmark=false");
    lines.push_back("WHERE 1=1");
    // cbs3 courses, cbs4 cuisines, cbs2 kinds, cbs1 types.
    const std::pair<size_t, const char *> lists[] = {{2, "menugang"}, {3, "keuken"}, {1, "soort"}, {0, "type"}};
    for (const auto &[index, field] : lists) {
        const QComboBox *list = cbs_[index];
        if (list->currentIndex() > 0)
            lines.push_back(std::string("AND lower(") + field + ") = lower(" +
                            SqlString(ToEngineText(list->currentText())) + ")");
    }
    const char *checks[] = {"AND snel=true", "AND slank=true", "AND bookmark=true", "AND foto IS NOT NULL"};
    for (size_t i = 0; i < barChecks_.size(); ++i)
        if (barChecks_[i]->isChecked())
            lines.push_back(checks[i]);
    std::string statement;
    for (const std::string &line : lines)
        statement += line + "\r\n";
    return statement;
}

void TForm1::Allereceptenmarkeren1Click()
{
    if (BulkAllowed())
        RunBulkStatement(MarkStatement(true));
}

void TForm1::Allereceptendemarkeren1Click()
{
    if (BulkAllowed())
        RunBulkStatement(MarkStatement(false));
}

void TForm1::Verwijdergemarkeerderecepten1Click()
{
    if (!BulkAllowed())
        return;
    // Marked recipes the list does not show are deleted too: say how many first.
    const int count = CountOf("SELECT count(*) AS aantal FROM recepten WHERE bookmark=true");
    if (count == 0) {
        ShowMessageBox(this, QStringLiteral("Er zijn geen gemarkeerde recepten."), TMsgKind::Information);
        return;
    }
    const QString question = QString::number(count) + QStringLiteral(" gemarkeerde recepten verwijderen?");
    if (ShowMessageBox(this, question, TMsgKind::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
        return;
    RunBulkStatement("DELETE FROM recepten WHERE bookmark=true");
}

// ---- the side windows ---------------------------------------------------------------------

void TForm1::Query1Click()
{
    if (!DatabaseConnected())
        return;
    FilterUit();
    btHerstelZoekClick();
    if (TFormQuery *query = Forms().FormQuery) {
        query->show();
        query->raise();
        query->activateWindow();
    }
}

void TForm1::Bronnenlijst1Click()
{
    if (!DatabaseConnected())
        return;
    if (TFormBronnen *sources = Forms().FormBronnen)
        sources->exec();
}

} // namespace smulo::app
