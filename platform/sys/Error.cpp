/*
 * Composes error messages and fetches the text of the exception in flight; the full stop is left
 * to errorBoxText, so that it is added only for display.
 */
#include "platform/sys/Error.h"

#include <cstring>
#include <new>

namespace cd {

std::string errorBoxText(const std::string& message) {
    // Compared unsigned, so a message ending in a UTF-8 accented letter (bytes from 0x80) gets its
    // full stop too.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string systemReason(int errnum) {
    std::string reason = std::strerror(errnum);
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

Error cannotOpenFile(const std::string& path, int errnum) {
    return Error("Cannot open file \"" + path + "\". " + systemReason(errnum));
}

Error cannotCreateFile(const std::string& path, int errnum) {
    return Error("Cannot create file \"" + path + "\". " + systemReason(errnum));
}

std::string currentErrorMessage() noexcept {
    try {
        // Rethrown so that the clauses below can sort it by type; with no exception being handled
        // this would end the program.
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace cd
