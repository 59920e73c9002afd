// A multi-line text box bound to a memo field (ingredients, preparation),
// whose text area can be inset from its frame.
//
// Line breaks. Recipe files keep their texts with CR LF line ends, as the
// program always wrote them. The box shows every CR LF (and a lone CR) as one
// line break; an unedited text is never written back, so it stays in the
// file exactly as it was, and a text the user edited is stored with CR LF.
// Characters the file cannot hold are refused as they are typed or pasted.
#pragma once

#include "app/db/DBFieldControl.h"

#include <QPlainTextEdit>

namespace smulo::app {

class TDBMemo : public QPlainTextEdit, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget *parent = nullptr);

    // Insets the text area from the client area by the given pixels.
    void SetTextMargins(int left, int top, int right, int bottom) { setViewportMargins(left, top, right, bottom); }
    QMargins TextMargins() const { return viewportMargins(); }

    // The stored form of a shown text and the shown form of a stored one.
    static std::string StoredText(const QString &shown);
    static QString ShownText(const std::string &stored);

protected:
    void ShowFieldValue() override;
    void WriteFieldValue() override;
    void EditableChanged() override;
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
};

} // namespace smulo::app
