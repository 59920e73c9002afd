/*
 * Shows the program's messages through an installed responder or through a modal QMessageBox. One
 * function-local responder, set by SetMessageResponder, is checked first by both ShowMessageBox
 * and ShowMessage. When it is empty, the box is built here with a Dutch caption, icon and buttons
 * chosen from the kind and button set. Installing an empty function brings the real boxes back.
 */
#include "app/services/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace smulo::app {
namespace {

TMessageResponder &Responder()
{
    // Created on the first call and shared by every function here; it stays empty, so the real
    // boxes show, until a responder is installed.
    static TMessageResponder responder;
    return responder;
}

QString CaptionOf(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Information: return QStringLiteral("Informatie");
    case TMsgKind::Warning: return QStringLiteral("Waarschuwing");
    case TMsgKind::Error: return QStringLiteral("Fout");
    case TMsgKind::Question: return QStringLiteral("Bevestig");
    }
    // Reached only for a value outside the four enumerators; the box then gets an empty caption.
    return {};
}

QMessageBox::Icon IconOf(TMsgKind kind)
{
    switch (kind) {
    case TMsgKind::Information: return QMessageBox::Information;
    case TMsgKind::Warning: return QMessageBox::Warning;
    case TMsgKind::Error: return QMessageBox::Critical;
    case TMsgKind::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void SetMessageResponder(TMessageResponder responder)
{
    Responder() = std::move(responder);
}

TMsgResult ShowMessageBox(QWidget *parent, const QString &text, TMsgKind kind, TMsgButtons buttons)
{
    if (Responder())
        return Responder()(text, kind, buttons);

    // Built without standard buttons, so only the Dutch-labelled buttons added below appear.
    QMessageBox box(IconOf(kind), CaptionOf(kind), text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("SkinMessageBox"));
    QPushButton *first = nullptr;
    QPushButton *second = nullptr;
    switch (buttons) {
    case TMsgButtons::Ok:
        first = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        break;
    case TMsgButtons::YesNo:
        first = box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
        second = box.addButton(QStringLiteral("Nee"), QMessageBox::NoRole);
        break;
    case TMsgButtons::OkCancel:
        first = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        second = box.addButton(QStringLiteral("Annuleren"), QMessageBox::RejectRole);
        break;
    }
    // The first button answers Enter; with two buttons the second is the escape button, so Esc
    // clicks it and yields No or Cancel.
    box.setDefaultButton(first);
    if (second)
        box.setEscapeButton(second);
    box.exec();
    // Only the first button is tested, so any other way out of the box gives the second answer;
    // with the single OK button the result is Ok whatever happened.
    const bool firstPressed = box.clickedButton() == first;
    switch (buttons) {
    case TMsgButtons::Ok: return TMsgResult::Ok;
    case TMsgButtons::YesNo: return firstPressed ? TMsgResult::Yes : TMsgResult::No;
    case TMsgButtons::OkCancel: return firstPressed ? TMsgResult::Ok : TMsgResult::Cancel;
    }
    return TMsgResult::Cancel;
}

void ShowMessage(const QString &text)
{
    if (Responder()) {
        Responder()(text, TMsgKind::Information, TMsgButtons::Ok);
        return;
    }
    // Unlike the skinned box, this one has no icon and no parent, and its caption is the program
    // title.
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok);
    box.exec();
}

} // namespace smulo::app
