// Helpers shared by the table storage tests: plain file systems of each kind
// in a temporary folder, the recipe-like table and record images.
#pragma once

#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"
#include "tests/support/TestSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace smulo::test {

enum class Place { Disk, Container, Memory };

inline const char *PlaceName(Place p)
{
    return p == Place::Disk ? "Disk" : p == Place::Container ? "Container" : "Memory";
}

inline std::unique_ptr<TAbstractPlainFileSystem> MakeFileSystem(Place place, const TempDir &dir, bool create = true)
{
    switch (place) {
    case Place::Disk:
        return std::make_unique<TDiskPlainFileSystem>(dir.Path().string());
    case Place::Container:
        return std::make_unique<TNSFSPlainFileSystem>(dir.File("db.smu"), "", dfmNormal, false, false,
                                                      create ? kNSFSModeCreate : kNSFSModeReadWrite);
    case Place::Memory:
        break;
    }
    return std::make_unique<TMemoryPlainFileSystem>("mem");
}

// The fields of the recipe table without its BLOB fields.
inline void RecipeFields(TFieldDefs &defs)
{
    defs.Add("Nr", ftAutoInc);
    defs.Add("Naam", ftString, 120);
    defs.Add("Type", ftString, 40);
    defs.Add("Soort", ftString, 40);
    defs.Add("Menugang", ftString, 40);
    defs.Add("Keuken", ftString, 40);
    defs.Add("Bron", ftString, 80);
    defs.Add("Sterren", ftInteger);
    defs.Add("Snel", ftBoolean);
    defs.Add("Slank", ftBoolean);
    defs.Add("Gemarkeerd", ftBoolean);
    defs.Add("Datum", ftDateTime);
}

// Creates `name` with the recipe fields and returns an opened manager.
inline std::unique_ptr<TNimbDataManager> CreateRecipeTable(TAbstractPlainFileSystem &fs, const std::string &name,
                                                           int cacheSize = 1000)
{
    TFieldDefs defs;
    RecipeFields(defs);
    TIndexDefs indexes;
    auto m = std::make_unique<TNimbDataManager>(&fs, name);
    m->CreateTable(defs, indexes, cacheSize, false);
    m->SetCacheSize(cacheSize);
    return m;
}

// A record image whose fields are derived from `rowID`: Naam "Recept <id>",
// Sterren id % 6, Snel odd ids; the other fields NULL.
inline std::vector<uint8_t> RecipeImage(const TNimbDataManager &m, int32_t rowID, const std::string &suffix = "")
{
    std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
    for (int i = 0; i < m.FieldCount(); ++i)
        m.SetNull(image.data(), i, true);
    const std::string naam = "Recept " + std::to_string(rowID) + suffix;
    std::memcpy(image.data() + m.FieldHeader(0).Offset, naam.data(), naam.size());
    m.SetNull(image.data(), 0, false);
    const int32_t stars = rowID % 6;
    std::memcpy(image.data() + m.FieldHeader(6).Offset, &stars, 4);
    m.SetNull(image.data(), 6, false);
    image[static_cast<size_t>(m.FieldHeader(7).Offset)] = rowID % 2;
    m.SetNull(image.data(), 7, false);
    m.SetRowID(image.data(), rowID);
    return image;
}

inline std::string NaamOf(const TNimbDataManager &m, const uint8_t *image)
{
    return std::string(reinterpret_cast<const char *>(image + m.FieldHeader(0).Offset));
}

// Whether `image` is exactly the image RecipeImage makes for its row id.
inline bool IsRecipeImage(const TNimbDataManager &m, const uint8_t *image, const std::string &suffix = "")
{
    const std::vector<uint8_t> expected = RecipeImage(m, m.RowID(image), suffix);
    return std::memcmp(expected.data(), image, static_cast<size_t>(m.DataSize() + 4 + m.NullBytes())) == 0;
}

} // namespace smulo::test
