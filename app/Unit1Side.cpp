// The main window's doors to the side windows of the "&Rubrieken" and
// "&Tools" menus: category management and mailing a recipe.
#include "app/SmuloProgram.h"
#include "app/Unit1.h"
#include "app/UnitMail.h"
#include "app/UnitRecepten.h"
#include "app/db/RecipeFile.h"
#include "app/services/MessageBox.h"
#include "platform/core/ExceptionHandler.h"

#include <QAction>

namespace smulo::app {

// Maps QAction object names to member handlers. An action that findChild does not find is skipped
// without a message. Each lambda keeps its own copy of the member pointer.
void TForm1::ConnectSideWindows()
{
    const struct {
        const char *item;
        void (TForm1::*handler)();
    } items[] = {{"Rubrieken1", &TForm1::Rubrieken1Click}, {"Mailditrecept1", &TForm1::Mailditrecept1Click}};
    for (const auto &entry : items)
        if (QAction *item = findChild<QAction *>(QString::fromLatin1(entry.item)))
            connect(item, &QAction::triggered, this, [this, handler = entry.handler] { (this->*handler)(); });
}

void TForm1::Rubrieken1Click()
{
    bool present = false;
    // A check that throws never assigns, so present stays false and the message below is shown.
    GuardedCall([&] { present = DatabaseConnected() && recipeFile_->Database().TableExists("Menugang"); });
    if (!present) {
        ShowMessageBox(this, QStringLiteral("De rubrieken zijn niet aanwezig."), TMsgKind::Information);
        return;
    }
    if (TFormRecepten *categories = Forms().FormRecepten)
        categories->exec();
}

void TForm1::Mailditrecept1Click()
{
    // Tel gives 0 for a closed list, so nothing opens without a recipe.
    if (Tel() < 1)
        return;
    TFormMail *mail = Forms().FormMail;
    if (!mail)
        return;
    // The mail window opens only when NieuwBestand finished without an error.
    if (GuardedCall([&] { mail->NieuwBestand(); }))
        mail->exec();
}

} // namespace smulo::app
