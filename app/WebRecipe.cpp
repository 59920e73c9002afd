/*
 * Reads recipes from an HTML page. libxml2 parses the page leniently, and one tree walk collects
 * the JSON-LD script blocks, the microdata Recipe items, the site name and the page's address.
 * Recipes come from the JSON-LD, or, when that holds none, from the microdata items rebuilt as
 * equivalent JSON objects. RecipeFrom maps each schema.org Recipe object to a TImportedRecipe,
 * cutting values into tidy lines and re-parsing HTML found inside them. The tree walk is iterative
 * and every recursion is capped, and Problems collects a message for each skipped block or
 * nameless recipe.
 */
#include "app/WebRecipe.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <set>

namespace smulo::app {
namespace {

using nlohmann::json;

// ---- the HTML tree -----------------------------------------------------------------

struct TDocFree {
    // Deleter so a parsed document is freed when its TDoc goes out of scope.
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using TDoc = std::unique_ptr<xmlDoc, TDocFree>;

TDoc ParseHtml(const QByteArray &bytes, const char *encoding)
{
    // A function-local static is initialised only once, so xmlInitParser runs on the first parse
    // only.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    // Empty input gives a null document without calling libxml.
    if (bytes.isEmpty())
        return nullptr;
    // RECOVER keeps whatever tree broken markup yields, NOERROR and NOWARNING silence reports, and
    // NONET forbids network access. A null encoding lets the parser follow the page's own
    // declaration.
    return TDoc(htmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, encoding,
                               HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

QString Utf8(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

QString Name(const xmlNode *node)
{
    return Utf8(node->name).toLower();
}

// The value of attribute `name` (empty when missing).
QString Attribute(xmlNode *node, const char *name)
{
    // xmlGetProp returns a copy, freed right after conversion. A missing attribute gives null,
    // which Utf8 turns into an empty string.
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    const QString text = Utf8(value);
    xmlFree(value);
    return text;
}

bool HasAttribute(xmlNode *node, const char *name)
{
    // Checks presence only, so a bare attribute such as itemscope counts.
    return xmlHasProp(node, reinterpret_cast<const xmlChar *>(name)) != nullptr;
}

bool IsElement(const xmlNode *node)
{
    return node->type == XML_ELEMENT_NODE;
}

// Visits every node below `root` in document order without recursion (the
// tree of a hostile page can be as deep as it likes). `enter` answers
// whether to go below the node; `leave` runs after its children.
template <typename Enter, typename Leave>
void Walk(xmlNode *root, Enter enter, Leave leave)
{
    if (!root)
        return;
    // Starts at the first child, so root itself is never entered or left.
    xmlNode *node = root->children;
    while (node) {
        if (enter(node) && node->children) {
            node = node->children;
            continue;
        }
        // Climbs out of finished subtrees, calling leave on each node on the way. Example
        // root>A>(B,C): enter A, go down to B; leave B, go to C; leave C, no sibling, up to A;
        // leave A, up to root, stop. Leave also runs for nodes whose children enter refused.
        while (node != root) {
            leave(node);
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
        // Back at root after its last child, so the walk is done.
        if (node == root)
            break;
    }
}

// Block tags and br. NodeText adds a line break on entering and on leaving each of them.
bool EndsLine(const QString &name)
{
    static const std::set<QString> names = {
        "address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt", "figcaption", "figure",
        "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p",
        "pre", "section", "table", "tbody", "td", "th", "thead", "tr", "ul"};
    return names.count(name) > 0;
}

// Elements whose content is not shown text. NodeText does not descend into them.
bool Invisible(const QString &name)
{
    return name == u"script" || name == u"style" || name == u"template" || name == u"noscript" ||
           name == u"head" || name == u"title";
}

// Splits on line breaks, tidies each line and drops empty lines.
QStringList Lines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(u'\n')) {
        const QString tidy = TidyLine(line);
        if (!tidy.isEmpty())
            lines.append(tidy);
    }
    return lines;
}

// The visible text of the nodes below `root`, a line for each block.
QString NodeText(xmlNode *root)
{
    QString text;
    Walk(
        root,
        [&](xmlNode *node) {
            // "<p>a</p><p>b</p>" gives "\na\n\nb\n", and Lines turns that into "a" and "b".
            if (IsElement(node)) {
                const QString name = Name(node);
                if (EndsLine(name))
                    text += u'\n';
                return !Invisible(name);
            }
            // Line breaks in the page's text are white space like any other.
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE)
                text += Utf8(node->content).replace(u'\n', u' ').replace(u'\r', u' ');
            // Text nodes have no children to enter, and comments and other node types add nothing.
            return false;
        },
        [&](xmlNode *node) {
            if (IsElement(node) && EndsLine(Name(node)))
                text += u'\n';
        });
    return text;
}

// The raw text content (a script's JSON).
QString RawText(xmlNode *node)
{
    // xmlNodeGetContent joins the text of all descendants into a copy, which is freed after
    // conversion.
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = Utf8(content);
    xmlFree(content);
    return text;
}

// ---- JSON -------------------------------------------------------------------------------

// How deep `text` nests arrays and objects, counted without parsing.
int NestingDepth(const std::string &text)
{
    // Counts brackets outside strings and skips escaped characters inside them. `{"a":[1,"]"]}`
    // gives 2, because the "]" inside quotes is ignored. Depth can go below zero on unbalanced
    // input, but deepest only rises.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

QString JsonString(const json &value)
{
    // get<std::string> throws on a non-string, so callers check is_string first.
    return QString::fromStdString(value.get<std::string>());
}

// A type name without its vocabulary ("http://schema.org/Recipe", "schema:Recipe").
QString BareType(QString type)
{
    // Cuts after the later of the last '/' and the last ':'. "schema:Recipe" becomes "Recipe", and
    // "Recipe" (both indexes -1) is returned unchanged.
    const qsizetype cut = std::max(type.lastIndexOf(u'/'), type.lastIndexOf(u':'));
    return cut >= 0 ? type.mid(cut + 1) : type;
}

bool HasType(const json &node, const char *type)
{
    // @type may be one string or an array of strings, compared case-insensitively on the bare
    // name. Any other form does not match.
    if (!node.is_object())
        return false;
    const auto found = node.find("@type");
    if (found == node.end())
        return false;
    const QString wanted = QString::fromLatin1(type);
    if (found->is_string())
        return BareType(JsonString(*found)).compare(wanted, Qt::CaseInsensitive) == 0;
    if (found->is_array()) {
        for (const json &item : *found) {
            if (item.is_string() && BareType(JsonString(item)).compare(wanted, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

const json *Member(const json &node, const char *name)
{
    if (!node.is_object())
        return nullptr;
    const auto found = node.find(name);
    // A member set to null is treated as absent, so callers never receive a null value.
    return found == node.end() || found->is_null() ? nullptr : &*found;
}

// The text lines of a value: a string read as HTML, a number as written,
// an object by its "text", "name" or "@value", a list item by item.
void AppendLines(const json &value, QStringList &lines, int depth = 0)
{
    // Values nested deeper than the limit add nothing and raise no error.
    if (depth > kMaxJsonDepth)
        return;
    if (value.is_string()) {
        const QString text = JsonString(value);
        // A string with '<' or '&' is read as HTML, so tags vanish and "a &amp; b" becomes "a &
        // b".
        if (text.contains(u'<') || text.contains(u'&'))
            lines += HtmlTextLines(text);
        else
            lines += Lines(text);
    } else if (value.is_number()) {
        // The number as JSON writes it: 4 becomes "4" and 2.5 becomes "2.5".
        lines.append(QString::fromStdString(value.dump()));
    } else if (value.is_object()) {
        // Only the first non-null member of "text", "name" and "@value" counts. Other objects,
        // booleans and nulls add nothing.
        for (const char *name : {"text", "name", "@value"}) {
            if (const json *member = Member(value, name)) {
                AppendLines(*member, lines, depth + 1);
                return;
            }
        }
    } else if (value.is_array()) {
        for (const json &item : value)
            AppendLines(item, lines, depth + 1);
    }
}

// The value as one line.
QString OneLine(const json *value)
{
    if (!value)
        return {};
    QStringList lines;
    AppendLines(*value, lines);
    return TidyLine(lines.join(u' '));
}

// Words of a category value: lists and comma-separated texts.
QStringList Words(const json *value)
{
    QStringList words;
    if (!value)
        return words;
    QStringList lines;
    AppendLines(*value, lines);
    // Splits every line on commas and keeps the first spelling of each word, ignoring case.
    // ["Pasta", "Hoofdgerecht, pasta"] gives "Pasta" and "Hoofdgerecht".
    for (const QString &line : lines) {
        for (const QString &word : line.split(u',')) {
            const QString tidy = TidyLine(word);
            if (!tidy.isEmpty() && !words.contains(tidy, Qt::CaseInsensitive))
                words.append(tidy);
        }
    }
    return words;
}

// A step's text without the number the site put in front of it.
QString WithoutNumber(const QString &step)
{
    // Removes an optional "stap" or "step", one to three digits, and ".", ")" or ":". "Stap 2:
    // Kook" becomes "Kook" and "3) Roer" becomes "Roer". "1000. x" stays as it is, because a
    // fourth digit follows the first three.
    static const QRegularExpression number(QStringLiteral("^(?:stap\\s*|step\\s*)?\\d{1,3}\\s*[.):]\\s*"),
                                           QRegularExpression::CaseInsensitiveOption);
    return QString(step).remove(number);
}

// Flattens recipeInstructions into paragraphs. Steps are numbered continuously across sections,
// and section names appear unnumbered.
class TInstructions {
public:
    QStringList Paragraphs;

    void Add(const json &value, int depth)
    {
        if (depth > kMaxJsonDepth)
            return;
        if (value.is_array()) {
            for (const json &item : value)
                Add(item, depth + 1);
            return;
        }
        // A HowToSection or ItemList contributes only its itemListElement, and only a HowToSection
        // adds its name.
        if (value.is_object() && (HasType(value, "HowToSection") || HasType(value, "ItemList"))) {
            if (HasType(value, "HowToSection")) {
                const QString name = OneLine(Member(value, "name"));
                if (!name.isEmpty())
                    Paragraphs.append(name);
            }
            if (const json *items = Member(value, "itemListElement"))
                Add(*items, depth + 1);
            return;
        }
        QStringList lines;
        if (value.is_object()) {
            // A step: its text, or its name when it has none.
            const json *text = Member(value, "text");
            // Without "text", the whole object goes to AppendLines, which then reads its "name" or
            // "@value".
            AppendLines(text ? *text : value, lines, depth + 1);
        } else {
            AppendLines(value, lines, depth + 1);
        }
        // Each line becomes its own step, so one text "Kook pasta\nGiet af" gives "1. Kook pasta"
        // and "2. Giet af".
        for (const QString &line : lines) {
            const QString step = TidyLine(WithoutNumber(line));
            if (!step.isEmpty())
                Paragraphs.append(QString::number(++steps_) + QStringLiteral(". ") + step);
        }
    }

private:
    int steps_ = 0;
};

// Strings are taken as they are and arrays item by item. An object gives the first present of
// contentUrl, url and @id.
QStringList ImageReferences(const json *value, int depth = 0)
{
    QStringList references;
    if (!value || depth > kMaxJsonDepth)
        return references;
    if (value->is_string()) {
        const QString reference = JsonString(*value).trimmed();
        if (!reference.isEmpty())
            references.append(reference);
    } else if (value->is_array()) {
        for (const json &item : *value)
            references += ImageReferences(&item, depth + 1);
    } else if (value->is_object()) {
        for (const char *name : {"contentUrl", "url", "@id"}) {
            if (const json *member = Member(*value, name)) {
                references += ImageReferences(member, depth + 1);
                break;
            }
        }
    }
    return references;
}

TImportedRecipe RecipeFrom(const json &node)
{
    TImportedRecipe recipe;
    recipe.Naam = OneLine(Member(node, "name"));
    if (recipe.Naam.isEmpty())
        recipe.Naam = OneLine(Member(node, "headline"));
    const json *ingredients = Member(node, "recipeIngredient");
    if (!ingredients)
        ingredients = Member(node, "ingredients");
    // An array yields one line per item. A single value is split into lines by AppendLines.
    if (ingredients) {
        if (ingredients->is_array()) {
            for (const json &item : *ingredients) {
                const QString line = OneLine(&item);
                if (!line.isEmpty())
                    recipe.Ingredienten.append(line);
            }
        } else {
            AppendLines(*ingredients, recipe.Ingredienten);
        }
    }
    if (const json *instructions = Member(node, "recipeInstructions")) {
        TInstructions steps;
        steps.Add(*instructions, 0);
        recipe.Bereiding = steps.Paragraphs;
    }
    recipe.Images = ImageReferences(Member(node, "image"));
    recipe.Categories = Words(Member(node, "recipeCategory"));
    recipe.Cuisines = Words(Member(node, "recipeCuisine"));
    const QString total = OneLine(Member(node, "totalTime"));
    // DurationSeconds returns -1 for an unreadable time, which leaves TotalMinutes unset. Minutes
    // round up, so 90 s gives (90+59)/60 = 2, and the cap keeps the value within int.
    if (const long long seconds = DurationSeconds(total); seconds >= 0)
        recipe.TotalMinutes = static_cast<int>(std::min<long long>((seconds + 59) / 60, 1'000'000'000));
    if (const json *publisher = Member(node, "publisher"))
        recipe.Bron = publisher->is_object() ? OneLine(Member(*publisher, "name")) : OneLine(publisher);
    return recipe;
}

// Collects the recipe objects anywhere in `value`.
void FindRecipes(const json &value, std::vector<const json *> &recipes, int depth)
{
    // A Recipe object is collected without searching inside it. The stored pointers point into
    // `value`, which must outlive them.
    if (depth > kMaxJsonDepth)
        return;
    if (value.is_object()) {
        if (HasType(value, "Recipe")) {
            recipes.push_back(&value);
            return;
        }
        for (const auto &member : value.items())
            FindRecipes(member.value(), recipes, depth + 1);
    } else if (value.is_array()) {
        for (const json &item : value)
            FindRecipes(item, recipes, depth + 1);
    }
}

// ---- microdata ------------------------------------------------------------------------

bool IsRecipeItem(xmlNode *node)
{
    return IsElement(node) && HasAttribute(node, "itemscope") &&
           BareType(Attribute(node, "itemtype").trimmed()).compare(QStringLiteral("Recipe"), Qt::CaseInsensitive) == 0;
}

// The value of a property element, as the microdata rules read it.
QString PropertyValue(xmlNode *node)
{
    // <meta itemprop="name" content="Soep"> gives "Soep", and <time datetime="PT30M">30 min</time>
    // gives "PT30M". Elements with no matching attribute give their visible text lines.
    const QString name = Name(node);
    const char *attribute = nullptr;
    if (name == u"meta")
        attribute = "content";
    else if (name == u"img" || name == u"audio" || name == u"video" || name == u"source" || name == u"embed" ||
             name == u"iframe" || name == u"track")
        attribute = "src";
    else if (name == u"a" || name == u"area" || name == u"link")
        attribute = "href";
    else if (name == u"object")
        attribute = "data";
    else if ((name == u"data" || name == u"meter") && HasAttribute(node, "value"))
        attribute = "value";
    else if (name == u"time" && HasAttribute(node, "datetime"))
        attribute = "datetime";
    else if (HasAttribute(node, "content"))
        attribute = "content";
    if (attribute)
        return Attribute(node, attribute);
    return Lines(NodeText(node)).join(u'\n');
}

// An item as the JSON-LD object it stands for: each property a list of
// values, nested items as objects.
json ItemObject(xmlNode *item, int depth)
{
    json object = json::object();
    const QString type = BareType(Attribute(item, "itemtype").trimmed());
    if (!type.isEmpty())
        object["@type"] = type.toStdString();
    // Items nested more than 8 deep keep only their type.
    if (depth > 8)
        return object;
    Walk(
        item,
        [&](xmlNode *node) {
            if (!IsElement(node))
                return false;
            const QString props = Attribute(node, "itemprop").trimmed();
            const bool scope = HasAttribute(node, "itemscope");
            if (!props.isEmpty()) {
                // A nested item becomes an object and a plain property a string. Each property
                // holds a list, so repeated properties collect every value, as JSON-LD arrays
                // would.
                const json value = scope ? ItemObject(node, depth + 1) : json(PropertyValue(node).toStdString());
                // itemprop may name several properties separated by white space, and the same
                // value goes under each.
                for (const QString &prop : props.split(QRegularExpression(QStringLiteral("\\s+")))) {
                    json &list = object[prop.toStdString()];
                    if (!list.is_array())
                        list = json::array();
                    list.push_back(value);
                }
            }
            // A plain property's children are still visited, so a property element inside another
            // one is also read.
            return !scope; // a nested item's properties are its own
        },
        [](xmlNode *) {});
    return object;
}

// ---- the page --------------------------------------------------------------------------

struct TPageFacts {
    std::vector<QString> JsonBlocks;
    // Pointers into the parsed document, valid only while that document lives.
    std::vector<xmlNode *> Items;
    QString SiteName;
    QString Address;
};

TPageFacts Collect(xmlNode *root)
{
    TPageFacts facts;
    QString canonical, ogUrl, savedFrom;
    Walk(
        root,
        [&](xmlNode *node) {
            if (node->type == XML_COMMENT_NODE) {
                // Matches a comment of the form "saved from url=(digits)address". Only the first
                // match is kept.
                static const QRegularExpression saved(QStringLiteral("saved from url=\\(\\d+\\)(\\S+)"));
                const QRegularExpressionMatch match = saved.match(Utf8(node->content));
                if (match.hasMatch() && savedFrom.isEmpty())
                    savedFrom = match.captured(1);
                return false;
            }
            if (!IsElement(node))
                return false;
            const QString name = Name(node);
            // A script's content is never walked. Only ld+json blocks are kept, and startsWith
            // also accepts a type with parameters.
            if (name == u"script") {
                if (Attribute(node, "type").trimmed().startsWith(QStringLiteral("application/ld+json"),
                                                                 Qt::CaseInsensitive))
                    facts.JsonBlocks.push_back(RawText(node));
                return false;
            }
            if (name == u"meta") {
                // The key comes from "property", or from "name" when that is empty. The first
                // og:site_name and the first og:url win.
                QString property = Attribute(node, "property").trimmed().toLower();
                if (property.isEmpty())
                    property = Attribute(node, "name").trimmed().toLower();
                if (property == u"og:site_name" && facts.SiteName.isEmpty())
                    facts.SiteName = TidyLine(Attribute(node, "content"));
                else if (property == u"og:url" && ogUrl.isEmpty())
                    ogUrl = Attribute(node, "content").trimmed();
            } else if (name == u"link" && Attribute(node, "rel").trimmed().toLower() == u"canonical" &&
                       canonical.isEmpty()) {
                canonical = Attribute(node, "href").trimmed();
            }
            // A recipe item is still entered, so recipe items nested in it are collected too.
            if (IsRecipeItem(node))
                facts.Items.push_back(node);
            return true;
        },
        [](xmlNode *) {});
    // Preference order is og:url, then canonical, then the saved-from comment. The first absolute
    // http or https address with a host wins, so a relative canonical such as "/recept/1" is
    // skipped.
    for (const QString &address : {ogUrl, canonical, savedFrom}) {
        const QUrl url(address);
        if (url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty()) {
            facts.Address = url.toString();
            break;
        }
    }
    return facts;
}

// The source: the site's name, else the page's address when it fits the
// field, else the address's host.
QString SourceText(const TPageFacts &facts, const QString &publisher)
{
    // Order is site name, publisher, the page address when it is at most 80 characters, and
    // otherwise that address's host.
    if (!facts.SiteName.isEmpty())
        return facts.SiteName;
    if (!publisher.isEmpty())
        return publisher;
    if (facts.Address.isEmpty())
        return {};
    if (facts.Address.size() <= 80)
        return facts.Address;
    return QUrl(facts.Address).host();
}

} // namespace

QStringList HtmlTextLines(const QString &fragment)
{
    // A fragment's own line breaks (JSON text) end lines.
    QString marked = fragment;
    // NodeText turns raw line breaks into spaces, so they become <br> to keep ending lines. The
    // div wrapper makes the fragment parse as body content.
    marked.replace(QStringLiteral("\r\n"), QStringLiteral("<br>")).replace(u'\n', QStringLiteral("<br>"));
    const QByteArray bytes =
        QByteArrayLiteral("<html><body><div>") + marked.toUtf8() + QByteArrayLiteral("</div></body></html>");
    const TDoc doc = ParseHtml(bytes, "UTF-8");
    // If the parse fails, the fragment is split into lines without reading the markup.
    if (!doc)
        return Lines(fragment);
    return Lines(NodeText(xmlDocGetRootElement(doc.get())));
}

// Reads days and hours, minutes and seconds, each up to six digits, with an optional decimal point
// or comma. "PT1H30M" gives 3600 + 1800 = 5400, and "P1DT2H" gives 86400 + 7200 = 93600. Years,
// months and weeks do not match, and any non-matching text gives -1.
long long DurationSeconds(const QString &text)
{
    static const QRegularExpression duration(
        QStringLiteral("^P(?:(\\d{1,6})D)?(?:T(?:(\\d{1,6}(?:[.,]\\d+)?)H)?(?:(\\d{1,6}(?:[.,]\\d+)?)M)?"
                       "(?:(\\d{1,6}(?:[.,]\\d+)?)S)?)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = duration.match(text.trimmed());
    // "P" and a "T" with nothing after them are no durations.
    if (!match.hasMatch() || text.trimmed().size() < 2 || text.trimmed().endsWith(u'T', Qt::CaseInsensitive) ||
        text.trimmed().compare(QStringLiteral("P"), Qt::CaseInsensitive) == 0)
        return -1;
    const auto part = [&](int group) {
        // A decimal comma counts as a point, so "PT1,5H" gives 1.5 × 3600 = 5400.
        return match.captured(group).isEmpty() ? 0.0 : match.captured(group).replace(u',', u'.').toDouble();
    };
    return std::llround(part(1) * 86400 + part(2) * 3600 + part(3) * 60 + part(4));
}

QString LocalImageFile(const QString &pagePath, const QString &reference)
{
    const QFileInfo page(pagePath);
    const QDir folder = page.absoluteDir();
    const QUrl url(reference);
    QStringList candidates;
    // data: URLs and empty references name no file.
    if (reference.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive) || reference.isEmpty())
        return {};
    if (url.isLocalFile()) {
        candidates.append(url.toLocalFile());
    } else if (!reference.startsWith(u'/') &&
               (url.scheme().isEmpty() || (url.scheme().size() == 1 && reference.size() > 2 && reference[1] == u':'))) {
        // A relative path, as a saved page writes it.
        candidates.append(folder.filePath(QUrl::fromPercentEncoding(url.path().toUtf8())));
        candidates.append(folder.filePath(reference));
    } else {
        // A web address, or a path from the root of the site.
        const QString name = QFileInfo(url.path()).fileName();
        if (!name.isEmpty()) {
            candidates.append(folder.filePath(page.completeBaseName() + QStringLiteral("_files/") + name));
            candidates.append(folder.filePath(name));
        }
    }
    // The first candidate that is an existing file wins. Otherwise the result is empty.
    for (const QString &candidate : candidates) {
        const QFileInfo file(candidate);
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

TWebPageResult ReadWebPage(const QByteArray &html)
{
    TWebPageResult result;
    // Oversized pages are refused before any parsing.
    if (html.size() > kMaxPageBytes) {
        result.Problems.append(QStringLiteral("De pagina is groter dan %1 MB en wordt niet gelezen.")
                                   .arg(kMaxPageBytes / (1024 * 1024)));
        return result;
    }
    // Valid UTF-8 is read as such; otherwise the page's own declaration counts.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    (void)utf8.decode(html);
    const TDoc doc = ParseHtml(html, utf8.hasError() ? nullptr : "UTF-8");
    if (!doc)
        return result;
    // The walk starts from the document node, so nodes outside the html element, such as a
    // saved-from comment, are seen too.
    const TPageFacts facts = Collect(reinterpret_cast<xmlNode *>(doc.get()));

    // JSON-LD first.
    std::vector<json> blocks;
    for (const QString &block : facts.JsonBlocks) {
        const std::string text = block.toStdString();
        // Blocks nested deeper than the readers follow are skipped before parsing.
        if (NestingDepth(text) > kMaxJsonDepth) {
            result.Problems.append(QStringLiteral("Een blok met receptgegevens is te diep genest en is overgeslagen."));
            continue;
        }
        // With exceptions off, invalid JSON gives a discarded value instead of throwing.
        json parsed = json::parse(text, nullptr, false);
        if (parsed.is_discarded()) {
            result.Problems.append(QStringLiteral("Een blok met receptgegevens is geen geldige JSON en is overgeslagen."));
            continue;
        }
        blocks.push_back(std::move(parsed));
    }
    std::vector<const json *> nodes;
    // The pointers point into blocks, which stays unchanged until the function returns.
    for (const json &block : blocks)
        FindRecipes(block, nodes, 0);
    // Microdata when the page has no JSON-LD recipe.
    std::vector<json> items;
    // Items is filled completely before any pointer is taken, because push_back may move earlier
    // elements.
    if (nodes.empty()) {
        for (xmlNode *item : facts.Items)
            items.push_back(ItemObject(item, 0));
        for (const json &item : items)
            nodes.push_back(&item);
    }
    for (const json *node : nodes) {
        TImportedRecipe recipe = RecipeFrom(*node);
        if (recipe.Naam.isEmpty()) {
            result.Problems.append(QStringLiteral("Een recept zonder naam is overgeslagen."));
            continue;
        }
        // The recipe's publisher name is replaced by the site name whenever the page has one.
        recipe.Bron = SourceText(facts, recipe.Bron);
        result.Recipes.push_back(std::move(recipe));
    }
    return result;
}

} // namespace smulo::app
