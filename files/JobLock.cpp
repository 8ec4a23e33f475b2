#include "files/JobLock.h"

#include "files/FileNames.h"
#include "platform/sys/LinkTarget.h"
#include "platform/sys/ReplaceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

// A holder between its lock and its release may remove the file we opened: a few tries.
constexpr int kTries = 8;

// The program a process runs, as its command line names it ("" when it is gone).
std::string programOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    return nameOf(argv0);
}

std::string holderText(pid_t pid) {
    if (pid <= 0) return "another process";
    const std::string program = programOf(pid);
    return "process " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")");
}

} // namespace

std::string jobLockPath(const std::string& finalPath) {
    const LinkTarget target = writeTargetOf(finalPath);
    if (target.error != 0) return {};
    const std::string folder = folderOf(target.path);
    return (folder == "/" ? "" : folder) + "/." + std::string(temporaryBase(nameOf(target.path))) +
           ".lock";
}

pid_t jobHolderIn(const std::string& lockPath) {
    std::ifstream in(lockPath);
    long pid = 0;
    return in >> pid && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

void JobHold::take(const std::string& finalFolder, const std::string& finalName) {
    const std::string finalPath = finalFilePath(finalFolder, finalName);
    const std::string lockPath = jobLockPath(finalPath);
    if (held() && finalPath == finalPath_ && lockPath == lockPath_) return;
    release();
    if (lockPath.empty()) return;
    for (int i = 0; i < kTries; ++i) {
        FileDescriptor fd(
            ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd.valid()) return;
        int rc;
        while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            if (errno != EWOULDBLOCK) return;
            throw JobBusy("Cannot create file \"" + finalPath + "\". It is being published by " +
                          holderText(jobHolderIn(lockPath)));
        }
        // Locked; but a holder letting go removes the file first: then ours is no longer the
        // job's, and the next open finds the file that is.
        struct stat mine {
        }, there{};
        if (::fstat(fd.get(), &mine) != 0) return;
        if (::stat(lockPath.c_str(), &there) != 0 || mine.st_dev != there.st_dev ||
            mine.st_ino != there.st_ino)
            continue;
        // A new file (the holder before us removed its own) is written as it is: truncating
        // one to nothing and writing it has ext4 write the block out at the close, as for a
        // file replaced in place. A killed holder's is cut first.
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (mine.st_size == 0 || ::ftruncate(fd.get(), 0) == 0) {
            const std::string_view parts[] = {pid};
            (void)writeAll(fd.get(), parts);
        }
        fd_ = std::move(fd);
        finalPath_ = finalPath;
        lockPath_ = lockPath;
        return;
    }
}

void JobHold::release() {
    if (!held()) return;
    // Removed while locked: whoever opened it meanwhile finds, once it has the lock, that the
    // name is no longer this file, and opens again.
    ::unlink(lockPath_.c_str());
    fd_.reset();
    finalPath_.clear();
    lockPath_.clear();
}

} // namespace cd
