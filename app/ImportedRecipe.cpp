/*
 * Rebuilds the text character by character, dropping white space, non-breaking spaces and control
 * characters, and putting one blank between the runs it keeps.
 */
#include "app/ImportedRecipe.h"

namespace smulo::app {

QString TidyLine(const QString &text)
{
    QString tidy;
    tidy.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (c.isSpace() || c == QChar(0x00A0) || c.category() == QChar::Other_Control) {
            // A gap only counts after kept text, so leading blanks vanish; trailing blanks never
            // have a character after them, so they vanish too.
            blank = !tidy.isEmpty();
            continue;
        }
        if (blank)
            tidy += u' ';
        blank = false;
        tidy += c;
    }
    return tidy;
}

} // namespace smulo::app
