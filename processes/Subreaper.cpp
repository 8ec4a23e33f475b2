/*
 * Reaps adopted orphans from the event loop, with SIGCHLD read through a descriptor;
 * blockChildSignal() must come first, or the signal is discarded instead of queued.
 */
#include "processes/Subreaper.h"

#include "processes/ProcessLauncher.h"

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cd {

namespace {

sigset_t childSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    return set;
}

} // namespace

void Subreaper::blockChildSignal() {
    const sigset_t set = childSignal();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Subreaper::Subreaper(EventLoop& loop) : loop_(loop) {
    becomeSubreaper();
    const sigset_t set = childSignal();
    fd_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (fd_.valid()) watch_ = loop_.watchReadable(fd_.get(), [this] { onSignal(); });
}

Subreaper::~Subreaper() {
    if (watch_) loop_.unwatch(watch_);
    // Takes orphans that ended after the last signal was handled.
    reapAdopted();
}

void Subreaper::onSignal() {
    // Signals of one kind merge: whatever the count, every child that has ended is looked at.
    signalfd_siginfo info{};
    // Emptied fully, since a pending signal keeps the descriptor readable; the non-blocking read
    // then fails and ends the loop.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    reapAdopted();
}

} // namespace cd
