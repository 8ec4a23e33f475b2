#include "support/FrozenFolder.h"

#include "platform/sys/Error.h"
#include "support/WaitUntil.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace cd::test {

namespace {

const char* const kConnections = "/sys/fs/fuse/connections";
constexpr long kFuseCtlMagic = 0x65735543;

// What the destructor does, for the guard to do when the test's process has gone: its
// arguments are the test's pid, bindfs's, the connection and the mount point.
const char* const kGuard = "exec >/dev/null 2>&1 </dev/null\n"
                           "while kill -0 \"$1\"; do sleep 0.2; done\n"
                           "echo 1 > /sys/fs/fuse/connections/\"$3\"/abort\n"
                           "kill -KILL \"$2\"; kill -CONT \"$2\"\n"
                           "umount -l \"$4\"\n"
                           "rmdir \"$4\"\n";

dev_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

} // namespace

FrozenFolder::FrozenFolder(const std::string& source) {
    char name[] = "/tmp/cdfrozen-XXXXXX";
    if (!mkdtemp(name)) {
        whyNot_ = "cannot make a mount point: " + systemReason(errno);
        return;
    }
    path_ = name;
    if (access("/usr/bin/bindfs", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no bindfs or no /dev/fuse";
        return;
    }
    // The connections' folder is where a frozen mount is aborted; mounted here if it is not
    // (where that fails, killing bindfs aborts the connection all the same).
    struct statfs fs {};
    if (::statfs(kConnections, &fs) == 0 && fs.f_type != kFuseCtlMagic)
        (void)::mount("fusectl", kConnections, "fusectl", 0, nullptr);
    const dev_t before = deviceOf(path_);
    try {
        bindfs_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/bindfs", "-f", source, path_}, "/");
    } catch (const std::exception& e) {
        whyNot_ = e.what();
        return;
    }
    if (!waitUntil([&] { return bindfs_->finish() || deviceOf(path_) != before; }, kPatienceMs) ||
        bindfs_->ended()) {
        bindfs_->drainOutput();
        whyNot_ = "bindfs did not mount: " + bindfs_->outputTail();
        undo();
        return;
    }
    const dev_t dev = deviceOf(path_);
    connection_ = major(dev) == 0 ? minor(dev) : 0;
    mounted_ = true;
    guard_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", kGuard, "guard", std::to_string(getpid()),
                                 std::to_string(bindfs_->pid()), std::to_string(connection_),
                                 path_},
        "/");
}

FrozenFolder::~FrozenFolder() {
    undo();
}

void FrozenFolder::freeze() {
    if (bindfs_) ::kill(bindfs_->pid(), SIGSTOP);
}

void FrozenFolder::thaw() {
    if (bindfs_) ::kill(bindfs_->pid(), SIGCONT);
}

void FrozenFolder::undo() {
    if (mounted_ && connection_ != 0) {
        const std::string abort =
            std::string(kConnections) + "/" + std::to_string(connection_) + "/abort";
        if (FILE* f = std::fopen(abort.c_str(), "w")) {
            std::fputs("1", f);
            std::fclose(f);
        }
    }
    if (bindfs_) {
        bindfs_->signalGroup(SIGKILL);
        bindfs_->signalGroup(SIGCONT);
        bindfs_->wait();
        bindfs_.reset();
    }
    if (!path_.empty()) {
        ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    // The guard has nothing left to do: ended with its group, and reaped.
    guard_.reset();
    mounted_ = false;
}

} // namespace cd::test
