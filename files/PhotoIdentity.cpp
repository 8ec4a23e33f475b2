/*
 * Joins folder and name for the stat, but keeps the bare name in the identity it returns.
 */
#include "files/PhotoIdentity.h"

namespace cd {

std::optional<PhotoIdentity> photoIdentity(const std::string& folder, const std::string& name) {
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return photoIdentity(name, st);
}

} // namespace cd
