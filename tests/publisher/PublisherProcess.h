#pragma once
// The built publisher as a real process: started from an argv in a folder of its own, its
// stderr kept whole in a file, stopped with real signals, reaped here.

#include "processes/ProcessLauncher.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace cd::test {

class PublisherProcess {
public:
    // `env` entries ("NAME=value") are added to the publisher's environment. `program` is the
    // built publisher unless a test names another build of it.
    PublisherProcess(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env = {},
                     const std::string& program = CD_PUBLISHER)
        : stderrPath_(logs_.file("stderr")) {
        writeFile(stderrPath_, "");
        std::vector<std::string> argv = {"/usr/bin/env"};
        // "@STDERR_STREAM@" names the stream of the stderr file, made before the process.
        for (std::string e : env) {
            if (const std::size_t at = e.find("@STDERR_STREAM@"); at != std::string::npos)
                e.replace(at, 15, streamId(stderrPath_));
            argv.push_back(e);
        }
        // The shell only sends stderr to the file and becomes the publisher (exec): the pid,
        // the group and the signals are the publisher's own. Arguments stay arguments.
        argv.insert(argv.end(),
                    {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$STDERR_FILE\"", program});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.begin() + 1, "STDERR_FILE=" + stderrPath_);
        child_ = std::make_unique<ChildProcess>(argv, cwd);
    }

    // "device:inode" of the stderr file, as the journal names its stream.
    static std::string streamId(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    const std::string& stderrPath() const { return stderrPath_; }
    std::string err() const { return readFile(stderrPath_); }
    pid_t pid() const { return child_->pid(); }

    // Waits until stderr holds `fragment` `count` times or the process ended. The bound is
    // generous: it only keeps a broken build from hanging the suite.
    bool waitFor(const std::string& fragment, int count = 1, int boundMs = 60000) {
        for (int waited = 0; waited < boundMs; waited += 10) {
            if (occurrences(fragment) >= count) return true;
            child_->drainOutput();
            if (child_->finish()) return occurrences(fragment) >= count;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int occurrences(const std::string& fragment) const {
        const std::string text = err();
        int n = 0;
        for (std::size_t at = text.find(fragment); at != std::string::npos;
             at = text.find(fragment, at + 1))
            ++n;
        return n;
    }

    void signal(int sig) const { ::kill(child_->pid(), sig); }
    // Waits for the end; the exit status, or 128 + the signal that killed it.
    int wait() {
        child_->wait();
        const ExitStatus s = child_->status();
        return s.signalled ? 128 + s.code : s.code;
    }
    std::string out() const { return child_->outputTail(); } // stdout

private:
    TempDir logs_;
    std::string stderrPath_;
    std::unique_ptr<ChildProcess> child_;
};

} // namespace cd::test
