#pragma once

#include "platform/sys/UnfilledBytes.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cd {

// An open file descriptor, closed when it goes; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(fd_, -1); }
    // Closes it now and says how that went: 0, or the errno of close() (where some file systems
    // report a failed write).
    int close();

private:
    int fd_;
};

// Bytes read straight into a buffer that nothing zero-filled first (a 100 MB settings file is
// read often enough for that to count).
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

// Reads `fd` to its end (not to the size it had at open: a file may grow meanwhile), into
// storage first sized for `sizeHint` bytes (what fstat said). More than `maxBytes` fails with
// EFBIG. Returns 0 or the errno that stopped it; EINTR is retried.
int readAll(int fd, ReadBuffer& out, std::size_t sizeHint, std::size_t maxBytes);
int readAll(int fd, std::vector<unsigned char>& out, std::size_t sizeHint, std::size_t maxBytes);
int readAll(int fd, UnfilledBytes& out, std::size_t sizeHint, std::size_t maxBytes);

// The whole of the small file at `path` (a record of a few lines), at most `maxBytes`, into
// `out`. Returns 0 or the errno that stopped it (ENOENT: there is none), `out` then untouched.
int readSmallFile(const std::string& path, std::string& out, std::size_t maxBytes);

// Writes all of `parts`, in order, gathered (writev) where there are several. Returns 0 or the
// errno of the failed write (EIO for one that wrote nothing); EINTR is retried.
int writeAll(int fd, std::span<const std::string_view> parts);
int writeAll(int fd, std::span<const unsigned char> bytes);

} // namespace cd
