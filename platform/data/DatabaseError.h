// Errors of the dataset framework: the EDatabaseError class and every
// message text the framework itself raises, kept together so the wording is
// consistent. Engine implementations raise their own texts; the framework's
// texts are the ones a user sees for misuse of fields, states and lists.
#pragma once

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace smulo {

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// Raises EDatabaseError with `message`.
[[noreturn]] void DatabaseError(std::string message);
// Raises EDatabaseError with `pattern` filled by the bounded %s / %d formatter.
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<TFormatArg> args);

// The framework's messages ("%s" is filled with names or values).
namespace dbmsg {
inline constexpr const char *SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char *SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char *SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char *SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char *SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char *SRecordNotFound = "Record not found";
inline constexpr const char *SBookmarkNotAvailable = "Bookmark not available";
inline constexpr const char *SNotSupported = "Operation not supported";
inline constexpr const char *SRecordBufferFailed = "Cannot allocate a record buffer";
inline constexpr const char *SWriteInPositionalRead = "Field '%s' cannot be written during a positional read";
inline constexpr const char *SBlobInPositionalRead = "BLOB field '%s' cannot be opened during a positional read";
inline constexpr const char *SFieldRequired = "Field '%s' must have a value";
inline constexpr const char *SFieldNotFound = "Field '%s' not found";
inline constexpr const char *SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char *SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char *SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char *SFieldTypeUnknown = "Field '%s' is of an unknown type";
inline constexpr const char *SFieldNotBlob = "Field '%s' is not a BLOB field";
inline constexpr const char *SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char *SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char *SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char *SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char *SInvalidDateValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr const char *SDateOutOfRange = "The date lies outside the range of field '%s'";
inline constexpr const char *SFieldHasNoDataSet = "Field '%s' has no dataset";
inline constexpr const char *SLookupInfoMissing = "Lookup information for field '%s' is incomplete";
inline constexpr const char *SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char *SDataSourceChange = "DataSource cannot be changed";
inline constexpr const char *SIndexNotFound = "Index '%s' not found";
inline constexpr const char *SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char *SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char *SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char *SInvalidVarKeyValues = "The number of key values does not match the number of key fields";
} // namespace dbmsg

} // namespace smulo
