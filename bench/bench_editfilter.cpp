// Filtering, searching and adding recipes in the main window on a generated
// file of 100,000 recipes (varied names, ingredients, categories, stars and
// flags; a third with a 500 x 400 photo). Measured, in the Release build, on
// Qt's offscreen platform, through the real widgets:
//   FilterChange      one change on the selection bar (a list, a check box,
//                     the stars) until the count label shows the new count;
//   SearchKeystroke   one event of a search: a key typed into a search box
//                     whose search applies (the search stops applying), or
//                     Enter (the search applies again with the new text),
//                     until the count label is updated; by name and by
//                     ingredients;
//   AddWithPhoto      "Nieuw", a name, "Foto" with a 4000 x 3000 JPEG file,
//                     "OK", until the list has painted the new recipe;
//   Mark...           "Selectie markeren" on every recipe and on one kind,
//                     "Verwijder gemarkeerde recepten" on the quick half (the
//                     question answered Yes), and clearing every star rating
//                     from "Geavanceerde bewerkingen", each until the count
//                     label is painted.
// Anchors, in the same run: SQLite 3.40 with the same recipes, counting the
// rows of the same condition (LIKE, NOCASE comparisons); and for adding, Qt's
// JPEG reader at full size, scaling to 500 x 375, Qt's JPEG writer and an
// INSERT committed to SQLite; for the bulk commands, the same statements in
// SQLite, each committed.
#include "app/Unit1.h"
#include "app/UnitQuery.h"
#include "app/db/DBEdit.h"
#include "app/db/DBGrid.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/sample/SamplePhotos.h"
#include "app/services/FileDialogs.h"
#include "app/services/JpegImage.h"
#include "app/services/MessageBox.h"
#include "app/services/Settings.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>
#include <sqlite3.h>

namespace {

using namespace smulo;
using namespace smulo::app;

// Drives the real main window, TForm1, on Qt's offscreen platform and times user actions beside
// SQLite statements that do the same work on a twin database. RecipeFile builds the recipe file
// and its SQLite twin once in the bench folder from one seeded generator and reuses them later.
// Benchmarks that change data work on copies made by ScratchCopy or BulkAnchor. Folders prepares,
// once per process, temporary program and data folders, the settings and a message responder that
// answers every dialog. Each UI benchmark ends its timed step with a synchronous repaint, so
// painting falls inside the measurement.
const QString kBenchFolder = QStringLiteral(SMULO_BENCH_DATA_DIR);
// The count is part of the cached file names, so changing it builds a new pair rather than reusing
// the old one.
constexpr int kRecipes = 100000;

// The array sizes must match the moduli used in MakeRow: 12 dishes, 40 ingredients, 8 kinds, 8
// types and 6 sources.
const char *const kDishes[] = {"Soep", "Stamppot", "Taart", "Salade", "Curry", "Pasta",
                               "Risotto", "Ovenschotel", "Quiche", "Stoofpot", "Wok", "Pannenkoek"};
const char *const kIngredients[] = {
    "kip",     "ui",        "knoflook", "peper",   "zout",     "tomaat",  "prei",     "pompoen", "zalm",
    "spinazie", "linzen",   "appel",    "kaas",    "garnalen", "spek",    "rijst",    "pasta",   "bloem",
    "eieren",  "melk",      "boter",    "room",    "gember",   "kerrie",  "paprika",  "courgette", "aubergine",
    "wortel",  "aardappel", "citroen",  "basilicum", "peterselie", "tijm", "rozemarijn", "olijfolie", "azijn",
    "honing",  "mosterd",   "champignons", "tofu"};
const char *const kKinds[] = {"Vlees", "Vleesvervanger", "Vis", "Vegetarisch", "Gevogelte", "Veganistisch", "Zeevruchten", "-"};
const char *const kTypes[] = {"Soep", "Pasta", "Salade", "Rijst", "Ovenschotel", "Groente", "Gebak", "-"};
const char *const kSources[] = {"Oma", "Kookboek Italie", "Allerhande", "Eigen recept", "Buurvrouw", "Tijdschrift"};

struct TRecipeRow {
    std::string naam, ingredienten, soort, type, bron;
    int sterren = 0; // 0: none
    bool snel = false, slank = false, foto = false;
};

// Draws come in a fixed order from the shared generator, so reordering or adding a draw changes
// every later row. A cached file made before such a change is still reused as it stands.
TRecipeRow MakeRow(int i, std::mt19937 &random)
{
    TRecipeRow r;
    // A name is a dish, "met", an ingredient and i. The trailing i keeps every name distinct.
    r.naam = std::string(kDishes[random() % 12]) + " met " + kIngredients[random() % 40] + " " + std::to_string(i);
    // Each recipe gets 4 to 8 ingredient lines, each "<1..500> g <ingredient>" ended by CR LF.
    const int n = 4 + static_cast<int>(random() % 5);
    for (int k = 0; k < n; ++k)
        r.ingredienten += std::to_string(1 + random() % 500) + " g " + kIngredients[random() % 40] + "\r\n";
    r.soort = kKinds[random() % 8];
    r.type = kTypes[random() % 8];
    r.bron = kSources[random() % 6];
    // Stars run 0..5, and 0 leaves Sterren unset and the SQLite column NULL.
    r.sterren = static_cast<int>(random() % 6);
    r.snel = random() % 2;
    r.slank = random() % 5 == 0;
    // Every third row, from i = 0, gets a photo. Which of the six pictures it gets follows i
    // modulo six in RecipeFile.
    r.foto = i % 3 == 0;
    return r;
}

QString SqlitePath() { return kBenchFolder + QStringLiteral("/zoeken-%1.sqlite").arg(kRecipes); }

sqlite3 *OpenSqlite()
{
    sqlite3 *db = nullptr;
    sqlite3_open(SqlitePath().toUtf8().constData(), &db);
    return db;
}

void Exec(sqlite3 *db, const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The recipe file and its SQLite twin, made once and kept in the bench folder.
QString RecipeFile()
{
    const QString path = kBenchFolder + QStringLiteral("/zoeken-%1.smu").arg(kRecipes);
    // Building is skipped only when both files exist. If either is missing, both are rebuilt.
    if (QFile::exists(path) && QFile::exists(SqlitePath()))
        return path;
    QDir().mkpath(kBenchFolder);
    std::vector<QByteArray> photos;
    // Six sample photos are encoded once at quality 85 and shared among the recipes, so the build
    // does not paint a picture per record.
    const char *styles[] = {"soep", "bord", "taart", "pasta", "salade", "schotel"};
    for (int i = 0; i < 6; ++i)
        photos.push_back(EncodeJpeg(sample::PaintSamplePhoto(styles[i], QColor(180, 90 + i * 20, 40),
                                                             QColor(60, 140, 200 - i * 20), 1000u + i),
                                    85));
    // The recipe file is written under a .part name and renamed only when complete, so an
    // interrupted build never leaves a file that the exists check would accept.
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    // The twin is removed and rebuilt together with the recipe file, so the two hold the same
    // rows.
    QFile::remove(SqlitePath());
    sqlite3 *db = OpenSqlite();
    // The photo last, so that the other columns are read without its overflow pages.
    Exec(db, "CREATE TABLE recepten (id INTEGER PRIMARY KEY, naam TEXT NOT NULL, ingredienten TEXT, "
             "soort TEXT, type TEXT, bron TEXT, snel INTEGER, slank INTEGER, sterren INTEGER, foto BLOB)");
    Exec(db, "CREATE INDEX naam_idx ON recepten (naam COLLATE NOCASE)");
    // One transaction covers all 100,000 inserts.
    Exec(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    {
        TRecipeFile file("bench_maken");
        file.CreateNew(ToNativePath(partial), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
        TNimbTable &table = file.Recipes();
        // Seed 19 fixes the data, and both files take each row from the same MakeRow call.
        std::mt19937 random(19);
        for (int i = 0; i < kRecipes; ++i) {
            const TRecipeRow r = MakeRow(i, random);
            const QByteArray &photo = photos[static_cast<size_t>(i) % photos.size()];
            table.Append();
            table.FieldByName("Naam").SetAsString(r.naam);
            table.FieldByName("Ingredienten").SetAsString(r.ingredienten);
            table.FieldByName("Soort").SetAsString(r.soort);
            table.FieldByName("Type").SetAsString(r.type);
            table.FieldByName("Bron").SetAsString(r.bron);
            table.FieldByName("Snel").SetAsBoolean(r.snel);
            table.FieldByName("Slank").SetAsBoolean(r.slank);
            // Sterren is set only when nonzero, so 0 leaves the field empty, like the NULL bound
            // on the SQLite side.
            if (r.sterren > 0)
                table.FieldByName("Sterren").SetAsInteger(r.sterren);
            if (r.foto)
                static_cast<TBlobField &>(table.FieldByName("Foto"))
                    .SetAsBytes(std::vector<uint8_t>(photo.begin(), photo.end()));
            table.Post();
            // SQLITE_TRANSIENT makes SQLite take its own copy of each text.
            sqlite3_bind_text(insert, 1, r.naam.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, r.ingredienten.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, r.soort.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, r.type.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, r.bron.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 6, r.snel);
            sqlite3_bind_int(insert, 7, r.slank);
            if (r.sterren > 0)
                sqlite3_bind_int(insert, 8, r.sterren);
            else
                sqlite3_bind_null(insert, 8);
            if (r.foto)
                sqlite3_bind_blob(insert, 9, photo.constData(), static_cast<int>(photo.size()), SQLITE_STATIC);
            else
                sqlite3_bind_null(insert, 9);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        // The buffers are flushed while the file object is still open, before it leaves scope.
        table.FlushBuffers();
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    QFile::rename(partial, path);
    return path;
}

// A copy of the file for the benchmarks that add recipes.
QString ScratchCopy()
{
    const QString copy = kBenchFolder + QStringLiteral("/zoeken-kopie.smu");
    // The old copy is removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(copy);
    QFile::copy(RecipeFile(), copy);
    return copy;
}

struct TFolders {
    TFolders()
    {
        root = QDir::tempPath() + QStringLiteral("/smulo-bench-edit-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(root + "/program");
        QDir().mkpath(root + "/data/Smulo");
        // XDG_DATA_HOME points at the temporary data folder, where the settings file written below
        // lives.
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        TSmuloSettings settings = DefaultSettings(root + "/program/");
        settings.Splash = false;
        settings.Window = false;
        WriteSettings(root + "/data/Smulo/Smulo.ini", settings);
        // Every message is logged and answered Ok, so no dialog waits for input. BulkCommand puts
        // in its own responder for its run.
        SetMessageResponder([](const QString &text, TMsgKind, TMsgButtons) {
            qWarning("message: %s", qPrintable(text));
            return TMsgResult::Ok;
        });
    }
    ~TFolders() { QDir(root).removeRecursively(); }
    // Passes the program folder, the data folder and the file to open to TForm1.
    TStartupOptions Options(const QString &argument) const { return {root + "/program/", root + "/data/Smulo/", argument}; }
    QString root;
};

const TFolders &Folders()
{
    // A function-local static is built on first use, inside a benchmark and so after main has
    // created QApplication, and is destroyed at exit.
    static TFolders folders;
    return folders;
}

std::unique_ptr<TForm1> ShownForm(const QString &file)
{
    auto form = std::make_unique<TForm1>(Folders().Options(file));
    form->resize(1000, 700);
    form->show();
    // Processing events after show lets the window finish its first layout and paint before any
    // timing starts.
    QApplication::processEvents();
    return form;
}

template <typename W> W *Child(TForm1 &form, const char *name) { return form.findChild<W *>(name); }

// The steps of the selection bar, in a cycle that ends where it began.
std::vector<std::function<void(TForm1 &)>> BarSteps()
{
    // Five changes, then five undoings in the same order (cbs2, cbsnel, cbSterren, cbFoto, cbs1).
    // The ten conditions of BM_FilterChangeAnchor follow the same sequence.
    auto choose = [](const char *list, int index) {
        return [=](TForm1 &form) { Child<QComboBox>(form, list)->setCurrentIndex(index); };
    };
    auto click = [](const char *box) { return [=](TForm1 &form) { Child<QCheckBox>(form, box)->click(); }; };
    return {choose("cbs2", 6), click("cbsnel"), choose("cbSterren", 3), click("cbFoto"), choose("cbs1", 3),
            choose("cbs2", 0), click("cbsnel"),  choose("cbSterren", 0), click("cbFoto"), choose("cbs1", 0)};
}

void BM_FilterChange(benchmark::State &state)
{
    auto form = ShownForm(RecipeFile());
    auto *count = Child<QLabel>(*form, "LabelAantal");
    const auto steps = BarSteps();
    size_t next = 0;
    for (auto _ : state) {
        // next wraps through the ten steps, and each iteration times one change plus the repaint
        // of the count label.
        steps[next++ % steps.size()](*form);
        // repaint paints at once rather than queueing, so the new count is painted before the
        // iteration ends.
        count->repaint();
    }
}

// The SQLite anchor of the same steps: the count of the same conditions.
void BM_FilterChangeAnchor(benchmark::State &state)
{
    // Called only to make sure the cached files exist.
    RecipeFile();
    sqlite3 *db = OpenSqlite();
    // Conditions are added one per step, then dropped in the same order, ending on "1", which
    // counts every row.
    const char *conditions[] = {
        "soort = 'Vlees' COLLATE NOCASE",
        "soort = 'Vlees' COLLATE NOCASE AND snel = 1",
        "soort = 'Vlees' COLLATE NOCASE AND snel = 1 AND sterren >= 3",
        "soort = 'Vlees' COLLATE NOCASE AND snel = 1 AND sterren >= 3 AND foto IS NOT NULL",
        "soort = 'Vlees' COLLATE NOCASE AND snel = 1 AND sterren >= 3 AND foto IS NOT NULL AND type = 'Rijst' COLLATE NOCASE",
        "snel = 1 AND sterren >= 3 AND foto IS NOT NULL AND type = 'Rijst' COLLATE NOCASE",
        "sterren >= 3 AND foto IS NOT NULL AND type = 'Rijst' COLLATE NOCASE",
        "foto IS NOT NULL AND type = 'Rijst' COLLATE NOCASE",
        "type = 'Rijst' COLLATE NOCASE",
        "1"};
    size_t next = 0;
    for (auto _ : state) {
        const std::string sql = std::string("SELECT count(*) FROM recepten WHERE ") + conditions[next++ % 10];
        sqlite3_stmt *stmt = nullptr;
        // The statement is prepared inside the loop, so each count also pays for parsing, like a
        // fresh query.
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

// Search events in box `box` with the words `text`: a typed key ends the
// search, Enter applies it; each event is timed on its own.
void SearchEvents(benchmark::State &state, const char *box, const char *check, const QString &text)
{
    auto form = ShownForm(RecipeFile());
    auto *edit = Child<QLineEdit>(*form, box);
    auto *search = Child<QCheckBox>(*form, check);
    auto *count = Child<QLabel>(*form, "LabelAantal");
    edit->setFocus();
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Odd steps press Enter and even steps type a key.
        const bool enter = step % 2 == 1;
        // Once the text is complete, a typing step starts over from its first letter and turns the
        // search box back on if it is off.
        if (!enter && edit->text().size() >= text.size()) {
            edit->setText(text.left(1));
            if (!search->isChecked())
                search->click();
        }
        // The next key is the character after the current text, so the keys spell out the text.
        // For example, with "pasta met kip" and "pas" in the box, the key is 't'. The modulo keeps
        // the index inside the text.
        const QChar key = text[edit->text().size() % text.size()];
        state.ResumeTiming();
        if (enter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::keyClick(edit, key.toLatin1());
        count->repaint();
        ++step;
    }
}

void BM_SearchKeystrokeName(benchmark::State &state) { SearchEvents(state, "eZoekNaam", "cbZoekNaam", "pasta met kip"); }
void BM_SearchKeystrokeIngredients(benchmark::State &state)
{
    SearchEvents(state, "eZoekIngredient", "cbZoekIngredient", "kip ui knoflook");
}

void SearchAnchor(benchmark::State &state, const char *field, const std::string &text)
{
    RecipeFile();
    sqlite3 *db = OpenSqlite();
    // length stands for the event: odd for a typed key, which counts every row because the search
    // no longer applies, and even for Enter.
    size_t length = 1;
    for (auto _ : state) {
        std::string sql = std::string("SELECT count(*) FROM recepten");
        if (length % 2 == 0) { // the search applies with the text so far, word by word
            // length / 2 + 1 characters are used. For example, length 4 with "pasta met kip" gives
            // "pas".
            std::string rest = text.substr(0, length / 2 + 1);
            std::string where;
            size_t start = 0;
            while (start < rest.size()) {
                size_t space = rest.find(' ', start);
                // Words are split on spaces, and empty words from repeated spaces are skipped.
                const std::string word = rest.substr(start, space == std::string::npos ? std::string::npos : space - start);
                if (!word.empty())
                    where += std::string(where.empty() ? " WHERE " : " AND ") + field + " LIKE '%" + word + "%'";
                if (space == std::string::npos)
                    break;
                start = space + 1;
            }
            sql += where;
        }
        // length runs 1..2 * size and then wraps to 1. For a 13-character text that is 26 events,
        // the last an Enter with the full text.
        length = length % (2 * text.size()) + 1;
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

void BM_SearchKeystrokeNameAnchor(benchmark::State &state) { SearchAnchor(state, "naam", "pasta met kip"); }
void BM_SearchKeystrokeIngredientsAnchor(benchmark::State &state)
{
    SearchAnchor(state, "ingredienten", "kip ui knoflook");
}

QString LargePhotoFile()
{
    const QString path = kBenchFolder + QStringLiteral("/foto-4000x3000.jpg");
    // The large photo is painted, scaled without keeping its aspect ratio and written at quality
    // 90 once, then reused from the bench folder.
    if (!QFile::exists(path)) {
        const QImage painted = sample::PaintSamplePhoto("bord", QColor(180, 90, 40), QColor(60, 140, 200), 7u);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(EncodeJpeg(painted.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 90));
    }
    return path;
}

void BM_AddWithPhoto(benchmark::State &state)
{
    const QString photo = LargePhotoFile();
    auto form = ShownForm(ScratchCopy());
    // Every file dialog answers with the large photo, so the photo step loads it without waiting.
    SetFileDialogResponder([&](const TFileDialogRequest &) { return photo; });
    auto *grid = Child<TDBGrid>(*form, "DBGrid1");
    auto *name = Child<TDBEdit>(*form, "DBEdit1");
    int n = 0;
    for (auto _ : state) {
        // The clicks follow the header's order: new recipe, name, photo, OK. Each button is looked
        // up by name within the timed span.
        Child<QPushButton>(*form, "btRVoegToe")->click();
        // n keeps every name distinct. Their shared "Aaa nieuw" start is what the check below
        // looks for.
        QTest::keyClicks(name, QStringLiteral("Aaa nieuw recept %1").arg(n++));
        Child<QPushButton>(*form, "btFNieuw")->click();
        Child<QPushButton>(*form, "btROk")->click();
        grid->viewport()->repaint();
        state.PauseTiming();
        // The check is paused out of the timing. A new recipe shown without its photo, or without
        // its name in DBText2, marks the run as an error.
        if (form->CurrentPhoto().isEmpty() || !Child<QLabel>(*form, "DBText2")->text().startsWith("Aaa nieuw"))
            state.SkipWithError("the new recipe is not shown with its photo");
        state.ResumeTiming();
    }
    // The file dialog responder is cleared once the loop ends.
    SetFileDialogResponder(nullptr);
}

void BM_AddWithPhotoAnchor(benchmark::State &state)
{
    const QString photo = LargePhotoFile();
    RecipeFile();
    const QString copy = kBenchFolder + QStringLiteral("/zoeken-kopie.sqlite");
    // The twin is copied so the inserts never grow the cached database.
    QFile::remove(copy);
    QFile::copy(SqlitePath(), copy);
    sqlite3 *db = nullptr;
    sqlite3_open(copy.toUtf8().constData(), &db);
    for (auto _ : state) {
        QImage image;
        // Loading at full size, scaling to 500 x 375, writing JPEG at quality 75 into memory and
        // then inserting make up the anchor's counterpart of one add.
        image.load(photo, "JPEG");
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(75);
        writer.write(image.scaled(500, 375, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO recepten (naam, foto) VALUES ('Aaa nieuw', ?)", -1, &insert, nullptr);
        // SQLITE_STATIC serves because bytes lives until after the statement is finalized.
        sqlite3_bind_blob(insert, 1, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        // There is no BEGIN, so each step commits as a transaction of its own.
        sqlite3_step(insert);
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
}

// The bulk commands, on a fresh copy of the file each time.
void BulkCommand(benchmark::State &state, const std::function<void(TForm1 &)> &prepare,
                 const std::function<void(TForm1 &)> &command)
{
    SetMessageResponder([](const QString &, TMsgKind kind, TMsgButtons) {
        // Questions are answered Yes, so the delete goes ahead. Every other message gets Ok.
        return kind == TMsgKind::Question ? TMsgResult::Yes : TMsgResult::Ok;
    });
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy and a new window for each iteration, both outside the timing, give every
        // command unchanged data.
        auto form = ShownForm(ScratchCopy());
        prepare(*form);
        auto *count = Child<QLabel>(*form, "LabelAantal");
        state.ResumeTiming();
        command(*form);
        count->repaint();
        state.PauseTiming();
        // Destroying the form is paused as well, so teardown is not counted.
        form.reset();
        state.ResumeTiming();
    }
    SetMessageResponder(nullptr);
}

void ChooseKind(TForm1 &form)
{
    auto *kinds = Child<QComboBox>(form, "cbs2");
    // The index is found by its text, so the kind Vis is chosen wherever it sits in the list.
    kinds->setCurrentIndex(kinds->findText(QStringLiteral("Vis")));
}

void BM_MarkAll(benchmark::State &state)
{
    // With an empty prepare, the command marks every recipe.
    BulkCommand(state, [](TForm1 &) {}, [](TForm1 &form) { form.Allereceptenmarkeren1Click(); });
}

void BM_MarkSelection(benchmark::State &state)
{
    BulkCommand(state, ChooseKind, [](TForm1 &form) { form.Allereceptenmarkeren1Click(); });
}

void BM_DeleteMarkedHalf(benchmark::State &state)
{
    BulkCommand(
        state,
        [](TForm1 &form) {
            // cbsnel narrows the list to the quick recipes, about half, and these are marked
            // before the clock runs. The timed command deletes them.
            Child<QCheckBox>(form, "cbsnel")->click();
            form.Allereceptenmarkeren1Click();
        },
        [](TForm1 &form) { form.Verwijdergemarkeerderecepten1Click(); });
}

void BM_ClearStars(benchmark::State &state)
{
    BulkCommand(state, [](TForm1 &) {},
                [](TForm1 &form) {
                    // The query window is built inside the timed command, so building it is
                    // measured together with the click.
                    TFormQuery query(&form);
                    query.findChild<QPushButton *>("bsSkinButton3")->click();
                });
}

// The same statements in SQLite, on a copy with a mark column.
void BulkAnchor(benchmark::State &state, const char *prepare, const char *statement)
{
    RecipeFile();
    // One copy path is reused, and the file is removed and copied again in every iteration.
    const QString copy = kBenchFolder + QStringLiteral("/zoeken-bulk.sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(copy);
        QFile::copy(SqlitePath(), copy);
        sqlite3 *db = nullptr;
        sqlite3_open(copy.toUtf8().constData(), &db);
        // The column is filled before the clock runs, so that the timed
        // statement does not pay for SQLite widening every row.
        Exec(db, "ALTER TABLE recepten ADD COLUMN bookmark INTEGER");
        Exec(db, "UPDATE recepten SET bookmark = 0");
        // An empty prepare runs no statement.
        Exec(db, prepare);
        state.ResumeTiming();
        // Only this statement is timed, committed on its own.
        Exec(db, statement);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

void BM_MarkAllAnchor(benchmark::State &state) { BulkAnchor(state, "", "UPDATE recepten SET bookmark = 1"); }
void BM_MarkSelectionAnchor(benchmark::State &state)
{
    // lower() on both sides makes the match on the kind ignore case.
    BulkAnchor(state, "", "UPDATE recepten SET bookmark = 1 WHERE lower(soort) = lower('Vis')");
}
void BM_DeleteMarkedHalfAnchor(benchmark::State &state)
{
    // bookmark takes a copy of snel, so the marked rows are the quick recipes, as in
    // BM_DeleteMarkedHalf.
    BulkAnchor(state, "UPDATE recepten SET bookmark = snel", "DELETE FROM recepten WHERE bookmark = 1");
}
void BM_ClearStarsAnchor(benchmark::State &state) { BulkAnchor(state, "", "UPDATE recepten SET sterren = NULL"); }

// Sixty iterations are six full cycles of the ten selection-bar steps.
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_FilterChangeAnchor)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_SearchKeystrokeName)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SearchKeystrokeNameAnchor)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SearchKeystrokeIngredients)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SearchKeystrokeIngredientsAnchor)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AddWithPhoto)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AddWithPhotoAnchor)->Unit(benchmark::kMillisecond)->Iterations(5);
// The bulk benchmarks run three times each, since every iteration copies the whole file and opens
// a new window.
BENCHMARK(BM_MarkAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkAllAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkSelection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkSelectionAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteMarkedHalf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteMarkedHalfAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearStars)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClearStarsAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Offscreen is only the default. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication exists before any benchmark creates a widget or the static folders.
    QApplication app(argc, argv);
    // Initialize runs after QApplication, which has already taken its own arguments, and then
    // reads the benchmark flags.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
