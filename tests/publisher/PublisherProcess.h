#pragma once
// The built publisher as a real process: started from an argv in a folder of its own, its
// stderr and stdout kept whole in files, stopped with real signals, reaped here. Every wait is
// bounded
// (`kPatienceMs`), so a publisher that hangs fails its test instead of the suite's time limit.

#include "processes/ProcessLauncher.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cd::test {

class PublisherProcess {
public:
    // `env` entries ("NAME=value") are added to the publisher's environment. `program` is the
    // built publisher unless a test names another build of it.
    PublisherProcess(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env = {},
                     const std::string& program = CD_PUBLISHER)
        : stderrPath_(logs_.file("stderr")), stdoutPath_(logs_.file("stdout")) {
        writeFile(stderrPath_, "");
        writeFile(stdoutPath_, "");
        std::vector<std::string> argv = {"/usr/bin/env"};
        // "@STDERR_STREAM@" names the stream of the stderr file, made before the process.
        for (std::string e : env) {
            if (const std::size_t at = e.find("@STDERR_STREAM@"); at != std::string::npos)
                e.replace(at, 15, streamId(stderrPath_));
            argv.push_back(e);
        }
        // The shell only sends both streams to their files and becomes the publisher (exec):
        // the pid, the group and the signals are the publisher's own. Arguments stay arguments.
        argv.insert(argv.end(),
                    {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$STDERR_FILE\" >>\"$STDOUT_FILE\"",
                     program});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.begin() + 1, "STDERR_FILE=" + stderrPath_);
        argv.insert(argv.begin() + 2, "STDOUT_FILE=" + stdoutPath_);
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

    // Waits until `done` holds or the process ended, and says whether it holds.
    bool waitUntil(const std::function<bool()>& done, int boundMs = kPatienceMs) {
        cd::test::waitUntil(
            [&] {
                if (done()) return true;
                child_->drainOutput();
                return child_->finish();
            },
            boundMs);
        return done();
    }
    // Waits until stderr holds `fragment` `count` times or the process ended.
    bool waitFor(const std::string& fragment, int count = 1, int boundMs = kPatienceMs) {
        return waitUntil([&] { return occurrences(fragment) >= count; }, boundMs);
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
    // Waits for the end; the exit status, or 128 + the signal that killed it. A publisher
    // still running at the bound fails the test, is killed and reaped, and gives -1.
    int wait(int boundMs = kPatienceMs) {
        const bool ended = cd::test::waitUntil(
            [&] {
                child_->drainOutput();
                return child_->finish();
            },
            boundMs);
        if (!ended) {
            ADD_FAILURE() << "the publisher did not end within " << boundMs << " ms; killed";
            child_->signalGroup(SIGKILL);
            child_->wait();
            return -1;
        }
        const ExitStatus s = child_->status();
        return s.signalled ? 128 + s.code : s.code;
    }
    std::string out() const { return readFile(stdoutPath_); }

private:
    TempDir logs_;
    std::string stderrPath_, stdoutPath_;
    std::unique_ptr<ChildProcess> child_;
};

} // namespace cd::test
