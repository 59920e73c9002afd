// Parameters of the dataset framework: named values that a query hands to
// its statement text (markers ":name" in the text). TParams also finds the
// markers of a text (ParseSQL), so a query can rebuild its list whenever
// its text changes while keeping the values of parameters that remain.
#pragma once

#include "platform/core/DateTimeUtils.h"
#include "platform/core/FieldType.h"
#include "platform/core/Variant.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

class TField;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
    explicit TParam(std::string name = {}, TFieldType dataType = ftUnknown, TParamType paramType = ptUnknown)
        : name_(std::move(name)), dataType_(dataType), paramType_(paramType)
    {
    }

    const std::string &Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType dataType) { dataType_ = dataType; }
    TParamType ParamType() const { return paramType_; }
    void SetParamType(TParamType paramType) { paramType_ = paramType; }
    // A value was assigned since creation or the last SetBound(false).
    bool Bound() const { return bound_; }
    void SetBound(bool bound) { bound_ = bound; }

    // The value; Null when none was given. Setting a value marks the
    // parameter bound and, while its type is unknown, takes the type of the
    // variant.
    const Variant &Value() const { return value_; }
    void SetValue(const Variant &value);
    bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
    // Makes the value Null (type and binding stay).
    void Clear() { value_ = Variant::Null(); }

    // Typed setters set the data type as well; getters convert the value
    // (Null reads as "", 0, false).
    std::string AsString() const;
    void SetAsString(const std::string &value);
    std::string AsMemo() const { return AsString(); }
    void SetAsMemo(const std::string &value);
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string &value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    void SetAsSmallInt(int16_t value);
    void SetAsWord(uint16_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    double AsCurrency() const { return AsFloat(); }
    void SetAsCurrency(double value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);
    void SetAsDate(TDateTime value);
    void SetAsTime(TDateTime value);
    std::vector<uint8_t> AsBlob() const;
    void SetAsBlob(const std::vector<uint8_t> &bytes);

    // Name, type, value and binding of `source`.
    void Assign(const TParam &source);
    // Name, type and value of `field` (an AutoInc field gives ftInteger).
    void AssignField(const TField &field);
    // Type of `field` with `value`.
    void AssignFieldValue(const TField &field, const Variant &value);

private:
    std::string name_;
    TFieldType dataType_;
    TParamType paramType_;
    Variant value_ = Variant::Null();
    bool bound_ = false;
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams &) = delete;
    TParams &operator=(const TParams &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TParam &Items(int index) { return *items_.at(static_cast<size_t>(index)); }
    const TParam &Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    TParam &operator[](int index) { return Items(index); }

    TParam &CreateParam(TFieldType dataType, std::string name, TParamType paramType);
    TParam &AddParam(std::unique_ptr<TParam> param);
    void Delete(int index);
    void Clear();
    // The first parameter named `name` (case-insensitive); nullptr when none.
    TParam *FindParam(std::string_view name);
    // As FindParam; raises EDatabaseError "Parameter '<name>' not found".
    TParam &ParamByName(std::string_view name);
    // Replaces the contents with copies of `source`'s parameters.
    void Assign(const TParams &source);
    // For every parameter of `source`, the value of the parameter of the
    // same name here (others stay).
    void AssignValues(const TParams &source);
    // Same names, types and values in the same order.
    bool IsEqual(const TParams &other) const;

    // Finds the parameter markers of `sql`: a ":" followed by a name of
    // letters, digits and "_" (or a quoted name, ":\"my name\""), outside
    // quoted literals ('...' and "...") and square-bracketed names; "::"
    // stands for a literal ":". With `doCreate`, a parameter is added for
    // each name not yet in the list (in order of first appearance). Answers
    // the text with every marker replaced by "?" (and "::" by ":").
    std::string ParseSQL(std::string_view sql, bool doCreate);

private:
    std::vector<std::unique_ptr<TParam>> items_;
};

} // namespace smulo
