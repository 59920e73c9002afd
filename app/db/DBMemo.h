// A multi-line recipe text box (ingredients, preparation) whose text area
// can be inset from its frame.
#pragma once

#include <QPlainTextEdit>

namespace smulo::app {

class TDBMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget *parent = nullptr) : QPlainTextEdit(parent) {}

    // Insets the text area from the client area by the given pixels.
    void SetTextMargins(int left, int top, int right, int bottom) { setViewportMargins(left, top, right, bottom); }
    QMargins TextMargins() const { return viewportMargins(); }
};

} // namespace smulo::app
