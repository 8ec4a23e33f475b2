#include "support/RealDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifndef CD_PROGRAM
#define CD_PROGRAM ""
#endif

namespace cd::test {

bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

namespace {

// Kept until the test process ends (which closes it): reachable, so never a leak.
xcb_connection_t* hold = nullptr;

} // namespace

void holdDisplay() {
    if (hold) return;
    waitUntil(
        [] {
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(c)) {
                hold = c;
                return true;
            }
            xcb_disconnect(c);
            return false;
        },
        kPatienceMs);
    if (!hold)
        throw std::runtime_error(std::string("the X server ") + std::getenv("DISPLAY") +
                                 " takes no connection");
}

std::string capture(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(fds[0]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (!reapWithin(pid, &status, kPatienceMs)) return std::string();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

RealProgram::RealProgram(const std::string& exeDir, const std::string& cwd) {
    holdDisplay();
    const std::string program = exeDir + "/corvane-dravel";
    std::filesystem::copy_file(CD_PROGRAM, program,
                               std::filesystem::copy_options::overwrite_existing);
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        // Its stderr is the test's: Qt's reasons and a sanitizer's report show with a failure.
        dup2(devnull, 1);
        unsetenv("QT_QPA_PLATFORM");
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

RealProgram::~RealProgram() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool RealProgram::running() const {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    const std::string how = WIFEXITED(status)     ? "status " + std::to_string(WEXITSTATUS(status))
                            : WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                                  : std::string("?");
    std::fprintf(stderr, "the program ended: %s\n", how.c_str());
    return false;
}

std::string RealProgram::waitForWindow(const std::string& caption, int timeoutMs) const {
    // A program that ended shows nothing more: the wait ends with it.
    std::string id;
    waitUntil(
        [&] {
            if (!running()) return true;
            std::string out = capture({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                       std::to_string(pid_), "--name", "^" + caption + "$"});
            if (out.empty()) return false;
            id = out.substr(0, out.find('\n'));
            return true;
        },
        timeoutMs);
    if (id.empty()) return id;
    // Mapped is not yet painted: a click before the first paint can be lost. Wait until the
    // window shows more than its bare background.
    waitUntil(
        [&] {
            if (!running()) return true;
            const QImage shot = screenshot(id);
            if (shot.isNull()) return false;
            const QRgb first = shot.pixel(0, 0);
            for (int y = 0; y < shot.height(); y += 7)
                for (int x = 0; x < shot.width(); x += 7)
                    if (shot.pixel(x, y) != first) return true;
            return false;
        },
        timeoutMs);
    return running() ? id : std::string();
}

int RealProgram::windowsNamed(const std::string& caption) const {
    const std::string out = capture({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                     std::to_string(pid_), "--name", "^" + caption + "$"});
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// Read straight from the server over the held connection. A capture tool that grabs the server
// and then waits for an event of a window that went away in the meantime holds every client of
// the display for ever, this test's own waits included; a GetImage either answers or fails.
QImage RealProgram::screenshot(const std::string& windowId) const {
    holdDisplay();
    char* end = nullptr;
    const auto window = static_cast<xcb_window_t>(std::strtoul(windowId.c_str(), &end, 0));
    if (windowId.empty() || *end != '\0') return {};
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(hold, xcb_get_geometry(hold, window), nullptr);
    if (!geometry) return {};
    const int width = geometry->width, height = geometry->height, depth = geometry->depth;
    std::free(geometry);
    // 24- and 32-bit windows come as 32-bit pixels, blue first on a little-endian server:
    // what Xvfb gives.
    const xcb_setup_t* setup = xcb_get_setup(hold);
    bool fourBytes = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) fourBytes = it.data->bits_per_pixel == 32;
    if (!fourBytes || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        (depth != 24 && depth != 32))
        return {};
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        hold,
        xcb_get_image(hold, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    if (xcb_get_image_data_length(reply) >= width * height * 4) {
        const QImage wrapped(xcb_get_image_data(reply), width, height, width * 4,
                             QImage::Format_RGB32);
        image = wrapped.convertToFormat(QImage::Format_RGB888); // a deep copy
    }
    std::free(reply);
    return image;
}

void RealProgram::click(const std::string& windowId, int x, int y) const {
    capture({"xdotool", "mousemove", "--window", windowId, std::to_string(x), std::to_string(y),
             "click", "1"});
}

void RealProgram::key(const std::string& windowId, const std::string& keys) const {
    capture({"xdotool", "key", "--window", windowId, keys});
    // To the focused window xdotool presses through XTEST; when the press closes that window
    // (Return on a box), the release fails with it and the key stays down in the server, which
    // outlives this test (-noreset): every later program would see it held. Let go of it here.
    capture({"xdotool", "keyup", keys});
}

} // namespace cd::test
