/*
 * Owns file descriptors and reads or writes whole contents through them, returning 0 or an errno
 * for failed system calls. The reads share readInto, which asks its caller for storage, so one
 * loop serves the plain buffer and the containers alike. Both writes end in the gathered writeAll,
 * which carries on after a short write.
 */
#include "platform/sys/FileDescriptor.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace cd {

void FileDescriptor::reset(int fd) {
    // The result of this close is dropped; a caller that must know of a failed write calls close()
    // first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() {
    // Given up before closing, so the destructor does not close the same number again, even after
    // a failure. With none held, this gives EBADF.
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

namespace {

// The one read loop. `grow(capacity, kept)` gives storage of `capacity` bytes that holds the
// first `kept` bytes read so far.
int readInto(int fd, std::size_t sizeHint, std::size_t maxBytes, std::size_t& size,
             const std::function<char*(std::size_t capacity, std::size_t kept)>& grow) {
    // One byte past the hint, so that a file of the size fstat said ends without a second
    // allocation: the read that finds the end has room to be tried.
    std::size_t capacity = std::max<std::size_t>(std::min(sizeHint, maxBytes) + 1, 1 << 12);
    // A hint of 10000 under a larger limit gives 10001 bytes; a hint of 0 gives 4096.
    char* data = grow(capacity, 0);
    size = 0;
    for (;;) {
        if (size == capacity) {
            if (capacity > maxBytes) return EFBIG;
            // Never more than one byte past the limit: that byte is how a larger file shows.
            capacity = std::min(capacity * 2, maxBytes + 1);
            data = grow(capacity, size);
        }
        const ssize_t got = ::read(fd, data + size, capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    // The first buffer has at least 4096 bytes whatever the limit, so with a maxBytes of 100 a
    // 300-byte file ends without reaching the test in the loop.
    return size > maxBytes ? EFBIG : 0;
}

} // namespace

int readSmallFile(const std::string& path, std::string& out, std::size_t maxBytes) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    ReadBuffer bytes;
    if (const int err = readAll(fd.get(), bytes, 0, maxBytes)) return err;
    // Assigned only once the whole file has been read, which keeps the caller's old text on
    // failure.
    out.assign(bytes.view());
    return 0;
}

int readAll(int fd, ReadBuffer& out, std::size_t sizeHint, std::size_t maxBytes) {
    return readInto(fd, sizeHint, maxBytes, out.size,
                    [&out](std::size_t capacity, std::size_t kept) {
                        std::unique_ptr<char[]> bigger(new char[capacity]);
                        // The old block must live until its bytes are copied; the move below then
                        // frees it. If a read fails, the bytes read so far stay in out.
                        if (kept > 0) std::memcpy(bigger.get(), out.data.get(), kept);
                        out.data = std::move(bigger);
                        return out.data.get();
                    });
}

namespace {

template <class Bytes>
int readAllInto(int fd, Bytes& out, std::size_t sizeHint, std::size_t maxBytes) {
    std::size_t size = 0;
    const int err =
        readInto(fd, sizeHint, maxBytes, size, [&out](std::size_t capacity, std::size_t) {
            // Relies on resize keeping the bytes already read, so the kept count is not needed.
            out.resize(capacity);
            return reinterpret_cast<char*>(out.data());
        });
    // Cut to what was read, or emptied on failure so that no partial content is left.
    out.resize(err == 0 ? size : 0);
    if (err != 0) out.shrink_to_fit();
    return err;
}

} // namespace

int readAll(int fd, std::vector<unsigned char>& out, std::size_t sizeHint, std::size_t maxBytes) {
    return readAllInto(fd, out, sizeHint, maxBytes);
}

int readAll(int fd, UnfilledBytes& out, std::size_t sizeHint, std::size_t maxBytes) {
    return readAllInto(fd, out, sizeHint, maxBytes);
}

int writeAll(int fd, std::span<const std::string_view> partsIn) {
    // The views are copied because a short write trims them; the bytes themselves are not.
    std::vector<std::string_view> parts(partsIn.begin(), partsIn.end());
    std::size_t first = 0;
    // The first part is kept non-empty, here and by the loop after each write, so a writev that
    // returns 0 means no progress rather than nothing to write.
    while (first < parts.size() && parts[first].empty())
        ++first;
    while (first < parts.size()) {
        iovec iov[256];
        int n = 0;
        for (std::size_t i = first; i < parts.size() && n < 256; ++i, ++n)
            iov[n] = {const_cast<char*>(parts[i].data()), parts[i].size()};
        const ssize_t put = ::writev(fd, iov, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        auto done = static_cast<std::size_t>(put);
        // With parts of 5, 0 and 7 bytes and 8 written, the first leaves 3, the empty one is
        // passed over, and 3 bytes come off the third, leaving 4 for the next round.
        while (first < parts.size() && done >= parts[first].size())
            done -= parts[first++].size();
        if (done > 0) parts[first].remove_prefix(done);
    }
    return 0;
}

int writeAll(int fd, std::span<const unsigned char> bytes) {
    const std::string_view part(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return writeAll(fd, std::span(&part, 1));
}

} // namespace cd
