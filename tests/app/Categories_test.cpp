// Category management: the four panels work on the main window's own
// category tables; what they change is in the file at once and in the
// selection bar after the window closes; the row "-" stays.
#include "app/Unit1.h"
#include "app/UnitRecepten.h"
#include "app/db/RecipeFile.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace smulo::app::test {
namespace {

// Panel indices, used for RecipeFile().Category, kCategoryTables and window_->Button alike; the
// first test's prefix arrays follow the same order.
constexpr int kType = 0, kKeuken = 1, kSoort = 2, kMenugang = 3;

class CategoriesTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Each test writes a fresh file in its own temporary folder, holding two recipes whose
        // kinds are "Vis" and "Vlees".
        path_ = QString::fromStdString(Dir("files")) + "rubrieken.smu";
        WriteRecipeFile(path_, {{.Naam = "Gebakken vis", .Soort = "Vis"}, {.Naam = "Stamppot", .Soort = "Vlees"}});
        Open();
    }
    void TearDown() override
    {
        // The window was built on the form it was given, so it is destroyed before the form.
        window_.reset();
        form_.reset();
        AppFixture::TearDown();
    }
    void Open()
    {
        // Drops any earlier window before the form it was built on is replaced.
        window_.reset();
        form_ = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path_});
        window_ = std::make_unique<TFormRecepten>(form_.get());
    }
    void Show()
    {
        window_->show();
        // Lets the events caused by showing run before the test inspects widgets.
        QApplication::processEvents();
    }
    TNimbTable &Table(int panel) { return form_->RecipeFile().Category(panel); }
    QString Current(int panel)
    {
        // Reads the current row of the table itself, not the text of the panel's edit box.
        return QString::fromStdString(Table(panel).FieldByName(kCategoryTables[panel].FieldName).AsString());
    }
    void Locate(int panel, const char *value)
    {
        ASSERT_TRUE(Table(panel).Locate(kCategoryTables[panel].FieldName, Variant(std::string(value)), {}));
    }
    // The entries of a selection list of the main window (cbs2: kinds).
    QStringList Offered(const char *list)
    {
        QStringList items;
        const auto *box = form_->findChild<QComboBox *>(list);
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
    // The values of a category table as a fresh open of the file sees them.
    std::vector<std::string> Stored(int panel)
    {
        // A separate connection to the same path sees only what has been written to the file, not
        // edits still pending in the form's tables.
        TRecipeFile file("controle");
        file.Connect(ToNativePath(path_));
        file.OpenTables();
        std::vector<std::string> values;
        TNimbTable &table = file.Category(panel);
        for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
            // Each row is read by its record number, from 1 through RecordCount.
            TPositionalRead read(table, recNo);
            values.push_back(table.FieldByName(kCategoryTables[panel].FieldName).AsString());
        }
        return values;
    }
    static bool Has(const std::vector<std::string> &values, const std::string &value)
    {
        return std::count(values.begin(), values.end(), value) > 0;
    }

    QString path_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TFormRecepten> window_;
};

TEST_F(CategoriesTest, TheWindowHasFourPanelsWithSixHintedButtonsEach)
{
    Show();
    const char *edits[] = {"bsSkinDBEdit1", "bsSkinDBEdit2", "bsSkinDBEdit3", "bsSkinDBEdit4"};
    const char *prefixes[] = {"btType", "btKeuken", "btSoort", "btMenu"};
    const char *suffixes[] = {"Vorig", "Volgend", "Plus", "Min", "Edit", "Ok"};
    const char *hints[] = {"Vorige", "Volgende", "Toevoegen", "Verwijderen", "Wijzigen", "Permanent maken"};
    for (int panel = 0; panel < 4; ++panel) {
        auto *edit = window_->findChild<TCategoryEdit *>(edits[panel]);
        ASSERT_NE(edit, nullptr) << edits[panel];
        EXPECT_TRUE(edit->isReadOnly()) << edits[panel];
        // "-" is the first row of every category table in the file.
        EXPECT_EQ(edit->text(), "-") << "every panel starts on its first row";
        for (int b = 0; b < 6; ++b) {
            const QString name = QString(prefixes[panel]) + suffixes[b];
            auto *button = window_->findChild<QToolButton *>(name);
            ASSERT_NE(button, nullptr) << name.toStdString();
            EXPECT_EQ(button->toolTip(), hints[b]);
            EXPECT_TRUE(button->isEnabled());
        }
    }
    EXPECT_EQ(window_->windowTitle(), "Beheer rubrieken: items toevoegen, wijzigen of wissen");
}

TEST_F(CategoriesTest, AnAddedKindIsInTheFileAtOnceAndOfferedAfterClosing)
{
    Show();
    window_->Button(kSoort, TFormRecepten::btPlus)->click();
    EXPECT_FALSE(window_->ValueEdit(kSoort)->isReadOnly());
    QTest::keyClicks(window_->ValueEdit(kSoort), "Soepen");
    window_->Button(kSoort, TFormRecepten::btOk)->click();
    EXPECT_EQ(Table(kSoort).State(), dsBrowse);
    EXPECT_TRUE(Has(Stored(kSoort), "Soepen"));
    EXPECT_FALSE(Offered("cbs2").contains("Soepen")) << "the selection lists are refilled only on closing";
    window_->close();
    EXPECT_TRUE(Offered("cbs2").contains("Soepen"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(CategoriesTest, RenamingAKindLeavesTheRecipesAndChangesTheSelectionList)
{
    Show();
    Locate(kSoort, "Vis");
    window_->Button(kSoort, TFormRecepten::btEdit)->click();
    TCategoryEdit *edit = window_->ValueEdit(kSoort);
    edit->selectAll();
    QTest::keyClicks(edit, "Vis en schaaldieren");
    window_->close(); // the pending change is posted on closing
    EXPECT_TRUE(Has(Stored(kSoort), "Vis en schaaldieren"));
    EXPECT_FALSE(Has(Stored(kSoort), "Vis"));
    EXPECT_TRUE(Offered("cbs2").contains("Vis en schaaldieren"));
    EXPECT_FALSE(Offered("cbs2").contains("Vis"));
    // The recipe keeps the old kind text, so renaming a category does not change the recipes that
    // use it.
    ASSERT_TRUE(form_->et_main().Locate("Naam", Variant(std::string("Gebakken vis")), {}));
    EXPECT_EQ(form_->et_main().FieldByName("Soort").AsString(), "Vis");
}

TEST_F(CategoriesTest, OnceWritableTypingIntoTheBoxEditsTheRowByItself)
{
    Show();
    Locate(kMenugang, "Hapje");
    TCategoryEdit *edit = window_->ValueEdit(kMenugang);
    // Before the edit button has been used, typing leaves the table in browse state.
    QTest::keyClicks(edit, "X");
    EXPECT_EQ(Table(kMenugang).State(), dsBrowse) << "a box that was never made writable changes nothing";
    // Edit followed by Ok leaves the box writable; after that, typing on another row puts the
    // table into edit state without any button.
    window_->Button(kMenugang, TFormRecepten::btEdit)->click();
    window_->Button(kMenugang, TFormRecepten::btOk)->click();
    Table(kMenugang).Next();
    const QString next = Current(kMenugang);
    edit->selectAll();
    QTest::keyClicks(edit, "Hoofdschotel");
    EXPECT_EQ(Table(kMenugang).State(), dsEdit);
    window_->Button(kMenugang, TFormRecepten::btOk)->click();
    EXPECT_TRUE(Has(Stored(kMenugang), "Hoofdschotel"));
    // The row reached with Next, not "Hapje", is the one whose value was replaced.
    EXPECT_FALSE(Has(Stored(kMenugang), next.toStdString()));
}

TEST_F(CategoriesTest, AnEmptyAddedRowIsStoredOnlyWhenMadePermanent)
{
    Show();
    const size_t before = Stored(kType).size();
    window_->Button(kType, TFormRecepten::btPlus)->click();
    window_->Button(kType, TFormRecepten::btOk)->click();
    // Plus followed by Ok with nothing typed still stores a row, and its value is empty.
    EXPECT_EQ(Stored(kType).size(), before + 1);
    EXPECT_TRUE(Has(Stored(kType), ""));

    // Two rows of the same value are allowed.
    window_->Button(kKeuken, TFormRecepten::btPlus)->click();
    QTest::keyClicks(window_->ValueEdit(kKeuken), "Italiaans");
    window_->Button(kKeuken, TFormRecepten::btOk)->click();
    const std::vector<std::string> cuisines = Stored(kKeuken);
    // A count of two means the added row sits beside one already in the file.
    EXPECT_EQ(std::count(cuisines.begin(), cuisines.end(), "Italiaans"), 2);

    // An untouched new row is dropped when the window closes.
    window_->Button(kKeuken, TFormRecepten::btPlus)->click();
    window_->close();
    // Closing the window also cancels the pending insert.
    EXPECT_EQ(Table(kKeuken).State(), dsBrowse);
    EXPECT_EQ(Stored(kKeuken).size(), cuisines.size());
}

TEST_F(CategoriesTest, DeletingAsksFirstAndTheNotSetRowStays)
{
    Show();
    Locate(kSoort, "Vlees");
    // A Cancel answer to the confirmation leaves the row in the file.
    SetMessageResponder([this](const QString &text, TMsgKind, TMsgButtons) {
        messages.append(text);
        return TMsgResult::Cancel;
    });
    window_->Button(kSoort, TFormRecepten::btMin)->click();
    EXPECT_EQ(messages, QStringList{"Item verwijderen?"});
    EXPECT_TRUE(Has(Stored(kSoort), "Vlees"));

    SetMessageResponder([this](const QString &text, TMsgKind, TMsgButtons) {
        messages.append(text);
        return TMsgResult::Ok;
    });
    window_->Button(kSoort, TFormRecepten::btMin)->click();
    EXPECT_FALSE(Has(Stored(kSoort), "Vlees"));

    messages.clear();
    // On the "-" row, deleting and editing each show one message, but neither is the deletion
    // question, and the row stays current and unchanged.
    Locate(kSoort, "-");
    window_->Button(kSoort, TFormRecepten::btMin)->click();
    window_->Button(kSoort, TFormRecepten::btEdit)->click();
    QTest::keyClicks(window_->ValueEdit(kSoort), "Iets");
    EXPECT_EQ(messages.size(), 2);
    EXPECT_FALSE(messages.contains("Item verwijderen?"));
    EXPECT_EQ(Table(kSoort).State(), dsBrowse);
    EXPECT_TRUE(Has(Stored(kSoort), "-"));
    EXPECT_EQ(Current(kSoort), "-");
}

TEST_F(CategoriesTest, ButtonsAreOffForAReadOnlyFileAndForATableThatDidNotOpen)
{
    // The read-only flag is set on the database and the file is reopened, so the window shows its
    // state at the next opening.
    form_->RecipeFile().Database().SetReadOnly(true);
    form_->OpenBestand(path_);
    Show();
    for (int panel = 0; panel < 4; ++panel)
        EXPECT_FALSE(window_->Button(panel, TFormRecepten::btPlus)->isEnabled());
    window_->close();

    form_->RecipeFile().Database().SetReadOnly(false);
    form_->OpenBestand(path_);
    // Closing one category table turns off only that panel's buttons.
    Table(kKeuken).Close();
    Show();
    EXPECT_FALSE(window_->Button(kKeuken, TFormRecepten::btEdit)->isEnabled());
    EXPECT_TRUE(window_->Button(kType, TFormRecepten::btEdit)->isEnabled());
}

TEST_F(CategoriesTest, TheMenuSaysSoWhenTheFileHasNoCategories)
{
    // After disconnecting, the category menu item only reports that the categories are absent.
    form_->RecipeFile().Disconnect();
    form_->Rubrieken1Click();
    EXPECT_EQ(messages, QStringList{"De rubrieken zijn niet aanwezig."});
}

} // namespace
} // namespace smulo::app::test
