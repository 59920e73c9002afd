// Filter expressions on 100,000 recipe-like records with memo texts: each
// filter the main window composes, parsed and evaluated set-wise with the
// number of selected records read, as on every keystroke in a search box.
// The anchor, measured in the same run, is the cheapest possible pass over
// the table: reading one byte of every record image from the storage
// manager's cache. The README shows each filter as a ratio against it.
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableSearch.h"
#include "platform/core/Collator.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace smulo;

constexpr int kRecords = 100000;

struct TBenchTable {
    std::unique_ptr<TMemoryPlainFileSystem> fs;
    std::unique_ptr<TNimbDataManager> dm;
};

TBenchTable &Table()
{
    static TBenchTable table = [] {
        SetFormatSettings(TFormatSettings::Dutch());
        SetCollationLocale("nl_NL");
        TBenchTable t;
        t.fs = std::make_unique<TMemoryPlainFileSystem>("bench");
        t.dm = std::make_unique<TNimbDataManager>(t.fs.get(), "recepten");
        TFieldDefs defs;
        defs.Add("ID", ftAutoInc);
        defs.Add("Naam", ftString, 120);
        defs.Add("Ingredienten", ftMemo);
        defs.Add("Foto", ftBlob);
        defs.Add("Type", ftString, 50);
        defs.Add("Snel", ftBoolean);
        defs.Add("Sterren", ftInteger);
        TIndexDefs indexes;
        indexes.Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
        t.dm->CreateTable(defs, indexes, 1000, false);
        if (t.dm->OpenTable() != 0)
            throw Exception("cannot open the benchmark table");
        TNimbDataManager &m = *t.dm;
        const int naam = m.InternalGetFieldNo("Naam"), memo = m.InternalGetFieldNo("Ingredienten"),
                  foto = m.InternalGetFieldNo("Foto"), type = m.InternalGetFieldNo("Type"),
                  snel = m.InternalGetFieldNo("Snel"), sterren = m.InternalGetFieldNo("Sterren");
        const char *const words[] = {"tomaten", "soep", "erwten", "pasta", "kip", "ui", "knoflook", "taart"};
        const char *const types[] = {"Soep", "Ovenschotel", "Pasta", "Salade", "-"};
        std::mt19937 random(1);
        m.SetAutoFlush(false, false);
        std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()));
        for (int i = 0; i < kRecords; ++i) {
            std::fill(image.begin(), image.end(), 0);
            for (int f = 0; f < m.FieldCount(); ++f)
                m.SetNull(image.data(), f, true);
            const std::string n = std::string(words[random() % 8]) + words[random() % 8] + " " + std::to_string(i);
            std::memcpy(image.data() + m.FieldHeader(naam).Offset, n.data(), n.size());
            m.SetNull(image.data(), naam, false);
            const std::string ty = types[random() % 5];
            std::memcpy(image.data() + m.FieldHeader(type).Offset, ty.data(), ty.size());
            m.SetNull(image.data(), type, false);
            image[static_cast<size_t>(m.FieldHeader(snel).Offset)] = random() % 2;
            m.SetNull(image.data(), snel, false);
            const int32_t stars = static_cast<int32_t>(random() % 6);
            if (stars) {
                std::memcpy(image.data() + m.FieldHeader(sterren).Offset, &stars, 4);
                m.SetNull(image.data(), sterren, false);
            }
            const bool hasFoto = random() % 4 == 0;
            if (hasFoto)
                m.SetNull(image.data(), foto, false);
            m.SetNull(image.data(), memo, false);
            m.SetRowID(image.data(), i + 1);
            m.AppendRecord(image.data(), 0);
            std::string text;
            for (int w = 0; w < 30; ++w)
                text += std::string(words[random() % 8]) + "\n";
            TMemoryStream s;
            s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
            m.WriteBLOBValue(&s, memo, i);
            if (hasFoto) {
                TMemoryStream p;
                p.WriteBuffer("\xFF\xD8\xFF\xE0jpeg", 8);
                m.WriteBLOBValue(&p, foto, i);
            }
        }
        m.SetAutoFlush(true, true);
        return t;
    }();
    return table;
}

void RunFilter(benchmark::State &state, const char *filter)
{
    TNimbDataManager &m = *Table().dm;
    TNimbSearchTarget target(&m);
    TSearchParser parser(target);
    int64_t count = 0;
    for (auto _ : state) {
        parser.Parse(filter, {foCaseInsensitive});
        const std::vector<uint8_t> &set = parser.EvaluateSet();
        count = 0;
        for (const uint8_t b : set)
            count += b;
        benchmark::DoNotOptimize(count);
    }
    state.counters["selected"] = static_cast<double>(count);
}

void BM_Anchor_ReadEveryRecord(benchmark::State &state)
{
    TNimbDataManager &m = *Table().dm;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int r = 0; r < m.RecordCount(); ++r)
            sum += m.GetRecord(r)[0];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Anchor_ReadEveryRecord)->Unit(benchmark::kMillisecond);

void BM_Filter_Category(benchmark::State &state)
{
    RunFilter(state, "(type = \"Soep\")");
}
BENCHMARK(BM_Filter_Category)->Unit(benchmark::kMillisecond);

void BM_Filter_Flag(benchmark::State &state)
{
    RunFilter(state, "(snel = true)");
}
BENCHMARK(BM_Filter_Flag)->Unit(benchmark::kMillisecond);

void BM_Filter_Stars(benchmark::State &state)
{
    RunFilter(state, "(Sterren >= '3')");
}
BENCHMARK(BM_Filter_Stars)->Unit(benchmark::kMillisecond);

void BM_Filter_Photo(benchmark::State &state)
{
    RunFilter(state, "(foto <> \"\")");
}
BENCHMARK(BM_Filter_Photo)->Unit(benchmark::kMillisecond);

void BM_Filter_NameLike(benchmark::State &state)
{
    RunFilter(state, "(naam like \"%soep%\")");
}
BENCHMARK(BM_Filter_NameLike)->Unit(benchmark::kMillisecond);

void BM_Filter_NamePrefixByIndex(benchmark::State &state)
{
    RunFilter(state, "(naam = \"soep\")");
}
BENCHMARK(BM_Filter_NamePrefixByIndex)->Unit(benchmark::kMillisecond);

void BM_Filter_IngredientLike(benchmark::State &state)
{
    RunFilter(state, "(ingredienten like \"%knoflook%\")");
}
BENCHMARK(BM_Filter_IngredientLike)->Unit(benchmark::kMillisecond);

void BM_Filter_Recipe(benchmark::State &state)
{
    RunFilter(state, "(naam like \"%soep%\") AND (type = \"Soep\") AND (Sterren >= '3') AND (snel = true) AND "
                     "(foto <> \"\")");
}
BENCHMARK(BM_Filter_Recipe)->Unit(benchmark::kMillisecond);

} // namespace
