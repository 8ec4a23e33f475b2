/*
 * Runs ffprobe on a video in a child process and turns its key=value output into a VideoProbe. The
 * parent collects both output streams through pipes, then reaps the child, then parses the text.
 * Failures are not thrown: they show as exited left false and fields left at their defaults.
 */
#include "Probe.h"

#include "support/WaitUntil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace cd::test {

namespace {

// Everything from the two pipes until both close, within the bound.
void drain(int out, int err, std::string& outText, std::string& errText) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    // The time limit applies to each wait, not to the whole read, so a child that keeps writing
    // can take longer.
    while (open > 0 && ::poll(fds, 2, kPatienceMs) > 0) {
        for (pollfd& p : fds) {
            // POLLHUP can arrive with bytes still buffered, so the end is taken from read, not
            // from the hangup.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                (p.fd == out ? outText : errText).append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // poll ignores negative descriptors, so a finished pipe no longer wakes the loop.
            p.fd = -1;
            --open;
        }
    }
}

} // namespace

VideoProbe probeVideo(const std::string& path) {
    VideoProbe probe;
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends in ffprobe; the dup2 copies on 1 and 2 do not
    // inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return probe;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const char* argv[] = {CD_FFPROBE,
                              "-v",
                              "error",
                              "-count_frames",
                              "-select_streams",
                              "v:0",
                              "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames",
                              "-of",
                              "default=noprint_wrappers=1",
                              path.c_str(),
                              nullptr};
        ::execv(CD_FFPROBE, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    std::string text;
    // Drained before reaping, since a child blocked on a full pipe would never exit.
    drain(out[0], err[0], text, probe.errors);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // A failed fork skips the reap, and a failed exec counts as not exited through its status 127.
    probe.exited = child > 0 && reapWithin(child, &status, kPatienceMs) && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "nb_read_frames=138" splits into that key and 138.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") probe.codec = value;
        if (key == "width") probe.width = std::atoi(value.c_str());
        if (key == "height") probe.height = std::atoi(value.c_str());
        if (key == "nb_read_frames") probe.frames = std::atoll(value.c_str());
    }
    return probe;
}

} // namespace cd::test
