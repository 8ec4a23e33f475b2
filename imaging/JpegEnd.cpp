#include "imaging/JpegEnd.h"

#include <cstddef>

namespace cd {

namespace {

constexpr unsigned char kSoi = 0xD8, kEoi = 0xD9, kTem = 0x01;

bool isRestart(unsigned char m) {
    return m >= 0xD0 && m <= 0xD7;
}

// The search below is built twice, for AVX2 (32 bytes at a time, about twice as fast over a
// camera photo's megabytes) and for any x86-64; the processor's own is picked at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CD_WIDE_SEARCH __attribute__((target_clones("avx2", "default")))
#else
#define CD_WIDE_SEARCH
#endif

// The first 0xFF at or after `i` that is not stuffed (followed by 0x00), or `n`. Entropy-coded
// data hold a stuffed 0xFF every few hundred bytes, each of which the walk would pass over on
// its own; here a block is looked at whole, the compiler doing it many bytes at a time, and
// only a block with a candidate in it is looked at byte by byte.
CD_WIDE_SEARCH std::size_t nextUnstuffedFf(const unsigned char* b, std::size_t i, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    // b[j + 1] must be there for every j of the block.
    while (n - i > kBlock) {
        unsigned char found = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            found |= static_cast<unsigned char>((b[i + k] == 0xFF) & (b[i + k + 1] != 0x00));
        if (found) break;
        i += kBlock;
    }
    for (; i < n; ++i)
        if (b[i] == 0xFF && (i + 1 == n || b[i + 1] != 0x00)) return i;
    return n;
}

} // namespace

bool hasEndOfImage(std::span<const unsigned char> b) {
    const std::size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != kSoi) return false;
    std::size_t i = 2;
    while (i < n) {
        // Find the next 0xFF: in entropy-coded data, or bytes between segments that the
        // decoder would pass over too. A stuffed one (0xFF 0x00) is no marker: passed over.
        i = nextUnstuffedFf(b.data(), i, n);
        if (i == n) return false;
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
