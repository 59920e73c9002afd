// The base of every error the engine and the runtime layer raise: a message
// text, in the engine's 8-bit code page (Windows-1252). Layers above add
// their own kinds (NTblException with a native code, EDatabaseError).
#pragma once

#include <exception>
#include <string>

namespace smulo {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}

    const std::string &Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised by the streams when fewer bytes than asked for can be read or written.
class EReadError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// Raised when a file cannot be opened or created.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

} // namespace smulo
