// libFuzzer entry for the filter parser and its evaluation. The first byte
// of an input chooses the filter options, the rest is the filter text. A
// text that parses is evaluated over a small recipe table both set-wise and
// record by record; any difference between the two, any crash and any
// exception other than the engine's own is a finding.
#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableSearch.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace smulo;

// Fuzzes the filter parser over a 24-record in-memory recipe table. Table builds this table once
// on first use: it sets the Dutch formats and collation first, then writes raw record images with
// NULL bits and BLOB values in a fixed pattern. LLVMFuzzerTestOneInput takes the filter options
// from the input's first byte and the filter text from the rest. It skips texts that raise the
// engine's Exception or that have no items. For the others it checks that EvaluateSet and
// EvaluateRecord agree on each record.
struct TFuzzTable {
    std::unique_ptr<TMemoryPlainFileSystem> fs;
    std::unique_ptr<TNimbDataManager> dm;
};

TFuzzTable &Table()
{
    // A function-local static is built only on the first call, so every input runs against the
    // same table.
    static TFuzzTable table = [] {
        SetFormatSettings(TFormatSettings::Dutch());
        SetCollationLocale("nl_NL");
        TFuzzTable t;
        t.fs = std::make_unique<TMemoryPlainFileSystem>("fuzz");
        t.dm = std::make_unique<TNimbDataManager>(t.fs.get(), "recepten");
        TFieldDefs defs;
        defs.Add("ID", ftAutoInc);
        // Small string sizes make long fuzz literals run past the stored values.
        defs.Add("Naam", ftString, 12);
        defs.Add("Ingredienten", ftMemo);
        defs.Add("Foto", ftBlob);
        defs.Add("Type", ftString, 6);
        defs.Add("Snel", ftBoolean);
        defs.Add("Sterren", ftInteger);
        defs.Add("Prijs", ftFloat);
        defs.Add("Datum", ftDateTime);
        defs.Add("Code", ftWideString, 8);
        TIndexDefs indexes;
        indexes.Add("Naam", "Naam", TIndexOptions{}.Include(ixCaseInsensitive));
        indexes.Add("Sterren", "Sterren");
        indexes.Add("Type", "Type");
        t.dm->CreateTable(defs, indexes, 1000, false);
        if (t.dm->OpenTable() != 0)
            std::abort();
        TNimbDataManager &m = *t.dm;
        // Record i gets names[i % 6], so each of the six names, including the empty one that stays
        // NULL, appears four times.
        const char *const names[] = {"Soep", "soepje", "Salade", "", "Taart", "SOEP"};
        for (int i = 0; i < 24; ++i) {
            std::vector<uint8_t> image(static_cast<size_t>(m.RecordSize()), 0);
            for (int f = 0; f < m.FieldCount(); ++f)
                m.SetNull(image.data(), f, true);
            const std::string naam = names[i % 6];
            if (!naam.empty()) {
                // The header numbers used here run Naam 0, Ingredienten 1, Foto 2, Type 3, Snel 4,
                // Sterren 5, with ID not among them.
                std::memcpy(image.data() + m.FieldHeader(0).Offset, naam.data(), naam.size());
                m.SetNull(image.data(), 0, false);
                // At most 6 bytes are copied into Type, so "soepje" and "Salade" fill it exactly.
                std::memcpy(image.data() + m.FieldHeader(3).Offset, naam.data(), std::min<size_t>(naam.size(), 6));
                m.SetNull(image.data(), 3, false);
            }
            // For i not divisible by 3, Snel is i % 2 and Sterren is i % 6: i = 4 gives Snel 0 and
            // 4 stars, while i = 3 leaves both NULL.
            if (i % 3) {
                image[static_cast<size_t>(m.FieldHeader(4).Offset)] = i % 2;
                m.SetNull(image.data(), 4, false);
                const int32_t stars = i % 6;
                std::memcpy(image.data() + m.FieldHeader(5).Offset, &stars, 4);
                m.SetNull(image.data(), 5, false);
            }
            // The NULL bits of the memo and the photo are cleared before the append, but their
            // values are written only after it, because WriteBLOBValue takes a record number and
            // record i exists only once it is appended.
            if (i % 4 == 0)
                m.SetNull(image.data(), 1, false);
            if (i % 5 == 0)
                m.SetNull(image.data(), 2, false);
            // Row ids run from 1 to 24. Prijs, Datum and Code are never set and stay NULL.
            m.SetRowID(image.data(), i + 1);
            m.AppendRecord(image.data(), 0);
            if (i % 4 == 0) {
                TMemoryStream s;
                s.WriteBuffer("kip ui knoflook", 15);
                m.WriteBLOBValue(&s, 1, i);
            }
            if (i % 5 == 0) {
                TMemoryStream s;
                s.WriteBuffer("jpeg", 4);
                m.WriteBLOBValue(&s, 2, i);
            }
        }
        return t;
    }();
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there are no options to read.
    if (size == 0)
        return 0;
    TNimbDataManager &m = *Table().dm;
    TNimbSearchTarget target(&m);
    TSearchParser parser(target);
    // Only the two low bits are used, so every first byte maps onto one of four option sets.
    const TFilterOptions options = TFilterOptions::FromBits(data[0] & 3);
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // A parse error raised as the engine's Exception is an expected outcome, not a finding.
    try {
        parser.Parse(text, options);
    } catch (const Exception &) {
        return 0;
    }
    if (parser.ItemCount() == 0)
        return 0;
    // The set holds one byte per record, indexed by record number, with nonzero meaning selected.
    const std::vector<uint8_t> set = parser.EvaluateSet();
    for (int r = 0; r < m.RecordCount(); ++r) {
        const std::vector<uint8_t> image(m.GetRecord(r), m.GetRecord(r) + m.RecordSize());
        if (parser.EvaluateRecord(image.data(), r) != (set[static_cast<size_t>(r)] != 0)) {
            std::fprintf(stderr, "set-wise and per-record evaluation differ on record %d for: %s\n", r, text.c_str());
            std::abort();
        }
    }
    return 0;
}
