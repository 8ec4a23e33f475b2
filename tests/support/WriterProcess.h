#pragma once

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace cd::test {

// A second process that holds a file open for writing until told to let go, as a camera program
// still writing its photo would. The constructor returns once the file is open in the child.
class WriterProcess {
public:
    explicit WriterProcess(const std::string& path) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
            const char ok = fd >= 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            while (read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 'n';
        while (read(ready[0], &ok, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        opened_ = ok == 'y';
    }
    ~WriterProcess() { finish(); }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    bool opened() const { return opened_; }
    // Closes the file in the child and waits for the child to end.
    void finish() {
        if (pid_ <= 0) return;
        close(release_);
        if (!reapWithin(pid_, nullptr, kPatienceMs)) ADD_FAILURE() << "the writer did not end";
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool opened_ = false;
};

} // namespace cd::test
