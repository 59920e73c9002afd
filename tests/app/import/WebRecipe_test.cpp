// Saved web pages: schema.org recipes in JSON-LD (alone, in a list, inside
// "@graph", with groups of steps) and in microdata, pages without recipe
// data, and pages built to break the reader.
#include "app/WebRecipe.h"
#include "tests/app/import/ImportData.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

namespace smulo::app::test {
namespace {

struct TExpected {
    // problems is the number of problems expected from the page; the other fields are the recipe
    // fields expected, with images as written on the page.
    const char *page;
    QString naam;
    QStringList ingredienten;
    QStringList bereiding;
    QStringList categories;
    QStringList cuisines;
    std::optional<int> minutes;
    QStringList images;
    QString bron;
    int problems;
};

TEST(WebRecipeTest, ReadsTheRecipeOfEachSavedPage)
{
    // Step groups in secties.html keep their names, De saus and Afmaken, as lines among the steps.
    // Bron holds a page address for some pages and a site name for others. Images keep the page's
    // reference, remote or relative, and finding the file is left to LocalImageFile.
    const TExpected pages[] = {
        {"appeltaart.html",
         "Oma's appeltaart & slagroom",
         {"300 g bloem", "200 g roomboter", "1 kg zure appels", "2 el suiker"},
         {"1. Meng de bloem met de boter tot een deeg.", "2. Schil de appels en snijd ze in partjes.",
          "3. Vul de vorm.", "4. Bak 60 minuten op 180°C."},
         {"Gebak"},
         {"nederlands"},
         105,
         {"appeltaart_files/taart.jpg"},
         "https://www.bakblog.example/recepten/appeltaart",
         0},
        {"graph.html",
         "Pasta pesto",
         {"250 g pasta", "1 potje pesto", "50 g pijnboompitten"},
         {"1. Kook de pasta beetgaar.", "2. Rooster de pijnboompitten.", "3. Meng alles."},
         {"Hoofdgerecht", "Pasta"},
         {},
         25,
         {"https://cdn.snellehap.example/img/pesto.jpg?w=1200"},
         "Snelle Hap",
         0},
        {"secties.html",
         "Lasagne",
         {"500 g gehakt", "12 lasagnebladen", "1 pot tomatensaus"},
         {"De saus", "1. Bak het gehakt rul.", "2. Voeg de tomatensaus toe.", "Afmaken",
          "3. Stapel bladen en saus in de schaal.", "4. Bak 40 minuten."},
         {"Hoofdgerecht", "Oven"},
         {"Italiaans"},
         60,
         {},
         "https://www.kookhuis.example/recept/lasagne",
         1}, // the broken block before the good one
        {"microdata.html",
         "Tomatensoep met balletjes",
         {"1 kg tomaten", "1 ui", "250 g gehakt & kruiden"},
         {"1. Fruit de ui.", "2. Kook de tomaten 20 minuten.", "3. Draai balletjes en gaar ze in de soep."},
         {"Soep"},
         {},
         30,
         {"microdata_files/soep.jpg"},
         "Soepkeuken",
         0},
    };
    for (const TExpected &want : pages) {
        SCOPED_TRACE(want.page);
        const TWebPageResult result = ReadWebPage(ImportData(want.page));
        EXPECT_EQ(result.Problems.size(), want.problems) << result.Problems.join(u'\n').toStdString();
        // Asserting exactly one recipe guards the [0] below.
        ASSERT_EQ(result.Recipes.size(), 1u);
        const TImportedRecipe &recipe = result.Recipes[0];
        EXPECT_EQ(recipe.Naam, want.naam);
        EXPECT_EQ(recipe.Ingredienten, want.ingredienten);
        EXPECT_EQ(recipe.Bereiding, want.bereiding);
        EXPECT_EQ(recipe.Categories, want.categories);
        EXPECT_EQ(recipe.Cuisines, want.cuisines);
        EXPECT_EQ(recipe.TotalMinutes, want.minutes);
        EXPECT_EQ(recipe.Images, want.images);
        EXPECT_EQ(recipe.Bron, want.bron);
    }
}

TEST(WebRecipeTest, APageWithoutRecipeDataHasNoRecipes)
{
    const TWebPageResult result = ReadWebPage(ImportData("geen-recept.html"));
    EXPECT_TRUE(result.Recipes.empty());
    EXPECT_TRUE(result.Problems.isEmpty());
}

// Puts the JSON in a single ld+json script block of an otherwise empty page.
QByteArray Page(const QByteArray &json)
{
    return "<html><head><script type=\"application/ld+json\">" + json + "</script></head><body></body></html>";
}

TEST(WebRecipeTest, HostilePagesGiveProblemsAndKeepWhatCanBeRead)
{
    const QByteArray good = R"({"@type":"Recipe","name":"Goed"})";
    const struct {
        const char *name;
        QByteArray page;
        QStringList names;
        int problems;
    } cases[] = {
        {"deeply nested JSON", Page(QByteArray(200000, '[')) + Page(good), {"Goed"}, 1},
        {"nested just within the bound", Page("[[[[" + good + "]]]]"), {"Goed"}, 0},
        {"broken JSON", Page(R"({"@type":"Recipe","name":)"), {}, 1},
        {"a recipe without a name", Page(R"({"@type":"Recipe","recipeIngredient":["1 ei"]})"), {}, 1},
        {"a recipe below another object",
         Page(R"({"@type":"WebPage","mainEntity":{"@type":["Recipe","Thing"],"name":"Diep"}})"),
         {"Diep"},
         0},
        {"several recipes in a list", Page("[" + good + R"(,{"@type":"schema:Recipe","name":"Twee"}])"),
         {"Goed", "Twee"}, 0},
        {"values of the wrong kind",
         Page(R"({"@type":"Recipe","name":["Lijst",1],"recipeIngredient":{"x":1},"recipeInstructions":42,
                 "totalTime":7,"image":{"@type":"ImageObject"},"recipeCategory":null})"),
         {"Lijst 1"},
         0},
        {"deeply nested HTML after the data",
         Page(good) + QByteArray("<div>").repeated(100000) + "x",
         {"Goed"},
         0},
        {"a page larger than the bound", QByteArray(kMaxPageBytes + 1, ' '), {}, 1},
        {"no HTML at all", QByteArray("\x00\xff\xfe", 3), {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TWebPageResult result = ReadWebPage(c.page);
        QStringList names;
        for (const TImportedRecipe &recipe : result.Recipes)
            names.append(recipe.Naam);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(result.Problems.size(), c.problems) << result.Problems.join(u'\n').toStdString();
    }
}

TEST(WebRecipeTest, DurationsInSeconds)
{
    // Hours, minutes, seconds and days add up, with a fraction allowed, so PT0.5H gives 1800.
    // Lower case is accepted. Text that is no duration, and a T with nothing after it, give -1.
    const std::pair<const char *, long long> cases[] = {
        {"PT30M", 1800}, {"PT1H30M", 5400}, {"P0DT0H25M", 1500}, {"pt90s", 90}, {"PT0.5H", 1800},
        {"P1D", 86400},  {"PT31M", 1860},   {"", -1},            {"PT", -1},    {"30 min", -1},
        {"PTM", -1},     {"P1DT", -1},
    };
    for (const auto &[text, seconds] : cases)
        EXPECT_EQ(DurationSeconds(QString::fromLatin1(text)), seconds) << text;
}

TEST(WebRecipeTest, HtmlTextIsDecodedAndTidied)
{
    // Entities are decoded and runs of spaces, no-break spaces included, become one space.
    EXPECT_EQ(HtmlTextLines("a &amp; b&nbsp;&nbsp;c"), QStringList{"a & b c"});
    // List items, br and newlines split lines, and each line is trimmed.
    EXPECT_EQ(HtmlTextLines("<ul><li>een</li><li> twee </li></ul>drie<br/>vier\nvijf"),
              (QStringList{"een", "twee", "drie", "vier", "vijf"}));
    // Script and style contents are left out.
    EXPECT_EQ(HtmlTextLines("<script>alert(1)</script><style>p{}</style>zichtbaar"), QStringList{"zichtbaar"});
    // A bare < and an unknown entity stay as written, while a hex numeric entity is decoded.
    EXPECT_EQ(HtmlTextLines("1 < 2 &unknown; &#x20AC;"), QStringList{"1 < 2 &unknown; €"});
}

TEST(WebRecipeTest, PhotoReferencesFindTheFilesSavedWithThePage)
{
    smulo::test::TempDir temp;
    const QString folder = QString::fromStdString(temp.Path().string());
    // Empty files stand in the page's _files folder, in img and beside the page; only whether a
    // file exists is looked at.
    QDir(folder).mkpath(QStringLiteral("Mijn recept_files"));
    QDir(folder).mkpath(QStringLiteral("img"));
    for (const char *name : {"Mijn recept_files/foto.jpg", "img/naast.jpg", "los.jpg"}) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString page = folder + QStringLiteral("/Mijn recept.html");
    const struct {
        QString reference;
        QString found; // below the folder; empty: none
    } cases[] = {
        {"https://site.example/media/foto.jpg?w=800", "Mijn recept_files/foto.jpg"},
        {"./Mijn%20recept_files/foto.jpg", "Mijn recept_files/foto.jpg"},
        {"img/naast.jpg", "img/naast.jpg"},
        {QUrl::fromLocalFile(folder + "/los.jpg").toString(), "los.jpg"},
        {"https://site.example/los.jpg", "los.jpg"},
        {"/media/foto.jpg", "Mijn recept_files/foto.jpg"}, // from the root of the site
        {"https://site.example/ontbreekt.jpg", ""},
        {"data:image/jpeg;base64,AAAA", ""},
        {"", ""},
        {"https://site.example/", ""},
    };
    for (const auto &c : cases) {
        // Expected paths are absolute; none is the null QString.
        const QString want = c.found.isEmpty() ? QString() : QFileInfo(folder + u'/' + c.found).absoluteFilePath();
        EXPECT_EQ(LocalImageFile(page, c.reference), want) << c.reference.toStdString();
    }
}

} // namespace
} // namespace smulo::app::test
