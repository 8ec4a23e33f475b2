#pragma once

#include <cstdint>
#include <string>

namespace cd {

// What tells one photo from another for the skip decision: a camera that rewrites a photo under
// the same name changes its size or its last-write time.
struct PhotoIdentity {
    std::string name;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0; // last-write time, nanoseconds since the epoch

    friend bool operator==(const PhotoIdentity&, const PhotoIdentity&) = default;
};

} // namespace cd
