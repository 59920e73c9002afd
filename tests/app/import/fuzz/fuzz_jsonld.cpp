// libFuzzer target of the web page reader. An input that starts with "<" is
// a whole page (microdata, broken markup); any other input is the text of a
// JSON-LD block on a page, next to a microdata recipe.
#include "app/WebRecipe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QByteArray page;
    if (input.startsWith('<'))
        page = input;
    else
        page = "<html><head><script type=\"application/ld+json\">" + input +
               "</script></head><body><div itemscope itemtype=\"https://schema.org/Recipe\">"
               "<span itemprop=\"name\">Naam</span></div></body></html>";
    const smulo::app::TWebPageResult result = smulo::app::ReadWebPage(page);
    for (const smulo::app::TImportedRecipe &recipe : result.Recipes) {
        if (recipe.Naam.isEmpty())
            __builtin_trap(); // recipes without a name are never handed on
    }
    return 0;
}
