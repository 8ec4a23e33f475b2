#pragma once

#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "platform/sys/OffLoop.h"
#include "publisher/CommandLine.h"
#include "publisher/Log.h"

#include <cstdint>
#include <functional>
#include <string>

namespace cd {

// The publisher's whole run, from its command line to its exit status: 0 (stopped by a signal,
// or --once published or found nothing new), 1 (--once failed), 2 (bad command line or
// settings), 3 (--once published, but the upload script failed, was killed at its limit or
// could not start),
// kJobBusyStatus (another process runs the job).
int runPublisher(int argc, char** argv);
// The same on another wall clock (the stamp's time, the copies' names, the status line): a
// test's entry point holds it still, so that its output can be compared byte for byte; and
// with BloccoMinuti's minute as long as it says, so that a stuck run is told within a test.
int runPublisher(int argc, char** argv, const Clock& clock, std::int64_t stuckMinuteMs = 60'000);

// What the publisher's loop runs on: the program's is Qt's loop and the system clock; a test
// gives a loop in virtual time, whose `exec` drives it and returns to end the run.
struct PublisherRuntime {
    EventLoop& loop;
    const Clock& clock;
    std::function<void()> exec; // runs the loop until `quit`
    std::function<void()> quit;
    // Where the runs' file-system work goes; nothing: at once, on the loop's own thread (a test
    // in virtual time).
    OffLoop* offLoop = nullptr;
    std::int64_t stuckMinuteMs = 60'000; // BloccoMinuti's minute
};

// The publisher once its process is set up (signals blocked and read from `signalFd`, the GUI
// application made, the locale set): takes the job (kJobBusyStatus when another process holds
// it, which the log names), removes a killed run's leftovers, then runs --once or the
// loop on `runtime` and gives runPublisher's exit status. The loop's objects (the supervised
// script included) are gone when it returns.
int runPublisherLoop(const PublisherOptions& options, const std::string& configPath,
                     PublisherSettings settings, const Log& log, int signalFd,
                     const PublisherRuntime& runtime);

} // namespace cd
