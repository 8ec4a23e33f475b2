/*
 * Asks getcwd for the directory with a buffer of 4096 bytes, doubled for as long as ERANGE says
 * the path did not fit.
 */
#include "platform/sys/CurrentDir.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace cd {

std::string processCurrentDir() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace cd
