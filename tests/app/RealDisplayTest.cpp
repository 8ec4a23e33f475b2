#include "support/RealDisplay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QSize>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace cd {
namespace {

using namespace test;

// The clock field of the top line, in client pixels.
const QRect kClock(480, 0, 193, 20);

TEST(RealDisplay, TheProgramOpensItsWindowAndTheClockRuns) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, cwd;
    RealProgram program(exeDir.path(), cwd.path());
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty()) << "no window captioned \"Corvane Dravel v1.3\"";
    const QImage first = program.screenshot(window);
    ASSERT_EQ(first.size(), QSize(888, 538));
    const QImage firstClock = first.copy(kClock);
    EXPECT_TRUE(waitUntil([&] { return program.screenshot(window).copy(kClock) != firstClock; },
                          kPatienceMs))
        << "the clock did not change";
    EXPECT_TRUE(program.running());
}

// --- First placement -----------------------------------------------------------------------

// A window manager of our own on the test display, for as long as the test runs.
//
// A window manager that ends leaves its properties on the root window (the active window, the
// work area, the desktops, its check window), and the server is kept (-noreset) for the whole
// run: every later program on the display would read them as a manager's, and a stale check
// property would pass for a ready manager at the next start. So the display is given back as
// it was found: the properties it added are removed after it ends, a stale check before it
// starts.
class WindowManager {
public:
    WindowManager() {
        if (capture({"sh", "-c", "command -v openbox"}).empty()) return;
        holdDisplay();
        capture({"xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"});
        before_ = rootProperties();
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("openbox", "openbox", "--replace", static_cast<char*>(nullptr));
            _exit(127);
        }
        ready_ = pid_ > 0 && waitUntil(
                                 [] {
                                     return capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                                                .find("window id") != std::string::npos;
                                 },
                                 kPatienceMs);
    }
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            reapWithin(pid_, nullptr, kPatienceMs);
            for (const std::string& name : rootProperties())
                if (!before_.count(name)) capture({"xprop", "-root", "-remove", name});
        }
    }
    bool ready() const { return ready_; }

private:
    // The names of the root window's properties: each line of xprop that is not a continuation
    // starts with one, then its type in parentheses or a colon.
    static std::set<std::string> rootProperties() {
        std::set<std::string> names;
        std::istringstream lines(capture({"xprop", "-root"}));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || std::isspace(static_cast<unsigned char>(line[0]))) continue;
            const auto end = line.find_first_of("(:");
            if (end != std::string::npos && end > 0) names.insert(line.substr(0, end));
        }
        return names;
    }
    std::set<std::string> before_;

    pid_t pid_ = -1;
    bool ready_ = false;
};

// The client area's place on the screen and the frame the window manager gave (left, right,
// top, bottom; all 0 when nobody framed it), as the X server reports them.
struct Placement {
    QPoint client;
    int left = 0, right = 0, top = 0, bottom = 0;
};

Placement placementOf(const std::string& window) {
    Placement p;
    const std::string info = capture({"xwininfo", "-id", window});
    std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d",
                &p.client.rx());
    std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d",
                &p.client.ry());
    const std::string extents = capture({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    const auto eq = extents.find(" = ");
    if (eq != std::string::npos)
        std::sscanf(extents.c_str() + eq, " = %d, %d, %d, %d", &p.left, &p.right, &p.top,
                    &p.bottom);
    return p;
}

QSize screenSize() {
    const std::string info = capture({"xwininfo", "-root"});
    QSize size;
    std::sscanf(info.c_str() + info.find("Width:"), "Width: %d", &size.rwidth());
    std::sscanf(info.c_str() + info.find("Height:"), "Height: %d", &size.rheight());
    return size;
}

// Both windows are centred by their outer size, frame included, once the window manager has
// framed them; without one the frame is the client.
TEST(RealDisplay, BothWindowsAreCentredByTheirOuterSize) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    for (const bool managed : {false, true}) {
        std::optional<WindowManager> wm;
        if (managed) {
            wm.emplace();
            if (!wm->ready()) GTEST_SKIP() << "no window manager (openbox) to frame the windows";
        }
        TempDir exeDir, cwd;
        RealProgram program(exeDir.path(), cwd.path());
        const std::string window = program.waitForWindow("Corvane Dravel v1.3");
        ASSERT_FALSE(window.empty());
        const QSize screen = screenSize();
        // Framed, then placed again: wait until it stands still.
        const auto centred = [&](const std::string& id, QSize client) {
            const Placement p = placementOf(id);
            const QSize outer(client.width() + p.left + p.right,
                              client.height() + p.top + p.bottom);
            const QPoint frame = p.client - QPoint(p.left, p.top);
            const QPoint expected((screen.width() - outer.width()) / 2,
                                  (screen.height() - outer.height()) / 2);
            if (managed && p.top == 0) return false; // not framed yet
            return frame == expected;
        };
        EXPECT_TRUE(waitUntil([&] { return centred(window, QSize(888, 538)); }, kPatienceMs))
            << (managed ? "framed" : "unframed") << " main window at "
            << placementOf(window).client.x() << "," << placementOf(window).client.y();
        program.click(window, 784 + 48, 32 + 12); // "Monitor"
        const std::string monitor = program.waitForWindow("Corvane Dravel - Monitor.*");
        ASSERT_FALSE(monitor.empty());
        EXPECT_TRUE(waitUntil([&] { return centred(monitor, QSize(337, 289)); }, kPatienceMs))
            << (managed ? "framed" : "unframed") << " monitor at "
            << placementOf(monitor).client.x() << "," << placementOf(monitor).client.y();
    }
}

// A message box is centred by its outer size as the windows are, framed or not.
TEST(RealDisplay, ABoxIsCentredByItsOuterSize) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    for (const bool managed : {false, true}) {
        std::optional<WindowManager> wm;
        if (managed) {
            wm.emplace();
            if (!wm->ready()) GTEST_SKIP() << "no window manager (openbox) to frame the windows";
        }
        TempDir exeDir, cwd;
        // A settings file that cannot be written: "Salva impostazioni" reports it in a box.
        const std::string ini = cwd.file("CorDravelconfig.INI");
        writeFile(ini, "[Automatico]\nTempo=10\n");
        ::chmod(ini.c_str(), 0444);
        RealProgram program(exeDir.path(), cwd.path());
        const std::string window = program.waitForWindow("Corvane Dravel v1.3");
        ASSERT_FALSE(window.empty());
        program.click(window, 784 + 48, 12); // "Salva impostazioni"
        const std::string box = program.waitForWindow("CorvaneDravel");
        ASSERT_FALSE(box.empty()) << (managed ? "framed" : "unframed");
        const QSize screen = screenSize();
        const auto centred = [&] {
            const Placement p = placementOf(box);
            const std::string info = capture({"xwininfo", "-id", box});
            QSize client;
            std::sscanf(info.c_str() + info.find("Width:"), "Width: %d", &client.rwidth());
            std::sscanf(info.c_str() + info.find("Height:"), "Height: %d", &client.rheight());
            if (managed && p.top == 0) return false; // not framed yet
            const QPoint frame = p.client - QPoint(p.left, p.top);
            return frame == QPoint((screen.width() - (client.width() + p.left + p.right)) / 2,
                                   (screen.height() - (client.height() + p.top + p.bottom)) / 2);
        };
        EXPECT_TRUE(waitUntil(centred, kPatienceMs))
            << (managed ? "framed" : "unframed") << " box at " << placementOf(box).client.x() << ","
            << placementOf(box).client.y() << ", frame top " << placementOf(box).top;
    }
}

// --- Reports of the user's own commands ------------------------------------------------------

// "Salva impostazioni" on a settings file that cannot be written, in a folder with a long name:
// the report comes at every click, also right after the last one was dismissed, and its long
// text wraps so that the box stays on the screen.
TEST(RealDisplay, EveryFailedSaveIsReportedInABoxThatFitsTheScreen) {
    if (!haveDisplay()) GTEST_SKIP() << "needs an X server (the test script starts one)";
    TempDir exeDir, base;
    const std::string cwd = base.file(std::string(120, 'c')) + "/" + std::string(120, 'd');
    std::filesystem::create_directories(cwd);
    const std::string ini = cwd + "/CorDravelconfig.INI";
    writeFile(ini, "[Automatico]\nTempo=10\n");
    ::chmod(ini.c_str(), 0444);
    RealProgram program(exeDir.path(), cwd);
    const std::string window = program.waitForWindow("Corvane Dravel v1.3");
    ASSERT_FALSE(window.empty());
    const QSize screen = screenSize();
    for (int click = 1; click <= 3; ++click) {
        program.click(window, 784 + 48, 12); // "Salva impostazioni"
        const std::string box = program.waitForWindow("CorvaneDravel");
        ASSERT_FALSE(box.empty()) << "no report for click " << click;
        const Placement p = placementOf(box);
        const std::string info = capture({"xwininfo", "-id", box});
        int width = 0;
        std::sscanf(info.c_str() + info.find("Width:"), "Width: %d", &width);
        EXPECT_GE(p.client.x(), 0) << "click " << click;
        EXPECT_LE(p.client.x() + width, screen.width()) << "click " << click;
        // Dismissed with its OK button, in the middle of the row under the text.
        int height = 0;
        std::sscanf(info.c_str() + info.find("Height:"), "Height: %d", &height);
        program.click(box, width / 2, height - 20);
        ASSERT_TRUE(
            waitUntil([&] { return program.windowsNamed("CorvaneDravel") == 0; }, kPatienceMs))
            << "the box of click " << click << " did not close";
    }
    EXPECT_EQ(readFile(ini), "[Automatico]\nTempo=10\n");
    EXPECT_TRUE(program.running());
}

} // namespace
} // namespace cd
