#include "files/JobLock.h"
#include "files/Leftovers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cd {
namespace {

using test::namesIn;
using test::TempDir;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string busyText(const std::string& finalPath) {
    return "Cannot create file \"" + finalPath + "\". It is being published by process " +
           std::to_string(getpid()) + " (files_test)";
}

// The second hold of one final file, however its folder and name were spelt, is refused with
// the holder named; another final file is another job.
TEST(JobHold, OneFinalFileIsOneJobHoweverItIsNamed) {
    TempDir root;
    const std::string out = root.file("out"), elsewhere = root.file("elsewhere");
    mkdir(out.c_str(), 0755);
    mkdir(elsewhere.c_str(), 0755);
    // A final file linked to the job's, and a folder linked to the job's folder.
    symlink((out + "/cam.jpg").c_str(), (elsewhere + "/cam.jpg").c_str());
    symlink(out.c_str(), root.file("linked").c_str());

    struct Case {
        const char* what;
        std::string folder, name;
        bool sameJob;
    } cases[] = {
        {"the same folder and name", out, "cam", true},
        {"the folder spelt with a dot", out + "/.", "cam", true},
        {"a name that carries the folder", root.path(), "out/cam", true},
        {"a final file that links to it", elsewhere, "cam", true},
        {"a folder that links to its folder", root.file("linked"), "cam", true},
        {"another name in the same folder", out, "cam2", false},
        {"the same name in another folder", root.path(), "cam", false},
    };
    JobHold first;
    first.take(out, "cam");
    ASSERT_TRUE(first.held());
    EXPECT_EQ(first.lockPath(), out + "/.cam.jpg.lock");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobHold second;
        if (c.sameJob) {
            try {
                second.take(c.folder, c.name);
                ADD_FAILURE() << "taken twice";
            } catch (const JobBusy& e) {
                EXPECT_EQ(std::string(e.what()), busyText(c.folder + "/" + c.name + ".jpg"));
            }
            EXPECT_FALSE(second.held());
        } else {
            second.take(c.folder, c.name);
            EXPECT_TRUE(second.held());
        }
    }
    // Let go, the job is anybody's, and its lock file is gone.
    first.release();
    EXPECT_FALSE(exists(out + "/.cam.jpg.lock"));
    JobHold again;
    again.take(elsewhere, "cam");
    EXPECT_TRUE(again.held());
    EXPECT_EQ(jobHolderIn(out + "/.cam.jpg.lock"), getpid());
}

// The lock file holds the holder's number and nothing else, whether it is new or a holder
// killed outright left it (with a longer number, or empty).
TEST(JobHold, TheLockFileHoldsTheHoldersNumberAlone) {
    const struct {
        const char* what;
        const char* left; // nullptr: no file
    } cases[] = {
        {"a new file", nullptr},
        {"one left with a longer text", "4194303\n4194303\n"},
        {"one left empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        const std::string lock = out.file(".cam.jpg.lock");
        if (c.left) test::writeFile(lock, c.left);
        JobHold hold;
        hold.take(out.path(), "cam");
        ASSERT_TRUE(hold.held());
        EXPECT_EQ(test::readFile(lock), std::to_string(getpid()) + "\n");
        EXPECT_EQ(jobHolderIn(lock), getpid());
    }
}

// A hold moves with the job: taking another final file lets the first go.
TEST(JobHold, TakingAnotherJobLetsTheFirstGo) {
    TempDir out;
    JobHold hold;
    hold.take(out.path(), "a");
    hold.take(out.path(), "b");
    JobHold other;
    other.take(out.path(), "a");
    EXPECT_TRUE(other.held());
    EXPECT_THROW(other.take(out.path(), "b"), JobBusy);
}

// No lock file can be made where there is no folder: nothing is held and nothing refused (the
// final file's own write says what is wrong there).
TEST(JobHold, NoFolderHoldsNothing) {
    TempDir root;
    JobHold hold;
    EXPECT_NO_THROW(hold.take(root.file("missing"), "cam"));
    EXPECT_FALSE(hold.held());
}

// A child started while the job is held, without closing what it inherits, does not keep the
// job after we let it go.
TEST(JobHold, NoChildInheritsTheJob) {
    TempDir out;
    JobHold hold;
    hold.take(out.path(), "cam");
    pid_t child = -1;
    char sleepArg[] = "sleep", seconds[] = "30";
    char* argv[] = {sleepArg, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    hold.release();
    JobHold next;
    EXPECT_NO_THROW(next.take(out.path(), "cam"));
    EXPECT_TRUE(next.held());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The lock file is neither a leftover to clear nor a name the program writes as a photo.
TEST(JobHold, LeftoverCleaningLeavesTheLockFileAlone) {
    TempDir out;
    JobHold hold;
    hold.take(out.path(), "cam");
    EXPECT_EQ(removePublishLeftovers(out.path(), "cam"), 0);
    EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{".cam.jpg.lock"});
}

} // namespace
} // namespace cd
