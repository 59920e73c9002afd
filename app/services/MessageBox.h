// Message boxes with Dutch captions and buttons. Every user message of the
// program goes through here, so that tests can install a responder that
// records the messages and answers them instead of a person.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace smulo::app {

// The program's title: the caption of plain messages. It is not Qt's
// application display name, which the X11 platform would append to every
// window's title.
inline constexpr const char *kApplicationTitle = "Smulo Recepten";

enum class TMsgKind { Information, Warning, Error, Question };
enum class TMsgButtons { Ok, YesNo, OkCancel };
enum class TMsgResult { Ok, Cancel, Yes, No };

// The skinned message box: shows `text` with the caption and icon of
// `kind` and the buttons of `buttons`; returns the button pressed (closing
// the box counts as Cancel or No).
TMsgResult ShowMessageBox(QWidget *parent, const QString &text, TMsgKind kind, TMsgButtons buttons = TMsgButtons::Ok);

// The platform's plain message box: the text and an OK button.
void ShowMessage(const QString &text);

// A responder replaces the boxes while it is installed (tests). It receives
// the text, the kind (Information for plain messages) and the buttons, and
// returns the answer.
using TMessageResponder = std::function<TMsgResult(const QString &, TMsgKind, TMsgButtons)>;
void SetMessageResponder(TMessageResponder responder);

} // namespace smulo::app
