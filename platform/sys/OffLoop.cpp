#include "platform/sys/OffLoop.h"

#include "platform/sys/Error.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace cd {

ThreadOffLoop::ThreadOffLoop(EventLoop& loop)
    : loop_(loop), wake_(new int(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), [](int* fd) {
          if (*fd >= 0) ::close(*fd);
          delete fd;
      }) {
    if (*wake_ < 0) throw Error("Cannot start a thread for the update: " + systemReason(errno));
    watch_ = loop_.watchReadable(*wake_, [this] { ended(); });
}

ThreadOffLoop::~ThreadOffLoop() {
    loop_.unwatch(watch_);
    if (thread_.joinable()) thread_.detach();
}

void ThreadOffLoop::run(std::function<void()> work, std::function<void()> done) {
    done_ = std::move(done);
    thread_ = std::thread([work = std::move(work), wake = wake_] {
        work();
        const std::uint64_t one = 1;
        (void)!::write(*wake, &one, sizeof one);
    });
}

void ThreadOffLoop::ended() {
    std::uint64_t count = 0;
    if (::read(*wake_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return;
    if (!thread_.joinable()) return;
    thread_.join();
    std::function<void()> done = std::move(done_);
    done_ = nullptr;
    done();
}

} // namespace cd
