/*
 * Converts text between the engine's Windows-1252 std::string and Qt's UTF-16 QString through the
 * code-page helpers. FitsEngineText and the validator use one test, so what an edit accepts is
 * exactly what converts without loss. File paths take a separate route through QFile's file-name
 * encoding.
 */
#include "app/db/QtText.h"

#include "platform/core/CodePage.h"

namespace smulo::app {

QString FromEngineText(const std::string &text)
{
    const std::u16string wide = Win1252ToUtf16(text);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string ToEngineText(const QString &text)
{
    // The QString's UTF-16 buffer is viewed in place as char16_t, with its length counted in code
    // units.
    return Utf16ToWin1252(std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()),
                                              static_cast<size_t>(text.size())));
}

bool FitsEngineText(const QString &text)
{
    return FitsWin1252(
        std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<size_t>(text.size())));
}

QString ErrorText(const std::exception &error)
{
    // Error messages are treated as engine text, like field values.
    return FromEngineText(error.what());
}

QValidator::State TEngineTextValidator::validate(QString &input, int &) const
{
    return FitsEngineText(input) ? Acceptable : Invalid;
}

} // namespace smulo::app

#include <QFile>

namespace smulo::app {

std::string ToNativePath(const QString &path)
{
    // encodeName uses the file system's encoding, not Windows-1252, so a path may hold characters
    // that no field could.
    return QFile::encodeName(path).toStdString();
}

QString FromNativePath(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace smulo::app
