#include "app/services/Skins.h"

#include <QApplication>
#include <QFile>

namespace smulo::app {
namespace {

// The colours one look is made of; the sheet template below turns them into
// a complete style sheet, so the four looks differ in colour, not in shape.
struct TSkinPalette {
    const char *window;       // window and panel background
    const char *barTop;       // menu bar, selection bar and tab gradient, top
    const char *barBottom;    //                                         bottom
    const char *barText;      // text on bars
    const char *accent;       // selected items, focus frames, pressed buttons
    const char *accentText;   // text on the accent colour
    const char *buttonTop;    // push buttons, top of the gradient
    const char *buttonBottom; // push buttons, bottom of the gradient
    const char *border;       // frames of controls
    const char *splitter;     // splitter handles
};

constexpr TSkinPalette kPalettes[] = {
    // 1 "XP Steel": cool greys with a steel-blue accent.
    {"#eef0f3", "#f7f8fa", "#cdd3dc", "#1d2733", "#5b7896", "#ffffff", "#fbfcfd", "#d9dee5", "#9aa5b3", "#c3cad4"},
    // 2 "Roodkoper": warm copper and deep red-brown.
    {"#f6eee8", "#e9a77a", "#a9542c", "#fff8f2", "#8c3b1c", "#ffffff", "#fff7f0", "#efd3bf", "#b9805f", "#d7a887"},
    // 3 "Groen": fresh greens.
    {"#eef6ea", "#9fd38a", "#4e9a3a", "#ffffff", "#3f7f2f", "#ffffff", "#f8fdf5", "#d4ecc8", "#86b676", "#a9d39a"},
    // 4 "XP Blue": the bright blue of the classic desktop.
    {"#ece9d8", "#3d8cf0", "#0a4fc4", "#ffffff", "#316ac5", "#ffffff", "#ffffff", "#dcdad0", "#7f9db9", "#a6bde0"},
};

constexpr const char *kSheetTemplate = R"(
QMainWindow, QDialog { background: @window; }
QMenuBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @barTop, stop:1 @barBottom);
           color: @barText; border-bottom: 1px solid @border; padding: 1px; }
QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: 3px; }
QMenuBar::item:selected { background: @accent; color: @accentText; }
QMenu { background: #ffffff; border: 1px solid @border; padding: 3px; }
QMenu::item { padding: 4px 24px 4px 22px; border-radius: 2px; }
QMenu::item:selected { background: @accent; color: @accentText; }
QMenu::item:disabled { color: #9a9a9a; }
QMenu::separator { height: 1px; background: @border; margin: 3px 6px; }
QFrame#bsSkinPanel4 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @barTop, stop:1 @barBottom);
                      border-bottom: 1px solid @border; }
QFrame#bsSkinPanel4 QCheckBox { color: @barText; }
QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @buttonTop, stop:1 @buttonBottom);
              border: 1px solid @border; border-radius: 4px; padding: 3px 10px; min-height: 18px; }
QPushButton:hover { border-color: @accent; }
QPushButton:pressed { background: @accent; color: @accentText; }
QPushButton:disabled { color: #a0a0a0; border-color: #d0d0d0; }
QComboBox, QLineEdit, QSpinBox { background: #ffffff; border: 1px solid @border; border-radius: 3px;
                                 padding: 1px 4px; min-height: 18px; }
QComboBox:focus, QLineEdit:focus, QSpinBox:focus { border-color: @accent; }
QComboBox QAbstractItemView { selection-background-color: @accent; selection-color: @accentText; }
QTabWidget::pane { border: 1px solid @border; background: #ffffff; top: -1px; }
QTabBar::tab { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @buttonTop, stop:1 @buttonBottom);
               border: 1px solid @border; border-bottom: none; padding: 4px 12px; margin-right: 2px;
               border-top-left-radius: 4px; border-top-right-radius: 4px; }
QTabBar::tab:selected { background: #ffffff; color: @accent; font-weight: bold; }
QSplitter::handle { background: @splitter; }
QTableView { background: #ffffff; border: 1px solid @border; selection-background-color: rgb(244, 243, 245);
             selection-color: red; }
QPlainTextEdit, QTextEdit { background: #ffffff; border: 1px solid @border; }
QLabel#RecipeBandCaption { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @barTop, stop:1 @barBottom);
                           color: @barText; font-weight: bold; padding: 2px 8px; }
QLabel#DBText2 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 @barTop, stop:1 @barBottom);
                 color: @barText; font-weight: bold; font-size: 13pt; padding: 4px; }
QLabel#Image3 { border: 1px solid @border; background: #ffffff; }
QToolTip { background: #ffffe1; color: #000000; border: 1px solid #767676; }
)";

QString SheetFromPalette(const TSkinPalette &p)
{
    QString sheet = QString::fromLatin1(kSheetTemplate);
    const std::pair<const char *, const char *> colours[] = {
        {"@window", p.window},         {"@barTop", p.barTop},       {"@barBottom", p.barBottom},
        {"@barText", p.barText},       {"@accentText", p.accentText}, {"@accent", p.accent},
        {"@buttonTop", p.buttonTop},   {"@buttonBottom", p.buttonBottom}, {"@border", p.border},
        {"@splitter", p.splitter}};
    // "@accentText" is replaced before "@accent", which is its prefix.
    for (const auto &[name, value] : colours)
        sheet.replace(QLatin1String(name), QLatin1String(value));
    return sheet;
}

int &CurrentSkinNumber()
{
    static int current = skXPSteel;
    return current;
}

} // namespace

QString BuiltInSkinSheet(int index)
{
    if (index < 1 || index > 4)
        return {};
    return SheetFromPalette(kPalettes[index - 1]);
}

bool ApplyBuiltInSkin(int index)
{
    const QString sheet = BuiltInSkinSheet(index);
    if (sheet.isEmpty())
        return false;
    qApp->setStyleSheet(sheet);
    CurrentSkinNumber() = index;
    return true;
}

bool ApplySkinFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    CurrentSkinNumber() = 0;
    return true;
}

int CurrentSkin()
{
    return CurrentSkinNumber();
}

} // namespace smulo::app
