// Field definitions of the dataset framework: the physical columns a dataset
// offers (name, type, size, required flag), from which default fields are
// created. An engine dataset fills its list in InternalInitFieldDefs; table
// creation reads it back. Sizes follow the field kinds: characters for
// string fields, bytes for ftBytes, 0 for fixed-size types.
#pragma once

#include "platform/core/FieldType.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

class TFieldDefs;

class TFieldDef {
public:
    TFieldDef(std::string name, TFieldType dataType, int size, bool required)
        : name_(std::move(name)), dataType_(dataType), size_(size), required_(required)
    {
    }

    const std::string &Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType dataType) { dataType_ = dataType; }
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // 1-based position in its list (the number fields read data by).
    int FieldNo() const { return fieldNo_; }

    void Assign(const TFieldDef &other);

private:
    friend class TFieldDefs;
    std::string name_;
    TFieldType dataType_;
    int size_;
    bool required_;
    bool readOnly_ = false;
    int fieldNo_ = 0;
};

class TFieldDefs {
public:
    // `updater` (may be empty) fills the list on Update; a dataset passes its
    // field-definition reader.
    explicit TFieldDefs(std::function<void()> updater = {}) : updater_(std::move(updater)) {}
    TFieldDefs(const TFieldDefs &) = delete;
    TFieldDefs &operator=(const TFieldDefs &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TFieldDef &Items(int index) { return *items_.at(static_cast<size_t>(index)); }
    const TFieldDef &Items(int index) const { return *items_.at(static_cast<size_t>(index)); }

    // Appends a definition; its FieldNo is its new position (1-based).
    TFieldDef &Add(std::string name, TFieldType dataType, int size = 0, bool required = false);
    void Delete(int index);
    void Clear();
    // Index of the definition named `name` (case-insensitive), -1 when none.
    int IndexOf(std::string_view name) const;
    TFieldDef *FindDef(std::string_view name);
    // As FindDef; raises EDatabaseError "Field '<name>' not found".
    TFieldDef &Find(std::string_view name);
    // Replaces the contents with copies of `other`'s definitions.
    void Assign(const TFieldDefs &other);

    // False after a change of the underlying data; Update refills the list
    // through the updater when it is not up to date.
    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    void Update();

private:
    void Renumber();
    std::vector<std::unique_ptr<TFieldDef>> items_;
    std::function<void()> updater_;
    bool updated_ = false;
};

} // namespace smulo
