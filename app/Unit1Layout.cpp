// Building the main window: the menu, the selection bar, the list panel with
// its three tabs and the three bands of the recipe view. Every control
// carries its component name as object name.
#include "app/Unit1.h"

#include "app/db/DBCheckBox.h"
#include "app/db/DBComboBox.h"
#include "app/db/DBEdit.h"
#include "app/db/DBGrid.h"
#include "app/db/DBLookupComboBox.h"
#include "app/db/DBMemo.h"
#include "app/db/DBText.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/services/Artwork.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace smulo::app {
namespace {

// Creates any widget from the given constructor arguments and sets its object name.
// ConnectSelection relies on these names when it looks up "bsSkinSpeedButton1" and "btHerstel2"
// with findChild.
template <typename Widget, typename... Args>
Widget *Named(const char *objectName, Args &&...args)
{
    auto *widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

// setAutoFillBackground is needed for the palette's white Window colour to be painted at all.
// Without it the frame would show its parent's background.
QWidget *WhitePanel(const char *objectName)
{
    auto *panel = Named<QFrame>(objectName);
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    return panel;
}

// Every band caption gets the same object name "RecipeBandCaption", so one caption cannot be found
// by name apart from the others.
QLabel *BandCaption(const QString &text)
{
    auto *caption = Named<QLabel>("RecipeBandCaption", text);
    caption->setFixedHeight(20);
    return caption;
}

// Bold is set on a copy of the label's own font, so the family and size stay those of the label.
QLabel *BoldCaption(const QString &text)
{
    auto *caption = new QLabel(text);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    return caption;
}

// Search boxes take only what a recipe file can hold, and no more than the
// field they search.
QLineEdit *SearchBox(const char *objectName, const QString &hint, int maxLength)
{
    // The validator is a child of the box and is destroyed with it.
    auto *box = Named<QLineEdit>(objectName);
    box->setToolTip(hint);
    box->setValidator(new TEngineTextValidator(box));
    box->setMaxLength(maxLength);
    return box;
}

QCheckBox *CheckBox(const char *objectName, const QString &caption, const QString &hint)
{
    auto *box = Named<QCheckBox>(objectName, caption);
    box->setToolTip(hint);
    return box;
}

// Buttons are made here without a handler. The two Herstel buttons are connected later in
// ConnectSelection, which finds them by their object names.
QPushButton *Button(const char *objectName, const QString &caption, const QString &hint)
{
    auto *button = Named<QPushButton>(objectName, caption);
    button->setToolTip(hint);
    return button;
}

} // namespace

// With a null handler the item is only created and named. Sluiten, for example, is connected to
// QWidget::close by its caller instead.
QAction *TForm1::AddItem(QMenu *menu, const QString &objectName, const QString &caption, void (TForm1::*handler)())
{
    QAction *item = menu->addAction(caption);
    item->setObjectName(objectName);
    if (handler)
        connect(item, &QAction::triggered, this, handler);
    return item;
}

void TForm1::BuildMenu()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu *bestand = bar->addMenu(QStringLiteral("&Bestand"));
    bestand->setObjectName(QStringLiteral("Bestand1"));
    AddItem(bestand, "Nieuwreceptenbestand1", "&Nieuw receptenbestand", &TForm1::Nieuwreceptenbestand1Click);
    AddItem(bestand, "Open1", "&Open een receptenbestand", &TForm1::Open1Click);
    AddItem(bestand, "Receptenbestandopnieuwladen1", "Receptenbestand opnieuw laden",
            &TForm1::Receptenbestandopnieuwladen1Click);
    // The submenu and the action that opens it get separate object names, so each can be found on
    // its own.
    QMenu *opslaan = bestand->addMenu(QStringLiteral("Opslaan als .."));
    opslaan->setObjectName(QStringLiteral("Opslaanals1"));
    opslaan->menuAction()->setObjectName(QStringLiteral("Opslaanals1Item"));
    AddItem(opslaan, "Receptenbestandopslaanals1", "Smulobestand (.smu)", &TForm1::Receptenbestandopslaanals1Click);
    AddItem(opslaan, "Exporteernaartekstbestand1", "Tekstbestand (.txt)", &TForm1::Exporteernaartekstbestand1Click);
    AddItem(opslaan, "ekxtbestandalleenreceptnamentxt1", "Tekstbestand - alleen receptnamen (.txt)",
            &TForm1::ekxtbestandalleenreceptnamentxt1Click);
    bestand->addSeparator();
    AddItem(bestand, "Import1", "&Importeer recepten vanuit een receptenbestand", &TForm1::Import1Click);
    AddItem(bestand, "Export1", "&Exporteer recepten naar een receptenbestand", &TForm1::Export1Click);
    AddItem(bestand, "Importeerwebpagina1", "Importeer van webpagina (.html)", &TForm1::Importeerwebpagina1Click);
    AddItem(bestand, "ImporteerMealMaster1", "Importeer MealMaster-bestand (.mmf, .txt)",
            &TForm1::ImporteerMealMaster1Click);
    bestand->addSeparator();
    AddItem(bestand, "Print1", "&Print huidig recept", &TForm1::Print1Click);
    AddItem(bestand, "Printallerecepten1", "P&rint alle recepten", &TForm1::Printallerecepten1Click);
    AddItem(bestand, "Afdrukvoorbeeld1", "Afdruk&voorbeeld huidig recept", &TForm1::Afdrukvoorbeeld1Click);
    AddItem(bestand, "Afdrukvoorbeeldallerecepten1", "Afdrukvoorbeeld alle recepten",
            &TForm1::Afdrukvoorbeeldallerecepten1Click);
    bestand->addSeparator();
    QAction *sluiten = AddItem(bestand, "Sluiten1", "&Sluiten");
    connect(sluiten, &QAction::triggered, this, &QWidget::close);
    // The separator is named because the recent-file items come after it.
    bestand->addSeparator()->setObjectName(QStringLiteral("N1"));
    // All kMaxRecentFiles slots are created up front and hidden. mnuRecentFile_ holds them by
    // number, so they can be filled and shown later.
    for (int n = 0; n < TRecentFiles::kMaxRecentFiles; ++n) {
        QAction *item = AddItem(bestand, QStringLiteral("mnuRecentFile%1").arg(n), QString());
        item->setVisible(false);
        // The item itself is captured, so its data is read at click time rather than at connect
        // time; the int stored there is what mnuOpenRecent receives.
        connect(item, &QAction::triggered, this, [this, item] { mnuOpenRecent(item->data().toInt()); });
        mnuRecentFile_[static_cast<size_t>(n)] = item;
    }

    QMenu *tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools1"));
    AddItem(tools, "Bestandopschonen1", "B&estand comprimeren", &TForm1::Bestandopschonen1Click);
    tools->addSeparator();
    // This option has no handler method: toggling it writes settings_.InMemory directly.
    Doelbestandingeheugenladenbijimporteren1_ =
        AddItem(tools, "Doelbestandingeheugenladenbijimporteren1", "&Doelbestand in geheugen laden bij importeren");
    Doelbestandingeheugenladenbijimporteren1_->setCheckable(true);
    connect(Doelbestandingeheugenladenbijimporteren1_, &QAction::toggled, this,
            [this](bool on) { settings_.InMemory = on; });
    AddItem(tools, "Wislijstrecentebestanden1", "&Wis lijst recente bestanden", &TForm1::Wislijstrecentebestanden1Click)
        ->setVisible(false);
    tools->addSeparator();
    AddItem(tools, "Fotoopslaanals1", "&Foto opslaan");
    AddItem(tools, "Lettergrootte1", "&Lettergrootte", &TForm1::Lettergrootte1Click);
    tools->addSeparator();
    AddItem(tools, "Mailditrecept1", "Mail dit recept");

    QMenu *markeren = bar->addMenu(QStringLiteral("&Markeren"));
    markeren->setObjectName(QStringLiteral("Markeren1"));
    AddItem(markeren, "Allereceptenmarkeren1", "Selectie markeren", &TForm1::Allereceptenmarkeren1Click);
    AddItem(markeren, "Allereceptendemarkeren1", "Selectie de-markeren", &TForm1::Allereceptendemarkeren1Click);
    AddItem(markeren, "Verwijdergemarkeerderecepten1", "Verwijder gemarkeerde recepten",
            &TForm1::Verwijdergemarkeerderecepten1Click);
    markeren->addSeparator();
    AddItem(markeren, "Boodschappenlijst1", "Boodschappenlijst van gemarkeerde recepten",
            &TForm1::Boodschappenlijst1Click);

    QMenu *rubrieken = bar->addMenu(QStringLiteral("&Rubrieken"));
    rubrieken->setObjectName(QStringLiteral("Rubrieken2"));
    AddItem(rubrieken, "Rubrieken1", "&Beheer");
    AddItem(rubrieken, "Importeerrubrieken1", "&Automatische aanmaak")->setVisible(false);
    AddItem(rubrieken, "Query1", "&Geavanceerd", &TForm1::Query1Click);
    AddItem(rubrieken, "Bronnenlijst1", "Bronnenlijst", &TForm1::Bronnenlijst1Click);

    QMenu *online = bar->addMenu(QStringLiteral("Smulo &online"));
    online->setObjectName(QStringLiteral("Smuloonline1"));
    AddItem(online, "Website1", "&Website", &TForm1::Website1Click);
    AddItem(online, "Receptvandeweek1", "&Recepten", &TForm1::Receptvandeweek1Click);
    AddItem(online, "Receptbestanden1", "Recept&bestanden", &TForm1::Receptbestanden1Click);

    QMenu *skins = bar->addMenu(QStringLiteral("S&kins"));
    skins->setObjectName(QStringLiteral("Skins1"));
    AddItem(skins, "Skin1", "Open skin", &TForm1::Skin1Click);
    AddItem(skins, "Standaardskin1", "XP Steel", &TForm1::Standaardskin1Click);
    AddItem(skins, "XPBlue1", "XP Blue", &TForm1::XPBlue1Click);
    AddItem(skins, "Roodkoper1", "Roodkoper", &TForm1::Roodkoper1Click);
    AddItem(skins, "Groen1", "Groen", &TForm1::Groen1Click);

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    AddItem(help, "Helpbestand1", "Help &bestand", &TForm1::Helpbestand1Click);
    // Checkable and also connected to its handler, so each click both flips the check mark and
    // runs Laathintszien1Click.
    Laathintszien1_ = AddItem(help, "Laathintszien1", "&Hints", &TForm1::Laathintszien1Click);
    Laathintszien1_->setCheckable(true);
    oonopeningsvenster1_ =
        AddItem(help, "oonopeningsvenster1", "Toon openingsvenster bij opstarten", &TForm1::oonopeningsvenster1Click);
    oonopeningsvenster1_->setCheckable(true);
    AddItem(help, "About1", "&About", &TForm1::About1Click);
    AddItem(help, "Vandemakers1", "Van de &makers", &TForm1::Vandemakers1Click);
}

void TForm1::BuildSelectionBar(QWidget *parent)
{
    auto *bar = Named<QFrame>("bsSkinPanel4", parent);
    bsSkinPanel4_ = bar;
    // Fixed at 31 pixels; the row's margins leave 27 pixels for the controls.
    bar->setFixedHeight(31);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    const QString listHint = QStringLiteral("Laat alle recepten zien die voldoen aan het opgegeven criterium");
    // Left to right: courses, kinds, cuisines, types; cbs_ holds them by number.
    const struct {
        const char *name;
        const char *first;
        int number;
    } lists[] = {{"cbs3", "Alle gangen", 3}, {"cbs2", "Alle soorten", 2}, {"cbs4", "Alle keukens", 4},
                 {"cbs1", "Alle typen", 1}};
    for (const auto &entry : lists) {
        auto *list = Named<QComboBox>(entry.name);
        list->setFixedWidth(100);
        list->addItem(QString::fromUtf8(entry.first));
        list->setToolTip(listHint);
        row->addWidget(list);
        cbs_[static_cast<size_t>(entry.number - 1)] = list;
    }
    // The order matters: cbs1Change reads [0] as Snel, [1] as Slank, [2] as Gemarkeerd and [3] as
    // Foto.
    barChecks_ = {CheckBox("cbsnel", "Snel", "Laat alle snel klaar te maken recepten zien"),
                  CheckBox("cbslank", "Slank", "Laat alle slanke recepten zien"),
                  CheckBox("cbbookmark", "Gemarkeerd", "Laat alle gemarkeerde recepten zien"),
                  CheckBox("cbFoto", "Foto", "Laat alle recepten met foto zien")};
    for (QCheckBox *box : barChecks_)
        row->addWidget(box);
    auto *stars = Named<QComboBox>("cbSterren");
    cbSterren_ = stars;
    // The index is the star count. "3" sits at index 3, so cbs1Change asks for Sterren 3, while
    // index 0 ("Sterren") means no star selection.
    stars->addItems({"Sterren", "1", "2", "3", "4", "5"});
    stars->setToolTip(listHint);
    row->addWidget(stars);
    row->addWidget(Button("bsSkinSpeedButton1", "Herstel", "Maak de selectie ongedaan"));
    row->addStretch(1);
}

QWidget *TForm1::BuildSearchTab()
{
    auto *tab = WhitePanel("TabZoeken");
    auto *grid = new QGridLayout(tab);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->addWidget(Named<QLabel>("LabelOpReceptnaam", "Op receptnaam"), 0, 0, 1, 2);
    // Box i belongs with check i, because SearchBoxChanged and SearchBoxEnter use the same index
    // for both. The name and source boxes are limited to their field sizes; the ingredient box
    // takes up to 255 characters.
    searchBoxes_ = {SearchBox("eZoekNaam", "Voer een zoekterm in", kNaamSize),
                    SearchBox("eZoekIngredient",
                              "Voer een zoekterm in (max. 3 ingrediënten gescheiden door een spatie)", 255),
                    SearchBox("eZoekBron", "Voer een zoekterm in", kBronSize)};
    searchChecks_ = {CheckBox("cbZoekNaam", "Zoek op naam", "Laat alle recepten zien met een woord in de naam"),
                     CheckBox("cbZoekIngredient", "Zoek op ingrediënten (max. 3)",
                              "Zoek alle recepten zien met deze ingrediënten, scheiden met spatie (max. 3 "
                              "ingrediënten)."),
                     CheckBox("cbZoekBron", "Zoek op bron", "Laat alle recepten zien met een woord in de naam")};
    grid->addWidget(searchBoxes_[0], 1, 0, 1, 2);
    grid->addWidget(searchChecks_[0], 2, 0, 1, 2);
    grid->addWidget(searchBoxes_[1], 3, 0, 1, 2);
    grid->addWidget(searchChecks_[1], 4, 0, 1, 2);
    grid->addWidget(searchBoxes_[2], 5, 0, 1, 2);
    // The last check spans only one column, so the Herstel button shares row 6 at the right.
    grid->addWidget(searchChecks_[2], 6, 0, 1, 1);
    grid->addWidget(Button("btHerstel2", "Herstel", "Maak de zoekvakjes leeg"), 6, 1, Qt::AlignRight);
    // The stretch on the empty row 7 keeps the controls at the top of the tab.
    grid->setRowStretch(7, 1);
    return tab;
}

QWidget *TForm1::BuildManageTab()
{
    auto *tab = WhitePanel("TabBeheer");
    auto *grid = new QGridLayout(tab);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->addWidget(Button("btRVoegToe", "Nieuw", "Voer een nieuw recept in"), 0, 0);
    grid->addWidget(Button("btRWis", "Wis", "Verwijder een recept"), 0, 1);
    grid->addWidget(Button("btRWijzig", "Wijzig", "Wijzig een recept"), 1, 0);
    grid->addWidget(Button("btRCancel", "Annuleer", "Annuleer de bewerking"), 1, 1);
    grid->addWidget(Button("btFNieuw", "Foto", "Voer een foto in"), 2, 0);
    grid->addWidget(Button("btFWis", "Wis foto", "Verwijder een foto"), 2, 1);
    grid->addWidget(Button("btROk", "OK", "Maak de invoer of wijziging permanent"), 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    return tab;
}

// Alphabetical is checked from the start, which matches Sorteer choosing kNameIndex whenever
// rbSortId is not checked.
QWidget *TForm1::BuildSortTab()
{
    auto *tab = WhitePanel("TabSorteer");
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(8, 8, 8, 8);
    // The chained assignment stores the new button in the member that Sorteer reads and also in a
    // local name.
    auto *byEntry = rbSortId_ = Named<QRadioButton>("rbSortId", "Volgorde van toevoegen");
    byEntry->setToolTip(QStringLiteral("Sorteer de receptenlijst op volgorde van invoeren"));
    auto *byName = rbSortAlfa_ = Named<QRadioButton>("rbSortAlfa", "Alfabetisch");
    byName->setToolTip(QStringLiteral("Sorteer de receptenlijst op naam"));
    byName->setChecked(true);
    column->addWidget(byEntry);
    column->addWidget(byName);
    column->addStretch(1);
    return tab;
}

QWidget *TForm1::BuildListPanel()
{
    Panel1_ = Named<QWidget>("Panel1");
    Panel1_->setMinimumWidth(kPanel1MinWidth);
    Panel1_->setMaximumWidth(kPanel1MaxWidth);
    auto *column = new QVBoxLayout(Panel1_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    DBGrid1_ = Named<TDBGrid>("DBGrid1");
    // The Bookmark column is 20 pixels wide and the Naam column 700.
    DBGrid1_->SetColumns({{"Bookmark", 20}, {"Naam", 700}});
    // Stretch 1 gives the grid all the height that Panel2's fixed 269 pixels leave over.
    column->addWidget(DBGrid1_, 1);

    Panel2_ = WhitePanel("Panel2");
    Panel2_->installEventFilter(this);
    Panel2_->setFixedHeight(269);
    auto *panel2 = new QVBoxLayout(Panel2_);
    panel2->setContentsMargins(2, 4, 2, 2);
    LabelBestandnaam_ = Named<QLabel>("LabelBestandnaam");
    LabelAantal_ = Named<QLabel>("LabelAantal", "0 recepten");
    pc2_ = Named<QTabWidget>("pc2");
    pc2_->addTab(BuildSearchTab(), QStringLiteral("Zoeken"));
    pc2_->addTab(BuildManageTab(), QStringLiteral("Beheer"));
    pc2_->addTab(BuildSortTab(), QStringLiteral("Sorteer"));
    LabelBestandnaam_->setMinimumWidth(1); // the text is shortened to the panel, never the other way
    LabelBestandnaam_->installEventFilter(this); // a new look may bring a new font
    panel2->addWidget(LabelBestandnaam_);
    panel2->addWidget(LabelAantal_);
    panel2->addWidget(pc2_, 1);
    column->addWidget(Panel2_);
    return Panel1_;
}

// The six caption/value pairs fill a grid of three rows and two pair columns.
QWidget *TForm1::BuildTopBand()
{
    auto *band = WhitePanel("Panel5");
    band->setFixedHeight(121);
    auto *column = new QVBoxLayout(band);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(4);

    DBText2_ = Named<TDBText>("DBText2");
    DBText2_->setAlignment(Qt::AlignCenter);
    DBEdit1_ = Named<TDBEdit>("DBEdit1");
    DBEdit1_->hide();
    column->addWidget(DBText2_);
    column->addWidget(DBEdit1_);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(10, 0, 10, 0);
    grid->setHorizontalSpacing(8);
    const char *captions[] = {"Menugang", "Keuken", "Soort", "Type", "Bron", "Sterren"};
    const char *valueNames[] = {"DBTextMenugang", "DBTextKeuken", "DBTextSoort",
                                "DBTextType",     "DBTextBron",   "DBTextSterren"};
    const char *editorNames[] = {"luMenugang", "luKeuken", "luSoort", "luType", "DBEditBron", "DBSterren"};
    // row = i % 3 and col = (i / 3) * 3. For example, i = 4 (Bron) lands in row 1 with its caption
    // at column 3 and its value at column 4, and i = 2 (Soort) lands in row 2 at column 0.
    for (int i = 0; i < 6; ++i) {
        const int row = i % 3;
        const int col = (i / 3) * 3;
        grid->addWidget(BoldCaption(QString::fromLatin1(captions[i])), row, col);
        auto *value = Named<TDBText>(valueNames[i]);
        detailValues_[static_cast<size_t>(i)] = value;
        grid->addWidget(value, row, col + 1);
        QWidget *editor = nullptr;
        // The first four entries get lookup lists, Bron gets an edit box and Sterren gets a combo
        // box.
        if (i < 4) {
            lookups_[static_cast<size_t>(i)] = Named<TDBLookupComboBox>(editorNames[i]);
            editor = lookups_[static_cast<size_t>(i)];
        } else if (i == 4) {
            editor = DBEditBron_ = Named<TDBEdit>(editorNames[i]);
        } else {
            // The empty first entry lets a recipe have no stars.
            editor = DBSterren_ = Named<TDBComboBox>(editorNames[i], QStringList{"", "1", "2", "3", "4", "5"});
        }
        // Each editor is hidden and placed in the same cell as its value label, so the label and
        // the editor share one spot.
        editor->hide();
        grid->addWidget(editor, row, col + 1);
    }
    grid->addWidget(BoldCaption(QStringLiteral("Snel")), 0, 6);
    ImageSnel_ = Named<QLabel>("ImageSnel");
    ImageSnel_->setPixmap(QuickIcon());
    grid->addWidget(ImageSnel_, 0, 7);
    grid->addWidget(BoldCaption(QStringLiteral("Slank")), 1, 6);
    ImageSlank_ = Named<QLabel>("ImageSlank");
    ImageSlank_->setPixmap(SlimIcon());
    grid->addWidget(ImageSlank_, 1, 7);
    cbxsnel_ = Named<TDBCheckBox>("cbxsnel", QStringLiteral("Snel"));
    cbxslank_ = Named<TDBCheckBox>("cbxslank", QStringLiteral("Slank"));
    cbxsnel_->hide();
    cbxslank_->hide();
    // The hidden check boxes share cells 0,7 and 1,7 with the Snel and Slank icons.
    grid->addWidget(cbxsnel_, 0, 7);
    grid->addWidget(cbxslank_, 1, 7);
    // Columns 2 and 5 are 24-pixel gaps between the pairs. Value columns 1 and 4 take twice the
    // stretch of column 8, which takes up the rest.
    grid->setColumnMinimumWidth(2, 24);
    grid->setColumnMinimumWidth(5, 24);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(4, 2);
    grid->setColumnStretch(8, 1);
    column->addLayout(grid);
    column->addStretch(1);
    return band;
}

QWidget *TForm1::BuildMiddleBand()
{
    Panel8_ = WhitePanel("Panel8");
    Panel8_->setMinimumHeight(kPanel8MinHeight);
    auto *row = new QHBoxLayout(Panel8_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *ingredients = new QVBoxLayout;
    ingredients->setSpacing(0);
    ingredients->addWidget(BandCaption(QStringLiteral("Ingrediënten")));
    DBMemo1_ = Named<TDBMemo>("DBMemo1");
    DBMemo1_->setReadOnly(true);
    ingredients->addWidget(DBMemo1_, 1);
    row->addLayout(ingredients, 1);

    auto *photoPanel = WhitePanel("Panel9");
    photoPanel->setFixedWidth(197);
    auto *photoColumn = new QVBoxLayout(photoPanel);
    Image3_ = Named<QLabel>("Image3");
    // Fixed at 170 by 141 pixels, centred inside Panel9's 197-pixel width.
    Image3_->setFixedSize(170, 141);
    Image3_->setAlignment(Qt::AlignCenter);
    Image3_->setToolTip(QStringLiteral("Klik voor grote foto"));
    // With ActionsContextMenu, a right-click shows the actions added to the label, here the paste
    // action. That action is only created and named in this method.
    Image3_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *paste = new QAction(QStringLiteral("Plak jpg-afbeelding"), Image3_);
    paste->setObjectName(QStringLiteral("Plakjpgafbeelding1"));
    Image3_->addAction(paste);
    Image3_->installEventFilter(this);
    photoColumn->addWidget(Image3_, 0, Qt::AlignCenter);
    row->addWidget(photoPanel);
    return Panel8_;
}

QWidget *TForm1::BuildBottomBand()
{
    auto *band = WhitePanel("Panel11");
    Panel11_ = band;
    band->installEventFilter(this);
    auto *column = new QVBoxLayout(band);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(BandCaption(QStringLiteral("Bereiding")));
    DBMemo2_ = Named<TDBMemo>("DBMemo2");
    DBMemo2_->setReadOnly(true);
    column->addWidget(DBMemo2_, 1);

    // Hidden boxes that break the texts into lines for printing.
    printMemos_ = {Named<TDBMemo>("MemoPrintIngredienten", band), Named<TDBMemo>("MemoPrintBereiding", band)};
    // These fixed widths, together with the 8-point Arial font set below, decide where lines break
    // when the texts are printed.
    printMemos_[0]->setFixedWidth(330);
    printMemos_[1]->setFixedWidth(510);
    for (TDBMemo *box : printMemos_) {
        box->setFont(QFont(QStringLiteral("Arial"), 8));
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->hide();
    }
    return band;
}

QWidget *TForm1::BuildRecipeView()
{
    auto *view = WhitePanel("Panel3");
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(BuildTopBand());
    Splitter1_ = Named<QSplitter>("Splitter1", Qt::Vertical);
    Splitter1_->setHandleWidth(10);
    // Neither band can be dragged down to nothing; the middle band also keeps kPanel8MinHeight.
    Splitter1_->setChildrenCollapsible(false);
    Splitter1_->addWidget(BuildMiddleBand());
    Splitter1_->addWidget(BuildBottomBand());
    // Stretch factor 1 on index 1, the bottom band, gives it the extra height when the window
    // grows.
    Splitter1_->setStretchFactor(1, 1);
    connect(Splitter1_, &QSplitter::splitterMoved, this, &TForm1::Splitter1Moved);
    column->addWidget(Splitter1_, 1);
    return view;
}

// Needs recipeFile_ and every control built by the Build methods, since each control is used
// through its pointer.
void TForm1::BindControls()
{
    TRecipeFile &file = *recipeFile_;
    TDataSource *recipes = &file.RecipeSource();
    DBGrid1_->SetDataSource(recipes);
    DBGrid1_->SetOnDrawColumnCell([this](QPainter &painter, const QRect &rect, int column, TField *field,
                                         TGridDrawState state) { DBGrid1DrawColumnCell(painter, rect, column, field, state); });
    DBGrid1_->SetOnKeyDown([this](QKeyEvent &event) { return DBGrid1KeyDown(event); });
    DBGrid1_->SetOnDblClick([this] { DBGrid1DblClick(); });

    // A field can be bound to several controls: Naam to DBText2 and the hidden DBEdit1, and
    // Ingredienten and Bereiding to both the shown memos and the print memos.
    const std::pair<TDBFieldControl *, const char *> bindings[] = {
        {DBText2_, "Naam"},           {DBEdit1_, "Naam"},          {detailValues_[0], "Menugang"},
        {detailValues_[1], "Keuken"}, {detailValues_[2], "Soort"}, {detailValues_[3], "Type"},
        {detailValues_[4], "Bron"},   {detailValues_[5], "Sterren"}, {lookups_[0], "Menugang"},
        {lookups_[1], "Keuken"},      {lookups_[2], "Soort"},      {lookups_[3], "Type"},
        {DBEditBron_, "Bron"},        {DBSterren_, "Sterren"},     {cbxsnel_, "Snel"},
        {cbxslank_, "Slank"},         {DBMemo1_, "Ingredienten"},  {DBMemo2_, "Bereiding"},
        {printMemos_[0], "Ingredienten"}, {printMemos_[1], "Bereiding"}};
    for (const auto &[control, fieldName] : bindings) {
        control->SetDataSource(recipes);
        control->SetDataField(fieldName);
    }
    // The lookup lists in the order of the value labels: Menugang, Keuken, Soort, Type.
    const int categoryOf[] = {3, 1, 2, 0};
    for (size_t i = 0; i < lookups_.size(); ++i) {
        const int table = categoryOf[i];
        // The list field name is taken from kCategoryTables under that same table number, so the
        // source and the field always match.
        lookups_[i]->SetListSource(&file.CategorySource(table), kCategoryTables[static_cast<size_t>(table)].FieldName);
    }
}

} // namespace smulo::app
