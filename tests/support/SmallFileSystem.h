#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cd::test {

// A memory file system of its own (tmpfs) of `bytes` bytes, on a fresh folder, unmounted and
// removed when the object goes: a disk that fills up after a known amount of data, for the
// writers' full-disk paths. Mounting needs root (the tests run as root); where it fails,
// mounted() is false and whyNot() says why, for the test's skip message. Mounted read-only, it
// is a folder nobody can write, root included (root writes through permission bits).
class SmallFileSystem {
public:
    enum class Access { ReadWrite, ReadOnly };
    explicit SmallFileSystem(std::size_t bytes, Access access = Access::ReadWrite);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Free bytes as an ordinary user sees them (statvfs f_bavail), asked directly.
    std::uint64_t freeBytes() const;

private:
    std::string path_;
    bool mounted_ = false;
    std::string whyNot_;
};

} // namespace cd::test
