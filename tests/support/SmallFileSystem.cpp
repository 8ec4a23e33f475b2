/*
 * Mounts a tmpfs of a given size on a fresh folder; a step that fails leaves its reason in whyNot_
 * instead of throwing, and the destructor undoes just the steps that succeeded, going by mounted_
 * and a non-empty path_.
 */
#include "support/SmallFileSystem.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cd::test {

SmallFileSystem::SmallFileSystem(std::size_t bytes, Access access) {
    std::string pattern = "/tmp/cdsmallfs-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        whyNot_ = std::string("cannot make a folder: ") + std::strerror(errno);
        return;
    }
    path_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const unsigned long flags =
        MS_NOSUID | MS_NODEV | (access == Access::ReadOnly ? MS_RDONLY : 0UL);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        whyNot_ = "cannot mount a tmpfs of its own (needs root or CAP_SYS_ADMIN): " +
                  std::string(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    // Detaching works even while a file there is still open, and it comes before rmdir, which
    // refuses a mount point.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
}

std::uint64_t SmallFileSystem::freeBytes() const {
    struct statvfs fs {};
    if (::statvfs(path_.c_str(), &fs) != 0) throw std::runtime_error("statvfs failed");
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

} // namespace cd::test
