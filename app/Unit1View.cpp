// The main window's recipe view: the record-change handler, the count
// label, how the list draws its rows, type-ahead in the list, the photo and
// its large window, and the sizes the panels keep.
#include "app/Unit1.h"

#include "app/SmuloProgram.h"
#include "app/UnitFoto.h"
#include "app/UnitMail.h"
#include "app/db/DBGrid.h"
#include "app/db/DBMemo.h"
#include "app/db/DBText.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/Artwork.h"
#include "app/services/JpegImage.h"
#include "platform/core/ExceptionHandler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSplitter>

namespace smulo::app {
namespace {

bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

void TForm1::ConnectRecipeTable()
{
    TNimbTable &table = et_main();
    table.SetAfterScroll([this](TDataSet &) { et_mainAfterScroll(); });
    // Without a current record no AfterScroll comes: empty the view then too.
    table.SetAfterClose([this](TDataSet &) { et_mainAfterScroll(); });
    table.SetAfterOpen([this](TDataSet &dataSet) {
        if (dataSet.IsEmpty())
            et_mainAfterScroll();
    });
}

// ---- the record-change handler -------------------------------------------------

void TForm1::et_mainAfterScroll()
{
    TNimbTable &table = et_main();
    if (table.ControlsDisabled())
        return; // a bulk loop moves through the records
    ClearPhoto();
    GuardedCall([&] {
        if (table.Active() && !table.IsEmpty())
            if (TField *foto = table.FindField("Foto")) {
                std::unique_ptr<TStream> stream = table.CreateBlobStream(*foto, bmRead);
                currentPhoto_.resize(static_cast<qsizetype>(stream->Size()));
                stream->ReadBuffer(currentPhoto_.data(), currentPhoto_.size());
            }
    });
    ShowPhoto();

    TFormFoto *large = Forms().FormFoto;
    if (large)
        IgnoringErrors([&] { large->setWindowTitle(DBText2_->text()); });
    const bool current = table.Active() && !table.IsEmpty();
    IgnoringErrors([&] { ImageSnel_->setVisible(current && table.FieldByName("Snel").AsBoolean()); });
    IgnoringErrors([&] { ImageSlank_->setVisible(current && table.FieldByName("Slank").AsBoolean()); });
    if (TFormMail *mail = Forms().FormMail; mail && mail->isVisible())
        mail->SetRecipeName(DBText2_->text());
}

void TForm1::ClearPhoto()
{
    currentPhoto_.clear();
    if (TFormFoto *large = Forms().FormFoto)
        IgnoringErrors([&] { large->ClearPhoto(); });
    Image3_->clear();
    Image3_->setEnabled(true);
}

// Decodes the current photo at the size of the frame. A photo that cannot
// be decoded is reported once, through the general error display, and the
// frame stays empty.
void TForm1::ShowPhoto()
{
    if (currentPhoto_.isEmpty() || currentPhoto_ == undecodablePhoto_)
        return;
    // The skin's border narrows the frame only once the label is polished;
    // before the window is first shown that may not have happened yet.
    Image3_->ensurePolished();
    const bool shown = GuardedCall(
        [&] { Image3_->setPixmap(QPixmap::fromImage(DecodeJpegToFit(currentPhoto_, Image3_->contentsRect().size()))); });
    if (!shown) {
        undecodablePhoto_ = currentPhoto_;
        return;
    }
    TFormFoto *large = Forms().FormFoto;
    if (large && large->isVisible())
        IgnoringErrors([&] { large->ShowPhoto(currentPhoto_); });
}

void TForm1::Image3Click()
{
    TFormFoto *large = Forms().FormFoto;
    if (!large || !et_main().Active() || Image3_->pixmap().isNull())
        return;
    large->SetOnActivate([this](TFormFoto &form) {
        form.ShowPhoto(currentPhoto_);
        form.setWindowTitle(DBText2_->text());
    });
    large->show();
    large->raise();
}

// ---- the count label ----------------------------------------------------------------

int TForm1::Tel()
{
    return et_main().Active() ? et_main().RecordCount() : 0;
}

void TForm1::ToonAantalRecords()
{
    const int count = Tel();
    LabelAantal_->setText(count == 1 ? QStringLiteral("1 recept") : QString::number(count) + QStringLiteral(" recepten"));
}

// ---- the list ---------------------------------------------------------------------------

void TForm1::DBGrid1DrawColumnCell(QPainter &painter, const QRect &rect, int column, TField *field,
                                   TGridDrawState state)
{
    const QString text = field ? FromEngineText(field->DisplayText()) : QString();
    const QRect textRect = rect.adjusted(4, 1, 0, 0);
    if (column == 1) {
        painter.fillRect(rect, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    }
    if (state.Selected) {
        painter.fillRect(rect, QColor(244, 243, 245));
        painter.setPen(palette().color(QPalette::Button));
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        QFont underlined = painter.font();
        underlined.setUnderline(true);
        painter.setFont(underlined);
        painter.setPen(Qt::red);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    }
    if (column == 0) {
        painter.fillRect(rect, Qt::white);
        if (field && !field->IsNull() && field->AsBoolean())
            painter.drawPixmap(rect.topLeft() + QPoint(5, 0), MarkGlyph());
    }
}

bool TForm1::DBGrid1KeyDown(QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Down:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Right:
        typeAheadBuffer_.clear();
        return false; // the list moves as usual
    default:
        break;
    }
    // Holding Shift to type a capital is not a key of its own.
    if (IsModifierKey(event.key()))
        return false;
    // In order of entry there is no name to search.
    if (!et_main().Active() || et_main().IndexName() != kNameIndex)
        return false;
    const QString typed = event.text();
    if (typed.size() == 1 && kTypeAheadCharacters.contains(typed[0])) {
        typeAheadBuffer_ += typed;
    } else {
        typeAheadBuffer_.clear();
        return false; // not a search: the list handles the key (Home, End, Enter ...)
    }
    et_main().FindNearest({Variant(ToEngineText(typeAheadBuffer_))});
    return true;
}

// ---- sizes -----------------------------------------------------------------------------------

void TForm1::Margin(TDBMemo *memo)
{
    memo->SetTextMargins(10, 2, 10, 2);
}

void TForm1::Panel11Resize()
{
    Margin(DBMemo2_);
}

void TForm1::Splitter1Moved()
{
    const QList<int> sizes = Splitter1_->sizes();
    if (sizes.size() == 2 && sizes[0] < kPanel8MinHeight) {
        const int total = sizes[0] + sizes[1];
        Splitter1_->setSizes({kPanel8MinHeight, std::max(total - kPanel8MinHeight, 0)});
    }
    settings_.PanelHoogte = Splitter1_->sizes().value(0, settings_.PanelHoogte);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image3_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        GuardedCall([this] { Image3Click(); });
        return true;
    }
    if (SearchBoxKey(watched, event))
        return true;
    if (event->type() == QEvent::Resize) {
        if (watched == Panel11_)
            Panel11Resize();
        else if (watched == Panel2_)
            ToonDBNaam(); // Panel2Resize
    }
    if (watched == LabelBestandnaam_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        ToonDBNaam();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace smulo::app
