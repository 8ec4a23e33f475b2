#include "platform/sys/LinkTarget.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::CycleSettings;
using test::eventWords;
using test::FormFixture;
using test::happened;
using test::journalEvents;
using test::ParsedLine;
using test::readFile;
using test::setMtime;
using test::TempDir;
using test::typeInto;
using test::writeFile;
using test::writeJpeg;

// The state letter and parent of a process from /proc, or nothing once it is gone.
struct ProcState {
    char state = '?';
    pid_t parent = 0;
};
std::optional<ProcState> procState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    // "pid (name) S ppid ...": the name may hold anything, so read after its last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    ProcState s;
    rest >> s.state >> s.parent;
    return s;
}

// Our zombie children, found by the parent field of every process.
int zombieChildren() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<ProcState> s = procState(std::stoi(name));
        if (s && s->parent == ::getpid() && s->state == 'Z') ++n;
    }
    return n;
}

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    if (!std::filesystem::exists(path)) return pids;
    std::istringstream in(readFile(path));
    for (pid_t p; in >> p;)
        pids.push_back(p);
    return pids;
}

// The window with its real shell on the virtual loop: scripts really run, and their ends come
// through the loop's descriptors.
class WindowUpload : public ::testing::Test {
protected:
    void start(const std::string& script, const std::string& advanced = "") {
        writeFile(f.exeDir.file("ftpCaricaImm.bat"), script);
        if (!advanced.empty())
            writeFile(f.cwd.file("CorDravelconfig.INI"), "[Avanzate]\n" + advanced);
        f.create();
        typeInto(*f.form1, cycle);
        writeJpeg(work.file("a.jpg"), 200, 150);
        newer();
    }
    void newer() { setMtime(work.file("a.jpg"), 1700000000 + (++stamp_) * 10); }
    void automatic(int seconds) {
        f.form1->Edit3->SetText(std::to_string(seconds));
        FormFixture::click(f.form1->Panel1);
    }
    // Delivers the scripts' ends until none runs. A bound on waiting for processes outside the
    // test, which normally end in milliseconds; not a timing assertion.
    bool awaitScripts() {
        for (int i = 0; i < 400 && f.posixShell->scriptRunning(); ++i)
            f.loop.awaitDescriptors(25);
        return !f.posixShell->scriptRunning();
    }
    std::vector<ParsedLine> lines() const {
        return happened(journalEvents(f.cwd.file("CorDravel.log")));
    }
    std::vector<ParsedLine> linesOf(const std::string& event) const {
        std::vector<ParsedLine> found;
        for (ParsedLine& l : lines())
            if (l.event == event) found.push_back(std::move(l));
        return found;
    }
    // How many times the event happened: a run of identical lines is folded into its first
    // and its last, which counts the others (repeated=N).
    std::size_t timesOf(const std::string& event) const {
        std::size_t n = 0;
        for (const ParsedLine& l : linesOf(event))
            n += l.field("repeated") ? std::stoul(*l.field("repeated")) : 1;
        return n;
    }

    FormFixture f{FormFixture::RealScripts{}, false};
    TempDir work;
    TempDir out;
    const CycleSettings cycle{.workFolder = work.path(), .outFolder = out.path()};

private:
    int stamp_ = 0;
};

TEST_F(WindowUpload, AScriptThatFailsIsJournaledWithItsMessage) {
    start("echo connecting\necho '530 Login incorrect' >&2\nexit 3\n");
    ASSERT_TRUE(test::clickAggiorna(f).empty());
    ASSERT_TRUE(awaitScripts());
    const std::vector<ParsedLine> l = lines();
    ASSERT_EQ(eventWords(l), (std::vector<std::string>{"upload-script", "published", "upload"}));
    EXPECT_EQ(l[0].field("script"), f.exeDir.file("ftpCaricaImm.bat"));
    EXPECT_EQ(l[2].field("script"), f.exeDir.file("ftpCaricaImm.bat"));
    EXPECT_EQ(l[2].field("status"), "3");
    EXPECT_EQ(l[2].field("last"), "530 Login incorrect");
    EXPECT_EQ(l[2].field("output"), "connecting\n530 Login incorrect\n");
    EXPECT_TRUE(std::regex_match(*l[2].field("seconds"), std::regex(R"(\d+\.\d\d)")));
    EXPECT_TRUE(f.errors().empty()) << "the window shows nothing of it";
}

// 200 runs of the automatic mode, each publishing and starting a script that exits at once:
// every script is reaped by us, and nothing of ours stays open.
TEST_F(WindowUpload, TwoHundredRunsLeaveNoZombieAndNoDescriptor) {
    start("echo $$ >> \"" + work.file("pids") + "\"\n");
    automatic(1);
    int afterFirst = 0;
    for (int run = 0; run < 200; ++run) {
        f.loop.advance(1000);
        ASSERT_TRUE(awaitScripts()) << run;
        if (run == 0) afterFirst = openDescriptors();
        newer();
    }
    FormFixture::click(f.form1->Panel2);
    EXPECT_TRUE(f.errors().empty());

    // All that was open after the first run but the job's lock, let go at "Stop".
    EXPECT_EQ(openDescriptors(), afterFirst - 1);
    EXPECT_EQ(zombieChildren(), 0);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "no child of ours is left at all";
    const std::vector<pid_t> pids = pidsIn(work.file("pids"));
    ASSERT_EQ(pids.size(), 200u);
    for (const pid_t p : pids) {
        const std::optional<ProcState> s = procState(p);
        EXPECT_TRUE(!s || s->state != 'Z') << "script " << p << " left as a zombie";
    }
    EXPECT_EQ(linesOf("published").size(), 200u);
    const std::vector<ParsedLine> uploads = linesOf("upload");
    ASSERT_EQ(uploads.size(), 200u);
    for (const ParsedLine& u : uploads)
        EXPECT_EQ(u.field("status"), "0");
}

// A script that never ends: 50 publishes start it once, and the journal says it was busy once.
// The window does not kill it; the test does, and the one follow-up then runs.
TEST_F(WindowUpload, AScriptThatHangsRunsOnceNotOncePerRun) {
    start("echo $$ >> \"" + work.file("pids") + "\"\nexec sleep 100000\n");
    automatic(1);
    for (int run = 0; run < 50; ++run) {
        f.loop.advance(1000);
        f.loop.awaitDescriptors(0);
        newer();
    }
    FormFixture::click(f.form1->Panel2);
    for (int i = 0; i < 200 && pidsIn(work.file("pids")).empty(); ++i)
        f.loop.awaitDescriptors(10); // the script may still be starting
    EXPECT_EQ(pidsIn(work.file("pids")).size(), 1u);
    EXPECT_EQ(timesOf("published"), 50u);
    EXPECT_EQ(linesOf("upload-busy").size(), 1u);
    EXPECT_TRUE(linesOf("upload").empty());

    // Ended from outside: its one follow-up starts, and is ended too.
    for (std::size_t ended = 0; ended < 2; ++ended) {
        std::vector<pid_t> pids;
        for (int i = 0; i < 200 && (pids = pidsIn(work.file("pids"))).size() <= ended; ++i) {
            f.loop.awaitDescriptors(10);
        }
        ASSERT_EQ(pids.size(), ended + 1);
        ::kill(-pids.back(), SIGKILL);
        for (int i = 0; i < 400 && linesOf("upload").size() <= ended; ++i)
            f.loop.awaitDescriptors(25);
    }
    EXPECT_FALSE(f.posixShell->scriptRunning());
    const std::vector<ParsedLine> uploads = linesOf("upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].field("signal"), "9");
    EXPECT_EQ(pidsIn(work.file("pids")).size(), 2u);
    EXPECT_EQ(zombieChildren(), 0);
}

// The alert command named relative to the settings folder, started by the window at "stale"
// with its two arguments.
TEST_F(WindowUpload, TheWindowStartsTheAlertCommand) {
    writeFile(f.cwd.file("allarme.sh"),
              "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$2\" > got\n");
    ::chmod(f.cwd.file("allarme.sh").c_str(), 0755);
    start("exit 0\n", "Allarme=allarme.sh\nAllarmeMinuti=1\n");
    automatic(10);
    f.loop.advanceTo(10'000);
    ASSERT_TRUE(awaitScripts());
    f.loop.advanceTo(70'000);
    for (int i = 0; i < 400 && linesOf("alert").empty(); ++i)
        f.loop.awaitDescriptors(25);
    FormFixture::click(f.form1->Panel2);
    ASSERT_EQ(linesOf("alert").size(), 1u);
    EXPECT_EQ(linesOf("alert")[0].field("event"), "stale");
    EXPECT_EQ(linesOf("alert")[0].field("status"), "0");
    EXPECT_EQ(readFile(f.cwd.file("got")),
              "2|stale|Nessuna nuova foto pubblicata da 1 minuto (l'ultima: a.jpg)");
}

// Where the window finds its script: the job folder (its current directory) first, then
// beside the program. The journal says at the start which one it will run, or why the job
// folder's is refused, or that there is none; a publish then runs that one, in its folder.
TEST(WindowUploadScript, TheJobFoldersScriptFirstAndTheJournalSaysWhichAtTheStart) {
    struct Case {
        const char* name;
        const char* job;  // the job folder's script: "" none, "own", "group-writable"
        bool exe;         // one beside the program
        const char* line; // the journal's first line: "script=job", "script=exe", "refused", "none"
    } cases[] = {
        {"the job folder's", "own", true, "script=job"},
        {"beside the program", "", true, "script=exe"},
        {"neither", "", false, "none"},
        {"the job folder's, writable by its group", "group-writable", true, "refused"},
    };
    for (const Case& c : cases) {
        FormFixture f(false);
        const std::string inJob = f.cwd.file("ftpCaricaImm.bat");
        const std::string beside = f.exeDir.file("ftpCaricaImm.bat");
        if (!c.exe) unlink(beside.c_str());
        if (*c.job) {
            writeFile(inJob, "exit 0\n");
            chmod(inJob.c_str(), std::string(c.job) == "own" ? 0755 : 0775);
        }
        f.create();
        const std::vector<ParsedLine> l = journalEvents(f.cwd.file("CorDravel.log"));
        ASSERT_EQ(eventWords(l), std::vector<std::string>{"upload-script"}) << c.name;
        const std::string line = c.line;
        std::optional<std::string> runs;
        if (line == "script=job") runs = inJob;
        if (line == "script=exe") runs = beside;
        EXPECT_EQ(l[0].field("script"), runs) << c.name;
        EXPECT_EQ(l[0].field("none"),
                  line == "none" ? std::optional<std::string>("yes") : std::nullopt)
            << c.name;
        if (line == "refused") {
            EXPECT_EQ(l[0].field("refused"), inJob) << c.name;
            EXPECT_EQ(l[0].field("reason"), "its group may change it (chmod g-w)") << c.name;
        }

        TempDir work, out;
        const CycleSettings cycle{.workFolder = work.path(), .outFolder = out.path()};
        typeInto(*f.form1, cycle);
        writeJpeg(work.file("a.jpg"), 200, 150);
        ASSERT_TRUE(test::clickAggiorna(f).empty()) << c.name;
        if (runs) {
            ASSERT_EQ(f.shell.scripts.size(), 1u) << c.name;
            EXPECT_EQ(f.shell.scripts[0].first, *runs) << c.name;
            EXPECT_EQ(f.shell.scripts[0].second, folderOf(*runs)) << c.name;
        } else {
            EXPECT_TRUE(f.shell.scripts.empty()) << c.name;
        }
        // Nothing changed: the start's line stands alone.
        EXPECT_EQ(eventWords(journalEvents(f.cwd.file("CorDravel.log")), {"upload-script"}),
                  std::vector<std::string>{"upload-script"})
            << c.name;
        EXPECT_TRUE(f.errors().empty()) << c.name << ": the window shows nothing of it";
    }
}

} // namespace
} // namespace cd
