#pragma once

#include "support/WaitUntil.h"

#include <QImage>

#include <string>
#include <sys/types.h>
#include <vector>

namespace cd::test {

// Drives the real program on the X server named by DISPLAY (the test script starts an Xvfb),
// as a user would: find its window by caption, look at it, click it.
class RealProgram {
public:
    // Copies the built program into `exeDir` (so the upload script beside it is the test's own)
    // and starts it with `cwd` as its current directory.
    RealProgram(const std::string& exeDir, const std::string& cwd);
    ~RealProgram();
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    // Waits (up to timeoutMs) for a visible, painted window of this program whose title is
    // exactly `caption`; "" if none. Several programs may run at once on the same display.
    std::string waitForWindow(const std::string& caption, int timeoutMs = kPatienceMs) const;
    // How many visible windows of this program have exactly this title.
    int windowsNamed(const std::string& caption) const;
    QImage screenshot(const std::string& windowId) const;
    // Moves the pointer to (x, y) of the window and clicks the left button.
    void click(const std::string& windowId, int x, int y) const;
    void key(const std::string& windowId, const std::string& keys) const;
    // Whether it still runs; the first call that finds it ended reaps it and says how it ended
    // on stderr.
    bool running() const;

private:
    pid_t pid_ = -1;
    mutable bool ended_ = false;
};

bool haveDisplay();
// An X server resets when its last client leaves and refuses connections while it does, so a
// program started just after another test's ended could find no display. This holds a
// connection of the test's own, made as soon as the server takes one, until the test ends: the
// server keeps a client throughout. RealProgram calls it; so does whatever else a test starts
// on the display.
void holdDisplay();
// Runs a command (argv), returning its standard output; empty on failure.
std::string capture(const std::vector<std::string>& argv);

} // namespace cd::test
