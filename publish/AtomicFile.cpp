#include "publish/AtomicFile.h"

#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"
#include "publish/FileNames.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cd {

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kSuffixLength = 8;

bool isSuffixChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the writer's lock on a file just created under `name`. A cleaner of another instance
// may have opened the file in the moment before the lock (it was not held yet, so the file
// looked stale) and removed it: then the name is no longer ours and another must be made.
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

// The temporary file: created here, removed again unless committed. The lock is held by a
// second descriptor of the same open file, so that the writing one can be closed (where some
// file systems report a write error) before the rename while the lock stays until after it.
class TempFile {
public:
    explicit TempFile(const std::string& finalPath) {
        const std::string folder = folderOf(finalPath);
        const std::string base(temporaryBase(nameOf(finalPath)));
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = (folder == "/" ? "" : folder) + "/." + base +
                                    std::string(kTempMark) + randomSuffix();
            // 0644 goes through the umask like any new file would.
            const int fd = ::open(candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                break;
            }
            if (!lockFreshFile(fd, candidate)) {
                ::close(fd);
                continue;
            }
            const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (lock < 0) {
                errnum_ = errno;
                ::unlink(candidate.c_str());
                ::close(fd);
                return;
            }
            fd_ = fd;
            lock_ = lock;
            path_ = std::move(candidate);
            return;
        }
        errnum_ = errno != 0 ? errno : EEXIST;
    }
    ~TempFile() {
        // Removed while still locked, so no cleaner ever sees it unlocked.
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
        if (lock_ >= 0) ::close(lock_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    int createErrno() const { return errnum_; }
    const std::string& path() const { return path_; }

    // Closes the writing descriptor, reporting what close() says.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void committed() { committed_ = true; }

private:
    int fd_ = -1;
    int lock_ = -1;
    int errnum_ = 0;
    std::string path_;
    bool committed_ = false;
};

int writeAll(int fd, std::span<const unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void syncFolder(const std::string& folder) {
    // Makes the rename itself durable; a folder that cannot be synced loses nothing now.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

// Opens a leftover only to lock it: for reading, or for writing where the file's mode allows
// only that (a final file of mode 0200 gives its temporary files that mode too). Never follows
// a link, never blocks on a FIFO.
int openToLock(int dirFd, const char* name) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(dirFd, name, O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name, O_WRONLY | kFlags);
    return fd;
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

int removeStaleTemporaries(const std::string& folder,
                           const std::function<bool(std::string_view base)>& ours) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "/" : folder.c_str()),
                                            ::closedir);
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir.get());
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view base = baseOfTemporaryName(e->d_name);
        if (!base.empty() && ours(base)) candidates.emplace_back(e->d_name);
    }
    int removed = 0;
    for (const std::string& name : candidates) {
        const int fd = openToLock(dirFd, name.c_str());
        if (fd < 0) continue;
        struct stat locked {};
        struct stat named {};
        // While we hold the lock no writer can take it; the name must still be the file we
        // locked (a writer may have renamed it into place and let go meanwhile).
        if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(locked, named) && ::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

int removeStaleTemporariesOf(const std::string& path) {
    const LinkTarget link = writeTargetOf(path);
    const std::string& target = link.error == 0 ? link.path : path;
    const std::string base(temporaryBase(nameOf(target)));
    return removeStaleTemporaries(folderOf(target),
                                  [&base](std::string_view b) { return b == base; });
}

void writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    // Through a symbolic link: what it points at is renewed in its own folder (a rename works
    // within one file system only) and the link stays.
    const LinkTarget link = writeTargetOf(path);
    if (link.error != 0) throw cannotCreateFile(path, link.error);
    const std::string& target = link.path;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) throw cannotCreateFile(path, EISDIR);
        if ((old.st_mode & S_IWUSR) == 0) throw cannotCreateFile(path, EACCES);
        // Writing in place would have failed for a user without write permission; replacing
        // the file behind that user's back would be no better.
        if (::geteuid() != 0 && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            throw cannotCreateFile(path, errno);
    }

    TempFile temp(target);
    if (temp.fd() < 0) throw cannotCreateFile(path, temp.createErrno());

    if (exists) {
        if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) throw cannotCreateFile(path, errno);
        // Keep the owner where we may (root replacing a user's file). Elsewhere the new file
        // is ours, like any file we create; that is no reason to fail the update.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0) {
            }
        }
    }

    if (const int err = writeAll(temp.fd(), bytes); err != 0) throw cannotCreateFile(path, err);
    if (::fsync(temp.fd()) != 0) throw cannotCreateFile(path, errno);
    if (temp.close() != 0) throw cannotCreateFile(path, errno);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) throw cannotCreateFile(path, errno);
    temp.committed();
    syncFolder(folderOf(target));
}

std::string writeNewFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    // Far more than any second holds: a bound for a folder that answers EEXIST to everything.
    constexpr int kMaxNumber = 100000;
    TempFile temp(path);
    if (temp.fd() < 0) throw cannotCreateFile(path, temp.createErrno());
    if (const int err = writeAll(temp.fd(), bytes); err != 0) throw cannotCreateFile(path, err);
    if (::fsync(temp.fd()) != 0) throw cannotCreateFile(path, errno);
    if (temp.close() != 0) throw cannotCreateFile(path, errno);
    for (int n = 1; n <= kMaxNumber; ++n) {
        const std::string name = n == 1 ? path : numberedPath(path, n);
        const int err = placeWithoutReplacing(temp.path(), name);
        if (err == EEXIST) continue;
        if (err != 0) throw cannotCreateFile(path, err);
        temp.committed();
        syncFolder(folderOf(name));
        return name;
    }
    throw cannotCreateFile(path, EEXIST);
}

} // namespace cd
