/*
 * Implements the index-definition list. TIndexDefs owns each TIndexDef through a unique_ptr, finds
 * them by case-insensitive name or by leading key fields, and copies whole lists. FindDef and Find
 * go through IndexOf's linear scan. The two field lookups split both the requested string and each
 * stored Fields() string with SplitFieldNames, then compare them with LeadingFieldsMatch. Update
 * calls the updater only while the updated flag is false, so it runs once until SetUpdated(false)
 * clears the flag.
 */
#include "platform/data/IndexDefs.h"

#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"

namespace smulo {

namespace {

// True when the first names of `indexFields` equal `wanted` (case-insensitive);
// `exact` also requires the same number of names.
bool LeadingFieldsMatch(const std::vector<std::string> &indexFields, const std::vector<std::string> &wanted, bool exact)
{
    // An empty request never matches, and an index with fewer names cannot match. For example,
    // index "Name;City" with wanted {"name"} matches when not exact, but fails when exact because
    // the sizes are 2 and 1.
    if (wanted.empty() || indexFields.size() < wanted.size() || (exact && indexFields.size() != wanted.size()))
        return false;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!SameText(indexFields[i], wanted[i]))
            return false;
    return true;
}

} // namespace

void TIndexDef::Assign(const TIndexDef &other)
{
    name_ = other.name_;
    fields_ = other.fields_;
    options_ = other.options_;
    caseInsFields_ = other.caseInsFields_;
    descFields_ = other.descFields_;
}

TIndexDef &TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options)
{
    // Unnamed definitions skip the duplicate check, so several of them can sit in the list
    // together.
    if (!name.empty() && IndexOf(name) >= 0)
        DatabaseErrorFmt(dbmsg::SDuplicateIndexName, {name});
    // Each definition is held by a unique_ptr, so the reference returned here stays valid when the
    // vector grows; only Delete, Clear or Assign destroy it.
    items_.push_back(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options));
    return *items_.back();
}

void TIndexDefs::Delete(int index)
{
    items_.erase(items_.begin() + index);
}

void TIndexDefs::Clear()
{
    items_.clear();
}

int TIndexDefs::IndexOf(std::string_view name) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(items_[static_cast<size_t>(i)]->Name(), name))
            return i;
    return -1;
}

TIndexDef *TIndexDefs::FindDef(std::string_view name)
{
    const int index = IndexOf(name);
    // The pointer is still owned by the list and is dangling after Delete, Clear or Assign.
    return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

TIndexDef &TIndexDefs::Find(std::string_view name)
{
    TIndexDef *def = FindDef(name);
    if (!def)
        DatabaseErrorFmt(dbmsg::SIndexNotFound, {name});
    return *def;
}

TIndexDef *TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive)
{
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    for (const auto &item : items_) {
        // The option test comes first, so a case-insensitive index never answers a request with
        // caseInsensitive false, and the reverse.
        if (item->Options().Contains(ixCaseInsensitive) != caseInsensitive)
            continue;
        if (LeadingFieldsMatch(SplitFieldNames(item->Fields()), wanted, false))
            return item.get();
    }
    return nullptr;
}

TIndexDef &TIndexDefs::FindIndexForFields(std::string_view fields)
{
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    for (const auto &item : items_)
        if (LeadingFieldsMatch(SplitFieldNames(item->Fields()), wanted, true))
            return *item;
    DatabaseErrorFmt(dbmsg::SNoIndexForFields, {fields});
}

void TIndexDefs::Assign(const TIndexDefs &other)
{
    // Without this guard, Clear would destroy the very items the loop is about to copy.
    if (&other == this)
        return;
    Clear();
    for (const auto &item : other.items_) {
        // The constructor takes only name, fields and options; Assign then also copies the
        // case-insensitive and descending field lists.
        items_.push_back(std::make_unique<TIndexDef>(item->Name(), item->Fields(), item->Options()));
        items_.back()->Assign(*item);
    }
}

void TIndexDefs::Update()
{
    // With no updater, nothing runs and the flag stays false.
    if (!updated_ && updater_) {
        updater_();
        updated_ = true;
    }
}

} // namespace smulo
