// Copying recipes between recipe files and compacting a file, on generated
// files of 10,000 recipes, each with a 500 x 400 photo (about 20 KB).
// Measured, in the Release build, on Qt's offscreen platform, through the
// real windows:
//   Export            ">>" of every recipe of the main list into a new file;
//   Import            ">>" of every recipe of a source file into a new, empty
//                     main file, on disk and with the recipe table in memory
//                     (including writing it back);
//   Compact           "B&estand comprimeren" on a file of 10,000 recipes of
//                     which every second one was deleted.
// Anchors, in the same run, with the same rows in SQLite 3.40: copying every
// row into an attached database (INSERT ... SELECT, one transaction), and
// VACUUM after deleting every second row.
#include "app/Unit1.h"
#include "app/UnitExport.h"
#include "app/UnitImport.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/sample/SamplePhotos.h"
#include "app/services/FileDialogs.h"
#include "app/services/JpegImage.h"
#include "app/services/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using namespace smulo;
using namespace smulo::app;

// The data folder comes from a compile-time macro, and files made in it are kept between runs so
// that the large source files are built only once.
const QString kBenchFolder = QStringLiteral(SMULO_BENCH_DATA_DIR) + QStringLiteral("/exchange");
// SMULO_BENCH_RECIPES runs a smaller count while working on one of them.
const int kRecipes = [] {
    // `ok` stays false when the variable is unset or not an integer; that case, zero and negative
    // values all fall back to 10,000 recipes.
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("SMULO_BENCH_RECIPES", &ok);
    return ok && count > 0 ? count : 10000;
}();

// The folder is created on every call, so a caller can write to the returned path at once. The
// name is read as Latin-1.
QString BenchPath(const char *name)
{
    QDir().mkpath(kBenchFolder);
    return kBenchFolder + QLatin1Char('/') + QString::fromLatin1(name);
}

const std::vector<QByteArray> &Photos()
{
    // A function-local static builds the photos on the first call and shares them with every later
    // call. There are eight JPEGs at quality 85, cycling through four styles. The green of the
    // first colour rises 15 per photo, from 90 for i = 0 to 195 for i = 7, and i is also the last
    // argument.
    static const std::vector<QByteArray> photos = [] {
        std::vector<QByteArray> list;
        const char *styles[] = {"soep", "bord", "taart", "salade"};
        for (int i = 0; i < 8; ++i)
            list.push_back(EncodeJpeg(sample::PaintSamplePhoto(QString::fromLatin1(styles[i % 4]),
                                                               QColor(180, 90 + i * 15, 40), QColor(40, 120, 60),
                                                               static_cast<quint32>(i)),
                                      85));
        return list;
    }();
    return photos;
}

// Adding 100000 gives every name six digits, so the names sort as text in numeric order for counts
// up to 900,000; for example, i = 5 gives "Recept 100005".
std::string Name(int i) { return "Recept " + std::to_string(100000 + i); }
// The ingredient lines are separated by CR LF, and the middle line varies with i, so no two
// recipes share the same memo text.
std::string Ingredients(int i) { return "250 g bloem\r\n3 eieren\r\n" + std::to_string(i) + " g suiker\r\n"; }

// The source file: made once and kept.
QString SourceFile()
{
    // The recipe count is part of the file name, so a run with a smaller SMULO_BENCH_RECIPES
    // builds its own file and does not reuse a larger one. Only the file's existence decides
    // reuse, so deleting it forces a rebuild.
    const QString path = BenchPath(("bron" + std::to_string(kRecipes) + ".smu").c_str());
    if (QFile::exists(path))
        return path;
    TRecipeFile file("benchbron");
    file.CreateNew(ToNativePath(path), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
    TNimbTable &table = file.Recipes();
    // Each recipe is appended, filled and posted. Snel is set on every second record, Bookmark on
    // every seventh, Sterren runs 0 to 5, and the photo is photo i % 8.
    for (int i = 0; i < kRecipes; ++i) {
        table.Append();
        table.FieldByName("Naam").SetAsString(Name(i));
        table.FieldByName("Ingredienten").SetAsString(Ingredients(i));
        table.FieldByName("Type").SetAsString("Gebak");
        table.FieldByName("Soort").SetAsString("-");
        table.FieldByName("Menugang").SetAsString("Dessert");
        table.FieldByName("Keuken").SetAsString("Nederlands");
        table.FieldByName("Snel").SetAsBoolean(i % 2 == 0);
        table.FieldByName("Slank").SetAsBoolean(false);
        table.FieldByName("Bookmark").SetAsBoolean(i % 7 == 0);
        table.FieldByName("Sterren").SetAsInteger(i % 6);
        const QByteArray &photo = Photos()[static_cast<size_t>(i) % Photos().size()];
        static_cast<TBlobField &>(table.FieldByName("Foto"))
            .SetAsBytes(std::vector<uint8_t>(photo.begin(), photo.end()));
        table.Post();
    }
    // Buffered pages are flushed before the path is handed out, because the benchmarks open this
    // file through other objects.
    table.FlushBuffers();
    return path;
}

std::unique_ptr<TForm1> MainWindow(const QString &path)
{
    const QString home = BenchPath("home");
    // Every window opened by these benchmarks shares the same home and data folders under the
    // bench folder.
    auto form = std::make_unique<TForm1>(TStartupOptions{home + "/", home + "/data/", path});
    form->show();
    // Pending events are processed so that showing the window is finished before any timed step
    // starts.
    QApplication::processEvents();
    return form;
}

void Quiet()
{
    // Every message box is answered Ok, so no dialog can block an unattended run.
    SetMessageResponder([](const QString &, TMsgKind, TMsgButtons) { return TMsgResult::Ok; });
}

void BM_Export(benchmark::State &state)
{
    Quiet();
    const QString source = SourceFile();
    for (auto _ : state) {
        // Setting up the target file, the main window and the export window happens with the clock
        // paused; only VoegAllesToe is timed.
        state.PauseTiming();
        const QString target = BenchPath("export.smu");
        // The old target is removed so that NieuwBestand creates a fresh, empty file.
        QFile::remove(target);
        auto form = MainWindow(source);
        auto exporter = std::make_unique<TFormExport>(form.get());
        // The responder captures `target` by reference, and that variable ends with this
        // iteration. Clearing the responder straight after the one dialog keeps later dialogs from
        // reading it.
        SetFileDialogResponder([&](const TFileDialogRequest &) { return target; });
        exporter->NieuwBestand();
        SetFileDialogResponder(nullptr);
        state.ResumeTiming();
        exporter->VoegAllesToe();
        state.PauseTiming();
        // The record-count check runs with the clock paused, so it does not add to the measured
        // time.
        if (exporter->Target().Recipes().RecordCount() != kRecipes)
            state.SkipWithError("not every recipe was exported");
        // The export window was created with the main window's pointer, so it is destroyed first.
        exporter.reset();
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Import(benchmark::State &state)
{
    Quiet();
    // Argument 0 runs the import on disk; argument 1 keeps the recipe table in memory.
    const bool inMemory = state.range(0) != 0;
    const QString source = SourceFile();
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = BenchPath("import.smu");
        QFile::remove(target);
        {
            TRecipeFile empty("benchleeg");
            empty.CreateNew(ToNativePath(target), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
        }
        auto form = MainWindow(target);
        auto importer = std::make_unique<TFormImport>(form.get());
        // InMemory is set before the source is opened, and before MemIn reads the setting.
        form->Settings().InMemory = inMemory;
        importer->OpenBestand(source);
        state.ResumeTiming();
        // The timed span includes MemIn and MemUit, so an in-memory run also pays for loading the
        // table and writing it back.
        form->MemIn();
        form->DetachRecordChange();
        importer->VoegAllesToe();
        form->MemUit();
        state.PauseTiming();
        if (form->et_main().RecordCount() != kRecipes)
            state.SkipWithError("not every recipe was imported");
        importer.reset();
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->ArgName("in_memory")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Compact(benchmark::State &state)
{
    Quiet();
    const QString source = SourceFile();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = BenchPath("compact.smu");
        QFile::remove(path);
        // Each iteration works on a fresh copy, so the kept source file is never changed.
        QFile::copy(source, path);
        {
            TRecipeFile file("benchwis");
            file.Connect(ToNativePath(path));
            file.OpenTables();
            TNimbTable &table = file.Recipes();
            // After each Delete, Next moves one record further. When Delete leaves the cursor on
            // the following record, this removes the first, third, fifth record and so on, leaving
            // half of them.
            table.First();
            while (!table.Eof()) {
                table.Delete();
                // The Eof check stops Next from running past the end when the last record was just
                // deleted.
                if (!table.Eof())
                    table.Next();
            }
            table.FlushBuffers();
        }
        // The size before compaction is read with the clock paused, and is reported next to the
        // size afterwards.
        const qint64 before = QFileInfo(path).size();
        auto form = MainWindow(path);
        state.ResumeTiming();
        form->Bestandopschonen1Click();
        state.PauseTiming();
        // The counters are in megabytes of 1,000,000 bytes; for example, 204,800,000 bytes shows
        // as 204.8.
        state.counters["MB_before"] = static_cast<double>(before) / 1e6;
        state.counters["MB_after"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Compact)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- anchors ----------------------------------------------------------------------------------

void Exec(sqlite3 *db, const char *sql)
{
    // Errors and result rows are ignored, so a failing statement goes unnoticed here.
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

QString SqliteSource()
{
    const QString path = BenchPath(("bron" + std::to_string(kRecipes) + ".sqlite").c_str());
    if (QFile::exists(path))
        return path;
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The schema mirrors the recipe file's name index with a NOCASE text index.
    Exec(db, "CREATE TABLE recepten (id INTEGER PRIMARY KEY, naam TEXT COLLATE NOCASE, ingredienten TEXT, "
             "sterren INTEGER, foto BLOB)");
    Exec(db, "CREATE INDEX naam ON recepten(naam)");
    // All inserts run in one transaction, so the anchor file is built with a single commit.
    Exec(db, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO recepten VALUES (NULL, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRecipes; ++i) {
        const std::string name = Name(i), ingredients = Ingredients(i);
        const QByteArray &photo = Photos()[static_cast<size_t>(i) % Photos().size()];
        // The text is bound with SQLITE_TRANSIENT because `name` and `ingredients` are
        // per-iteration locals.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ingredients.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, i % 6);
        // SQLITE_STATIC is enough here: the photo lives in the static vector from Photos() for the
        // whole program.
        sqlite3_bind_blob(insert, 4, photo.constData(), static_cast<int>(photo.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

void BM_Anchor_SqliteCopyAll(benchmark::State &state)
{
    const QString source = SqliteSource();
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = BenchPath("kopie.sqlite");
        QFile::remove(target);
        sqlite3 *db = nullptr;
        sqlite3_open(source.toUtf8().constData(), &db);
        state.ResumeTiming();
        // Attaching a path that does not exist creates the target database. The path is quoted
        // with single quotes inside the SQL.
        Exec(db, ("ATTACH DATABASE '" + target.toStdString() + "' AS doel").c_str());
        Exec(db, "CREATE TABLE doel.recepten (id INTEGER PRIMARY KEY, naam TEXT COLLATE NOCASE, ingredienten TEXT, "
                 "sterren INTEGER, foto BLOB)");
        // The index is created before the copy, so it is maintained row by row, the same work the
        // recipe file does.
        Exec(db, "CREATE INDEX doel.naam ON recepten(naam)");
        // Selecting NULL as the id gives the copied rows new rowids. As a single statement, the
        // copy runs in one implicit transaction.
        Exec(db, "INSERT INTO doel.recepten SELECT NULL, naam, ingredienten, sterren, foto FROM main.recepten");
        sqlite3_close(db);
    }
}
BENCHMARK(BM_Anchor_SqliteCopyAll)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Anchor_SqliteVacuum(benchmark::State &state)
{
    const QString source = SqliteSource();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = BenchPath("vacuum.sqlite");
        QFile::remove(path);
        QFile::copy(source, path);
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        // The ids run from 1 to N, so deleting the odd ids removes every second row, as the
        // compaction benchmark does.
        Exec(db, "DELETE FROM recepten WHERE id % 2 = 1");
        state.ResumeTiming();
        // Only VACUUM is timed; the deletion and closing of the database are not.
        Exec(db, "VACUUM");
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Anchor_SqliteVacuum)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Unless a platform was already chosen, the offscreen one is used, so the windows need no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The QApplication must exist before any benchmark creates a widget.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
