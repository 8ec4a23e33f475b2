#pragma once

#include "platform/sys/ReplaceFile.h"

#include <span>
#include <string>
#include <string_view>

namespace cd {

// Replaces `path` with `bytes` through replaceAtomically (platform/sys/ReplaceFile.h, which
// also says how temporary files are named and when leftovers go): no reader ever sees a
// half-written file and a failure leaves the old file as it was. The leftovers of sequence
// copies are removed at start-up (removePublishLeftovers).
//
// An existing file keeps its permission bits (and, where allowed, its owner); a new one gets
// 0644 less the umask. A read-only file is not replaced (replaceRefusal).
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

} // namespace cd
