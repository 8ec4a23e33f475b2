#include "processes/LeftRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

extern char** environ;

namespace cd {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A `sleep` leading a process group of its own, as a script's run does.
pid_t startGroup() {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char sleepArg[] = "sleep", seconds[] = "30";
    char* argv[] = {sleepArg, seconds, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Field 22 of /proc/PID/stat, as proc(5) numbers them.
std::string startTimeOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

// The record a killed publisher leaves, written by hand in the format LeftRun.h gives: a group
// it names that still runs is ended, whatever the record's last line ends with; a record
// that names none, or none at all, ends nothing; the record is gone afterwards either way.
TEST(LeftRun, AStartEndsTheRecordedGroupAndRemovesTheRecord) {
    std::string boot = readFile("/proc/sys/kernel/random/boot_id");
    boot = boot.substr(0, boot.find('\n'));
    const struct {
        const char* what;
        bool record;
        bool group;          // the record names a running group of ours
        const char* lineEnd; // after the last line
        const char* text;    // without a group: the record's whole text
    } cases[] = {
        {"no record", false, false, "", ""},
        {"a running group", true, true, "\n", ""},
        {"a running group, no newline at the end", true, true, "", ""},
        {"a garbled record", true, false, "", "group=two\nstart=\n"},
        {"an empty record", true, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file(".cam.jpg.run");
        pid_t group = 0;
        if (c.group) {
            group = startGroup();
            ASSERT_GT(group, 0);
            writeFile(path, "boot=" + boot + "\ngroup=" + std::to_string(group) +
                                "\nstart=" + startTimeOf(group) + c.lineEnd);
        } else if (c.record) {
            writeFile(path, c.text);
        }
        EXPECT_EQ(endLeftRun(path, 5000), group);
        EXPECT_FALSE(exists(path));
        if (group > 0) {
            int status = 0;
            ASSERT_EQ(waitpid(group, &status, WNOHANG), group) << "still running";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        }
    }
}

} // namespace
} // namespace cd
