#pragma once

// The latency a user of --on-arrival sees, shared by cycle_bench (to the final file) and
// upload_bench (to the public copy on the server): the publisher runs as it would as a
// service, in a process of its own, and each new photo is timed from the moment the camera's
// program closes it to the moment a file of the watched name appears in the watched folder
// (renamed into place, or written there and closed), seen by an inotify watch of our own.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace cd::bench {

// A watch on one folder for one name arriving in it.
class ArrivalWatch {
public:
    ArrivalWatch(const std::string& folder, std::string name) : name_(std::move(name)) {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~ArrivalWatch() { close(fd_); }
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    int fd() const { return fd_; }
    // Reads what is pending: whether the name arrived meanwhile.
    bool arrived() {
        alignas(inotify_event) char buffer[4096];
        bool seen = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return seen;
            for (const char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + e->len;
                if (e->len > 0 && name_ == e->name) seen = true;
            }
        }
    }
    // Waits for the name to arrive, at most `boundMs`.
    bool await(int boundMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        for (;;) {
            if (arrived()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

private:
    int fd_ = -1;
    std::string name_;
};

struct ArrivalFigures {
    double p95 = 0, median = 0; // ms
};

// PUBLISHER --on-arrival --config INI, its output thrown away; `count` times a photo written
// into `work` anew, the `photos` in turn from the second on (the folder holds the first, which
// the start publishes), each timed from its close to `watch` seeing the name arrive.
inline ArrivalFigures measureArrival(const std::string& publisher, const std::string& ini,
                                     const std::string& work, ArrivalWatch& watch,
                                     const std::vector<std::vector<unsigned char>>& photos,
                                     int count) {
    using Clock = std::chrono::steady_clock;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execl(publisher.c_str(), publisher.c_str(), "--on-arrival", "--config", ini.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::vector<double> latencies;
    bool ok = watch.await(60000); // the first update publishes what the folder holds
    for (int i = 0; ok && i < count; ++i) {
        const std::string name = work + "/new-" + std::to_string(i) + ".jpg";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::vector<unsigned char>& photo =
            photos[static_cast<std::size_t>(i + 1) % photos.size()];
        ok = fd >= 0 && write(fd, photo.data(), photo.size()) == static_cast<ssize_t>(photo.size());
        if (fd >= 0) close(fd);
        const auto closed = Clock::now();
        ok = ok && watch.await(60000);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - closed).count());
        unlink((work + "/new-" + std::to_string(i - 1) + ".jpg").c_str());
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The last photo goes too: left there, unchanged, it is what the journal says was published
    // last, so the next round's publisher would skip it at its start and publish nothing.
    unlink((work + "/new-" + std::to_string(count - 1) + ".jpg").c_str());
    if (!ok || latencies.empty()) throw std::runtime_error("a photo was not published");
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
    };
    return {at(0.95), at(0.5)};
}

} // namespace cd::bench
