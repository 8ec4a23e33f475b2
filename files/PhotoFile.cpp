#include "files/PhotoFile.h"

#include "platform/sys/FileDescriptor.h"

#include <xxhash.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

PhotoFile failed(int errnum) {
    PhotoFile f;
    f.errnum = errnum;
    return f;
}

// A writer opening the file in the instant we hold the lease breaks it, and the kernel tells
// the holder with SIGIO, whose default action ends the process: a camera saving its next
// photo at the wrong moment would stop the program. Nothing here wants the signal (the lease is
// given back at once and the writer's open waits only for that), so it is ignored, once, unless
// the program has a handler of its own for it.
void ignoreLeaseBreaks() {
    static const bool once = [] {
        struct sigaction old {};
        if (::sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
            !(old.sa_flags & SA_SIGINFO))
            ::signal(SIGIO, SIG_IGN);
        return true;
    }();
    (void)once;
}

// The read-lease test on an open descriptor: 0 when nobody has the file open for writing (or
// no lease can be had at all), EAGAIN when someone has, another errno when the test failed.
int leaseTest(int fd) {
    ignoreLeaseBreaks();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return 0;
    }
    if (errno == EACCES || errno == EINVAL) return 0;
    return errno;
}

} // namespace

bool photoOpenForWriting(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           leaseTest(fd.get()) == EAGAIN;
}

bool PhotoFile::busy() const {
    return errnum == EAGAIN;
}

PhotoFile readPhotoFile(const std::string& path) {
    // O_NONBLOCK: a FIFO named like a photo must not hang the window in open(); the type check
    // below refuses it anyway. It changes nothing for regular files.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return failed(errno);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return failed(EINVAL);

    if (const int lease = leaseTest(fd.get()); lease != 0) return failed(lease);

    if (static_cast<unsigned long long>(st.st_size) > kMaxPhotoFileBytes) return failed(EFBIG);

    PhotoFile result;
    // Read to the end rather than to the size seen at open: the file may have grown since.
    if (const int err = readAll(fd.get(), result.bytes, static_cast<std::size_t>(st.st_size),
                                kMaxPhotoFileBytes);
        err != 0)
        return failed(err);
    return result;
}

std::uint64_t photoHash(std::span<const unsigned char> bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

} // namespace cd
