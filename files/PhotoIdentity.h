#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace cd {

// A last-write time at the file system's full resolution, as a stat gives it: seconds since
// 1970 (negative before) and the nanoseconds into that second, always counted forward (0 to
// 999999999). Kept apart, since a count of nanoseconds since 1970 leaves 64 bits after
// 2262-04-11. The later time compares greater.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// What tells one photo from another: a camera that rewrites a photo under the same name changes
// its size or its last-write time. The scan's choice and the skip decision both use it.
struct PhotoIdentity {
    std::string name; // without the folder
    std::int64_t size = 0;
    FileTime mtime; // last-write time

    friend bool operator==(const PhotoIdentity&, const PhotoIdentity&) = default;
};

// The last-write time of a stat at the file system's full resolution.
inline FileTime mtimeOf(const struct stat& st) {
    return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The one way an identity is made: a name and the stat of the file it names.
inline PhotoIdentity photoIdentity(std::string name, const struct stat& st) {
    return PhotoIdentity{std::move(name), static_cast<std::int64_t>(st.st_size), mtimeOf(st)};
}

// The identity of the photo `name` in `folder` as it stands now (one stat, the file is not
// opened), or nothing when it cannot be looked at (missing, not a regular file).
std::optional<PhotoIdentity> photoIdentity(const std::string& folder, const std::string& name);

} // namespace cd
