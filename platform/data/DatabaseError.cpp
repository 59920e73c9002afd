/*
 * Both helpers throw EDatabaseError and never return; the Fmt variant formats the pattern first.
 */
#include "platform/data/DatabaseError.h"

namespace smulo {

void DatabaseError(std::string message)
{
    throw EDatabaseError(std::move(message));
}

void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<TFormatArg> args)
{
    throw EDatabaseError(Format(pattern, args));
}

} // namespace smulo
