/*
 * Keeps an owned, ordered list of column definitions that is looked up by name without regard to
 * case. Each definition is numbered by its position, starting at 1. Add, Delete and Assign keep
 * those numbers equal to the position plus one. Update runs the updater only once, and runs it
 * again after SetUpdated(false) marks the list stale.
 */
#include "platform/data/FieldDefs.h"

#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"

namespace smulo {

// Copies the descriptive attributes only; the field number stays the one this definition's own
// position gave it.
void TFieldDef::Assign(const TFieldDef &other)
{
    name_ = other.name_;
    dataType_ = other.dataType_;
    size_ = other.size_;
    required_ = other.required_;
    readOnly_ = other.readOnly_;
}

TFieldDef &TFieldDefs::Add(std::string name, TFieldType dataType, int size, bool required)
{
    items_.push_back(std::make_unique<TFieldDef>(std::move(name), dataType, size, required));
    // Count is taken after the push, so the first definition gets 1.
    items_.back()->fieldNo_ = Count();
    return *items_.back();
}

void TFieldDefs::Delete(int index)
{
    items_.erase(items_.begin() + index);
    Renumber();
}

void TFieldDefs::Clear()
{
    items_.clear();
}

int TFieldDefs::IndexOf(std::string_view name) const
{
    for (int i = 0; i < Count(); ++i)
        if (SameText(items_[static_cast<size_t>(i)]->Name(), name))
            return i;
    return -1;
}

TFieldDef *TFieldDefs::FindDef(std::string_view name)
{
    const int index = IndexOf(name);
    return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

TFieldDef &TFieldDefs::Find(std::string_view name)
{
    TFieldDef *def = FindDef(name);
    if (!def)
        DatabaseErrorFmt(dbmsg::SFieldNotFound, {name});
    return *def;
}

void TFieldDefs::Assign(const TFieldDefs &other)
{
    if (&other == this)
        return;
    Clear();
    for (const auto &item : other.items_) {
        TFieldDef &def = Add(item->Name(), item->DataType(), item->Size(), item->Required());
        def.SetReadOnly(item->ReadOnly());
    }
}

void TFieldDefs::Update()
{
    // The updater runs only while the list is marked stale; if the updater throws, the flag is not
    // set and the list stays stale.
    if (!updated_ && updater_) {
        updater_();
        updated_ = true;
    }
}

void TFieldDefs::Renumber()
{
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->fieldNo_ = static_cast<int>(i) + 1;
}

} // namespace smulo
