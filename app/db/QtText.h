// The crossing between the engine's text and the toolkit's: the engine
// keeps Windows-1252 text in std::string, the windows show QString. Every
// data-aware control converts here and nowhere else, so that a character the
// recipe file cannot hold is refused at the keyboard instead of turning into
// "?" on the way in.
#pragma once

#include <QString>
#include <QValidator>
#include <exception>
#include <string>

namespace smulo {
class TField;
}

namespace smulo::app {

// Windows-1252 text of the engine as a QString.
QString FromEngineText(const std::string &text);
// A QString as Windows-1252 text; characters it cannot hold become "?".
std::string ToEngineText(const QString &text);
// Whether every character of `text` has a Windows-1252 byte.
bool FitsEngineText(const QString &text);

// The message of an error for the user: engine messages are Windows-1252.
QString ErrorText(const std::exception &error);

// Accepts exactly the texts FitsEngineText accepts, so an edit control never
// holds a character that would be stored as "?".
class TEngineTextValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &position) const override;
};

} // namespace smulo::app

namespace smulo::app {

// File paths cross to the engine as the file system's bytes (UTF-8), not as
// engine text.
std::string ToNativePath(const QString &path);
QString FromNativePath(const std::string &path);

} // namespace smulo::app
