#include "imaging/JpegEnd.h"

#include <cstddef>
#include <cstring>

namespace cd {

namespace {

constexpr unsigned char kSoi = 0xD8, kEoi = 0xD9, kTem = 0x01;

bool isRestart(unsigned char m) {
    return m >= 0xD0 && m <= 0xD7;
}

} // namespace

bool hasEndOfImage(std::span<const unsigned char> b) {
    const std::size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != kSoi) return false;
    std::size_t i = 2;
    while (i < n) {
        // Find the next 0xFF: in entropy-coded data, or bytes between segments that the
        // decoder would pass over too.
        const void* ff = std::memchr(b.data() + i, 0xFF, n - i);
        if (!ff) return false;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - b.data());
        while (i < n && b[i] == 0xFF) // fill bytes may stand before any marker
            ++i;
        if (i == n) return false;
        const unsigned char m = b[i++];
        if (m == 0x00 || isRestart(m) || m == kTem || m == kSoi) continue; // no segment
        if (m == kEoi) return true;
        if (n - i < 2) return false;
        const std::size_t length = std::size_t{b[i]} << 8 | b[i + 1];
        if (length < 2 || length > n - i) return false;
        i += length; // after a scan's header, its entropy-coded data
    }
    return false;
}

} // namespace cd
