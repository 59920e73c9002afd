// Index definitions of the dataset framework: the orders a dataset can
// present (name, key fields, options, per-field case and direction). The
// engine fills the list from its index headers and creates indexes from it;
// the option bits are stored in table files (bit 0 primary, bit 1 unique).
#pragma once

#include "platform/core/EnumSet.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TEnumSet<TIndexOption>;

class TIndexDef {
public:
    TIndexDef(std::string name, std::string fields, TIndexOptions options)
        : name_(std::move(name)), fields_(std::move(fields)), options_(options)
    {
    }

    const std::string &Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    // Key field names joined by ";".
    const std::string &Fields() const { return fields_; }
    void SetFields(std::string fields) { fields_ = std::move(fields); }
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options) { options_ = options; }
    // Names of the key fields compared without case / in descending order, joined by ";".
    const std::string &CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(std::string fields) { caseInsFields_ = std::move(fields); }
    const std::string &DescFields() const { return descFields_; }
    void SetDescFields(std::string fields) { descFields_ = std::move(fields); }

    void Assign(const TIndexDef &other);

private:
    std::string name_;
    std::string fields_;
    TIndexOptions options_;
    std::string caseInsFields_;
    std::string descFields_;
};

class TIndexDefs {
public:
    // `updater` (may be empty) refills the list on Update.
    explicit TIndexDefs(std::function<void()> updater = {}) : updater_(std::move(updater)) {}
    TIndexDefs(const TIndexDefs &) = delete;
    TIndexDefs &operator=(const TIndexDefs &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TIndexDef &Items(int index) { return *items_.at(static_cast<size_t>(index)); }
    const TIndexDef &Items(int index) const { return *items_.at(static_cast<size_t>(index)); }

    // Appends a definition; a name already in the list (case-insensitive,
    // empty names excepted) raises "Duplicate index name '<name>'".
    TIndexDef &Add(std::string name, std::string fields, TIndexOptions options = {});
    void Delete(int index);
    void Clear();
    // Index of the definition named `name` (case-insensitive), -1 when none.
    int IndexOf(std::string_view name) const;
    TIndexDef *FindDef(std::string_view name);
    // As FindDef; raises EDatabaseError "Index '<name>' not found".
    TIndexDef &Find(std::string_view name);
    // The first definition whose leading key fields are `fields` (";" or ","
    // separated, case-insensitive), optionally requiring ixCaseInsensitive
    // to be set (true) or clear (false); nullptr when none.
    TIndexDef *GetIndexForFields(std::string_view fields, bool caseInsensitive);
    // The first definition whose key fields are exactly `fields`; raises
    // "No index for fields '<fields>'" when none.
    TIndexDef &FindIndexForFields(std::string_view fields);
    // Replaces the contents with copies of `other`'s definitions.
    void Assign(const TIndexDefs &other);

    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    // Refills the list through the updater when it is not up to date.
    void Update();

private:
    std::vector<std::unique_ptr<TIndexDef>> items_;
    std::function<void()> updater_;
    bool updated_ = false;
};

} // namespace smulo
