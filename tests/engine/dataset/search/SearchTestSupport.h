// Helpers of the filter tests: tables made with the storage manager in a
// temporary folder, and a record builder that writes values by field name in
// the stored formats (NULL bits included, BLOB values through the manager).
#pragma once

#include "engine/container/NTblFileManage.h"
#include "engine/dataset/NimbTableDataManager.h"
#include "engine/dataset/NimbTableSearch.h"
#include "engine/sql/NTblCommon.h"
#include "platform/core/CodePage.h"
#include "platform/core/Collator.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/Streams.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace smulo::test {

// Pins the formats and the collation the filter texts are written for.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = FormatSettings();
        SetFormatSettings(TFormatSettings::Dutch());
        SetCollationLocale("nl_NL");
    }
    void TearDown() override { SetFormatSettings(saved_); }

private:
    TFormatSettings saved_;
};

// The message of the exception `f` raises, or "(no exception)".
inline std::string ErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return "(no exception)";
}

// A table on disk with its file system and an open storage manager.
struct TTestTable {
    std::unique_ptr<TDiskPlainFileSystem> fs;
    std::unique_ptr<TNimbDataManager> dm;

    int FieldNo(const std::string &name) { return dm->InternalGetFieldNo(name); }
};

inline TTestTable CreateTable(const TempDir &dir, const std::string &name, const TFieldDefs &fields,
                              const TIndexDefs &indexes)
{
    TTestTable t;
    t.fs = std::make_unique<TDiskPlainFileSystem>(dir.Path().string());
    t.dm = std::make_unique<TNimbDataManager>(t.fs.get(), name);
    t.dm->CreateTable(fields, indexes, 1000, false);
    const int rc = t.dm->OpenTable();
    if (rc != 0)
        throw Exception("cannot open test table " + name + ": " + t.dm->LastOpenError());
    return t;
}

// The fields of the recipe table, in creation order.
inline void RecipeTableFields(TFieldDefs &defs)
{
    defs.Add("ID", ftAutoInc);
    defs.Add("Naam", ftString, 120);
    defs.Add("Ingredienten", ftMemo);
    defs.Add("Bereiding", ftMemo);
    defs.Add("Foto", ftBlob);
    defs.Add("Type", ftString, 50);
    defs.Add("Soort", ftString, 50);
    defs.Add("Menugang", ftString, 50);
    defs.Add("Keuken", ftString, 50);
    defs.Add("Snel", ftBoolean);
    defs.Add("Slank", ftBoolean);
    defs.Add("Bookmark", ftBoolean);
    defs.Add("Bron", ftString, 80);
    defs.Add("Commentaar", ftMemo);
    defs.Add("Sterren", ftInteger);
}

// One value to store: nullopt stores NULL.
using TOptText = std::optional<std::string>;

// Builds one record image field by field and appends it.
class TRecordBuilder {
public:
    explicit TRecordBuilder(TNimbDataManager &dm) : dm_(dm), image_(static_cast<size_t>(dm.RecordSize()), 0)
    {
        for (int i = 0; i < dm_.FieldCount(); ++i)
            dm_.SetNull(image_.data(), i, true);
    }

    TRecordBuilder &String(const std::string &field, const TOptText &value)
    {
        const int no = dm_.InternalGetFieldNo(field);
        const TNTblFieldHeader &h = dm_.FieldHeader(no);
        if (!value || value->empty())
            return *this;
        if (h.FieldType == ftWideString) {
            const std::u16string w = Win1252ToUtf16(*value);
            for (size_t i = 0; i < w.size() && 2 * i + 2 < static_cast<size_t>(h.FieldSize); ++i) {
                image_[static_cast<size_t>(h.Offset) + 2 * i] = static_cast<uint8_t>(w[i] & 0xFF);
                image_[static_cast<size_t>(h.Offset) + 2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
            }
        } else {
            std::memcpy(image_.data() + h.Offset, value->data(),
                        std::min(value->size(), static_cast<size_t>(h.FieldSize - 1)));
        }
        dm_.SetNull(image_.data(), no, false);
        return *this;
    }

    template <typename T> TRecordBuilder &Raw(const std::string &field, const std::optional<T> &value)
    {
        const int no = dm_.InternalGetFieldNo(field);
        if (!value)
            return *this;
        std::memcpy(image_.data() + dm_.FieldHeader(no).Offset, &*value, sizeof(T));
        dm_.SetNull(image_.data(), no, false);
        return *this;
    }

    TRecordBuilder &Bool(const std::string &field, std::optional<bool> value)
    {
        std::optional<uint16_t> v;
        if (value)
            v = *value ? 1 : 0;
        return Raw<uint16_t>(field, v);
    }

    TRecordBuilder &Blob(const std::string &field, const TOptText &value)
    {
        blobs_[field] = value;
        if (value && !value->empty())
            dm_.SetNull(image_.data(), dm_.InternalGetFieldNo(field), false);
        return *this;
    }

    // Clears the NULL bit of `field` although no value is stored (a damaged
    // or carelessly written record).
    TRecordBuilder &ClearNullBit(const std::string &field)
    {
        dm_.SetNull(image_.data(), dm_.InternalGetFieldNo(field), false);
        return *this;
    }

    // Appends the record with the next row id; answers its record number.
    int Append()
    {
        dm_.SetRowID(image_.data(), dm_.LastRowID() + 1);
        dm_.AppendRecord(image_.data(), 0);
        const int recordNo = dm_.RecordCount() - 1;
        for (const auto &[field, value] : blobs_) {
            if (!value || value->empty())
                continue;
            TMemoryStream s;
            s.WriteBuffer(value->data(), static_cast<int64_t>(value->size()));
            dm_.WriteBLOBValue(&s, dm_.InternalGetFieldNo(field), recordNo);
        }
        return recordNo;
    }

private:
    TNimbDataManager &dm_;
    std::vector<uint8_t> image_;
    std::map<std::string, TOptText> blobs_;
};

// The records of `dm` that the expression selects, evaluated set-wise, and
// checked against the per-record evaluation of every record.
inline std::vector<int32_t> SelectChecked(TNimbDataManager &dm, const std::string &filter, TFilterOptions options)
{
    TNimbSearchTarget target(&dm);
    TSearchParser parser(target);
    parser.Parse(filter, options);
    const std::vector<int32_t> records = parser.MatchedRecords();
    std::vector<int32_t> perRecord;
    for (int r = 0; r < dm.RecordCount(); ++r) {
        std::vector<uint8_t> image(dm.GetRecord(r), dm.GetRecord(r) + dm.RecordSize());
        if (parser.EvaluateRecord(image.data(), r))
            perRecord.push_back(r);
    }
    EXPECT_EQ(records, perRecord) << "set-wise and per-record evaluation differ for " << filter;
    return records;
}

} // namespace smulo::test
