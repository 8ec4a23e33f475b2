/*
 * Runs real child processes, mostly small /bin/sh scripts, and checks how they are started, read,
 * waited for and cleaned up. The scripts print facts about themselves, which the tests read back
 * from the captured output, while waitpid tells whether a child has been collected. The list of
 * children belongs to the whole test process, so a child left behind by one test can upset the
 * checks in a later one. The last tests use temporary folders to check which upload script is
 * chosen and what command line it gets.
 */
#include "processes/ProcessLauncher.h"
#include "processes/UploadScript.h"

#include "platform/sys/Error.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cd {
namespace {

using test::kPatienceMs;
using test::readFile;
using test::reapWithin;
using test::TempDir;
using test::writeFile;

// True when `pid` is no longer a child of ours, which waitpid reports as ECHILD; a running child
// gives 0 and so false. Asking is not free of effect: for a child that has ended but was not
// collected, this call collects it and answers false, and a second call would then answer true.
bool reaped(pid_t pid) {
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// The text after the first "key=" up to the end of that line, or up to the end of the record when
// no newline follows. The key is matched anywhere, not only at a line's start, so it must not also
// be the tail of an earlier key. "<missing>" keeps an absent key apart from an empty value.
std::string field(const std::string& record, const std::string& key) {
    const std::size_t at = record.find(key + "=");
    if (at == std::string::npos) return "<missing>";
    const std::size_t begin = at + key.size() + 1;
    return record.substr(begin, record.find('\n', begin) - begin);
}

TEST(ChildProcess, StartsFromArgvInItsOwnGroupWithNothingOfOurs) {
    TempDir dir;
    // A descriptor without close-on-exec, and a signal blocked here: neither reaches the child.
    const int leaked = open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 exist in the child anyway, so only a number from 3 up can show a leak.
    ASSERT_GE(leaked, 3);
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked signal mask is inherited through fork and exec, so the child would start with
    // SIGTERM blocked unless the launcher clears it.
    pthread_sigmask(SIG_BLOCK, &term, &old);

    // The shell reports on itself through /proc/$$, so the values are those it was started with.
    // Field 5 of its stat file is the process group.
    const std::string script = "echo \"args=$#|$1|$2\"\n"
                               "echo \"cwd=$(pwd)\"\n"
                               "echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                               "echo \"fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\"\n"
                               "echo \"pgid=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
                               "echo \"blocked=$(grep SigBlk /proc/$$/status | cut -f2)\"\n"
                               "echo to-stderr >&2\n";
    // After -c and the script, "sh" becomes $0, so only the last two strings count as arguments
    // and $# is 2. The second one would create a file if a shell ever evaluated it.
    ChildProcess child({"/bin/sh", "-c", script, "sh", "a b", "$(touch injected)"}, dir.path());
    child.wait();
    // The mask belongs to the test's thread and would carry over into later tests.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(leaked);

    EXPECT_TRUE(reaped(child.pid()));
    EXPECT_EQ(child.status(), (ExitStatus{false, 0}));
    const std::string out = child.outputTail();
    EXPECT_EQ(field(out, "args"), "2|a b|$(touch injected)") << out;
    EXPECT_EQ(field(out, "cwd"), dir.path());
    EXPECT_EQ(field(out, "stdin"), "/dev/null");
    // 0, 1, 2, and the one `ls` itself opens for the listing.
    EXPECT_EQ(field(out, "fds"), "0 1 2 3 ") << out;
    // A group number equal to the pid means the child leads a group of its own.
    EXPECT_EQ(field(out, "pgid"), std::to_string(child.pid()));
    // SigBlk is a hexadecimal mask with signal n at bit n-1: an inherited SIGTERM (15) would read
    // 0000000000004000.
    EXPECT_EQ(field(out, "blocked"), "0000000000000000");
    EXPECT_NE(out.find("to-stderr\n"), std::string::npos);
    // The child ran in `dir`, so an evaluated argument would have left its file there.
    EXPECT_NE(access(dir.file("injected").c_str(), F_OK), 0);
}

// An ExitStatus holds either an exit code or, with its first member true, the number of the signal
// that ended the process. 255 is the largest code an exit status can carry, and $$ makes the shell
// signal itself.
TEST(ChildProcess, ReportsHowItEnded) {
    struct Case {
        const char* script;
        ExitStatus status;
        const char* described;
    } cases[] = {
        {"exit 0", {false, 0}, "status 0"},
        {"exit 3", {false, 3}, "status 3"},
        {"exit 255", {false, 255}, "status 255"},
        {"kill -KILL $$", {true, SIGKILL}, "signal 9 (Killed)"},
        {"kill -TERM $$", {true, SIGTERM}, "signal 15 (Terminated)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ChildProcess child({"/bin/sh", "-c", c.script}, dir.path());
        child.wait();
        EXPECT_EQ(child.status(), c.status) << c.script;
        EXPECT_EQ(describe(child.status()), c.described) << c.script;
    }
}

TEST(ChildProcess, KeepsTheLastTwoKilobytesOfItsOutput) {
    TempDir dir;
    // 10,000 numbered lines of 7 bytes: far more than a pipe holds while nobody reads.
    ChildProcess child({"/bin/sh", "-c",
                        "i=0; while [ $i -lt 10000 ]; do printf '%06d\\n' $i; "
                        "i=$((i+1)); done"},
                       dir.path());
    // The script writes 70,000 bytes, and a pipe holds 65,536 by default on Linux. Waiting without
    // reading would leave the child blocked in its write and this call would not return.
    child.wait();
    const std::string tail = child.outputTail();
    ASSERT_EQ(tail.size(), ChildProcess::kKeptOutput);
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        // Six digits, the newline and the terminating zero take 8 bytes.
        char line[16];
        std::snprintf(line, sizeof line, "%06d\n", i);
        expected += line;
    }
    // The cut is by bytes, not lines, so the tail may begin in the middle of a line.
    EXPECT_EQ(tail, expected.substr(expected.size() - ChildProcess::kKeptOutput));
    EXPECT_EQ(lastLines(tail, 2), (std::vector<std::string>{"009998", "009999"}));
}

// Blank lines do not use up the count: asking for 2 from "a", "b", two blanks and "c" gives "b"
// and "c", oldest first. Asking for more lines than there are gives what there is, and a last line
// without a newline counts too.
TEST(ChildProcess, LastLinesSkipBlankOnesAndCarriageReturns) {
    EXPECT_EQ(lastLines("", 3), std::vector<std::string>{});
    EXPECT_EQ(lastLines("a\nb\n\n\nc", 2), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(lastLines("x\r\ny\r\n", 5), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(lastLines("only", 1), std::vector<std::string>{"only"});
}

// A failed start shows up as an Error from the constructor, so no object exists to wait on. exec
// gives the same "No such file" for a missing program and a missing interpreter, which is why the
// message for a script has to look at its first line.
TEST(ChildProcess, ThatCannotStartSaysWhy) {
    TempDir dir;
    struct Case {
        std::vector<std::string> argv;
        std::string folder;
        std::string message;
    } cases[] = {
        {{dir.file("missing")},
         dir.path(),
         "Cannot start \"" + dir.file("missing") + "\". No such file or directory"},
        {{"/bin/true"},
         dir.file("no-folder"),
         "Cannot start \"/bin/true\". No such file or directory"},
        {{dir.path()}, dir.path(), "Cannot start \"" + dir.path() + "\". Permission denied"},
        {{dir.file("windows.sh")},
         dir.path(),
         "Cannot start \"" + dir.file("windows.sh") +
             "\". The interpreter on its first line, \"/bin/sh\", is followed by a carriage "
             "return: the file has Windows line ends (CR LF) and needs Unix ones (LF)"},
        {{dir.file("nointerpreter.sh")},
         dir.path(),
         "Cannot start \"" + dir.file("nointerpreter.sh") +
             "\". The interpreter on its first line, \"/usr/bin/no-such-shell\", cannot be "
             "run: No such file or directory"},
        {{dir.file("plaininterpreter.sh")},
         dir.path(),
         "Cannot start \"" + dir.file("plaininterpreter.sh") +
             "\". The interpreter on its first line, \"" + dir.file("plain") +
             "\", cannot be run: Permission denied"},
    };
    // Scripts that are there and executable, whose "#!" line names what cannot run.
    const std::pair<const char*, std::string> scripts[] = {
        {"windows.sh", "#!/bin/sh\r\necho hi\r\n"},
        {"nointerpreter.sh", "#! /usr/bin/no-such-shell -e\necho hi\n"},
        {"plaininterpreter.sh", "#!" + dir.file("plain") + "\n"},
        {"plain", "not a program\n"},
    };
    // "plain" stays without execute permission, so naming it as an interpreter fails with
    // "Permission denied" rather than "No such file or directory".
    for (const auto& [name, text] : scripts) {
        writeFile(dir.file(name), text);
        ::chmod(dir.file(name).c_str(), std::string(name) == "plain" ? 0644 : 0755);
    }
    for (const Case& c : cases) {
        try {
            ChildProcess child(c.argv, c.folder);
            ADD_FAILURE() << "started " << c.argv[0];
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // ECHILD for pid -1 means this process has no child at all, so the failed starts left none to
    // collect. It also needs earlier tests to have collected theirs.
    errno = 0;
    EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Waits for a whole line of output (a bound on a process outside the test, not a timing check).
std::string firstLine(ChildProcess& child) {
    // At most 1000 polls of 10 ms, about ten seconds. If no newline came by then, the function
    // returns whatever was read, possibly nothing.
    for (int i = 0; i < 1000 && child.outputTail().find('\n') == std::string::npos; ++i) {
        pollfd fd{child.outputFd(), POLLIN, 0};
        poll(&fd, 1, 10);
        child.drainOutput();
    }
    const std::string out = child.outputTail();
    return out.substr(0, out.find('\n'));
}

// Without job control the background sleep stays in the shell's process group, so killing the
// group reaches it as well. The `wait` keeps the shell alive until the object is destroyed.
TEST(ChildProcess, GoingAwayKillsItsGroupAndReapsIt) {
    TempDir dir;
    // Orphans come to us, so the grandchild's end can be seen and it is reaped here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t pid = 0, grandchild = 0;
    {
        ChildProcess child({"/bin/sh", "-c", "sleep 1000 & echo $!; wait"}, dir.path());
        pid = child.pid();
        // The script prints the pid of its sleep. Reading it before the scope closes also proves
        // that the grandchild exists when the kill comes.
        grandchild = static_cast<pid_t>(std::stoi(firstLine(child)));
    }
    EXPECT_TRUE(reaped(pid));
    int status = 0;
    ASSERT_TRUE(reapWithin(grandchild, &status, kPatienceMs)) << "the grandchild lives on";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Subreaper status holds for the whole process; left on, orphans of later tests would become
    // children here.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// With nothing ended, or a child still running, nothing is reaped; one that has ended since is.
TEST(ReapAdopted, ReapsAChildOnceItHasEnded) {
    reapAdopted(); // whatever an earlier test of this program left
    EXPECT_EQ(reapAdopted(), 0) << "nothing ended";
    const pid_t running = fork();
    // The forked copy must leave through _exit, or it would go on running the test program's own
    // code and exit handlers.
    if (running == 0) {
        pause();
        _exit(0);
    }
    EXPECT_EQ(reapAdopted(), 0) << "one still running";
    EXPECT_FALSE(reaped(running));
    kill(running, SIGKILL);
    siginfo_t info{};
    // kill returns before the process has ended. WNOWAIT waits for the end but leaves the child
    // uncollected, so reapAdopted still has something to find.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(running), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(reapAdopted(), 1);
    EXPECT_TRUE(reaped(running));
}

// The adopted are whatever ends up our child without a ChildProcess: each ended one is reaped,
// whichever of our threads it belongs to, while the running ones and those a ChildProcess
// waits for are left alone.
TEST(ReapAdopted, ReapsTheEndedOfEveryThreadAndLeavesTheRestAlone) {
    const auto endAtOnce = [] {
        const pid_t pid = fork();
        if (pid == 0) _exit(0);
        return pid;
    };
    // Waits for the end without collecting, so the counts below do not depend on timing. `reaped`
    // would not do here, as it can collect the child itself.
    const auto ended = [](pid_t pid) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
    };
    const pid_t ofMain = endAtOnce();
    pid_t ofThread = 0;
    // Two hand-overs: `forked` brings the child's pid out of the thread, `checked` holds the
    // thread until the checks are done. Linux keeps children per thread and passes them to another
    // thread when theirs exits, which would defeat the point of the test.
    std::promise<void> checked;
    std::promise<pid_t> forked;
    std::thread other([&] {
        forked.set_value(endAtOnce());
        checked.get_future().wait(); // alive, so the child stays on its list
    });
    ofThread = forked.get_future().get();
    const pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    TempDir dir;
    ChildProcess launched({"/bin/true"}, dir.path());
    EXPECT_TRUE(ended(ofMain) && ended(ofThread) && ended(launched.pid()));

    // The listing takes in ended and running children alike, and also the one a ChildProcess owns;
    // telling them apart is left to reapAdopted.
    const std::vector<pid_t> children = ownChildren();
    for (const pid_t pid : {ofMain, ofThread, running, launched.pid()})
        EXPECT_NE(std::find(children.begin(), children.end(), pid), children.end()) << pid;
    // Three children have ended by now, but `launched` belongs to its ChildProcess, which leaves
    // ofMain and ofThread.
    EXPECT_EQ(reapAdopted(), 2);
    EXPECT_TRUE(reaped(ofMain));
    EXPECT_TRUE(reaped(ofThread));
    EXPECT_FALSE(reaped(running));
    launched.wait(); // its own, still there to be reaped by it
    EXPECT_TRUE(launched.ended() && !launched.status().signalled && launched.status().code == 0);
    EXPECT_EQ(reapAdopted(), 0);

    // The thread waits for this, so join would hang if it came first.
    checked.set_value();
    other.join();
    kill(running, SIGKILL);
    EXPECT_TRUE(reapWithin(running, nullptr, kPatienceMs));
}

// The interpreter rule: a file that names its own interpreter and may be executed runs by
// itself, anything else is read by /bin/sh.
TEST(UploadScript, RunsByItselfOnlyWhenExecutableWithHashBang) {
    struct Case {
        const char* content;
        mode_t mode;
        bool direct;
    } cases[] = {
        {"#!/bin/bash\necho hi\n", 0755, true},
        {"#!/bin/bash\necho hi\n", 0644, false},
        {"#!", 0700, true},
        {"echo hi\n", 0755, false},
        {"#echo\n", 0755, false},
        {" #!/bin/bash\n", 0755, false},
        {"", 0755, false},
        {"\xEF\xBB\xBF#!/bin/bash\n", 0755, false}, // a byte-order mark hides the line
    };
    TempDir dir;
    const std::string path = dir.file("ftpCaricaImm.bat");
    for (const Case& c : cases) {
        writeFile(path, c.content);
        chmod(path.c_str(), c.mode);
        // Run directly, the path is the whole command line; otherwise it is handed to /bin/sh as
        // its one argument.
        const auto expected =
            c.direct ? std::vector<std::string>{path} : std::vector<std::string>{"/bin/sh", path};
        EXPECT_EQ(scriptArgv(path), expected) << c.content << " mode " << std::oct << c.mode;
    }
}

TEST(UploadScript, ABashScriptRunsUnderBash) {
    TempDir dir;
    const std::string path = dir.file("ftpCaricaImm.bat");
    // [[ ]] and $'...' are bash's: /bin/sh (dash) fails on them.
    writeFile(path, "#!/bin/bash\nif [[ -n $'x' ]]; then echo \"bash $BASH_VERSION\"; fi\n");
    chmod(path.c_str(), 0755);
    ChildProcess child(scriptArgv(path), dir.path());
    child.wait();
    EXPECT_EQ(child.status(), ExitStatus{});
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(child.outputTail().rfind("bash ", 0), 0u) << child.outputTail();
}

// Where the script is looked for, and which of the job folder's may run. The tests run as
// root, so a script of another owner is one chowned to a user that is not ours.
TEST(UploadScript, TheJobFolderComesBeforeTheProgramsFolder) {
    constexpr uid_t kOther = 12345;
    // A refused script in the job folder ends the search: the rows with one in both folders expect
    // nothing found, not the one beside the executable. Write permission decides by bits: 0664 has
    // the group's, 0646 everybody else's, 0666 both.
    struct Case {
        const char* name;
        bool inJob, inExe, jobIsFolder;
        mode_t jobMode; // of the job folder's script
        uid_t jobOwner;
        const char* found;  // "job", "exe" or ""
        const char* reason; // why the job folder's is refused, or ""
    } cases[] = {
        {"in both", true, true, false, 0644, 0, "job", ""},
        {"in the job folder", true, false, false, 0644, 0, "job", ""},
        {"beside the executable", false, true, false, 0644, 0, "exe", ""},
        {"neither", false, false, false, 0644, 0, "", ""},
        {"a folder by that name in the job folder", false, true, true, 0644, 0, "exe", ""},
        {"executable, not writable by others", true, false, false, 0755, 0, "job", ""},
        {"another user's", true, true, false, 0644, kOther, "",
         "it belongs to user 12345, neither to the user running the program (0) nor to root"},
        {"group-writable", true, true, false, 0664, 0, "", "its group may change it (chmod g-w)"},
        {"world-writable", true, true, false, 0646, 0, "", "everybody may change it (chmod o-w)"},
        {"group- and world-writable", true, false, false, 0666, 0, "",
         "its group and everybody may change it (chmod go-w)"},
        // The rule is the job folder's: the executable's folder is the installer's.
        {"group-writable beside the executable", false, true, false, 0644, 0, "exe", ""},
    };
    for (const Case& c : cases) {
        TempDir job, exe;
        if (c.inJob) {
            writeFile(job.file(kUploadScriptName), "true\n");
            chmod(job.file(kUploadScriptName).c_str(), c.jobMode);
            // A group of -1 leaves the group as it is. Giving a file to another user needs root,
            // hence the stop here if it fails.
            ASSERT_EQ(chown(job.file(kUploadScriptName).c_str(), c.jobOwner, -1), 0) << c.name;
        }
        if (c.jobIsFolder) mkdir(job.file(kUploadScriptName).c_str(), 0755);
        if (c.inExe) writeFile(exe.file(kUploadScriptName), "true\n");
        // The table has no mode for the executable's script, so this row is picked out by its
        // name.
        if (std::string(c.name) == "group-writable beside the executable")
            chmod(exe.file(kUploadScriptName).c_str(), 0664);
        const ScriptLookup found = findUploadScript(job.path(), exe.path());
        const std::string expected = std::string(c.found) == "job"   ? job.file(kUploadScriptName)
                                     : std::string(c.found) == "exe" ? exe.file(kUploadScriptName)
                                                                     : "";
        EXPECT_EQ(found.script.value_or(""), expected) << c.name;
        EXPECT_EQ(found.reason, c.reason) << c.name;
        // `refused` carries the path exactly when there is a reason; a script that is merely
        // absent leaves both empty.
        EXPECT_EQ(found.refused, *c.reason ? job.file(kUploadScriptName) : "") << c.name;
    }
}

} // namespace
} // namespace cd
