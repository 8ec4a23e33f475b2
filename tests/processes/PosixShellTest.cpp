#include "processes/PosixShell.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cd {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

bool noChildLeft() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

struct Heard final : ScriptObserver {
    void scriptBusy() override { ++busy; }
    void scriptEnded(const ScriptRun& run) override { ended.push_back(run); }
    int busy = 0;
    std::vector<ScriptRun> ended;
};

// The shell on a loop in virtual time, whose descriptors (the scripts' ends and output) are
// real.
struct ShellOnLoop {
    ShellOnLoop() { shell.setObserver(&heard); }
    // Runs the loop's descriptor events until `n` scripts have ended. A bound on waiting for
    // processes outside the test (they normally end in milliseconds), not a timing assertion.
    bool awaitEnds(std::size_t n) {
        for (int i = 0; i < 200 && heard.ended.size() < n; ++i)
            loop.awaitDescriptors(50);
        return heard.ended.size() >= n;
    }
    VirtualEventLoop loop;
    Heard heard;
    PosixShell shell{loop};
};

std::string textOf(const std::string& path) {
    return access(path.c_str(), F_OK) == 0 ? readFile(path) : "";
}

// The value of "key=value" on a line of `record`.
std::string valueOf(const std::string& record, const std::string& key) {
    const std::size_t at = record.find("\n" + key + "=");
    const std::size_t from = at == std::string::npos ? record.find(key + "=") : at + 1;
    if (from == std::string::npos) return "<none>";
    const std::size_t start = from + key.size() + 1;
    return record.substr(start, record.find('\n', start) - start);
}

// A script that records what it was started with.
std::string recordingScript(int leakedFd) {
    return "{\n"
           "  echo \"args=$#\"\n"
           "  echo \"cwd=$(pwd)\"\n"
           "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
           "  if [ -e /proc/$$/fd/" +
           std::to_string(leakedFd) +
           " ]; then echo leaked=yes; else echo leaked=no; fi\n"
           "  echo \"pgrp=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
           "  echo \"pid=$$\"\n"
           "} > record\n";
}

TEST(PosixShell, RunsTheScriptInItsFolderAndReapsIt) {
    ShellOnLoop s;
    TempDir dir;
    // A descriptor the program holds without close-on-exec must not reach the script.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    writeFile(dir.file("ftpCaricaImm.bat"), recordingScript(leaked));

    s.shell.runScript(dir.file("ftpCaricaImm.bat"), dir.path());
    EXPECT_TRUE(s.shell.scriptRunning());
    ASSERT_TRUE(s.awaitEnds(1));
    close(leaked);
    EXPECT_TRUE(noChildLeft()) << "reaped by us";
    EXPECT_FALSE(s.shell.scriptRunning());
    EXPECT_EQ(s.heard.ended[0].status, ExitStatus{});
    const std::string record = readFile(dir.file("record"));
    EXPECT_NE(record.find("args=0\n"), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + dir.path() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("stdin=/dev/null\n"), std::string::npos) << record;
    EXPECT_NE(record.find("leaked=no\n"), std::string::npos) << record;
    // A process group of its own.
    EXPECT_EQ(valueOf(record, "pgrp"), valueOf(record, "pid")) << record;
}

TEST(PosixShell, StatusAndOutputReachTheObserver) {
    ShellOnLoop s;
    TempDir dir;
    writeFile(dir.file("ftpCaricaImm.bat"), "echo sent\necho '530 Login incorrect' >&2\nexit 3\n");
    s.shell.runScript(dir.file("ftpCaricaImm.bat"), dir.path());
    ASSERT_TRUE(s.awaitEnds(1));
    const ScriptRun& run = s.heard.ended[0];
    EXPECT_EQ(run.status, (ExitStatus{false, 3}));
    EXPECT_EQ(run.output, "sent\n530 Login incorrect\n");
    EXPECT_TRUE(run.startError.empty());
    EXPECT_FALSE(run.timedOut);
}

TEST(PosixShell, NameIsAnArgumentNeverACommandLine) {
    ShellOnLoop s;
    TempDir dir;
    const std::string script = dir.file("a b;touch injected $(touch subst).bat");
    writeFile(script, "touch ran\n");
    // Not executable either: the shell reads it, as it would read a .bat copied from Windows.
    chmod(script.c_str(), 0644);
    s.shell.runScript(script, dir.path());
    ASSERT_TRUE(s.awaitEnds(1));
    EXPECT_EQ(access(dir.file("ran").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("injected").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("subst").c_str(), F_OK), 0);
    EXPECT_TRUE(noChildLeft());
}

TEST(PosixShell, AScriptNamingItsInterpreterRunsUnderIt) {
    struct Case {
        const char* firstLine;
        mode_t mode;
        const char* shell;
    } cases[] = {
        {"#!/bin/bash\n", 0755, "bash"},
        {"#!/bin/bash\n", 0644, "sh"}, // not executable: read by /bin/sh as before
        {"", 0755, "sh"},
    };
    for (const Case& c : cases) {
        ShellOnLoop s;
        TempDir dir;
        writeFile(dir.file("ftpCaricaImm.bat"),
                  std::string(c.firstLine) +
                      "if [ -n \"$BASH_VERSION\" ]; then echo bash; else echo sh; fi > record\n");
        chmod(dir.file("ftpCaricaImm.bat").c_str(), c.mode);
        s.shell.runScript(dir.file("ftpCaricaImm.bat"), dir.path());
        ASSERT_TRUE(s.awaitEnds(1));
        EXPECT_EQ(readFile(dir.file("record")), std::string(c.shell) + "\n") << c.firstLine;
        EXPECT_TRUE(noChildLeft());
    }
}

// While a script runs, requests do not start more: the script runs once more when it ends.
TEST(PosixShell, OneAtATimeAndOneFollowUp) {
    ShellOnLoop s;
    TempDir dir;
    writeFile(dir.file("ftpCaricaImm.bat"),
              "echo $$ >> starts\nwhile [ ! -e go ]; do sleep 0.02; done\n");
    for (int i = 0; i < 5; ++i)
        s.shell.runScript(dir.file("ftpCaricaImm.bat"), dir.path());
    EXPECT_EQ(s.heard.busy, 4);
    writeFile(dir.file("go"), "");
    ASSERT_TRUE(s.awaitEnds(2));
    EXPECT_FALSE(s.shell.scriptRunning());
    int starts = 0;
    for (char c : readFile(dir.file("starts")))
        starts += c == '\n';
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(noChildLeft());
}

// The window never ends the user's script, not even when it closes.
TEST(PosixShell, AScriptStillRunningIsLeftRunningWhenTheShellGoes) {
    TempDir dir;
    writeFile(dir.file("ftpCaricaImm.bat"), "echo $$ > pid\nexec sleep 30\n");
    pid_t pid = 0;
    {
        ShellOnLoop s;
        s.shell.runScript(dir.file("ftpCaricaImm.bat"), dir.path());
        // The script's output pipe tells nothing here; the loop only waits a little each time.
        for (int i = 0; i < 500 && textOf(dir.file("pid")).find('\n') == std::string::npos; ++i)
            s.loop.awaitDescriptors(10);
        pid = std::stoi(textOf(dir.file("pid")));
    }
    EXPECT_EQ(kill(pid, 0), 0) << "still running";
    kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(noChildLeft());
}

} // namespace
} // namespace cd
