// NTblException: the one exception class of the engine's numbered errors,
// raised by the dataset layer and the SQL processor. Its message comes from
// the code table (NTblConst.h), optionally filled with arguments, prefixed
// with the raising component's name and always ending in
// " - Native error: " and the code as five digits, for example
//   "Q: Error creating cursor handle. Try to use ExecSQL instead of Open method - Native error: 01088".
// Storage and container errors are plain Exceptions and not numbered.
#pragma once

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace smulo {

class NTblException : public Exception {
public:
    // The table text of `code` with its placeholders left as they are.
    // `componentName` is the raising component's Name; empty (or no
    // component) adds no prefix.
    explicit NTblException(int32_t code, std::string_view componentName = {});

    // The table text of `code` filled with `args` ("%s", "%d"; placeholders
    // without an argument stay). Arguments are never read as a template.
    NTblException(int32_t code, std::string_view componentName, std::initializer_list<TFormatArg> args);
    NTblException(int32_t code, std::string_view componentName, std::span<const TFormatArg> args);

    // The native error code given by the raiser.
    int32_t NativeError() const { return nativeError_; }
    // The number of the message that the code selected (0 for an unknown code).
    int32_t MessageNo() const { return messageNo_; }

    // The full message for the given parts, as the constructors build it.
    static std::string BuildMessage(int32_t code, std::string_view componentName, std::span<const TFormatArg> args,
                                    bool withArgs);

private:
    int32_t nativeError_;
    int32_t messageNo_;
};

} // namespace smulo
