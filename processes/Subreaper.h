#pragma once

#include "platform/sys/EventLoop.h"
#include "platform/sys/FileDescriptor.h"

namespace cd {

// Makes this process a child subreaper (PR_SET_CHILD_SUBREAPER): what an upload script leaves
// running, in its group or out of it (setsid), comes to us when its parent ends, so that it
// stays ours to end (UploadSupervisor::stop). Those orphans are reaped here as they end, on
// SIGCHLD read from a descriptor the loop watches; the children a ChildProcess waits for are
// left to it. For the publisher; the window never ends a script and needs none.
class Subreaper {
public:
    // SIGCHLD blocked in the calling thread, so that the descriptor alone reads it: call it
    // before any other thread starts, so that each inherits the mask.
    static void blockChildSignal();

    explicit Subreaper(EventLoop& loop);
    // Reaps what has ended; the process stays a subreaper.
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;

private:
    void onSignal();

    EventLoop& loop_;
    FileDescriptor fd_;
    EventLoop::WatchId watch_ = 0;
};

} // namespace cd
