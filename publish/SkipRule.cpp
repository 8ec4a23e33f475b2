/*
 * Decides whether a run may skip its photo and what the next run compares against. photoIdentity()
 * describes the file, skipsRun() compares that with the remembered identity, and rememberedAfter()
 * gives the one to keep. Nothing is stored here: the caller carries the memory from run to run.
 */
#include "publish/SkipRule.h"

#include <sys/stat.h>

namespace cd {

std::optional<PhotoIdentity> photoIdentity(const std::string& folder, const std::string& name) {
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    PhotoIdentity id;
    id.name = name;
    id.size = static_cast<std::int64_t>(st.st_size);
    // Widened to 64 bits before multiplying; 12 s and 5 ns become 12000000005.
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return id;
}

bool skipsRun(const std::optional<PhotoIdentity>& remembered, bool listed,
              const std::optional<PhotoIdentity>& chosen) {
    // Both optionals are tested before they are dereferenced, so a missing identity on either side
    // means no skip.
    return listed && remembered && chosen && *remembered == *chosen;
}

bool remembersChosen(bool listed, bool haveChosen, RunEnd end) {
    if (!listed || !haveChosen) return false;
    switch (end) {
    case RunEnd::PhotoFailed:
    case RunEnd::Completed:
        return true;
    case RunEnd::PhotoBusy:
    case RunEnd::OtherFailure:
        break;
    }
    return false;
}

std::optional<PhotoIdentity> rememberedAfter(const std::optional<PhotoIdentity>& remembered,
                                             bool listed,
                                             const std::optional<PhotoIdentity>& chosen,
                                             RunEnd end) {
    return remembersChosen(listed, chosen.has_value(), end) ? chosen : remembered;
}

} // namespace cd
