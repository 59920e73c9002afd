// libFuzzer target of the MealMaster reader.
#include "app/MealMaster.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const smulo::app::TMealMasterResult result = smulo::app::ReadMealMaster(input);
    for (const smulo::app::TImportedRecipe &recipe : result.Recipes) {
        if (recipe.Naam.isEmpty())
            __builtin_trap(); // recipes without a title are never handed on
    }
    return 0;
}
