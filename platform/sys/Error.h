#pragma once

#include <stdexcept>
#include <string>

namespace cd {

// Every error that ends a handler is one of these; its message is what the error box shows
// (before the full-stop rule). Raised by our own code only; never thrown through C frames.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The text of the error box for a message: a full stop is appended when the message is not
// empty and its last byte sorts after '.' (letters and digits do; '.', ' ', ')', '!' and quotes
// do not).
std::string errorBoxText(const std::string& message);

// "Cannot open file "%s". %s" / "Cannot create file "%s". %s" with the system's reason for errno,
// its trailing full stops removed.
std::string systemReason(int errnum);
Error cannotOpenFile(const std::string& path, int errnum);
Error cannotCreateFile(const std::string& path, int errnum);

// The message of the exception being handled, for use inside a catch block: what() of any
// std::exception, "Out of memory", or "Unknown error".
std::string currentErrorMessage() noexcept;

} // namespace cd
