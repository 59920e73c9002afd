// Reading recipes from saved web pages. Recipe sites describe their recipes
// for search engines as schema.org "Recipe" data: JSON-LD in
// <script type="application/ld+json"> blocks (a recipe may stand alone, in
// a list, inside "@graph" or below another object), or microdata
// (itemscope/itemprop attributes) in the page itself, which is read only
// when the page has no JSON-LD recipe.
//
// The page is parsed by libxml2's HTML parser and the JSON by nlohmann's
// reader. Texts are decoded from HTML (entities, tags, line breaks of block
// elements) and their white space tidied. Instructions become numbered
// paragraphs; the name of a group of steps is a paragraph of its own.
//
// Nothing on a page can make the reader crash or hang: JSON nested deeper
// than kMaxJsonDepth and pages larger than kMaxPageBytes are refused with a
// problem, blocks that do not parse are reported and the other blocks are
// still read.
#pragma once

#include "app/ImportedRecipe.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace smulo::app {

inline constexpr int kMaxJsonDepth = 100;
inline constexpr qsizetype kMaxPageBytes = 64 * 1024 * 1024;

struct TWebPageResult {
    std::vector<TImportedRecipe> Recipes;
    QStringList Problems; // Dutch, one sentence each
};

// Reads the recipes of a page. The site's name (og:site_name, otherwise
// the recipe's publisher) or else the page's address (og:url, the
// canonical link, the "saved from" note of the browser) becomes the source.
TWebPageResult ReadWebPage(const QByteArray &html);

// The text of an HTML fragment as tidied lines: entities decoded, tags
// dropped, block elements and <br> ending lines, empty lines left out.
QStringList HtmlTextLines(const QString &fragment);

// The length of an ISO 8601 duration ("PT1H30M", "P0DT0H25M") in seconds;
// -1 when the text is not one.
long long DurationSeconds(const QString &text);

// The local file a photo reference of the page at `pagePath` stands for,
// or empty: a relative path or file URL from the page's folder, or, for a
// web address, the file of that name in the folder the browser saved the
// page's files into ("<page>_files") or next to the page. The file must
// exist.
QString LocalImageFile(const QString &pagePath, const QString &reference);

} // namespace smulo::app
