// Marking, the bulk commands and the two side windows of the "Rubrieken"
// menu, through the real main window, advanced-operations window and sources
// list over a small recipe file.
#include "app/Unit1.h"
#include "app/UnitBronnen.h"
#include "app/UnitQuery.h"
#include "app/db/DBGrid.h"
#include "app/db/RecipeFile.h"
#include "app/services/JpegImage.h"
#include "tests/app/AppFixture.h"
#include "tests/app/RecipeFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace smulo::app::test {
namespace {

// One fixture recipe. Category fields left unset are written as "-". A Snel of nullopt and an
// empty Bron are not written at all, so those fields stay null in the file.
struct TRow {
    std::string Naam;
    std::string Type = "-", Soort = "-", Menugang = "-", Keuken = "-";
    std::optional<bool> Snel = false; // empty: never set
    bool Slank = false;
    bool Bookmark = false;
    bool Foto = false;
    std::optional<int> Sterren{};
    std::string Bron{};
};

// IDs 1 to 6 in this order.
const std::vector<TRow> &Rows()
{
    // The rows are picked for edge cases. "Vlees" is a prefix of "Vleesvervanger", "pasta" and
    // "Pasta" differ in case, a type contains quotes, and the sources are "Oma", "oma", "Jamie"
    // and "Jamie: thuis". Row 6 has a null Snel and row 5 no Bron; only row 4 starts out marked.
    static const std::vector<TRow> rows = {
        {.Naam = "Biefstuk", .Soort = "Vlees", .Menugang = "Hoofdgerecht", .Keuken = "Frans", .Snel = true,
         .Foto = true, .Sterren = 3, .Bron = "Oma"},
        {.Naam = "Vegaburger", .Soort = "Vleesvervanger", .Menugang = "Hoofdgerecht", .Bron = "oma"},
        {.Naam = "Pasta pesto", .Type = "pasta", .Slank = true, .Bron = "Jamie"},
        {.Naam = "Lasagne", .Type = "Pasta", .Keuken = "Italiaans", .Bookmark = true, .Bron = "Jamie: thuis"},
        {.Naam = "Appeltaart", .Type = "Taart 'oma'", .Slank = true, .Foto = true, .Sterren = 4},
        {.Naam = "Kip pilav", .Menugang = "Hoofdgerecht", .Snel = std::nullopt, .Sterren = 5, .Bron = "Oma"},
    };
    return rows;
}

void WriteFixture(const QString &path)
{
    // The file is created with the default category items. The quoted type is then added to
    // category table 0 so that a Type value with a quote exists as a category.
    TRecipeFile file("fixture");
    file.CreateNew(ToNativePath(path), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
    TNimbTable &types = file.Category(0);
    types.Append();
    types.FieldByName("Type").SetAsString("Taart 'oma'");
    types.Post();
    // Buffers are flushed after posting so the file holds the rows before the form or Snapshot
    // opens it.
    types.FlushBuffers();
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    TNimbTable &table = file.Recipes();
    for (const TRow &row : Rows()) {
        table.Append();
        table.FieldByName("Naam").SetAsString(row.Naam);
        table.FieldByName("Type").SetAsString(row.Type);
        table.FieldByName("Soort").SetAsString(row.Soort);
        table.FieldByName("Menugang").SetAsString(row.Menugang);
        table.FieldByName("Keuken").SetAsString(row.Keuken);
        if (row.Snel)
            table.FieldByName("Snel").SetAsBoolean(*row.Snel);
        table.FieldByName("Slank").SetAsBoolean(row.Slank);
        table.FieldByName("Bookmark").SetAsBoolean(row.Bookmark);
        if (row.Foto)
        {
            // Only a non-empty Foto matters, for the cbFoto filter; the image is an arbitrary
            // 20x20 JPEG.
            const QByteArray jpeg = EncodeJpeg(image, 80);
            // SetAsBytes belongs to TBlobField, so the generic field is cast to that type.
            static_cast<TBlobField &>(table.FieldByName("Foto"))
                .SetAsBytes(std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
        }
        if (row.Sterren)
            table.FieldByName("Sterren").SetAsInteger(*row.Sterren);
        if (!row.Bron.empty())
            table.FieldByName("Bron").SetAsString(row.Bron);
        table.Post();
    }
    table.FlushBuffers();
}

// Every recipe of the file as ID -> field -> text, read through a connection
// of its own.
using TSnapshot = std::map<int, std::map<std::string, std::string>>;

TSnapshot Snapshot(const QString &path)
{
    // A separate connection reads the file as stored on disk, without moving the form's own
    // cursor.
    TRecipeFile file("leesbestand");
    file.Connect(ToNativePath(path));
    file.OpenTables();
    TSnapshot rows;
    TNimbTable &table = file.Recipes();
    for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
        TPositionalRead read(table, recNo);
        auto &row = rows[table.FieldByName("ID").AsInteger()];
        for (const char *field : {"Naam", "Type", "Soort", "Menugang", "Keuken", "Bron", "Snel", "Slank", "Bookmark",
                                  "Sterren"}) {
            TField &f = table.FieldByName(field);
            // Null is written as "<null>" so that it stays distinct from an empty string.
            row[field] = f.IsNull() ? "<null>" : f.AsString();
        }
    }
    return rows;
}

std::set<int> MarkedIn(const TSnapshot &rows)
{
    std::set<int> ids;
    for (const auto &[id, row] : rows)
        if (row.at("Bookmark") != "<null>" && row.at("Bookmark") != "False" && row.at("Bookmark") != "false" &&
            row.at("Bookmark") != "0")
            ids.insert(id);
    return ids;
}

// The category values of table `index` (kCategoryTables order).
std::vector<std::string> CategoryValues(const QString &path, int index)
{
    TRecipeFile file("leesbestand");
    file.Connect(ToNativePath(path));
    file.OpenTables();
    TNimbTable &table = file.Category(index);
    std::vector<std::string> values;
    for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
        TPositionalRead read(table, recNo);
        // The field read is the one that kCategoryTables lists for that table position.
        values.push_back(table.FieldByName(kCategoryTables[static_cast<size_t>(index)].FieldName).AsString());
    }
    return values;
}

class MarkingTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Each test gets a fresh copy of the fixture file, so marks and deletions never carry over
        // between tests.
        path_ = QString::fromStdString(Dir("files")) + "markeren.smu";
        WriteFixture(path_);
        // Questions take the next answer (Yes when none is left); every text is recorded.
        SetMessageResponder([this](const QString &text, TMsgKind kind, TMsgButtons buttons) {
            messages.append(text);
            // Only Yes/No questions use the queued answers; any other message is answered with Ok.
            if (buttons != TMsgButtons::YesNo || kind != TMsgKind::Question)
                return TMsgResult::Ok;
            if (answers_.empty())
                return TMsgResult::Yes;
            const TMsgResult answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        // The fixture file is passed as the startup argument, so it is the file the form opens.
        form_ = std::make_unique<TForm1>(TStartupOptions{ProgramDir(), DataDir(), path_});
        form_->resize(1000, 700);
        form_->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The form is destroyed before the base fixture's teardown, the reverse of the order in
        // SetUp.
        form_.reset();
        AppFixture::TearDown();
    }

    template <typename W> W *Child(const char *name) { return form_->findChild<W *>(name); }
    void Trigger(const char *item)
    {
        QAction *action = Child<QAction>(item);
        ASSERT_NE(action, nullptr) << item;
        // QAction::trigger does nothing on a disabled action, so the enabled state is asserted
        // first to keep a disabled command from passing silently.
        ASSERT_TRUE(action->isEnabled()) << item;
        action->trigger();
    }
    std::set<int> Listed()
    {
        std::set<int> ids;
        // et_main is the form's filtered table, so the IDs returned are the recipes currently
        // listed.
        TNimbTable &table = form_->et_main();
        for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
            TPositionalRead read(table, recNo);
            ids.insert(table.FieldByName("ID").AsInteger());
        }
        return ids;
    }
    QString Count() { return Child<QLabel>("LabelAantal")->text(); }
    void Choose(const char *list, const QString &text)
    {
        auto *box = Child<QComboBox>(list);
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
    }
    void Reset() { form_->FilterUit(); }

    QString path_;
    std::unique_ptr<TForm1> form_;
    std::deque<TMsgResult> answers_;
};

TEST_F(MarkingTest, SelectionMarksExactlyWhatTheListShows)
{
    const std::set<int> all = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char *what;
        std::function<void()> select;
        std::set<int> expected;
    };
    const Case cases[] = {
        {"nothing: every recipe", [] {}, all},
        {"kind Vlees, not Vleesvervanger", [&] { Choose("cbs2", "Vlees"); }, {1}},
        {"kind Vleesvervanger", [&] { Choose("cbs2", "Vleesvervanger"); }, {2}},
        {"type in another case", [&] { Choose("cbs1", "Pasta"); }, {3, 4}},
        {"type with a single quote", [&] { Choose("cbs1", "Taart 'oma'"); }, {5}},
        {"course and Snel: an unset Snel is not set", [&] {
             // Only 1 remains: row 2 has Snel false, and row 6's Snel was never written, so it
             // counts as not set.
             Choose("cbs3", "Hoofdgerecht");
             Child<QCheckBox>("cbsnel")->click();
         },
         {1}},
        {"type and cuisine", [&] {
             Choose("cbs1", "Pasta");
             Choose("cbs4", "Italiaans");
         },
         {4}},
        {"Slank", [&] { Child<QCheckBox>("cbslank")->click(); }, {3, 5}},
        {"Foto", [&] { Child<QCheckBox>("cbFoto")->click(); }, {1, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Unmarking with nothing selected clears every mark of the file.
        Reset();
        Trigger("Allereceptendemarkeren1");
        EXPECT_TRUE(MarkedIn(Snapshot(path_)).empty());

        c.select();
        const std::set<int> listed = Listed();
        EXPECT_EQ(listed, c.expected);
        const QString count = Count();
        // Marking changes neither which recipes are listed nor the count.
        Trigger("Allereceptenmarkeren1");
        EXPECT_EQ(MarkedIn(Snapshot(path_)), listed);
        EXPECT_EQ(Listed(), listed);
        EXPECT_EQ(Count(), count);

        // Unmarking the same selection after marking all leaves the others.
        Reset();
        Trigger("Allereceptenmarkeren1");
        EXPECT_EQ(MarkedIn(Snapshot(path_)), all);
        c.select();
        Trigger("Allereceptendemarkeren1");
        std::set<int> rest;
        std::set_difference(all.begin(), all.end(), listed.begin(), listed.end(), std::inserter(rest, rest.end()));
        EXPECT_EQ(MarkedIn(Snapshot(path_)), rest);

        // The check box "Gemarkeerd" now lists the same recipes.
        Reset();
        // The "Gemarkeerd" filter has to agree with the marks found in the file.
        Child<QCheckBox>("cbbookmark")->click();
        EXPECT_EQ(Listed(), rest);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(MarkingTest, DoubleClickTogglesTheMarkAndTheGlyphFollows)
{
    auto *grid = Child<TDBGrid>("DBGrid1");
    TNimbTable &table = form_->et_main();
    table.First();
    QApplication::processEvents();
    const int id = table.FieldByName("ID").AsInteger();
    const bool before = MarkedIn(Snapshot(path_)).count(id) != 0;
    // Column 1 is double-clicked on the current row, or on row 0 when there is none; column 0
    // holds the mark glyph.
    const QModelIndex cell = grid->model()->index(grid->currentIndex().isValid() ? grid->currentIndex().row() : 0, 1);
    const QRect rect = grid->visualRect(cell);
    const QRect glyph = grid->visualRect(grid->model()->index(cell.row(), 0));
    auto glyphImage = [&] {
        // Events are processed before grabbing so the repaint after toggling is included in the
        // image.
        QApplication::processEvents();
        return grid->viewport()->grab(glyph).toImage();
    };
    const QImage unchanged = glyphImage();

    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    // Double-clicking toggles the mark without moving the cursor to another record.
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), id);
    EXPECT_EQ(MarkedIn(Snapshot(path_)).count(id) != 0, !before);
    EXPECT_NE(glyphImage(), unchanged);

    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(MarkedIn(Snapshot(path_)).count(id) != 0, before);
    EXPECT_EQ(glyphImage(), unchanged);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(MarkingTest, DeletingMarkedRecipesSaysHowManyFirst)
{
    // Recipe 2 is marked but not listed under "Vlees"; 4 is marked from the start.
    Reset();
    // Row 2 is marked while its kind is shown; switching to Vlees then hides it, so the count must
    // come from the whole file, not the list.
    Choose("cbs2", "Vleesvervanger");
    Trigger("Allereceptenmarkeren1");
    Choose("cbs2", "Vlees");
    ASSERT_EQ(Listed(), (std::set<int>{1}));

    answers_ = {TMsgResult::No};
    Trigger("Verwijdergemarkeerderecepten1");
    // The count is 2 (rows 2 and 4), even though only row 1 is listed.
    EXPECT_EQ(messages, QStringList{"2 gemarkeerde recepten verwijderen?"});
    EXPECT_EQ(Snapshot(path_).size(), 6u);
    // Answering No leaves both the file and the filter as they were; note the singular "recept".
    EXPECT_EQ(Count(), "1 recept");

    messages.clear();
    Reset();
    EXPECT_EQ(Count(), "6 recepten");
    answers_ = {TMsgResult::Yes};
    Trigger("Verwijdergemarkeerderecepten1");
    EXPECT_EQ(messages, QStringList{"2 gemarkeerde recepten verwijderen?"});
    // After Yes, rows 2 and 4 are gone from both the list and the file.
    EXPECT_EQ(Listed(), (std::set<int>{1, 3, 5, 6}));
    EXPECT_EQ(Count(), "4 recepten");
    TSnapshot rows = Snapshot(path_);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.count(2) + rows.count(4), 0u);

    // None marked: said so, nothing changes.
    messages.clear();
    // Nothing is marked any more, so this call gives only the notice and asks no question.
    Trigger("Verwijdergemarkeerderecepten1");
    EXPECT_EQ(messages, QStringList{"Er zijn geen gemarkeerde recepten."});
    EXPECT_EQ(Snapshot(path_).size(), 4u);
    EXPECT_EQ(Count(), "4 recepten");
}

// ---- advanced operations --------------------------------------------------------------------

class AdvancedTest : public MarkingTest {
protected:
    void SetUp() override
    {
        MarkingTest::SetUp();
        // The query window takes the form as its argument and is destroyed before it in TearDown.
        query_ = std::make_unique<TFormQuery>(form_.get());
        query_->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        query_.reset();
        MarkingTest::TearDown();
    }
    template <typename W> W *Q(const char *name) { return query_->findChild<W *>(name); }
    void Pick(const char *list, const QString &text)
    {
        auto *box = Q<QComboBox>(list);
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
    }
    std::unique_ptr<TFormQuery> query_;
};

TEST_F(AdvancedTest, ControlsFollowTheOptionAndTheField)
{
    auto shown = [&] {
        std::string s;
        // Each character stands for one widget's visibility, in this order.
        for (const char *name : {"lbWijzig", "cb1", "lbIn", "eQuery1", "cbCheck"})
            s += Q<QWidget>(name)->isVisible() ? "1" : "0";
        return s;
    };
    EXPECT_EQ(Q<QComboBox>("cbOptie")->currentText(), "Wijzig recepten");
    EXPECT_EQ(Q<QComboBox>("cb2")->currentText(), "Menugang");
    EXPECT_EQ(Q<QComboBox>("cbCompare")->currentText(), "is gelijk aan");
    EXPECT_EQ(shown(), "11110");
    Pick("cb1", "Snel");
    // A boolean field such as Snel swaps the text box for the check box.
    EXPECT_EQ(shown(), "11101");
    Pick("cbOptie", "Verwijder recepten");
    EXPECT_EQ(shown(), "00000");
    Pick("cbOptie", "Wijzig recepten");
    EXPECT_EQ(shown(), "11101");
    Pick("cb1", "Bron");
    EXPECT_EQ(shown(), "11110");
    // The text box's maximum length follows the field chosen for the change.
    EXPECT_EQ(Q<QLineEdit>("eQuery1")->maxLength(), kBronSize);
    Pick("cb1", "Keuken");
    EXPECT_EQ(Q<QLineEdit>("eQuery1")->maxLength(), kCategorySize);

    // A recipe being edited is not changed behind the user's back.
    Child<QPushButton>("btRWijzig")->click();
    Q<QLineEdit>("eQuery2")->setText("Hoofdgerecht");
    const TSnapshot before = Snapshot(path_);
    Q<QPushButton>("bsSkinButtonf")->click();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.value(0).startsWith("Sla eerst het recept op")) << messages.join("|").toStdString();
    Child<QPushButton>("btRCancel")->click();
    EXPECT_EQ(Snapshot(path_), before);
}

TEST_F(AdvancedTest, ActionsChangeOrDeleteTheRecipesTheyCount)
{
    struct Case {
        const char *option, *field, *compare, *value, *changed; // changed: "" for a deletion
        const char *newValue;                                   // text, or "1"/"0" for the check box
        std::set<int> rows;
        std::string expectedValue; // of `changed` in the rows concerned
        // Positions used here: 1 is Keuken, 2 is Soort, 3 is Menugang.
        int table = -1;            // kCategoryTables position of a category row expected
        std::vector<std::string> added{};
    };
    const Case cases[] = {
        {"Wijzig recepten", "Type", "is gelijk aan", "PASTA", "Keuken", "Italiaans", {3, 4}, "Italiaans", 1, {}},
        {"Wijzig recepten", "Type", "is gelijk aan", "pasta", "Keuken", "italiaans", {3, 4}, "italiaans", 1, {}},
        {"Wijzig recepten", "Bron", "bevat", "oma", "Menugang", "Feestmaal", {1, 2, 6}, "Feestmaal", 3, {"Feestmaal"}},
        {"Wijzig recepten", "Bron", "begint met", "jamie:", "Soort", "Pasta's", {4}, "Pasta's", 2, {"Pasta's"}},
        {"Wijzig recepten", "Bron", "eindigt met", "MA", "Snel", "0", {1, 2, 6}, "False", -1, {}},
        {"Wijzig recepten", "Type", "is leeg", "", "Bron", "Onbekend", {}, "", -1, {}},
        {"Wijzig recepten", "Bron", "is leeg", "", "Bron", "Onbekend", {5}, "Onbekend", -1, {}},
        {"Wijzig recepten", "Keuken", "is gelijk aan", "frans", "Keuken", "", {1}, "-", 1, {}},
        {"Verwijder recepten", "Soort", "is gelijk aan", "vlees", "", "", {1}, "", -1, {}},
        {"Verwijder recepten", "Menugang", "begint met", "hoofd", "", "", {1, 2, 6}, "", -1, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.field + " " + c.compare + " " + c.value);
        // Each case works on its own new file, numbered by `n`, so earlier cases cannot affect
        // later ones.
        const QString path = QString::fromStdString(Dir("files")) + QString("geavanceerd%1.smu").arg(++n);
        WriteFixture(path);
        // The form switches to the new file before the query runs.
        form_->OpenBestand(path);
        std::vector<std::vector<std::string>> tables;
        for (int t = 0; t < 4; ++t)
            tables.push_back(CategoryValues(path, t));
        const TSnapshot before = Snapshot(path);
        messages.clear();

        Pick("cbOptie", c.option);
        Pick("cb2", c.field);
        Pick("cbCompare", c.compare);
        Q<QLineEdit>("eQuery2")->setText(c.value);
        const bool change = std::string(c.changed) != "";
        if (change) {
            Pick("cb1", c.changed);
            Q<QLineEdit>("eQuery1")->setText(c.newValue);
            Q<QCheckBox>("cbCheck")->setChecked(std::string(c.newValue) == "1");
        }
        Q<QPushButton>("bsSkinButtonf")->click();

        const TSnapshot after = Snapshot(path);
        std::set<int> concerned;
        // The rows concerned are those deleted or changed between the two snapshots.
        for (const auto &[id, row] : before)
            if (!after.count(id) || after.at(id) != row)
                concerned.insert(id);
        if (c.rows.empty()) {
            EXPECT_EQ(messages, QStringList{"Er zijn geen recepten die aan de voorwaarde voldoen."});
            EXPECT_EQ(after, before);
            continue;
        }
        const QString number = QString::number(c.rows.size());
        // A run that finds matching rows gives exactly two messages: the question with the count,
        // then the result.
        EXPECT_EQ(messages, (QStringList{number + (change ? " recepten wijzigen?" : " recepten verwijderen?"),
                                         number + (change ? " recepten zijn gewijzigd" : " recepten zijn verwijderd")}));
        if (!change) {
            EXPECT_EQ(concerned, c.rows);
            EXPECT_EQ(after.size(), before.size() - c.rows.size());
            EXPECT_EQ(Count(), QString::number(after.size()) + " recepten");
        } else {
            // A row whose value was already the new one is counted but not changed.
            for (int id : c.rows)
                EXPECT_EQ(after.at(id).at(c.changed), c.expectedValue) << id;
            for (int id : concerned)
                EXPECT_TRUE(c.rows.count(id)) << id;
        }
        // Category tables are compared after sorting, since only their contents matter; only a
        // value not yet present is expected to be added.
        for (int t = 0; t < 4; ++t) {
            std::vector<std::string> expected = tables[static_cast<size_t>(t)];
            if (t == c.table)
                expected.insert(expected.end(), c.added.begin(), c.added.end());
            std::vector<std::string> now = CategoryValues(path, t);
            std::sort(expected.begin(), expected.end());
            std::sort(now.begin(), now.end());
            EXPECT_EQ(now, expected) << kCategoryTables[static_cast<size_t>(t)].TableName;
        }
    }
}

TEST_F(AdvancedTest, NothingRunsWithoutTheUsersYesOrASoughtValue)
{
    const TSnapshot before = Snapshot(path_);
    // "bevat" "%" would delete nearly everything: the question says how many.
    Pick("cbOptie", "Verwijder recepten");
    Pick("cb2", "Bron");
    Pick("cbCompare", "bevat");
    // The count of 5 covers every recipe with a Bron; only row 5, with a null Bron, is left out.
    Q<QLineEdit>("eQuery2")->setText("%");
    answers_ = {TMsgResult::No};
    Q<QPushButton>("bsSkinButtonf")->click();
    EXPECT_EQ(messages, QStringList{"5 recepten verwijderen?"});
    EXPECT_EQ(Snapshot(path_), before);

    messages.clear();
    Q<QLineEdit>("eQuery2")->clear();
    // With no sought value, the run stops with a notice and asks no question.
    Q<QPushButton>("bsSkinButtonf")->click();
    EXPECT_EQ(messages, QStringList{"Vul eerst de velden in"});
    EXPECT_EQ(Snapshot(path_), before);

    // Star ratings: No keeps them, Yes clears every one.
    messages.clear();
    // One queued answer is used for each of the two clicks.
    answers_ = {TMsgResult::No, TMsgResult::Yes};
    Q<QPushButton>("bsSkinButton3")->click();
    EXPECT_EQ(Snapshot(path_), before);
    Q<QPushButton>("bsSkinButton3")->click();
    EXPECT_EQ(messages, (QStringList{"Wilt u alle sterwaarderingen wissen?", "Wilt u alle sterwaarderingen wissen?"}));
    for (const auto &[id, row] : Snapshot(path_))
        EXPECT_EQ(row.at("Sterren"), "<null>") << id;
    // Clearing the stars leaves every recipe in the list.
    EXPECT_EQ(Count(), "6 recepten");
}

TEST_F(MarkingTest, SourcesListEachSourceOnceInOrder)
{
    TFormBronnen sources(form_.get());
    sources.show();
    QApplication::processEvents();
    // An empty line comes first, and "oma" and "Oma" are listed separately.
    EXPECT_EQ(sources.List()->toPlainText().split('\n'),
              (QStringList{"", "Jamie", "Jamie: thuis", "oma", "Oma"})); // the engine's text order
    // Read afresh each time it is shown.
    sources.hide();
    TNimbTable &table = form_->et_main();
    table.First();
    // The first record is edited and saved through the form's own buttons, so the list must pick
    // up the new source on its next show.
    Child<QPushButton>("btRWijzig")->click();
    table.FieldByName("Bron").SetAsString("Zus");
    Child<QPushButton>("btROk")->click();
    sources.show();
    QApplication::processEvents();
    EXPECT_TRUE(sources.List()->toPlainText().split('\n').contains("Zus"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(MarkingTest, CommandsNeedAnOpenFile)
{
    for (const char *name : {"Allereceptenmarkeren1", "Allereceptendemarkeren1", "Verwijdergemarkeerderecepten1",
                             "Query1", "Bronnenlijst1"})
        EXPECT_TRUE(Child<QAction>(name)->isEnabled()) << name;
    // The first form is destroyed before the second is created, so only one main window exists;
    // TearDown's later reset then has nothing to destroy.
    form_.reset();
    // The startup file does not exist, so this form opens with no file.
    TForm1 empty(TStartupOptions{ProgramDir(), DataDir(), QString::fromStdString(Dir("files")) + "ontbreekt.smu"});
    for (const char *name : {"Allereceptenmarkeren1", "Allereceptendemarkeren1", "Verwijdergemarkeerderecepten1",
                             "Query1", "Bronnenlijst1"})
        EXPECT_FALSE(empty.findChild<QAction *>(name)->isEnabled()) << name;
}

} // namespace
} // namespace smulo::app::test
