#include "platform/sys/ReplaceFile.h"

#include "platform/sys/FileDescriptor.h"
#include "platform/sys/LinkTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <vector>

namespace cd {

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kSuffixLength = 8;
constexpr int kSlots = 100;

bool isSuffixChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Past the slots, names are drawn at random: only a file system without locks, where a dead
// writer's slot cannot be told from a live one's, ever gets there.
std::string randomSuffix() {
    static std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string s(kSuffixLength, '0');
    for (auto& c : s)
        c = kChars[pick(engine)];
    return s;
}

std::string slotSuffix(int slot) {
    if (slot >= kSlots) return randomSuffix();
    std::string s = "writer00";
    s[6] = static_cast<char>('0' + slot / 10);
    s[7] = static_cast<char>('0' + slot % 10);
    return s;
}

// The temporary name of `target` for `slot`, beside it.
std::string temporaryPath(const std::string& target, int slot) {
    const std::string folder = folderOf(target);
    return (folder == "/" ? "" : folder) + "/." + std::string(temporaryBase(nameOf(target))) +
           std::string(kTempMark) + slotSuffix(slot);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens a leftover only to lock it: for reading, or for writing where the file's mode allows
// only that (a final file of mode 0200 gives its temporary files that mode too). Never follows
// a link, never blocks on a FIFO.
int openToLock(int dirFd, const char* name) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(dirFd, name, O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name, O_WRONLY | kFlags);
    return fd;
}

// Removes `name` (in the folder `dirFd`, or a path when that is AT_FDCWD) if it is a regular
// file that no writer holds. While we hold the lock no writer can take it; the name must still
// be the file we locked (a writer may have renamed it into place and let go meanwhile).
bool removeIfStale(int dirFd, const char* name) {
    const FileDescriptor fd(openToLock(dirFd, name));
    if (!fd.valid()) return false;
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) &&
           ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
           ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(locked, named) &&
           ::unlinkat(dirFd, name, 0) == 0;
}

// Takes the writer's lock on a file just created under `name`. A cleaner may have opened the
// file in the moment before the lock (it was not held yet, so the file looked stale) and
// removed it: then the name is no longer ours and another must be made.
bool lockFreshFile(int fd, const std::string& name) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held: a cleaner has it and will remove it. No locks on this file system at all: no
        // cleaner can lock it either, so nobody removes it behind our back.
        return errno != EWOULDBLOCK;
    }
    struct stat mine {};
    struct stat named {};
    return ::fstat(fd, &mine) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(mine, named);
}

// The temporary file: created in the first free slot, removed again unless committed. The lock
// is held by a second descriptor of the same open file, so that the writing one can be closed
// (where some file systems report a write error) before the rename while the lock stays until
// after it.
class TempFile {
public:
    TempFile(const std::string& target, mode_t mode) {
        int slot = 0;
        for (int attempt = 0; attempt < 3 * kSlots; ++attempt) {
            std::string candidate = temporaryPath(target, slot);
            FileDescriptor fd(::open(candidate.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
            if (!fd.valid()) {
                if (errno != EEXIST) {
                    errnum_ = errno;
                    return;
                }
                // A killed writer's: cleared and tried again. A live writer's: the next slot.
                if (slot >= kSlots || !removeIfStale(AT_FDCWD, candidate.c_str())) ++slot;
                continue;
            }
            if (!lockFreshFile(fd.get(), candidate)) {
                ++slot;
                continue;
            }
            lock_.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            if (!lock_.valid()) {
                errnum_ = errno;
                ::unlink(candidate.c_str());
                return;
            }
            fd_ = std::move(fd);
            path_ = std::move(candidate);
            // The leftovers of this file in the slots after ours.
            for (int later = slot + 1; later < kSweptSlots; ++later)
                removeIfStale(AT_FDCWD, temporaryPath(target, later).c_str());
            return;
        }
        errnum_ = EEXIST;
    }
    ~TempFile() {
        // Removed while still locked, so no cleaner ever sees it unlocked.
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    int createErrno() const { return errnum_; }
    const std::string& path() const { return path_; }

    // Writes, flushes and closes the writing descriptor: 0 or the errno of the failed step.
    int fill(std::span<const std::string_view> parts) {
        if (const int err = writeAll(fd_.get(), parts); err != 0) return err;
        if (::fsync(fd_.get()) != 0) return errno;
        return fd_.close();
    }
    void committed() { committed_ = true; }

private:
    FileDescriptor fd_;
    FileDescriptor lock_;
    int errnum_ = 0;
    std::string path_;
    bool committed_ = false;
};

void syncFolder(const std::string& folder) {
    // Makes the rename itself durable; a folder that cannot be synced loses nothing now.
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Gives the file `from` the name `to` unless that name is taken (EEXIST then).
int placeWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // No such rename here: a hard link is made only under a free name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Neither (a file system without hard links): the best that is left is to look first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string_view temporaryBase(std::string_view name) {
    return name.substr(0, kMaxTemporaryBase);
}

std::string_view baseOfTemporaryName(std::string_view name) {
    if (name.size() < 1 + 1 + kTempMark.size() + kSuffixLength || name[0] != '.') return {};
    const std::string_view suffix = name.substr(name.size() - kSuffixLength);
    for (char c : suffix)
        if (!isSuffixChar(c)) return {};
    const std::size_t markAt = name.size() - kSuffixLength - kTempMark.size();
    if (name.substr(markAt, kTempMark.size()) != kTempMark) return {};
    const std::string_view base = name.substr(1, markAt - 1);
    if (base.size() > kMaxTemporaryBase) return {};
    return base;
}

int replaceRefusal(const std::string& target, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if ((st.st_mode & S_IWUSR) == 0) return EACCES;
    if (::geteuid() != 0 && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

int replaceAtomically(const std::string& target, std::span<const std::string_view> parts,
                      const struct stat* old, mode_t newFileMode) {
    TempFile temp(target, newFileMode);
    if (temp.fd() < 0) return temp.createErrno();
    if (old != nullptr) {
        if (::fchmod(temp.fd(), old->st_mode & 07777) != 0) return errno;
        if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
            (void)!::fchown(temp.fd(), old->st_uid, old->st_gid); // only root may; best effort
    }
    if (const int err = temp.fill(parts); err != 0) return err;
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return errno;
    temp.committed();
    syncFolder(folderOf(target));
    return 0;
}

int placeAtomically(const std::function<std::string(int number)>& nameFor, int maxNumber,
                    std::span<const std::string_view> parts, mode_t newFileMode,
                    std::string& placed) {
    TempFile temp(nameFor(1), newFileMode);
    if (temp.fd() < 0) return temp.createErrno();
    if (const int err = temp.fill(parts); err != 0) return err;
    for (int n = 1; n <= maxNumber; ++n) {
        std::string name = nameFor(n);
        const int err = placeWithoutReplacing(temp.path(), name);
        if (err == EEXIST) continue;
        if (err != 0) return err;
        temp.committed();
        syncFolder(folderOf(name));
        placed = std::move(name);
        return 0;
    }
    return EEXIST;
}

int removeStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view base)>& ours) {
    return removeStaleFiles(folder, [&ours](std::string_view name) {
        const std::string_view base = baseOfTemporaryName(name);
        return !base.empty() && ours(base);
    });
}

int removeStaleFiles(const std::string& folder,
                     const std::function<bool(std::string_view name)>& ours) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "/" : folder.c_str()),
                                            ::closedir);
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir.get());
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(dir.get()))
        if (ours(e->d_name)) candidates.emplace_back(e->d_name);
    int removed = 0;
    for (const std::string& name : candidates)
        if (removeIfStale(dirFd, name.c_str())) ++removed;
    return removed;
}

int removeStaleTemporariesOf(const std::string& path) {
    const LinkTarget link = writeTargetOf(path);
    const std::string& target = link.error == 0 ? link.path : path;
    const std::string base(temporaryBase(nameOf(target)));
    return removeStaleTemporaries(folderOf(target),
                                  [&base](std::string_view b) { return b == base; });
}

} // namespace cd
