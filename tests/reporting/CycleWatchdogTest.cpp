#include "reporting/CycleWatchdog.h"

#include "platform/sys/VirtualEventLoop.h"
#include "support/JournalLines.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::eventWords;
using test::journalEvents;
using test::ParsedLine;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The window's watchdog: the run holds the reporter's loop (nothing drives it here, as a handler
// held in a folder would not), and the watchdog's own thread still tells "stuck" through the
// alert command, once, journaled with its command's end; the run's end then calls it off on
// the loop. A run that ends in time says nothing.
TEST(CycleWatchdog, TellsAStuckRunWhileTheLoopIsHeld) {
    TempDir dir;
    writeFile(dir.file("allarme.sh"), "#!/bin/sh\necho \"$1\" >> told\n");
    ASSERT_EQ(chmod(dir.file("allarme.sh").c_str(), 0755), 0);
    VirtualEventLoop loop;
    RunReporter r(dir.file("CorDravel.log"), loop, loop);
    AdvancedSettings a;
    a.alarmCommand = dir.file("allarme.sh");
    a.stuckAfterMinutes = 1;
    r.setStuckMinuteMs(50); // a minute of 50 ms, on the watchdog's real clock
    r.configure(a);
    CycleWatchdog watchdog(r);
    const auto told = [&] {
        return std::filesystem::exists(dir.file("told")) ? readFile(dir.file("told"))
                                                         : std::string();
    };
    const auto alertLines = [&] {
        int n = 0;
        for (const ParsedLine& l : journalEvents(r.journal().path()))
            n += l.event == "alert";
        return n;
    };
    (void)r.cycleStarted();
    ASSERT_TRUE(test::waitUntil([&] { return alertLines() == 1; }, test::kPatienceMs));
    EXPECT_EQ(told(), "stuck\n");
    r.ran(CycleResult{});
    std::vector<std::string> events = eventWords(journalEvents(r.journal().path()));
    EXPECT_EQ(std::count(events.begin(), events.end(), "stuck"), 1);
    // Runs that end within their minute: nothing more.
    for (int i = 0; i < 3; ++i) {
        (void)r.cycleStarted();
        r.ran(CycleResult{});
    }
    ASSERT_TRUE(test::waitUntil([&] { return told() == "stuck\nrecovered\n"; }, test::kPatienceMs));
    events = eventWords(journalEvents(r.journal().path()));
    EXPECT_EQ(std::count(events.begin(), events.end(), "stuck"), 1);
}

} // namespace
} // namespace cd
