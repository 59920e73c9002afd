// The main window on large recipe files: generated files of 10,000 and
// 100,000 recipes, a third of them with a 500 x 400 photo (the size a photo
// from a file is stored at). Measured, in the Release build, on Qt's
// offscreen platform:
//   FirstPaint     from creating the main window on the file (start-up with
//                  the file on the command line) until the list has painted
//                  its rows; the file is in the system's cache after the
//                  first iteration (a warm start);
//   TypeAhead      one typed letter in the list (after the buffer was
//                  emptied, then a second letter): the search, the record-
//                  change handler, and the list repainted;
//   RecipeSwitch   moving to another recipe that has a photo: the record-
//                  change handler until the photo is in its frame, and the
//                  frame repainted.
//   OpenFile       the data side of the first paint: connect, open the five
//                  tables, count, read the 50 names the list shows first;
//   PhotoDecode    the photo of the switch alone (decoded at the frame size).
// Anchors, measured in the same run: SQLite 3.40 with the same recipes and
// photos, a NOCASE index on the name (open, count, the first 50 names in
// name order); a plain QTableView over a QStringListModel holding the same
// names (first paint; its own keyboard search for type-ahead); decoding the
// same photo at full size with Qt's JPEG reader and scaling it into the
// frame (photo).
#include "app/Unit1.h"
#include "app/db/DBGrid.h"
#include "app/db/QtText.h"
#include "app/db/RecipeFile.h"
#include "app/sample/SamplePhotos.h"
#include "app/services/JpegImage.h"
#include "app/services/Settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QStringListModel>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

namespace {

using namespace smulo;
using namespace smulo::app;

const QString kBenchFolder = QStringLiteral(SMULO_BENCH_DATA_DIR);

QString NameOf(int i, std::mt19937 &random)
{
    static const char *const dishes[] = {"Soep",  "Stamppot", "Taart", "Salade", "Curry", "Pasta",
                                         "Risotto", "Ovenschotel", "Quiche", "Stoofpot", "Wok", "Pannenkoek"};
    static const char *const with[] = {"tomaat", "kip",   "prei",   "pompoen", "zalm",  "paddenstoelen",
                                       "spinazie", "linzen", "appel", "geitenkaas", "garnalen", "spek"};
    return QStringLiteral("%1 met %2 %3").arg(dishes[random() % 12], with[random() % 12]).arg(i);
}

// The same recipes in SQLite (the anchor of opening a file): one table with
// the recipe fields and a NOCASE index on the name.
class TSqliteTwin {
public:
    explicit TSqliteTwin(const QString &path)
    {
        QFile::remove(path);
        sqlite3_open(path.toUtf8().constData(), &db_);
        Exec("CREATE TABLE recepten (id INTEGER PRIMARY KEY, naam TEXT NOT NULL, ingredienten TEXT, bereiding TEXT, "
             "foto BLOB, type TEXT, snel INTEGER, slank INTEGER, sterren INTEGER)");
        Exec("CREATE INDEX naam_idx ON recepten (naam COLLATE NOCASE)");
        Exec("BEGIN");
        sqlite3_prepare_v2(db_, "INSERT INTO recepten VALUES (NULL, ?, ?, ?, ?, 'Soep', ?, ?, ?)", -1, &insert_, nullptr);
    }
    ~TSqliteTwin()
    {
        sqlite3_finalize(insert_);
        Exec("COMMIT");
        sqlite3_close(db_);
    }
    void Add(const QByteArray &name, const char *ingredients, const char *preparation, const QByteArray &photo, int i)
    {
        sqlite3_bind_text(insert_, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 2, ingredients, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert_, 3, preparation, -1, SQLITE_STATIC);
        if (photo.isEmpty())
            sqlite3_bind_null(insert_, 4);
        else
            sqlite3_bind_blob(insert_, 4, photo.constData(), static_cast<int>(photo.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert_, 5, i % 2 == 0);
        sqlite3_bind_int(insert_, 6, i % 5 == 0);
        sqlite3_bind_int(insert_, 7, 1 + i % 5);
        sqlite3_step(insert_);
        sqlite3_reset(insert_);
    }

private:
    void Exec(const char *sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

QString SqlitePath(int count)
{
    return kBenchFolder + QStringLiteral("/recepten-%1.sqlite").arg(count);
}

// The recipe file of `count` recipes (and its SQLite twin), made once and
// kept in the bench folder.
QString RecipeFile(int count)
{
    const QString path = kBenchFolder + QStringLiteral("/recepten-%1.smu").arg(count);
    if (QFile::exists(path) && QFile::exists(SqlitePath(count)))
        return path;
    QDir().mkpath(kBenchFolder);
    std::vector<QByteArray> photos;
    const char *styles[] = {"soep", "bord", "taart", "pasta", "salade", "schotel"};
    for (int i = 0; i < 6; ++i)
        photos.push_back(EncodeJpeg(sample::PaintSamplePhoto(styles[i], QColor(180, 90 + i * 20, 40),
                                                             QColor(60, 140, 200 - i * 20), 1000u + i),
                                    85));
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    {
        TSqliteTwin twin(SqlitePath(count));
        TRecipeFile file("bench_maken");
        file.CreateNew(ToNativePath(partial), [](const TCategoryTable &table) { return DefaultCategoryItems(table); });
        TNimbTable &table = file.Recipes();
        std::mt19937 random(12);
        const char *ingredients = "500 g bloem\r\n2 eieren\r\n3 dl melk\r\nsnufje zout";
        const char *preparation = "Meng alles tot een glad beslag.\r\nBak in boter.";
        for (int i = 0; i < count; ++i) {
            const QString name = NameOf(i, random);
            twin.Add(name.toUtf8(), ingredients, preparation, i % 3 == 0 ? photos[size_t(i) % photos.size()] : QByteArray(), i);
            table.Append();
            table.FieldByName("Naam").SetAsString(ToEngineText(name));
            table.FieldByName("Ingredienten").SetAsString(ingredients);
            table.FieldByName("Bereiding").SetAsString(preparation);
            table.FieldByName("Type").SetAsString("Soep");
            table.FieldByName("Snel").SetAsBoolean(i % 2 == 0);
            table.FieldByName("Slank").SetAsBoolean(i % 5 == 0);
            table.FieldByName("Sterren").SetAsInteger(1 + i % 5);
            if (i % 3 == 0) {
                const QByteArray &photo = photos[static_cast<size_t>(i) % photos.size()];
                static_cast<TBlobField &>(table.FieldByName("Foto"))
                    .SetAsBytes(std::vector<uint8_t>(photo.begin(), photo.end()));
            }
            table.Post();
        }
        table.FlushBuffers();
    }
    QFile::rename(partial, path);
    return path;
}

// The names of the file, in list order (for the anchors).
QStringList NamesOf(int count)
{
    static std::map<int, QStringList> cache;
    QStringList &names = cache[count];
    if (names.isEmpty()) {
        TRecipeFile file("bench_namen");
        file.Connect(ToNativePath(RecipeFile(count)));
        file.OpenTables();
        TNimbTable &table = file.Recipes();
        for (int recNo = 1; recNo <= table.RecordCount(); ++recNo) {
            TPositionalRead read(table, recNo);
            names << FromEngineText(table.FieldByName("Naam").AsString());
        }
    }
    return names;
}

// A program folder and data folder for the window, with the opening window off.
struct TFolders {
    TFolders()
    {
        root = QDir::tempPath() + QStringLiteral("/smulo-bench-window-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(root + "/program");
        QDir().mkpath(root + "/data/Smulo");
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        TSmuloSettings settings = DefaultSettings(root + "/program/");
        settings.Splash = false;
        settings.Window = false;
        WriteSettings(root + "/data/Smulo/Smulo.ini", settings);
    }
    ~TFolders() { QDir(root).removeRecursively(); }
    TStartupOptions Options(const QString &argument) const
    {
        return {root + "/program/", root + "/data/Smulo/", argument};
    }
    QString root;
};

const TFolders &Folders()
{
    static TFolders folders;
    return folders;
}

// Notes when a widget has painted.
class TPaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void ShowUntilPainted(QWidget &window, QWidget &list)
{
    TPaintWatch watch;
    list.installEventFilter(&watch);
    window.resize(1000, 700);
    window.show();
    while (!watch.painted)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    list.removeEventFilter(&watch);
}

void BM_FirstPaint(benchmark::State &state)
{
    const QString file = RecipeFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TForm1 form(Folders().Options(file));
        auto *grid = form.findChild<TDBGrid *>("DBGrid1");
        ShowUntilPainted(form, *grid->viewport());
        state.PauseTiming();
        if (form.Tel() != state.range(0))
            state.SkipWithError("the list does not show every recipe");
        form.hide();
        state.ResumeTiming();
    }
}

void BM_FirstPaintAnchor(benchmark::State &state)
{
    const QStringList names = NamesOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTableView view;
        QStringListModel model(names);
        view.setModel(&model);
        ShowUntilPainted(view, *view.viewport());
    }
}

// The data side of the first paint: connect, open the five tables, count the
// recipes and read the 50 names a list shows first.
void BM_OpenFile(benchmark::State &state)
{
    const QString path = RecipeFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TRecipeFile file("bench_openen");
        file.Connect(ToNativePath(path));
        file.OpenTables();
        TNimbTable &table = file.Recipes();
        const int count = table.RecordCount();
        for (int recNo = 1; recNo <= std::min(count, 50); ++recNo) {
            TPositionalRead read(table, recNo);
            benchmark::DoNotOptimize(table.FieldByName("Naam").AsString());
        }
        state.PauseTiming();
        file.Disconnect();
        state.ResumeTiming();
    }
}

void BM_OpenFileAnchor(benchmark::State &state)
{
    RecipeFile(static_cast<int>(state.range(0)));
    const QByteArray path = SqlitePath(static_cast<int>(state.range(0))).toUtf8();
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open(path.constData(), &db);
        sqlite3_stmt *count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM recepten", -1, &count, nullptr);
        sqlite3_step(count);
        benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
        sqlite3_finalize(count);
        sqlite3_stmt *names = nullptr;
        sqlite3_prepare_v2(db, "SELECT naam FROM recepten ORDER BY naam COLLATE NOCASE LIMIT 50", -1, &names, nullptr);
        while (sqlite3_step(names) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_text(names, 0));
        sqlite3_finalize(names);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

// Two letters typed into the list, the buffer emptied before each pair.
void TypePair(QWidget &grid, const QString &pair)
{
    for (const QChar letter : pair) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(letter));
        QApplication::sendEvent(&grid, &press);
        grid.repaint();
    }
}

const QStringList &Prefixes()
{
    static const QStringList prefixes = {"so", "st", "ta", "sa", "cu", "pa", "ri", "ov", "qu", "wo", "pe", "sp"};
    return prefixes;
}

void BM_TypeAhead(benchmark::State &state)
{
    const QString file = RecipeFile(static_cast<int>(state.range(0)));
    TForm1 form(Folders().Options(file));
    auto *grid = form.findChild<TDBGrid *>("DBGrid1");
    ShowUntilPainted(form, *grid->viewport());
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QKeyEvent clear(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(grid, &clear);
        const QString pair = Prefixes()[next++ % Prefixes().size()];
        state.ResumeTiming();
        TypePair(*grid->viewport(), pair);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_TypeAheadAnchor(benchmark::State &state)
{
    QTableView view;
    QStringListModel model(NamesOf(static_cast<int>(state.range(0))));
    view.setModel(&model);
    ShowUntilPainted(view, *view.viewport());
    int next = 0;
    for (auto _ : state) {
        const QString pair = Prefixes()[next++ % Prefixes().size()];
        view.keyboardSearch(pair.left(1));
        view.viewport()->repaint();
        view.keyboardSearch(pair.mid(1)); // added to the text searched so far
        view.viewport()->repaint();
        state.PauseTiming();
        view.keyboardSearch(QString()); // empties the text searched
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_RecipeSwitch(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const QString file = RecipeFile(count);
    TForm1 form(Folders().Options(file));
    auto *grid = form.findChild<TDBGrid *>("DBGrid1");
    auto *frame = form.findChild<QLabel *>("Image3");
    ShowUntilPainted(form, *grid->viewport());
    // Recipes with a photo, in list order.
    std::vector<int> withPhoto;
    TNimbTable &table = form.et_main();
    for (int recNo = 1; recNo <= table.RecordCount() && withPhoto.size() < 2000; recNo += 7) {
        TPositionalRead read(table, recNo);
        if (!table.FieldByName("Foto").IsNull())
            withPhoto.push_back(recNo);
    }
    std::mt19937 random(3);
    for (auto _ : state) {
        table.SetRecNo(withPhoto[random() % withPhoto.size()]);
        frame->repaint();
        state.PauseTiming();
        if (frame->pixmap().isNull())
            state.SkipWithError("no photo shown");
        state.ResumeTiming();
    }
}

QByteArray BenchPhoto()
{
    return EncodeJpeg(sample::PaintSamplePhoto("bord", QColor(180, 90, 40), QColor(60, 140, 200), 1000u), 85);
}

// The photo of the switch alone: decoded at the frame's size and fitted.
void BM_PhotoDecode(benchmark::State &state)
{
    const QByteArray photo = BenchPhoto();
    QLabel frame;
    frame.resize(170, 141);
    frame.show();
    for (auto _ : state) {
        frame.setPixmap(QPixmap::fromImage(DecodeJpegToFit(photo, QSize(168, 139))));
        frame.repaint();
    }
}

void BM_RecipeSwitchAnchor(benchmark::State &state)
{
    const QByteArray photo = BenchPhoto();
    QLabel frame;
    frame.resize(170, 141);
    frame.show();
    for (auto _ : state) {
        QImage image;
        image.loadFromData(photo, "JPEG");
        frame.setPixmap(QPixmap::fromImage(image.scaled(QSize(168, 139), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        frame.repaint();
    }
}

BENCHMARK(BM_OpenFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenFileAnchor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstPaint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstPaintAnchor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TypeAhead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAheadAnchor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecipeSwitch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecipeSwitchAnchor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
