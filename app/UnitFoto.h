// The large-photo window: the current recipe's photo, shown as large as the
// window allows (never enlarged), with the recipe name as caption. It has no
// frame: a click on the photo closes it, dragging its background moves it.
// The main window keeps it current while it is visible.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPoint>
#include <functional>

class QLabel;
class QFrame;

namespace smulo::app {

class TFormFoto : public QDialog {
    Q_OBJECT
public:
    explicit TFormFoto(QWidget *parent = nullptr);

    // Shows the photo held in `jpeg` (decoded at the size shown); an empty
    // array or a photo that cannot be decoded leaves the window empty.
    void ShowPhoto(const QByteArray &jpeg);
    void ClearPhoto();
    bool HasPhoto() const;
    QLabel *Image1() const { return image1_; }

    // What the window shows when it is activated: the main window hands it
    // the current photo and the recipe name.
    using TActivateEvent = std::function<void(TFormFoto &form)>;
    void SetOnActivate(TActivateEvent handler) { onActivate_ = std::move(handler); }
    void FormActivate();
    void Image1Click();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFrame *panel_ = nullptr;
    QLabel *image1_ = nullptr;
    TActivateEvent onActivate_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

} // namespace smulo::app
