// Fields of the dataset framework: the typed views through which the
// application and data-aware controls read and write the columns of a
// dataset's current record. A field holds no value itself; it asks its
// dataset for the bytes of the record buffer that the dataset's state
// selects (GetFieldData / SetFieldData) and converts them.
//
// Native value formats (what GetFieldData copies into, SetFieldData reads):
//   ftString, ftFixedChar   zero-terminated 8-bit text, DataSize() = Size() + 1
//   ftWideString            zero-terminated UTF-16 text, DataSize() = (Size() + 1) * 2
//                           (Size() counts characters)
//   ftSmallint / ftWord     signed / unsigned 16-bit
//   ftInteger, ftAutoInc    signed 32-bit
//   ftLargeint              signed 64-bit
//   ftBoolean               one byte, 0 false, anything else true
//   ftFloat, ftCurrency, ftBCD  IEEE double
//   ftDate                  signed 32-bit day number (1 January of year 1 is day 1)
//   ftTime                  signed 32-bit milliseconds since midnight
//   ftDateTime              IEEE double: milliseconds since 1 January of year 1
//   ftBytes                 Size() bytes
//   BLOB types              no native value: read and written through
//                           TDataSet::CreateBlobStream; GetFieldData only answers
//                           whether the value is non-NULL
// Calculated and lookup fields are stored by the dataset in its calculated
// area at Offset(): a one-byte has-value flag followed by the native value.
#pragma once

#include "platform/core/DateTimeUtils.h"
#include "platform/core/FieldType.h"
#include "platform/core/Variant.h"
#include "platform/data/DataTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace smulo {

class TDataSet;
class TStream;

class TField {
public:
    using TFieldNotifyEvent = std::function<void(TField &field)>;
    // `text` receives the text to show; `displayText` is true for display,
    // false for editing.
    using TFieldGetTextEvent = std::function<void(TField &field, std::string &text, bool displayText)>;
    using TFieldSetTextEvent = std::function<void(TField &field, const std::string &text)>;

    virtual ~TField();
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    // Identity and layout.
    const std::string &FieldName() const { return fieldName_; }
    // Changing the name of a field of an open dataset raises "Cannot perform
    // this operation on an open dataset".
    void SetFieldName(std::string name);
    // DisplayLabel when set, else FieldName; used in messages.
    const std::string &DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    const std::string &DisplayLabel() const { return displayLabel_; }
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    TFieldType DataType() const { return dataType_; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    // 1-based number of the field definition a data field is bound to; -1
    // for calculated and lookup fields; 0 while unbound.
    int FieldNo() const { return fieldNo_; }
    // Position in the dataset's field list.
    int Index() const;
    // Characters for string fields, bytes for ftBytes, 0 for the others.
    int Size() const { return size_; }
    void SetSize(int size);
    // Bytes of the native value (see the header comment).
    virtual int DataSize() const = 0;
    // Offset of a calculated or lookup value in the dataset's calculated area.
    int Offset() const { return offset_; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    virtual bool IsBlob() const { return false; }
    TDataSet *DataSet() const { return dataSet_; }

    // Lookup fields: the value is LookupResultField of the record of
    // LookupDataSet whose LookupKeyFields equal this dataset's KeyFields.
    TDataSet *LookupDataSet() const { return lookupDataSet_; }
    void SetLookupDataSet(TDataSet *dataSet) { lookupDataSet_ = dataSet; }
    const std::string &LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(std::string fields) { lookupKeyFields_ = std::move(fields); }
    const std::string &LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(std::string field) { lookupResultField_ = std::move(field); }
    const std::string &KeyFields() const { return keyFields_; }
    void SetKeyFields(std::string fields) { keyFields_ = std::move(fields); }

    // Values of the record the dataset's state selects. Reading a field of
    // a closed dataset or of an empty one gives NULL. Conversions a kind
    // cannot make raise EDatabaseError "Cannot access field '<name>' as type
    // <type>"; text that does not parse raises EDatabaseError naming the
    // text and the field. Writing needs a dataset state that allows it (the
    // dataset raises otherwise).
    bool IsNull() const;
    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string &value) { SetAsStringValue(value); }
    std::u16string AsWideString() const { return GetAsWideString(); }
    void SetAsWideString(const std::u16string &value) { SetAsWideStringValue(value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t value) { SetAsIntegerValue(value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatValue(value); }
    double AsCurrency() const { return GetAsFloat(); }
    void SetAsCurrency(double value) { SetAsFloatValue(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
    // The value as a Variant: Null when NULL, else the kind's natural type.
    Variant Value() const;
    Variant AsVariant() const { return Value(); }
    // Null and Empty clear the field; other values are converted to the kind.
    void SetValue(const Variant &value);
    void SetAsVariant(const Variant &value) { SetValue(value); }
    // Text for display (OnGetText, else the kind's display form) and for
    // editing (Text). SetText goes through OnSetText, else SetAsString.
    std::string DisplayText() const { return GetTextValue(true); }
    std::string Text() const { return GetTextValue(false); }
    void SetText(const std::string &text);
    // Makes the value NULL.
    virtual void Clear();
    // Copies the value of `source` (NULL stays NULL).
    void Assign(const TField &source) { SetValue(source.Value()); }
    // The field may be written: not read-only and the dataset can be modified.
    bool CanModify() const;
    // Asks the data-aware control showing this field to take the focus.
    void FocusControl();

    // Raw access for datasets and controls. GetData copies the native value
    // into `buffer` (DataSize() bytes; nullptr only asks) and answers false
    // when the value is NULL. SetData writes it (nullptr writes NULL).
    bool GetData(void *buffer) const;
    void SetData(const void *buffer);
    // Runs OnValidate with the new native value (nullptr for NULL) made
    // readable through this field; the dataset calls it before storing.
    void Validate(const void *buffer);
    // Runs OnChange; the dataset calls it after a value was stored.
    void Change();

    const TFieldNotifyEvent &OnChange() const { return onChange_; }
    void SetOnChange(TFieldNotifyEvent handler) { onChange_ = std::move(handler); }
    const TFieldNotifyEvent &OnValidate() const { return onValidate_; }
    void SetOnValidate(TFieldNotifyEvent handler) { onValidate_ = std::move(handler); }
    const TFieldGetTextEvent &OnGetText() const { return onGetText_; }
    void SetOnGetText(TFieldGetTextEvent handler) { onGetText_ = std::move(handler); }
    const TFieldSetTextEvent &OnSetText() const { return onSetText_; }
    void SetOnSetText(TFieldSetTextEvent handler) { onSetText_ = std::move(handler); }

protected:
    TField(TFieldType dataType, int size);

    // The kinds override the accessors they support; the others raise the
    // access error naming the requested type.
    virtual std::string GetAsString() const;
    virtual void SetAsStringValue(const std::string &value);
    virtual std::u16string GetAsWideString() const;
    virtual void SetAsWideStringValue(const std::u16string &value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerValue(int32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntValue(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatValue(double value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanValue(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeValue(TDateTime value);
    virtual Variant GetAsVariant() const = 0;
    virtual void SetVariantValue(const Variant &value);
    // Display (true) or edit (false) text of a non-NULL value; "" for NULL.
    virtual std::string GetDisplayText(bool displayText) const;
    virtual int DefaultDisplayWidth() const { return 10; }

    // A zeroed block for one native value, with two spare zero bytes after
    // it (so any text in it is terminated); small values stay on the stack.
    class TNativeValue {
    public:
        TNativeValue() = default;
        TNativeValue(const TNativeValue &) = delete;
        TNativeValue &operator=(const TNativeValue &) = delete;
        void Reset(size_t size);
        uint8_t *Data() { return data_; }
        const uint8_t *Data() const { return data_; }
        uint8_t operator[](size_t index) const { return data_[index]; }

    private:
        uint8_t small_[64] = {};
        std::vector<uint8_t> large_;
        uint8_t *data_ = small_;
    };

    [[noreturn]] void AccessError(const char *typeName) const;
    [[noreturn]] void InvalidText(const char *pattern, const std::string &text) const;
    // Reads the native value into `value`; false when NULL.
    bool ReadNative(TNativeValue &value) const;
    TDataSet &CheckedDataSet() const;

private:
    friend class TDataSet;
    friend class TFields;
    std::string GetTextValue(bool displayText) const;

    TDataSet *dataSet_ = nullptr;
    std::string fieldName_;
    std::string displayLabel_;
    TFieldType dataType_;
    TFieldKind fieldKind_ = fkData;
    int fieldNo_ = 0;
    int size_;
    int offset_ = 0;
    int displayWidth_ = 0;
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    bool defaultField_ = false; // created from a field definition at open, destroyed at close
    TDataSet *lookupDataSet_ = nullptr;
    std::string lookupKeyFields_;
    std::string lookupResultField_;
    std::string keyFields_;
    // While OnValidate runs: the value being validated (nullptr: NULL).
    const void *validating_ = nullptr;
    bool isValidating_ = false;
    TFieldNotifyEvent onChange_;
    TFieldNotifyEvent onValidate_;
    TFieldGetTextEvent onGetText_;
    TFieldSetTextEvent onSetText_;
};

// 8-bit text (ftString, ftFixedChar). Writing cuts the text to Size()
// characters and at an embedded zero.
class TStringField : public TField {
public:
    explicit TStringField(int size = 20, TFieldType dataType = ftString) : TField(dataType, size) {}
    int DataSize() const override { return Size() + 1; }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    std::u16string GetAsWideString() const override;
    void SetAsWideStringValue(const std::u16string &value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    Variant GetAsVariant() const override;
    std::string GetDisplayText(bool displayText) const override;
    int DefaultDisplayWidth() const override { return Size(); }
};

// UTF-16 text; Size() counts characters.
class TWideStringField : public TStringField {
public:
    explicit TWideStringField(int size = 20) : TStringField(size, ftWideString) {}
    int DataSize() const override { return (Size() + 1) * 2; }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    std::u16string GetAsWideString() const override;
    void SetAsWideStringValue(const std::u16string &value) override;
    Variant GetAsVariant() const override;
};

// Whole numbers: ftSmallint, ftWord, ftInteger, ftAutoInc, ftLargeint.
// Writing a value outside the kind's range raises "<value> is not a valid
// value for field '<name>'. The allowed range is <min> to <max>".
class TIntegerField : public TField {
public:
    explicit TIntegerField(TFieldType dataType = ftInteger);
    int DataSize() const override;
    int64_t MinValue() const { return minValue_; }
    int64_t MaxValue() const { return maxValue_; }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    Variant GetAsVariant() const override;
    std::string GetDisplayText(bool displayText) const override;

private:
    int64_t minValue_;
    int64_t maxValue_;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
public:
    TLargeintField() : TIntegerField(ftLargeint) {}
};

// Floating point: ftFloat, ftCurrency, ftBCD.
class TFloatField : public TField {
public:
    explicit TFloatField(TFieldType dataType = ftFloat) : TField(dataType, 0) {}
    int DataSize() const override { return 8; }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerValue(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntValue(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    Variant GetAsVariant() const override;
    std::string GetDisplayText(bool displayText) const override;
};

class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
};

// Booleans. The texts are "True" and "False" unless DisplayValues gives
// "<true text>;<false text>"; setting the text accepts either text (or
// "true" / "false") regardless of case, and "" clears the field.
class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean, 0) {}
    int DataSize() const override { return 1; }
    const std::string &DisplayValues() const { return displayValues_; }
    void SetDisplayValues(std::string values);

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanValue(bool value) override;
    Variant GetAsVariant() const override;
    std::string GetDisplayText(bool displayText) const override;
    int DefaultDisplayWidth() const override { return 5; }

private:
    std::string displayValues_;
    std::string trueText_ = "True";
    std::string falseText_ = "False";
};

// Dates and times: ftDate, ftTime, ftDateTime. Texts use the process-wide
// format settings; DisplayFormat (format letters of FormatDateTime) shapes
// the display text when set.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType dataType = ftDateTime) : TField(dataType, 0) {}
    int DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
    const std::string &DisplayFormat() const { return displayFormat_; }
    void SetDisplayFormat(std::string format) { displayFormat_ = std::move(format); }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    double GetAsFloat() const override;
    void SetAsFloatValue(double value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeValue(TDateTime value) override;
    Variant GetAsVariant() const override;
    std::string GetDisplayText(bool displayText) const override;
    int DefaultDisplayWidth() const override { return 18; }

private:
    std::string displayFormat_;
};

class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
};

// Fixed-length bytes (ftBytes); the value is a byte array.
class TBytesField : public TField {
public:
    explicit TBytesField(int size = 16) : TField(ftBytes, size) {}
    int DataSize() const override { return Size(); }

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    Variant GetAsVariant() const override;
    void SetVariantValue(const Variant &value) override;
};

// BLOB values (ftBlob, ftGraphic and the other binary kinds), read and
// written through the dataset's BLOB streams. Every accessor opens a stream
// on the current record, so the dataset's cursor is at the active record.
class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType dataType = ftBlob) : TField(dataType, 0) {}
    int DataSize() const override { return 0; }
    bool IsBlob() const override { return true; }
    // Set by a write through a stream since the record was read.
    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }

    void LoadFromStream(TStream &stream);
    void SaveToStream(TStream &stream) const;
    void LoadFromFile(const std::string &fileName);
    void SaveToFile(const std::string &fileName) const;
    std::vector<uint8_t> AsBytes() const;
    void SetAsBytes(const std::vector<uint8_t> &bytes);
    int64_t BlobSize() const;
    // Empties the value: a write stream opened and closed without writing.
    void Clear() override;

protected:
    std::string GetAsString() const override;
    void SetAsStringValue(const std::string &value) override;
    Variant GetAsVariant() const override;
    void SetVariantValue(const Variant &value) override;
    std::string GetDisplayText(bool displayText) const override;

private:
    bool modified_ = false;
};

// 8-bit text in a BLOB (ftMemo, ftFmtMemo); Value is the text.
class TMemoField : public TBlobField {
public:
    explicit TMemoField(TFieldType dataType = ftMemo) : TBlobField(dataType) {}

protected:
    Variant GetAsVariant() const override;
    std::string GetDisplayText(bool displayText) const override;
};

// A picture in a BLOB (ftGraphic).
class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(ftGraphic) {}
};

// A new field of the kind that serves `dataType` with `size`; raises
// "Field '<name>' is of an unknown type" for a type without a kind.
std::unique_ptr<TField> CreateFieldForType(TFieldType dataType, int size, const std::string &name);

// The fields of a dataset, in order. The list owns its fields.
class TFields {
public:
    TFields() = default;
    TFields(const TFields &) = delete;
    TFields &operator=(const TFields &) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TField &Fields(int index) const { return *items_.at(static_cast<size_t>(index)); }
    TField &operator[](int index) const { return Fields(index); }
    // The field named `name` (case-insensitive), nullptr when none.
    TField *FindField(std::string_view name) const;
    // As FindField; raises EDatabaseError "Field '<name>' not found".
    TField &FieldByName(std::string_view name) const;
    int IndexOf(const TField *field) const;

private:
    friend class TDataSet;
    TField &Add(std::unique_ptr<TField> field);
    std::unique_ptr<TField> Remove(TField *field);
    std::vector<std::unique_ptr<TField>> items_;
};

} // namespace smulo
