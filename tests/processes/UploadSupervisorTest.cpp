#include "processes/UploadSupervisor.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

using test::kPatienceMs;
using test::readFile;
using test::reapWithin;
using test::TempDir;
using test::writeFile;

// Real scripts under the supervisor on a virtual loop: the timeout runs in virtual time, the
// scripts' ends arrive in real time through their descriptors.
struct Supervised {
    explicit Supervised(std::optional<std::uint32_t> timeoutMs)
        : supervisor(loop, timeoutMs, [this](const ScriptRun& run) { ends.push_back(run); }) {}

    // Runs the loop's descriptors until `count` runs have ended (bounded: the scripts are ours
    // and end in milliseconds once let go).
    bool awaitEnds(std::size_t count) {
        for (int i = 0; i < 3000 && ends.size() < count; ++i)
            loop.awaitDescriptors(10);
        return ends.size() == count;
    }

    TempDir dir;
    VirtualEventLoop loop;
    std::vector<ScriptRun> ends;
    UploadSupervisor supervisor;
};

std::vector<std::string> sh(const std::string& script, const std::string& arg = "") {
    return {"/bin/sh", script, arg};
}

TEST(UploadSupervisor, OneAtATimeAndOneFollowUpWithTheLatestRequest) {
    Supervised s(std::nullopt);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    // Each run notes its argument, then holds until the test lets it go.
    writeFile(script, "echo \"$1\" >> runs\nwhile [ ! -e go ]; do sleep 0.01; done\n");

    s.supervisor.published(sh(script, "first"), s.dir.path());
    EXPECT_TRUE(s.supervisor.running());
    EXPECT_FALSE(s.supervisor.followUpDue());
    for (const char* arg : {"second", "third", "fourth"})
        s.supervisor.published(sh(script, arg), s.dir.path());
    EXPECT_TRUE(s.supervisor.followUpDue());

    writeFile(s.dir.file("go"), "");
    ASSERT_TRUE(s.awaitEnds(2));
    // Nothing more comes: the three publishes during the first run make one run.
    EXPECT_FALSE(s.loop.awaitDescriptors(200));
    EXPECT_FALSE(s.supervisor.running());
    EXPECT_EQ(readFile(s.dir.file("runs")), "first\nfourth\n");
    ASSERT_EQ(s.ends.size(), 2u);
    EXPECT_EQ(s.ends[0].argv, sh(script, "first"));
    EXPECT_EQ(s.ends[1].argv, sh(script, "fourth"));
    for (const ScriptRun& run : s.ends) {
        EXPECT_EQ(run.status, ExitStatus{});
        EXPECT_FALSE(run.timedOut);
    }
    EXPECT_EQ(s.loop.watchCount(), 0u);
}

TEST(UploadSupervisor, ReportsTheStatusAndTheOutput) {
    Supervised s(std::nullopt);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    writeFile(script, "echo connecting\necho 'login refused' >&2\nexit 3\n");
    s.supervisor.published(sh(script), s.dir.path());
    ASSERT_TRUE(s.awaitEnds(1));
    EXPECT_EQ(s.ends[0].status, (ExitStatus{false, 3}));
    EXPECT_EQ(s.ends[0].output, "connecting\nlogin refused\n");
    EXPECT_TRUE(s.ends[0].startError.empty());
}

TEST(UploadSupervisor, AScriptThatCannotStartIsReportedAndTheNextStarts) {
    Supervised s(std::nullopt);
    s.supervisor.published({s.dir.file("missing.bat")}, s.dir.path());
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_EQ(s.ends[0].startError,
              "Cannot start \"" + s.dir.file("missing.bat") + "\". No such file or directory");
    EXPECT_FALSE(s.supervisor.running());

    writeFile(s.dir.file("ok.bat"), "exit 0\n");
    s.supervisor.published(sh(s.dir.file("ok.bat")), s.dir.path());
    ASSERT_TRUE(s.awaitEnds(2));
    EXPECT_EQ(s.ends[1].status, ExitStatus{});
}

TEST(UploadSupervisor, TheTimeoutKillsTheScriptAndWhatItStarted) {
    // The script's own child is orphaned by the kill; as its subreaper the test sees it die.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Supervised s(5000);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    writeFile(script, "sleep 1000 &\necho $! > child.tmp\nmv child.tmp child\nwait\n");
    s.supervisor.published(sh(script), s.dir.path());
    // The script is starting: a bound, not a timing check.
    ASSERT_TRUE(test::waitUntil([&] { return access(s.dir.file("child").c_str(), F_OK) == 0; },
                                kPatienceMs));

    s.loop.advance(4999);
    EXPECT_TRUE(s.supervisor.running());
    EXPECT_FALSE(s.loop.awaitDescriptors(50));
    s.loop.advance(1);
    ASSERT_TRUE(s.awaitEnds(1));
    EXPECT_TRUE(s.ends[0].timedOut);
    EXPECT_EQ(s.ends[0].status, (ExitStatus{true, SIGKILL}));

    const pid_t child = static_cast<pid_t>(std::stoi(readFile(s.dir.file("child"))));
    int status = 0;
    ASSERT_TRUE(reapWithin(child, &status, kPatienceMs)) << "the script's child lives on";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(UploadSupervisor, TheTimeoutCountsFromEachStart) {
    Supervised s(1000);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    // Each run holds until the file its argument names is there.
    writeFile(script, "while [ ! -e \"$1\" ]; do sleep 0.01; done\n");
    s.supervisor.published(sh(script, "go1"), s.dir.path());
    s.loop.advance(900);
    s.supervisor.published(sh(script, "go2"), s.dir.path());
    writeFile(s.dir.file("go1"), "");
    ASSERT_TRUE(s.awaitEnds(1));
    EXPECT_FALSE(s.ends[0].timedOut);

    // The follow-up has its own second, not what was left of the first run's.
    s.loop.advance(999);
    EXPECT_FALSE(s.loop.awaitDescriptors(50));
    EXPECT_TRUE(s.supervisor.running());
    s.loop.advance(1);
    ASSERT_TRUE(s.awaitEnds(2));
    EXPECT_TRUE(s.ends[1].timedOut);
}

TEST(UploadSupervisor, StoppingEndsARunningScriptEvenOneThatIgnoresTerm) {
    struct Case {
        const char* script;
        ExitStatus status;
    } cases[] = {
        {"sleep 1000 &\n: > ready\nwait\n", {true, SIGTERM}},
        {"trap '' TERM\n: > ready\nwhile :; do sleep 0.01; done\n", {true, SIGKILL}},
    };
    for (const Case& c : cases) {
        Supervised s(std::nullopt);
        writeFile(s.dir.file("ftpCaricaImm.bat"), c.script);
        s.supervisor.published(sh(s.dir.file("ftpCaricaImm.bat")), s.dir.path());
        s.supervisor.published(sh(s.dir.file("ftpCaricaImm.bat")), s.dir.path());
        // The script is starting: a bound, not a timing check.
        ASSERT_TRUE(test::waitUntil([&] { return access(s.dir.file("ready").c_str(), F_OK) == 0; },
                                    kPatienceMs))
            << c.script;
        s.supervisor.stop(300);
        ASSERT_EQ(s.ends.size(), 1u) << c.script; // the follow-up is dropped
        EXPECT_TRUE(s.ends[0].stopped);
        EXPECT_EQ(s.ends[0].status, c.status) << c.script;
        EXPECT_FALSE(s.supervisor.running());
    }
}

// Whether `pid` is still running (a zombie has ended).
bool runs(pid_t pid) {
    const std::optional<ProcessEntry> e = processEntry(pid);
    return e && e->state != 'Z' && e->state != 'X';
}

pid_t pidIn(const std::string& path) {
    return static_cast<pid_t>(std::stoi(readFile(path)));
}

// Waits for a file the script writes (a bound, not a timing check).
bool awaitFile(const std::string& path) {
    for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    return access(path.c_str(), F_OK) == 0;
}

// A run is its whole process group: a script that leaves a child in the background is over
// when that child ends too, and only then does the follow-up start.
TEST(UploadSupervisor, ARunLastsUntilWhatItLeftInTheBackgroundEnds) {
    Supervised s(std::nullopt);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    writeFile(script, "echo \"start $1\" >> log\n(sleep 0.2; echo \"background $1\" >> log) &\n");
    s.supervisor.published(sh(script, "1"), s.dir.path());
    s.supervisor.published(sh(script, "2"), s.dir.path());
    ASSERT_TRUE(s.awaitEnds(2));
    EXPECT_EQ(readFile(s.dir.file("log")), "start 1\nbackground 1\nstart 2\nbackground 2\n");
    EXPECT_EQ(s.ends[0].status, ExitStatus{});
    EXPECT_FALSE(s.ends[0].timedOut);
}

// The timeout ends what the script left running after it exited.
TEST(UploadSupervisor, TheTimeoutEndsWhatAScriptLeftRunning) {
    Supervised s(5000);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    writeFile(script, "sleep 1000 &\necho $! > child.tmp\nmv child.tmp child\n");
    s.supervisor.published(sh(script), s.dir.path());
    ASSERT_TRUE(awaitFile(s.dir.file("child")));
    const pid_t child = pidIn(s.dir.file("child"));
    // The script itself has ended; its child keeps the run going.
    EXPECT_FALSE(s.loop.awaitDescriptors(200) && !s.ends.empty());
    EXPECT_TRUE(s.ends.empty());
    EXPECT_TRUE(s.supervisor.running());
    s.loop.advance(5000);
    ASSERT_TRUE(s.awaitEnds(1));
    EXPECT_TRUE(s.ends[0].timedOut);
    EXPECT_EQ(s.ends[0].status, ExitStatus{}); // the script's own
    EXPECT_FALSE(runs(child));
}

// The stop ends the group and what left it with setsid while its parent still ran.
TEST(UploadSupervisor, StoppingEndsTheGroupAndWhatLeftIt) {
    Supervised s(std::nullopt);
    const std::string script = s.dir.file("ftpCaricaImm.bat");
    writeFile(script, "sleep 1000 &\necho $! > child\nsetsid sleep 1000 &\necho $! > escaped.tmp\n"
                      "mv escaped.tmp escaped\nwait\n");
    s.supervisor.published(sh(script), s.dir.path());
    ASSERT_TRUE(awaitFile(s.dir.file("escaped")));
    const pid_t child = pidIn(s.dir.file("child")), escaped = pidIn(s.dir.file("escaped"));
    ASSERT_TRUE(runs(escaped));
    // The pid is written as soon as the shell has forked: setsid runs a moment later.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const std::optional<ProcessEntry> e = processEntry(escaped), c = processEntry(child);
            return e && c && e->pgrp != c->pgrp;
        },
        test::kPatienceMs))
        << "the escaped process never left the script's group";
    s.supervisor.stop(300);
    ASSERT_EQ(s.ends.size(), 1u);
    EXPECT_TRUE(s.ends[0].stopped);
    EXPECT_FALSE(runs(child));
    EXPECT_FALSE(runs(escaped));
}

} // namespace
} // namespace cd
