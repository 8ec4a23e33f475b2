#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cd {

// Replaces `path` with `bytes` so that no reader ever sees a half-written file and a failure
// leaves the old file as it was: the bytes go to a temporary file in the same folder (a hidden
// name that does not end in ".jpg", so neither the folder scan nor an upload of "*.jpg" picks
// it up), are flushed to disk and then renamed over `path`.
//
// An existing file keeps its permission bits (and, where allowed, its owner); a new one gets
// 0644 less the umask. A file whose owner has no write permission counts as read-only and is
// not replaced, decided by the mode bits since root could write it anyway.
//
// Any failure removes the temporary file and throws "Cannot create file "<path>". <reason>".
void writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes);

inline void writeFileAtomically(const std::string& path, std::string_view bytes) {
    writeFileAtomically(
        path, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

} // namespace cd
