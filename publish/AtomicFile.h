#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace cd {

// Replaces `path` with `bytes` so that no reader ever sees a half-written file and a failure
// leaves the old file as it was: the bytes go to a temporary file in the same folder (a hidden
// name that does not end in ".jpg", so neither the folder scan nor an upload of "*.jpg" picks
// it up), are flushed to disk and then renamed over `path`.
//
// The temporary file is "." + the file's name + ".tmp-" + eight letters or digits, and the
// writer holds an exclusive flock on it from its creation until the rename, so that a
// temporary file nobody holds is known to be left over from a writer that was killed. Such
// leftovers are removed at start-up (removePublishLeftovers), not here: a write must not cost a
// listing of a folder that may hold years of sequence copies.
//
// An existing file keeps its permission bits (and, where allowed, its owner); a new one gets
// 0644 less the umask. A file whose owner has no write permission counts as read-only and is
// not replaced, decided by the mode bits since root could write it anyway.
//
// A `path` that is a symbolic link is written through: the file it points at (the last of a
// chain, created when the link dangles) is replaced in that file's own folder, and the link
// stays a link (see writeTargetOf).
//
// Any failure removes the temporary file and throws "Cannot create file "<path>". <reason>".
void writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes);

inline void writeFileAtomically(const std::string& path, std::string_view bytes) {
    writeFileAtomically(
        path, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Writes `bytes` as a new file, never over another: at `path`, or when that name is taken (by
// anything, a dangling link too) at the first free numberedPath(path, 2), (path, 3), ... The
// name is taken by a rename that refuses to replace (or, where the file system lacks it, a hard
// link, which cannot either), so two writers never get the same name. The rest as
// writeFileAtomically; the error names `path`. Returns the path written.
std::string writeNewFileAtomically(const std::string& path, std::span<const unsigned char> bytes);

inline std::string writeNewFileAtomically(const std::string& path, std::string_view bytes) {
    return writeNewFileAtomically(
        path, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// What of a file's name its temporary file carries: the name itself, cut to its first
// kMaxTemporaryBase bytes so that the temporary name still fits the file system's limit.
inline constexpr std::size_t kMaxTemporaryBase = 200;
std::string_view temporaryBase(std::string_view name);

// The base carried by `name` if it is shaped like one of our temporary files ("." + base +
// ".tmp-" + eight ASCII letters or digits), else an empty view.
std::string_view baseOfTemporaryName(std::string_view name);

// Removes from `folder` every temporary file whose base `ours` accepts, that is a regular file,
// and that no writer holds: a non-blocking flock on it must succeed. A temporary file another
// program is writing right now is left alone, and so is everything that cannot be opened,
// locked or removed. Never throws. Returns how many were removed.
int removeStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view base)>& ours);

// The leftovers of writes of `path` alone (of what it points at, when it is a link).
int removeStaleTemporariesOf(const std::string& path);

} // namespace cd
