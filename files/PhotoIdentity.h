#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace cd {

// What tells one photo from another: a camera that rewrites a photo under the same name changes
// its size or its last-write time. The scan's choice and the skip decision both use it.
struct PhotoIdentity {
    std::string name; // without the folder
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0; // last-write time, nanoseconds since the epoch

    friend bool operator==(const PhotoIdentity&, const PhotoIdentity&) = default;
};

// The last-write time of a stat at the file system's full resolution.
inline std::int64_t mtimeNsOf(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL +
           static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

// The one way an identity is made: a name and the stat of the file it names.
inline PhotoIdentity photoIdentity(std::string name, const struct stat& st) {
    return PhotoIdentity{std::move(name), static_cast<std::int64_t>(st.st_size), mtimeNsOf(st)};
}

// The identity of the photo `name` in `folder` as it stands now (one stat, the file is not
// opened), or nothing when it cannot be looked at (missing, not a regular file).
std::optional<PhotoIdentity> photoIdentity(const std::string& folder, const std::string& name);

} // namespace cd
