// Shaping the visible records of TNimbDataset for the SQL processor: the row
// window, distinct fields and an order given as a field list, with the
// temporary indexes they need.
#include "engine/dataset/NimbTableDataset.h"

#include "engine/dataset/NimbTableDataManager.h"
#include "platform/core/Exception.h"

#include <algorithm>
#include <atomic>
#include <strings.h>

namespace smulo {

namespace {

bool SameName(const std::string &a, const std::string &b)
{
    // Names are equal when they have the same length and match without regard to case.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Splits on ';' or ',' and trims spaces at both ends; empty pieces are dropped, so " A ; ,B" gives
// A and B.
std::vector<std::string> SplitNames(const std::string &text)
{
    std::vector<std::string> names;
    std::string current;
    auto flush = [&] {
        const size_t first = current.find_first_not_of(' ');
        if (first != std::string::npos)
            names.push_back(current.substr(first, current.find_last_not_of(' ') - first + 1));
        current.clear();
    };
    for (const char c : text) {
        if (c == ';' || c == ',')
            flush();
        else
            current += c;
    }
    flush();
    return names;
}

// A name for a temporary index that no other index of the process has.
std::string TemporaryIndexName(const char *kind)
{
    // One counter serves every kind, so the first two calls give, for example, $order1 and then
    // $distinct2.
    static std::atomic<unsigned> counter{0};
    return std::string("$") + kind + std::to_string(++counter);
}

bool IsStringType(TFieldType type)
{
    return type == ftString || type == ftWideString;
}

} // namespace

int32_t TNimbDataset::KeyFieldNo(const std::string &name) const
{
    // Table fields are searched before the row id name, so a table field with that name wins. The
    // row id column returns -1, and an unknown name throws.
    for (int i = 0; i < dm_->FieldCount(); ++i)
        if (SameName(dm_->FieldHeader(i).FieldName, name))
            return i;
    if (!dm_->IDFieldName().empty() && SameName(dm_->IDFieldName(), name))
        return -1;
    throw Exception("Field '" + name + "' not found in table " + tableName_ + ".");
}

void TNimbDataset::DropOwnIndex(std::string &name)
{
    if (name.empty())
        return;
    const std::string dropping = name;
    // The name is cleared before deletion, so it is never dropped twice, even if DeleteIndex
    // throws. An index the store no longer has is ignored.
    name.clear();
    if (!dm_ || dm_->IndexNoOf(dropping) < 0)
        return;
    dm_->DeleteIndex(dropping, true);
    ReadIndexDefs();
}

void TNimbDataset::IndexRemoved(int indexNo)
{
    if (currentIndex_ == indexNo) {
        // The selection named the removed index: the row-id order takes over.
        indexName_.clear();
        indexFieldNames_.clear();
        currentIndex_ = 0;
        rangeActive_ = false;
        listBuilt_ = false;
    } else if (currentIndex_ > indexNo) {
        --currentIndex_;
    }
}

void TNimbDataset::SetRowWindow(int firstRow, int limit)
{
    windowFirst_ = firstRow;
    // Any negative limit is stored as -1.
    windowLimit_ = limit < 0 ? -1 : limit;
    listBuilt_ = false;
}

void TNimbDataset::SetDistinctFields(const std::string &fields)
{
    TNimbSessionLock lock(Session());
    distinctFields_ = fields;
    DropOwnIndex(distinctIndexName_);
    listBuilt_ = false;
    // The list is refreshed at once only while the dataset is active and refresh is not suspended;
    // otherwise it is rebuilt on the next freshness check.
    if (Active() && refreshSuspend_ == 0) {
        CheckFreshness();
        CursorPosChanged();
        Resync({});
    }
}

int TNimbDataset::DistinctIndex(int &keyCount)
{
    // Duplicate field names are collapsed. The current index is preferred, then the first index
    // that fits, else a temporary index is made and its name recorded so DropOwnIndex can remove
    // it. For example, "B;A" fits an index on (A, B, C) with keyCount 2.
    std::vector<int32_t> wanted;
    for (const std::string &name : SplitNames(distinctFields_)) {
        const int32_t no = KeyFieldNo(name);
        if (std::find(wanted.begin(), wanted.end(), no) == wanted.end())
            wanted.push_back(no);
    }
    keyCount = static_cast<int>(wanted.size());
    // An index fits when its first keyCount key fields are the wanted ones
    // in any order and direction, every string compared with regard to case.
    auto fits = [&](int indexNo) {
        const IndexHeaderType &header = dm_->Index(indexNo).Header;
        if (header.FieldCount() < keyCount)
            return false;
        std::vector<int32_t> seen;
        for (int i = 0; i < keyCount; ++i) {
            const int32_t no = header.FieldNos[static_cast<size_t>(i)];
            if (std::find(wanted.begin(), wanted.end(), no) == wanted.end() ||
                std::find(seen.begin(), seen.end(), no) != seen.end())
                return false;
            // A string key compared without regard to case would merge values that differ only in
            // case, so such an index is rejected.
            if (no >= 0 && IsStringType(dm_->FieldHeader(no).FieldType) && header.FieldCaseInsensitive(i))
                return false;
            seen.push_back(no);
        }
        return true;
    };
    if (currentIndex_ < dm_->IndexCount() && fits(currentIndex_))
        return currentIndex_;
    for (int k = 0; k < dm_->IndexCount(); ++k)
        if (fits(k))
            return k;
    const std::string name = TemporaryIndexName("distinct");
    const int made = dm_->AddTemporaryIndex(name, wanted, {});
    distinctIndexName_ = name;
    ReadIndexDefs();
    return made;
}

void TNimbDataset::RestrictDistinct(std::vector<uint8_t> &include)
{
    int keyCount = 0;
    const int indexNo = DistinctIndex(keyCount);
    const std::vector<int32_t> &order = dm_->IndexOrdering(indexNo).Data();
    std::vector<uint8_t> kept;
    // Records are walked in index order, and include is indexed by physical record number. A
    // record whose first keyCount key fields equal the last kept image is excluded, so only the
    // first of each group in index order stays.
    for (const int32_t recordNo : order) {
        if (recordNo < 0 || static_cast<size_t>(recordNo) >= include.size() || !include[static_cast<size_t>(recordNo)])
            continue;
        const uint8_t *image = dm_->GetRecord(recordNo);
        if (!kept.empty() && dm_->CompareKeys(indexNo, kept.data(), image, keyCount) == 0) {
            include[static_cast<size_t>(recordNo)] = 0;
            continue;
        }
        // A copy of the image is kept for the next comparison.
        kept.assign(image, image + recordSize_);
    }
}

void TNimbDataset::SetOrderFields(const std::string &fields, const std::string &descFields)
{
    TNimbSessionLock lock(Session());
    CheckTableOpen("SetOrderFields");
    const std::vector<std::string> descNames = SplitNames(descFields);
    std::vector<int32_t> key;
    std::vector<bool> descending;
    for (const std::string &name : SplitNames(fields)) {
        const int32_t no = KeyFieldNo(name);
        if (std::find(key.begin(), key.end(), no) != key.end())
            continue; // a field given twice orders nothing more
        const bool desc =
            std::any_of(descNames.begin(), descNames.end(), [&](const std::string &d) { return SameName(d, name); });
        // The row id column may only ascend, so a descending request for it throws.
        if (no < 0 && desc)
            throw Exception("Error in TNimbDataset.SetOrderFields - the row id column cannot be ordered descending.");
        key.push_back(no);
        descending.push_back(desc);
    }
    const size_t ownFields = key.size();
    // The row id is appended in ascending order as a final tiebreaker, so the order is total. For
    // example, fields "Name;Date" with desc "Date" give Name ascending, Date descending, row id
    // ascending.
    if (std::find(key.begin(), key.end(), -1) == key.end()) {
        key.push_back(-1);
        descending.push_back(false);
    }
    // An index fits when its key is exactly `key` with these directions
    // (the row id always ascends), or exactly the fields before the row id
    // when it is unique, every string compared with regard to case.
    auto fits = [&](int indexNo) {
        const IndexHeaderType &header = dm_->Index(indexNo).Header;
        const size_t count = static_cast<size_t>(header.FieldCount());
        const bool unique = (header.Options & (kIdxUnique | kIdxPrimary)) != 0;
        // The key lengths must match exactly, or the index must be unique with exactly the
        // requested fields, where the row id tiebreaker is not needed.
        if (count != key.size() && !(unique && count == ownFields && ownFields < key.size()))
            return false;
        for (size_t i = 0; i < count; ++i) {
            const int32_t no = header.FieldNos[i];
            if (no != key[i])
                return false;
            if (no >= 0 && header.FieldDescending(static_cast<int>(i)) != descending[i])
                return false;
            if (no >= 0 && IsStringType(dm_->FieldHeader(no).FieldType) &&
                header.FieldCaseInsensitive(static_cast<int>(i)))
                return false;
        }
        return true;
    };
    int chosen = -1;
    // The first fitting index by number is chosen; the current index gets no preference here.
    for (int k = 0; k < dm_->IndexCount() && chosen < 0; ++k)
        if (fits(k))
            chosen = k;
    std::string previous = orderIndexName_;
    orderIndexName_.clear();
    if (chosen < 0) {
        const std::string name = TemporaryIndexName("order");
        chosen = dm_->AddTemporaryIndex(name, key, descending);
        orderIndexName_ = name;
        ReadIndexDefs();
    }
    indexName_.clear();
    indexFieldNames_.clear();
    OpenIndex(chosen);
    // The previous temporary order index is dropped only after OpenIndex has switched to the
    // chosen one.
    DropOwnIndex(previous);
}

} // namespace smulo
