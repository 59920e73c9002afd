// The application's exception handler for the runtime layer: the one place an
// error goes when it must not travel further up the stack, such as out of a
// GUI event handler, a timer callback or a data-link notification. The
// application installs a handler (its general error display); without one the
// message is written to standard error. Nothing here ever raises.
#pragma once

#include "platform/core/Exception.h"

#include <exception>
#include <functional>
#include <string>

namespace smulo {

// The silent exception: it ends the current action without any message.
// HandleException passes it over without calling the handler.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Raises EAbort.
[[noreturn]] void Abort();

// Receives the message of an exception that reached the top of an event.
using TExceptionHandler = std::function<void(const std::exception &error)>;

// Installs `handler` (an empty function restores the default) and returns
// the previous one. Not to be called while other threads report errors.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// Hands `error` to the installed handler (EAbort is passed over). A handler that itself raises is
// contained: its error is written to standard error.
void HandleException(const std::exception &error) noexcept;

// To be called inside a catch block: hands the exception being handled to
// the installed handler (an exception not derived from std::exception is
// reported as "Unknown exception").
void HandleCurrentException() noexcept;

// Runs `action` and hands any exception it raises to the installed handler
// instead of letting it escape. Answers true when the action completed.
// The application wraps every GUI event handler that reaches the engine.
template <typename F> bool GuardedCall(F &&action) noexcept
{
    try {
        action();
        return true;
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}

// Runs `action` and drops any error it raises: for steps a caller may skip
// without a word (the program documents each such place). Answers true
// when the action completed.
template <typename F> bool IgnoringErrors(F &&action) noexcept
{
    try {
        action();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace smulo
