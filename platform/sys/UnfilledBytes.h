#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace cd {

// An allocator that leaves bytes as they come from the heap when a vector grows without a
// value: a photo read whole and a raster the decoder writes whole are not zero-filled first
// (megabytes a cycle, and the first touch of every page).
template <class T> struct UnfilledAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UnfilledAllocator<U>; };
    UnfilledAllocator() = default;
    template <class U> UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Bytes in such a vector; compared with plain vectors by their contents.
using UnfilledBytes = std::vector<unsigned char, UnfilledAllocator<unsigned char>>;
inline bool operator==(const UnfilledBytes& a, const std::vector<unsigned char>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace cd
