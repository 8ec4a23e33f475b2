#include "publish/AtomicFile.h"

#include "platform/sys/Error.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

// Long enough that a clash is rare, short enough to leave room for the name in NAME_MAX.
constexpr std::size_t kMaxBaseInTempName = 200;

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomSuffix() {
    static std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string s(8, '0');
    for (auto& c : s)
        c = kChars[pick(engine)];
    return s;
}

// The temporary file: created here, removed again unless committed.
class TempFile {
public:
    explicit TempFile(const std::string& finalPath) {
        const std::string folder = folderOf(finalPath);
        const std::string base = baseOf(finalPath).substr(0, kMaxBaseInTempName);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate =
                (folder == "/" ? "" : folder) + "/." + base + ".tmp-" + randomSuffix();
            // 0644 goes through the umask like any new file would.
            const int fd = ::open(candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                fd_ = fd;
                path_ = std::move(candidate);
                return;
            }
            if (errno != EEXIST) break;
        }
        errnum_ = errno;
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    int createErrno() const { return errnum_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor, reporting what close() says: on some file systems that is where
    // a write error shows.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void committed() { committed_ = true; }

private:
    int fd_ = -1;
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

} // namespace

void writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) throw cannotCreateFile(path, EISDIR);
        if ((old.st_mode & S_IWUSR) == 0) throw cannotCreateFile(path, EACCES);
        // Writing in place would have failed for a user without write permission; replacing
        // the file behind that user's back would be no better.
        if (::geteuid() != 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw cannotCreateFile(path, errno);
    }

    TempFile temp(path);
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
    if (::rename(temp.path().c_str(), path.c_str()) != 0) throw cannotCreateFile(path, errno);
    temp.committed();
    syncFolder(folderOf(path));
}

} // namespace cd
