/*
 * Implements parameters and their list. Each typed setter on TParam fixes dataType_ first and then
 * goes through SetValue, which turns an empty variant into Null and marks the parameter bound; the
 * getters read Null as a zero value. TParams owns its parameters through unique_ptr, finds them by
 * case-insensitive name with a linear scan, and copies or merges whole lists. ParseSQL walks the
 * statement text once: it copies literals untouched, replaces each :name marker with "?" and, when
 * asked, creates an input parameter of unknown type for each new name.
 */
#include "platform/data/Params.h"

#include "platform/data/DataText.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Fields.h"

namespace smulo {

namespace {

// Used only by SetValue while the type is still unknown. A byte array (varArray | varByte) gives
// ftBlob; any other array or unlisted variant type gives ftUnknown.
TFieldType TypeOfVariant(const Variant &value)
{
    switch (value.VarType()) {
    case varSmallint:
        return ftSmallint;
    case varInteger:
        return ftInteger;
    case varWord:
        return ftWord;
    case varInt64:
        return ftLargeint;
    case varDouble:
        return ftFloat;
    case varCurrency:
        return ftCurrency;
    case varDate:
        return ftDateTime;
    case varBoolean:
        return ftBoolean;
    case varString:
        return ftString;
    case varOleStr:
        return ftWideString;
    case varArray | varByte:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

// Counts ASCII letters, digits, "_" and any byte of 0xC0 or above as part of a marker name.
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0xC0;
}

} // namespace

// ---------------------------------------------------------------------------
// TParam

void TParam::SetValue(const Variant &value)
{
    // Typed setters assign dataType_ before calling here, so inference only happens for a plain
    // SetValue. For example, SetValue(Variant(int32_t)) on an unknown parameter gives ftInteger,
    // and a later string value keeps ftInteger.
    if (dataType_ == ftUnknown)
        dataType_ = TypeOfVariant(value);
    // An empty variant is stored as Null, so IsNull and the getters treat both the same way.
    value_ = value.IsEmpty() ? Variant::Null() : value;
    bound_ = true;
}

std::string TParam::AsString() const
{
    // A byte array is turned into text byte for byte rather than through Variant::AsString.
    if (value_.VarType() == (varArray | varByte)) {
        const std::vector<uint8_t> &bytes = value_.Bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    return value_.AsString();
}

void TParam::SetAsString(const std::string &value)
{
    dataType_ = ftString;
    SetValue(Variant(value));
}

void TParam::SetAsMemo(const std::string &value)
{
    dataType_ = ftMemo;
    SetValue(Variant(value));
}

std::u16string TParam::AsWideString() const
{
    return IsNull() ? std::u16string() : value_.AsWideString();
}

void TParam::SetAsWideString(const std::u16string &value)
{
    dataType_ = ftWideString;
    SetValue(Variant(value));
}

int32_t TParam::AsInteger() const
{
    return IsNull() ? 0 : value_.AsInteger();
}

void TParam::SetAsInteger(int32_t value)
{
    dataType_ = ftInteger;
    SetValue(Variant(value));
}

void TParam::SetAsSmallInt(int16_t value)
{
    dataType_ = ftSmallint;
    SetValue(Variant(value));
}

void TParam::SetAsWord(uint16_t value)
{
    dataType_ = ftWord;
    SetValue(Variant(value));
}

int64_t TParam::AsLargeInt() const
{
    return IsNull() ? 0 : value_.AsInt64();
}

void TParam::SetAsLargeInt(int64_t value)
{
    dataType_ = ftLargeint;
    SetValue(Variant(value));
}

double TParam::AsFloat() const
{
    return IsNull() ? 0 : value_.AsDouble();
}

void TParam::SetAsFloat(double value)
{
    dataType_ = ftFloat;
    SetValue(Variant(value));
}

void TParam::SetAsCurrency(double value)
{
    dataType_ = ftCurrency;
    // Stored as a Currency variant; AsCurrency reads it back through AsFloat.
    SetValue(Variant::Currency(value));
}

bool TParam::AsBoolean() const
{
    return IsNull() ? false : value_.AsBoolean();
}

void TParam::SetAsBoolean(bool value)
{
    dataType_ = ftBoolean;
    SetValue(Variant(value));
}

TDateTime TParam::AsDateTime() const
{
    return IsNull() ? 0 : value_.AsDateTime();
}

void TParam::SetAsDateTime(TDateTime value)
{
    dataType_ = ftDateTime;
    SetValue(Variant::Date(value));
}

void TParam::SetAsDate(TDateTime value)
{
    // Date, time and date-time values are all stored as a Date variant and differ only in
    // dataType_.
    dataType_ = ftDate;
    SetValue(Variant::Date(value));
}

void TParam::SetAsTime(TDateTime value)
{
    dataType_ = ftTime;
    SetValue(Variant::Date(value));
}

std::vector<uint8_t> TParam::AsBlob() const
{
    if (value_.VarType() == (varArray | varByte))
        return value_.Bytes();
    // A value that is not a byte array is converted to text and then to bytes; Null gives an empty
    // vector.
    const std::string text = IsNull() ? std::string() : value_.AsString();
    return std::vector<uint8_t>(text.begin(), text.end());
}

void TParam::SetAsBlob(const std::vector<uint8_t> &bytes)
{
    dataType_ = ftBlob;
    SetValue(Variant::Bytes(bytes));
}

void TParam::Assign(const TParam &source)
{
    name_ = source.name_;
    dataType_ = source.dataType_;
    paramType_ = source.paramType_;
    value_ = source.value_;
    bound_ = source.bound_;
}

void TParam::AssignField(const TField &field)
{
    name_ = field.FieldName();
    AssignFieldValue(field, field.Value());
}

void TParam::AssignFieldValue(const TField &field, const Variant &value)
{
    // Unlike SetValue, the type is always replaced by the field's type and never inferred from the
    // value.
    dataType_ = field.DataType() == ftAutoInc ? ftInteger : field.DataType();
    value_ = value.IsEmpty() ? Variant::Null() : value;
    bound_ = true;
}

// ---------------------------------------------------------------------------
// TParams

TParam &TParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType)
{
    // No duplicate-name check is made; FindParam answers the first of equal names.
    return AddParam(std::make_unique<TParam>(std::move(name), dataType, paramType));
}

TParam &TParams::AddParam(std::unique_ptr<TParam> param)
{
    items_.push_back(std::move(param));
    return *items_.back();
}

void TParams::Delete(int index)
{
    items_.erase(items_.begin() + index);
}

void TParams::Clear()
{
    items_.clear();
}

TParam *TParams::FindParam(std::string_view name)
{
    for (const auto &param : items_)
        if (SameText(param->Name(), name))
            return param.get();
    return nullptr;
}

TParam &TParams::ParamByName(std::string_view name)
{
    TParam *param = FindParam(name);
    if (!param)
        DatabaseErrorFmt(dbmsg::SParameterNotFound, {name});
    return *param;
}

void TParams::Assign(const TParams &source)
{
    if (&source == this)
        return;
    Clear();
    for (const auto &param : source.items_) {
        // A default-constructed parameter gets all five members from Assign, including the
        // parameter type.
        auto copy = std::make_unique<TParam>();
        copy->Assign(*param);
        items_.push_back(std::move(copy));
    }
}

void TParams::AssignValues(const TParams &source)
{
    for (const auto &param : source.items_) {
        // Names match case-insensitively, and Assign overwrites name_, so the target's own
        // spelling is saved and restored. For example, target "CustID" and source "custid" leave
        // "CustID" with the source's type, value, binding and parameter type.
        if (TParam *target = FindParam(param->Name())) {
            const std::string name = target->Name();
            target->Assign(*param);
            target->SetName(name);
        }
    }
}

bool TParams::IsEqual(const TParams &other) const
{
    if (Count() != other.Count())
        return false;
    for (size_t i = 0; i < items_.size(); ++i) {
        const TParam &a = *items_[i];
        const TParam &b = *other.items_[i];
        // Names compare case-insensitively; parameter type and binding are not compared.
        if (!SameText(a.Name(), b.Name()) || a.DataType() != b.DataType() || !(a.Value() == b.Value()))
            return false;
    }
    return true;
}

std::string TParams::ParseSQL(std::string_view sql, bool doCreate)
{
    std::string result;
    result.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '[') {
            // A literal or bracketed name: copied as it is, up to its end.
            const char close = c == '[' ? ']' : c;
            size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == close) {
                    // A doubled quote inside '...' or "..." stays within the literal, so 'it''s'
                    // is one literal; brackets have no such escape.
                    if (close != ']' && end + 1 < sql.size() && sql[end + 1] == close) {
                        end += 2; // doubled quote inside the literal
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // An unterminated literal is copied through to the end of the text.
            const size_t stop = end < sql.size() ? end + 1 : sql.size();
            result.append(sql.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c != ':') {
            result.push_back(c);
            ++i;
            continue;
        }
        // Checked before a name is read, so "::x" becomes ":x" and is not treated as a marker.
        if (i + 1 < sql.size() && sql[i + 1] == ':') {
            result.push_back(':');
            i += 2;
            continue;
        }
        std::string name;
        size_t next = i + 1;
        // A quoted name runs to the next '"' with no escape. If there is none, the rest of the
        // text is copied verbatim and scanning stops without a marker.
        if (next < sql.size() && sql[next] == '"') {
            const size_t end = sql.find('"', next + 1);
            if (end == std::string_view::npos) {
                result.append(sql.substr(i));
                break;
            }
            name = std::string(sql.substr(next + 1, end - next - 1));
            next = end + 1;
        } else {
            while (next < sql.size() && IsNameChar(sql[next]))
                ++next;
            name = std::string(sql.substr(i + 1, next - i - 1));
        }
        // A ":" followed by a non-name character, as in ": " or ":)", is copied as is, and
        // scanning resumes right after it.
        if (name.empty()) {
            result.push_back(':');
            ++i;
            continue;
        }
        // A repeated name creates one parameter but yields one "?" per use. For example, "a = :x
        // or b = :x" gives "a = ? or b = ?" and the single parameter x.
        if (doCreate && !FindParam(name))
            CreateParam(ftUnknown, name, ptInput);
        result.push_back('?');
        i = next;
    }
    return result;
}

} // namespace smulo
