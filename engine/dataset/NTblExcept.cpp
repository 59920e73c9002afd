/*
 * Builds the text of each numbered engine exception from the code table and stores the code with
 * the message number it selected. Every constructor goes through BuildMessage: look up the text,
 * optionally fill it, prefix the component name, append the padded code.
 */
#include "engine/dataset/NTblExcept.h"

#include "engine/dataset/NTblConst.h"

#include <cstdio>

namespace smulo {

std::string NTblException::BuildMessage(int32_t code, std::string_view componentName, std::span<const TFormatArg> args,
                                        bool withArgs)
{
    const std::string_view text = NTblMessageText(NTblMessageNoOfCode(code));
    std::string message = withArgs ? Format(text, args) : std::string(text);
    if (!componentName.empty())
        message = std::string(componentName) + ": " + message;
    // "%5d" with every blank replaced by "0".
    char digits[16];
    // Blanks become zeros, so 1088 gives "01088" and 42 gives "00042"; larger codes keep all their
    // digits.
    std::snprintf(digits, sizeof digits, "%5d", static_cast<int>(code));
    for (char *p = digits; *p; ++p)
        if (*p == ' ')
            *p = '0';
    message += " - Native error: ";
    message += digits;
    return message;
}

// No arguments: placeholders stay as written.
NTblException::NTblException(int32_t code, std::string_view componentName)
    : Exception(BuildMessage(code, componentName, {}, false)), nativeError_(code), messageNo_(NTblMessageNoOfCode(code))
{
}

NTblException::NTblException(int32_t code, std::string_view componentName, std::initializer_list<TFormatArg> args)
    : NTblException(code, componentName, std::span<const TFormatArg>(args.begin(), args.size()))
{
}

NTblException::NTblException(int32_t code, std::string_view componentName, std::span<const TFormatArg> args)
    : Exception(BuildMessage(code, componentName, args, true)), nativeError_(code),
      messageNo_(NTblMessageNoOfCode(code))
{
}

} // namespace smulo
