/*
 * Keeps one process-wide handler in a function-local static that SetExceptionHandler swaps.
 * HandleException routes errors to that handler or to standard error, and HandleCurrentException
 * rethrows the exception in flight to sort it.
 */
#include "platform/core/ExceptionHandler.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace smulo {

namespace {

TExceptionHandler &InstalledHandler()
{
    static TExceptionHandler handler;
    return handler;
}

void WriteToStandardError(const char *text) noexcept
{
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::fflush(stderr);
}

} // namespace

TExceptionHandler SetExceptionHandler(TExceptionHandler handler)
{
    return std::exchange(InstalledHandler(), std::move(handler));
}

void Abort()
{
    throw EAbort();
}

void HandleException(const std::exception &error) noexcept
{
    if (dynamic_cast<const EAbort *>(&error))
        return;
    try {
        const TExceptionHandler &handler = InstalledHandler();
        if (handler) {
            handler(error);
            return;
        }
        WriteToStandardError(error.what());
        return;
    } catch (const std::exception &handlerError) {
        // A handler that raises gets its own message written first, and the original error's
        // message is written after it.
        WriteToStandardError(handlerError.what());
    } catch (...) {
        WriteToStandardError("Unknown exception in the exception handler");
    }
    WriteToStandardError(error.what());
}

void HandleCurrentException() noexcept
{
    try {
        // A bare rethrow needs an active exception; outside a catch block it ends the program
        // through std::terminate.
        throw;
    } catch (const std::exception &error) {
        HandleException(error);
    } catch (...) {
        HandleException(std::runtime_error("Unknown exception"));
    }
}

} // namespace smulo
