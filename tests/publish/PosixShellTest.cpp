#include "publish/PosixShell.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cd {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Waits for a file that another process writes. A bound on waiting for a process outside the
// test, not a timing assertion: the script normally finishes in milliseconds.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool noChildLeft() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// A script that records what it was started with, then moves the record into place so the test
// never reads it half-written.
std::string recordingScript(int leakedFd) {
    return "exec 2>/dev/null\n"
           "{\n"
           "  echo \"args=$#\"\n"
           "  echo \"cwd=$(pwd)\"\n"
           "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
           "  echo \"stdout=$(readlink /proc/$$/fd/1)\"\n"
           "  if [ -e /proc/$$/fd/" +
           std::to_string(leakedFd) +
           " ]; then echo leaked=yes; else echo leaked=no; fi\n"
           "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
           "} > record.tmp\n"
           "mv record.tmp record\n";
}

TEST(PosixShell, RunsTheScriptDetachedInItsFolder) {
    TempDir dir;
    // A descriptor the program holds without close-on-exec must not reach the script.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    writeFile(dir.file("ftpCaricaImm.bat"), recordingScript(leaked));

    PosixShell().runScript(dir.file("ftpCaricaImm.bat"), dir.path());
    // The intermediate child is reaped inside runScript and the script is init's.
    EXPECT_TRUE(noChildLeft());

    ASSERT_TRUE(waitForFile(dir.file("record")));
    close(leaked);
    const std::string record = readFile(dir.file("record"));
    EXPECT_NE(record.find("args=0\n"), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + dir.path() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("stdin=/dev/null\n"), std::string::npos) << record;
    EXPECT_NE(record.find("leaked=no\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << record;
}

TEST(PosixShell, NameIsAnArgumentNeverACommandLine) {
    TempDir dir;
    const std::string script = dir.file("a b;touch injected $(touch subst).bat");
    writeFile(script, "touch ran\n");
    // Not executable either: the shell reads it, as it would read a .bat copied from Windows.
    chmod(script.c_str(), 0644);
    PosixShell().runScript(script, dir.path());
    ASSERT_TRUE(waitForFile(dir.file("ran")));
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
        TempDir dir;
        writeFile(dir.file("ftpCaricaImm.bat"),
                  std::string(c.firstLine) +
                      "if [ -n \"$BASH_VERSION\" ]; then echo bash; else echo sh; fi > r.tmp\n"
                      "mv r.tmp record\n");
        chmod(dir.file("ftpCaricaImm.bat").c_str(), c.mode);
        PosixShell().runScript(dir.file("ftpCaricaImm.bat"), dir.path());
        ASSERT_TRUE(waitForFile(dir.file("record")));
        EXPECT_EQ(readFile(dir.file("record")), std::string(c.shell) + "\n") << c.firstLine;
        EXPECT_TRUE(noChildLeft());
    }
}

TEST(PosixShell, NothingIsStartedWithoutARegularScript) {
    TempDir dir;
    mkdir(dir.file("folder.bat").c_str(), 0755);
    PosixShell().runScript(dir.file("missing.bat"), dir.path());
    PosixShell().runScript(dir.file("folder.bat"), dir.path());
    EXPECT_TRUE(noChildLeft());
}

} // namespace
} // namespace cd
