#include "soak/Harness.h"

#include "files/PhotoIdentity.h"
#include "imaging/Jpeg.h"
#include "imaging/Raster.h"
#include "platform/sys/Error.h"
#include "platform/sys/VirtualEventLoop.h"
#include "processes/UploadScript.h"
#include "publisher/Publisher.h"
#include "settings/Settings.h"
#include "soak/DeadShareOffLoop.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace cd::soak {

namespace {

constexpr const char* kFinalName = "cam";
// The photo: grey above, the photo's own colour below, where the cut-out is. A photo cut short
// decodes with its missing rows carried on from the last ones it has, so a half-written photo
// shows grey where its colour should be.
constexpr int kPhotoW = 160, kPhotoH = 120;
constexpr int kCutW = 64, kCutH = 48, kCutX = 80, kCutY = 90;
// A pixel of the final image well clear of the stamp's box in its top left corner.
constexpr int kProbeX = 48, kProbeY = 36;

struct Rgb {
    int r, g, b;
};

// Photo k's colour: neighbouring photos differ by at least 37 in every channel.
Rgb colourOf(long k) {
    return {40 + static_cast<int>((k * 37) % 176), 40 + static_cast<int>((k * 91) % 176),
            40 + static_cast<int>((k * 53) % 176)};
}

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

std::vector<unsigned char> photoBytes(long k) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(kPhotoW) * kPhotoH * 3, 128);
    const Rgb c = colourOf(k);
    for (int y = kPhotoH / 2; y < kPhotoH; ++y)
        for (int x = 0; x < kPhotoW; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kPhotoW + x) * 3];
            p[0] = static_cast<unsigned char>(c.r);
            p[1] = static_cast<unsigned char>(c.g);
            p[2] = static_cast<unsigned char>(c.b);
        }
    return test::encodeTestJpeg(Raster::fromBytes(kPhotoW, kPhotoH, std::move(rgb)));
}

void writeBytes(const std::string& path, const unsigned char* data, std::size_t n, bool append) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

std::time_t localMidnight(int year, int month, int mday) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = mday;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Local wall time `minute` minutes after midnight of day `day` (1 = the first day). Never asked
// for inside the repeated hour.
std::time_t localTime(const Scenario& s, int day, int minute) {
    std::tm tm{};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.mday + day - 1;
    tm.tm_hour = minute / 60;
    tm.tm_min = minute % 60;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A file system of its own for the final folder, so that filling it harms nothing else.
class Tmpfs {
public:
    Tmpfs(const std::string& where, int kilobytes) : where_(where) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            error_ =
                std::string("cannot mount a tmpfs for the final folder: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }

private:
    std::string where_;
    std::string error_;
    bool mounted_ = false;
};

long freeKB(const std::string& path) {
    struct statvfs v {};
    if (::statvfs(path.c_str(), &v) != 0) return -1;
    return static_cast<long>(v.f_bavail * v.f_frsize / 1024);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The processes whose command line holds `marker` as one of its arguments, read from /proc.
std::vector<pid_t> processesWith(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmd = readText("/proc/" + name + "/cmdline");
        std::size_t at = 0;
        while (at < cmd.size()) {
            const std::size_t end = cmd.find('\0', at);
            const std::string arg = cmd.substr(at, end == std::string::npos ? end : end - at);
            if (arg == marker) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return found;
}

// The upload script as the scenario wants it: its behaviour read from a file at each start.
// It notes its starts in a log; hanging, it closes its output first and waits on a child whose
// argument marks it, so that the harness can find both in /proc.
std::string uploadScriptText(const std::string& modeFile, const std::string& log,
                             const std::string& sleepMarker) {
    return "mode=$(cat '" + modeFile +
           "')\n"
           "echo \"start $$ $mode\" >> '" +
           log +
           "'\n"
           "case \"$mode\" in\n"
           "fail) echo '530 Accesso negato' >&2; exit 1 ;;\n"
           "hang) exec >/dev/null 2>&1; sleep " +
           sleepMarker +
           " & wait; exit 0 ;;\n"
           "esac\n"
           "exit 0\n";
}

class Run {
public:
    explicit Run(const Scenario& s) : s_(s), zone_(s.timeZone) {}

    Figures go();

private:
    void problem(const std::string& kind, const std::string& detail);
    bool active(Fault f, std::time_t t) const;
    std::int64_t deadForMs() const;
    std::string at(std::time_t t) const { return formatLocalTime(t, "%Y-%m-%d %H:%M:%S %z"); }

    void writeConfig();
    int runPublisher(std::time_t until);
    void drive();
    void settleScripts();
    void cameraTick();
    void watchFinalFolder();
    void drainEvents();
    void drainEventsOnce(std::time_t now);
    void checkFinal();
    void checkScripts();
    void readPublisherLog();
    void readAlerts();
    void checkAlerts();
    void checkJournal();
    void finalChecks();

    const Scenario& s_;
    test::TimeZone zone_; // the zone the scenario lives in, for as long as it runs
    Figures f_;
    std::unique_ptr<VirtualEventLoop> loop_;
    test::TempDir work_, finalDir_, job_, tools_;
    std::unique_ptr<Tmpfs> tmpfs_;
    std::string config_, script_, modeFile_, scriptLog_, sleepMarker_, alertLog_, publisherLog_;
    int retentionDays_ = 0;
    std::time_t start_ = 0, end_ = 0, stopAt_ = 0;
    bool quit_ = false;
    std::size_t baseWatches_ = 0;

    // The camera: what it completed (time, colour index), in order.
    struct Shot {
        std::time_t at;
        long k;
    };
    std::vector<Shot> shots_;
    long nextK_ = 1;
    long nextName_ = 1;
    std::optional<std::pair<std::string, std::vector<unsigned char>>> halfWritten_;
    // The photo a slow writer holds open, and what it becomes when let go.
    struct SlowPhoto {
        std::string path;
        int fd = -1;
        long k = 0;
        std::vector<unsigned char> bytes;
    };
    std::optional<SlowPhoto> slow_;
    std::vector<std::pair<std::time_t, std::string>> cameraFiles_;
    std::vector<unsigned char> lastFrame_;
    std::string mode_;

    // The final folder as seen through inotify.
    int inotify_ = -1;
    std::map<std::string, std::time_t> copies_; // live copies and when they appeared
    std::map<std::string, std::pair<std::string, FileTime>> strangers_; // bytes, mtime
    std::map<std::string, int> problemCounts_;
    std::map<pid_t, std::time_t> scriptSeen_;
    std::set<pid_t> hangsSeen_;
    long scriptLogSize_ = 0;
    std::vector<std::time_t> finalWrites_; // when each final image was put in place
    // Minutes whose final image came without its copy: the copies held back at the floor.
    std::vector<std::pair<std::time_t, std::time_t>> floorEpisodes_;
    bool held_ = false;

    // What the alert command was started with, and the minute it was seen.
    struct AlertSeen {
        std::string event, message;
        std::time_t at;
    };
    std::vector<AlertSeen> alerts_;
    std::size_t alertBytes_ = 0;
};

void Run::problem(const std::string& kind, const std::string& detail) {
    if (++problemCounts_[kind] <= 3)
        f_.problems.push_back(kind + " at " + at(loop_ ? loop_->now() : 0) + ": " + detail);
}

bool Run::active(Fault fault, std::time_t t) const {
    for (const Episode& e : s_.episodes) {
        if (e.fault != fault) continue;
        const std::time_t from = localTime(s_, e.day, e.minute);
        if (t >= from && t < from + static_cast<std::time_t>(e.minutes) * 60) return true;
    }
    return false;
}

// How much longer the working folder gives no answer from now.
std::int64_t Run::deadForMs() const {
    const std::time_t now = loop_->now();
    for (const Episode& e : s_.episodes) {
        if (e.fault != Fault::DeadShare) continue;
        const std::time_t from = localTime(s_, e.day, e.minute);
        const std::time_t to = from + static_cast<std::time_t>(e.minutes) * 60;
        if (now >= from && now < to) return static_cast<std::int64_t>(to - now) * 1000;
    }
    return 0;
}

// The settings file as the window would have saved it, and the advanced section a user adds by
// hand: the alert command, the floor and the retention.
void Run::writeConfig() {
    Settings st;
    st.workFolder = work_.path();
    st.centreX = kCutX;
    st.centreY = kCutY;
    st.cutW = std::to_string(kCutW);
    st.cutH = std::to_string(kCutH);
    st.finalW = std::to_string(kCutW);
    st.finalH = std::to_string(kCutH);
    st.finalFolder = finalDir_.path();
    st.finalName = kFinalName;
    st.stampText = "Cam";
    st.withTime = true;
    st.period = std::to_string(s_.periodSeconds);
    // Written afresh: a save keeps the section it finds.
    ::unlink(config_.c_str());
    saveSettings(config_, st);
    std::string advanced = "\n[Avanzate]\nAllarme=" + tools_.file("allarme.sh") +
                           "\nAllarmeMinuti=" + std::to_string(s_.staleMinutes) +
                           "\nBloccoMinuti=" + std::to_string(s_.stuckMinutes) +
                           "\nSpazioMinimoMB=" + std::to_string(s_.floorMB) +
                           "\nArchivioGiorni=" + std::to_string(retentionDays_) + "\n";
    writeBytes(config_, reinterpret_cast<const unsigned char*>(advanced.data()), advanced.size(),
               true);
}

// One run of the publisher, from its start to its teardown at `until`.
int Run::runPublisher(std::time_t until) {
    writeConfig();
    PublisherOptions options;
    options.config = config_;
    options.sequence = true;
    options.scriptTimeoutS = static_cast<std::uint32_t>(s_.uploadTimeoutSeconds);
    stopAt_ = until;
    quit_ = false;
    // Never readable: the harness stops the publisher by returning from its loop.
    const int signalFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Its log goes to a file, as the service manager would keep it.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    const int logFd =
        ::open(publisherLog_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ::dup2(logFd, STDERR_FILENO);
    ::close(logFd);
    int status = -1;
    try {
        const Log log(true);
        DeadShareOffLoop offLoop(*loop_, [this] { return deadForMs(); });
        const PublisherRuntime runtime{*loop_, *loop_, [this] { drive(); },
                                       [this] { quit_ = true; }, &offLoop};
        status = runPublisherLoop(options, config_, loadPublisherSettings(config_), log, signalFd,
                                  runtime);
        f_.runsHeld += offLoop.held();
        if (offLoop.busy()) problem("harness", "torn down while the working folder held a run");
    } catch (const std::exception& e) {
        problem("publisher failed", e.what());
    }
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(signalFd);
    return status;
}

// The publisher's exec: virtual time minute by minute, real time for the processes it starts,
// and the checks after every minute.
void Run::drive() {
    baseWatches_ = loop_->watchCount();
    while (!quit_ && loop_->now() < stopAt_) {
        loop_->advance(60 * 1000);
        settleScripts();
        readAlerts();
        const std::string mode = active(Fault::UploadHangs, loop_->now())   ? "hang"
                                 : active(Fault::UploadFails, loop_->now()) ? "fail"
                                                                            : "ok";
        if (mode != mode_) {
            test::writeFile(modeFile_, mode);
            mode_ = mode;
        }
        drainEvents();
        checkFinal();
        checkScripts();
        const long kb = freeKB(finalDir_.path());
        if (f_.minFreeKB < 0 || kb < f_.minFreeKB) f_.minFreeKB = kb;
        if (kb < s_.floorMB * 1024L)
            problem("free space below the floor", std::to_string(kb) + " KB");
        ++f_.minutes;
    }
}

// The processes the publisher started run in real time: they get it until none of them has
// anything to say for a moment (a hanging one stays behind, and time goes on).
void Run::settleScripts() {
    while (loop_->watchCount() > baseWatches_ && loop_->awaitDescriptors(20)) {
    }
}

void Run::cameraTick() {
    const std::time_t now = loop_->now();
    if (halfWritten_) {
        // The rest of the cut-short photo, a minute later.
        const auto& [path, bytes] = *halfWritten_;
        const std::size_t half = bytes.size() * 3 / 4;
        writeBytes(path, bytes.data() + half, bytes.size() - half, true);
        test::setMtime(path, now);
        shots_.push_back({now, nextK_ - 1});
        lastFrame_ = bytes;
        halfWritten_.reset();
        ++f_.photos;
        return;
    }
    if (slow_) {
        // Nothing else while it writes; let go, the photo is there from now on.
        if (active(Fault::SlowWriter, now)) return;
        ::close(slow_->fd);
        test::setMtime(slow_->path, now);
        shots_.push_back({now, slow_->k});
        lastFrame_ = std::move(slow_->bytes);
        slow_.reset();
        ++f_.photos;
        return;
    }
    // Photos older than two hours leave the folder, as a camera's own rotation does, the last
    // few excepted.
    while (cameraFiles_.size() > 10 && cameraFiles_.front().first < now - 7200) {
        ::unlink(cameraFiles_.front().second.c_str());
        cameraFiles_.erase(cameraFiles_.begin());
    }
    if (active(Fault::Stall, now)) return;
    const long minute = static_cast<long>((now - start_) / 60);
    if (minute % s_.cameraEveryMinutes != 0) return;

    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06ld.jpg", nextName_++);
    const std::string path = work_.file(name);
    cameraFiles_.push_back({now, path});
    if (active(Fault::Resend, now) && !lastFrame_.empty()) {
        // The same frame again under a new name; the colour is the last photo's.
        writeBytes(path, lastFrame_.data(), lastFrame_.size(), false);
        test::setMtime(path, now);
        shots_.push_back({now, shots_.back().k});
        ++f_.photos;
        return;
    }
    const long k = nextK_++;
    std::vector<unsigned char> bytes = photoBytes(k);
    if (active(Fault::SlowWriter, now)) {
        writeBytes(path, bytes.data(), bytes.size(), false);
        test::setMtime(path, now);
        slow_.emplace(SlowPhoto{path, ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC), k,
                                std::move(bytes)});
        if (slow_->fd < 0) problem("slow writer", "cannot hold " + path + " open");
        return;
    }
    if (active(Fault::CutShort, now)) {
        writeBytes(path, bytes.data(), bytes.size() * 3 / 4, false);
        test::setMtime(path, now);
        halfWritten_.emplace(path, std::move(bytes));
        return;
    }
    writeBytes(path, bytes.data(), bytes.size(), false);
    test::setMtime(path, now);
    shots_.push_back({now, k});
    lastFrame_ = std::move(bytes);
    ++f_.photos;
}

const std::regex& copyName() {
    static const std::regex re(std::string(kFinalName) + "_[0-9]{6}_[0-9]{6}(_[0-9]+)?\\.jpg");
    return re;
}

// Files of other names in the final folder, some of them looking much like copies, all of them
// old: nothing may touch them.
const std::vector<std::string>& strangerNames() {
    static const std::vector<std::string> names = {
        "indice.html",
        "cam.jpg.bak",
        "camera_102426_120000.jpg",
        "cam_ricordo.jpg",
        "CAM_102426_120000.JPG",
        "cam_102426_120000.txt",
        "cam_102426_1200.jpg",
        "altro_102426_120000.jpg",
    };
    return names;
}

void Run::watchFinalFolder() {
    for (const std::string& name : strangerNames()) {
        const std::string path = finalDir_.file(name);
        test::writeFile(path, "not ours: " + name);
        test::setMtime(path, 1577836800); // 2020-01-01
        struct stat st {};
        ::stat(path.c_str(), &st);
        strangers_[name] = {"not ours: " + name, mtimeOf(st)};
    }
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, finalDir_.path().c_str(),
                                            IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                                IN_MODIFY | IN_CLOSE_WRITE) < 0)
        problem("harness", std::string("no inotify: ") + std::strerror(errno));
}

void Run::drainEvents() {
    const std::time_t now = loop_->now();
    const std::size_t finalsBefore = finalWrites_.size();
    const long copiesBefore = f_.copiesMade;
    drainEventsOnce(now);
    if (finalWrites_.size() == finalsBefore) return;
    const bool held = f_.copiesMade == copiesBefore;
    if (held && !held_) floorEpisodes_.push_back({now, end_});
    if (!held && held_) floorEpisodes_.back().second = now;
    held_ = held;
}

void Run::drainEventsOnce(std::time_t now) {
    alignas(inotify_event) char buf[65536];
    for (;;) {
        const ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                problem("harness", "inotify queue overflow");
                continue;
            }
            const std::string name = ev->len ? ev->name : "";
            if (name == std::string(kFinalName) + ".jpg") {
                if (ev->mask & (IN_MOVED_TO | IN_CREATE)) finalWrites_.push_back(now);
                continue;
            }
            if (name.empty() || name[0] == '.') continue;
            if (strangers_.count(name)) {
                problem("file of another name touched", name);
                continue;
            }
            if (!std::regex_match(name, copyName())) {
                problem("unexpected file in the final folder", name);
                continue;
            }
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (copies_.count(name)) {
                    problem("copy replaced", name);
                    copies_[name] = now;
                } else {
                    copies_[name] = now;
                    ++f_.copiesMade;
                    // Made in virtual time: its file system's clock says so too, as the camera's
                    // does for the photos, so that its age is counted in the same time.
                    struct stat st {};
                    if (::stat(finalDir_.file(name).c_str(), &st) == 0)
                        test::setMtime(finalDir_.file(name), now);
                    // A name taken already in the same second: the repeated hour, a restart.
                    if (std::count(name.begin(), name.end(), '_') == 3) ++f_.copiesNumbered;
                }
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                const auto it = copies_.find(name);
                if (it == copies_.end()) continue;
                const long age = static_cast<long>(now - it->second);
                if (retentionDays_ <= 0 || age <= retentionDays_ * 86400L)
                    problem("copy lost", name + " aged " + std::to_string(age) + " s");
                copies_.erase(it);
                ++f_.copiesDeleted;
            } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
                // Written in place: allowed only in the run that made it.
                const auto it = copies_.find(name);
                if (it != copies_.end() && it->second != now) problem("copy rewritten", name);
            }
        }
    }
}

void Run::checkFinal() {
    const std::time_t now = loop_->now();
    // The run that would bring it up to date waits for the working folder.
    if (active(Fault::DeadShare, now)) return;
    // The newest complete photo before this run, and the newest one a period earlier: the final
    // image must show one of them.
    const Shot* newest = nullptr;
    const Shot* periodAgo = nullptr;
    for (auto it = shots_.rbegin(); it != shots_.rend(); ++it) {
        if (!newest && it->at < now) newest = &*it;
        if (it->at < now - s_.periodSeconds) {
            periodAgo = &*it;
            break;
        }
    }
    const std::string path = finalDir_.file(std::string(kFinalName) + ".jpg");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (periodAgo) problem("no final image", "photo " + std::to_string(periodAgo->k));
        return;
    }
    const std::string text = test::readFile(path);
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    if (!test::parseJpegStructure(bytes).valid) return problem("final image broken", "");
    Raster r;
    try {
        r = decodeJpeg(bytes);
    } catch (const Error& e) {
        return problem("final image broken", e.what());
    }
    if (r.width() != kCutW || r.height() != kCutH)
        return problem("final image size", std::to_string(r.width()));
    const unsigned char* p = r.pixel(kProbeX, kProbeY);
    const Rgb seen{p[0], p[1], p[2]};
    for (const Shot* s : {newest, periodAgo})
        if (s && near(seen, colourOf(s->k))) return;
    if (!newest) return;
    problem("final image stale", "shows (" + std::to_string(seen.r) + "," + std::to_string(seen.g) +
                                     "," + std::to_string(seen.b) + "), newest photo " +
                                     std::to_string(newest->k));
}

void Run::checkScripts() {
    const std::time_t now = loop_->now();
    // Looked for in /proc only while there is reason to: a start noted in the script's own log
    // since the last look, or one still alive then.
    struct stat st {};
    const long logSize = ::stat(scriptLog_.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    if (logSize == scriptLogSize_ && scriptSeen_.empty()) return;
    scriptLogSize_ = logSize;
    std::vector<pid_t> alive = processesWith(script_);
    const std::vector<pid_t> sleepers = processesWith(sleepMarker_);
    if (alive.size() > 1) problem("upload scripts at once", std::to_string(alive.size()));
    hangsSeen_.insert(sleepers.begin(), sleepers.end());
    alive.insert(alive.end(), sleepers.begin(), sleepers.end());
    std::map<pid_t, std::time_t> seen;
    for (pid_t p : alive) {
        const auto it = scriptSeen_.find(p);
        const std::time_t since = it == scriptSeen_.end() ? now : it->second;
        seen[p] = since;
        if (now - since > s_.uploadTimeoutSeconds + s_.periodSeconds)
            problem("upload script outlived the timeout", std::to_string(p));
    }
    scriptSeen_ = std::move(seen);
}

// The alert command writes EVENT, a tab, MESSAGE, a tab, for each start; read as it comes, so
// each alert is known by the minute it came in.
void Run::readAlerts() {
    const std::string text = readText(alertLog_);
    std::size_t at = alertBytes_;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        AlertSeen a{line.substr(0, tab), "", loop_->now()};
        if (tab != std::string::npos) {
            a.message = line.substr(tab + 1);
            if (!a.message.empty() && a.message.back() == '\t') a.message.pop_back();
        }
        alerts_.push_back(a);
    }
    alertBytes_ = at;
}

// Which episode a "recovered" ends, by what it says.
std::string recoveryOf(const std::string& message) {
    if (message.find("spazio") != std::string::npos || message.find("Spazio") != std::string::npos)
        return "disk-low";
    if (message.find("script") != std::string::npos) return "upload-failing";
    if (message.find("foto") != std::string::npos) return "stale";
    if (message.find("finiscono") != std::string::npos) return "stuck";
    return "failing";
}

// The alerts the scenario must give: for each episode, its alert once within its window and
// its recovery once within the one after it; nothing else.
void Run::checkAlerts() {
    struct Expected {
        std::string event;
        std::time_t from, to; // the alert comes in here
        std::time_t until;    // and its recovery before this
        std::time_t end;      // when the episode itself is over
    };
    std::vector<Expected> expected;
    const std::time_t period = s_.periodSeconds;
    const std::time_t camera = s_.cameraEveryMinutes * 60L;
    const std::time_t timeout = s_.uploadTimeoutSeconds;
    // The camera's silences (a stall, or frames that are nothing new) long enough to be stale.
    std::vector<std::pair<std::time_t, std::time_t>> quiet, upload;
    for (const Episode& e : s_.episodes) {
        const std::time_t from = localTime(s_, e.day, e.minute);
        const std::time_t to = from + e.minutes * 60L;
        if (e.fault == Fault::Stall || e.fault == Fault::Resend) quiet.push_back({from, to});
        if (e.fault == Fault::UploadFails || e.fault == Fault::UploadHangs)
            upload.push_back({from, to});
    }
    // Stretches that touch are one episode.
    const auto merged = [](std::vector<std::pair<std::time_t, std::time_t>> v) {
        std::sort(v.begin(), v.end());
        std::vector<std::pair<std::time_t, std::time_t>> out;
        for (const auto& r : v)
            if (!out.empty() && r.first <= out.back().second)
                out.back().second = std::max(out.back().second, r.second);
            else
                out.push_back(r);
        return out;
    };
    for (const auto& [from, to] : merged(quiet))
        if (to - from > s_.staleMinutes * 60L + camera)
            expected.push_back({"stale", from, to, to + camera + 2 * period, to});
    for (const auto& [from, to] : merged(upload))
        expected.push_back({"upload-failing", from, to + timeout + period,
                            to + timeout + camera + 2 * period, to});
    // A working folder that stops answering holds the run that began in it: "stuck" once it has
    // gone on for BloccoMinuti, its recovery when the folder answers and the run ends.
    const std::time_t stuckAfter = s_.stuckMinutes * 60L;
    for (const Episode& e : s_.episodes) {
        if (e.fault != Fault::DeadShare || e.minutes * 60L <= stuckAfter + period) continue;
        const std::time_t from = localTime(s_, e.day, e.minute);
        const std::time_t to = from + e.minutes * 60L;
        expected.push_back({"stuck", from, from + period + stuckAfter + period, to + period, to});
    }
    // The dated copies held back at the floor, as the files showed it.
    for (const auto& [from, to] : floorEpisodes_)
        expected.push_back({"disk-low", from, from + period, to + period, to});
    f_.alertEpisodes = static_cast<long>(expected.size());

    std::vector<bool> claimed(alerts_.size(), false);
    for (Expected& e : expected) {
        // A publisher started again during an episode takes it up from the journal: still one
        // alert and one recovery, however many restarts fall inside it.
        const int raisings = 1;
        int raised = 0, recovered = 0;
        for (std::size_t i = 0; i < alerts_.size(); ++i) {
            const AlertSeen& a = alerts_[i];
            if (a.event == e.event && a.at >= e.from && a.at <= e.to) {
                ++raised;
                claimed[i] = true;
            } else if (a.event == "recovered" && recoveryOf(a.message) == e.event &&
                       a.at >= e.from && a.at <= e.until) {
                ++recovered;
                claimed[i] = true;
            }
        }
        // An episode that lasts past the end has no recovery yet.
        const int recoveries = e.until <= end_ ? 1 : 0;
        if (raised != raisings || recovered != recoveries)
            problem("alerts of an episode", e.event + " from " + at(e.from) + ": raised " +
                                                std::to_string(raised) + ", recovered " +
                                                std::to_string(recovered));
    }
    for (std::size_t i = 0; i < alerts_.size(); ++i) {
        if (!claimed[i])
            problem("alert of no episode",
                    alerts_[i].event + " " + alerts_[i].message + " at " + at(alerts_[i].at));
        else
            ++f_.alerts;
    }
}

// The journal: every line a time, an event and fields; times that never go back (in UTC, and
// in local time except where the offset changes); a published line for each final image
// written, an alert line for each alert command's run.
void Run::checkJournal() {
    const std::string path = job_.file("CorDravel.log");
    std::string text;
    if (access((path + ".1").c_str(), F_OK) == 0) text = readText(path + ".1");
    text += readText(path);
    if (text.empty()) return problem("journal", "empty or missing");
    static const std::regex lineRe(
        R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d) ([a-z-]+)( .*)?)");
    std::istringstream in(text);
    long published = 0, alertRuns = 0, lines = 0, backInLocal = 0, stuckLines = 0,
         stuckEndLines = 0;
    static const std::regex endsStuck(R"((^| )ends=([^ ]*,)?stuck(,| |$))");
    std::optional<std::time_t> lastUtc;
    std::optional<std::string> lastLocal, lastOffset;
    std::optional<std::time_t> firstUtc;
    for (std::string line; std::getline(in, line);) {
        ++lines;
        std::smatch m;
        if (!std::regex_match(line, m, lineRe)) {
            problem("journal line", line);
            continue;
        }
        std::tm tm{};
        tm.tm_year = std::stoi(m[1]) - 1900;
        tm.tm_mon = std::stoi(m[2]) - 1;
        tm.tm_mday = std::stoi(m[3]);
        tm.tm_hour = std::stoi(m[4]);
        tm.tm_min = std::stoi(m[5]);
        tm.tm_sec = std::stoi(m[6]);
        const long offset =
            (m[7] == "-" ? -1 : 1) * (std::stol(m[8]) * 3600 + std::stol(m[9]) * 60);
        const std::time_t utc = timegm(&tm) - offset;
        const std::string local = line.substr(0, 19);
        const std::string zone = line.substr(19, 6);
        if (lastUtc && utc < *lastUtc) problem("journal time goes back", line);
        if (lastLocal && local < *lastLocal) {
            if (zone == *lastOffset)
                problem("journal local time goes back", line);
            else
                ++backInLocal;
        }
        if (!firstUtc) firstUtc = utc;
        lastUtc = utc;
        lastLocal = local;
        lastOffset = zone;
        const std::string event = m[10];
        // A rotation begins the new file with copies of what a start takes up: no new events.
        const bool copy = std::string(m[11]).find(" carried=") != std::string::npos;
        if (event == "published" && !copy) ++published;
        if (event == "alert") ++alertRuns;
        if (event == "stuck" && !copy) ++stuckLines;
        if (event == "recovered" && !copy && std::regex_search(std::string(m[11]), endsStuck))
            ++stuckEndLines;
    }
    f_.journalLines = lines;
    // The journal keeps its last two files: what it still covers is counted.
    long written = 0, alerted = 0, stuckAlerts = 0, stuckEnds = 0;
    for (std::time_t w : finalWrites_)
        written += firstUtc && w >= *firstUtc;
    for (const AlertSeen& a : alerts_) {
        const bool kept = firstUtc && a.at >= *firstUtc;
        alerted += kept;
        stuckAlerts += kept && a.event == "stuck";
        stuckEnds += kept && a.event == "recovered" && recoveryOf(a.message) == "stuck";
    }
    if (published != written)
        problem("journal", std::to_string(published) + " published lines for " +
                               std::to_string(written) + " final images written since " +
                               (firstUtc ? at(*firstUtc) : "?"));
    if (alertRuns != alerted)
        problem("journal", std::to_string(alertRuns) + " alert lines for " +
                               std::to_string(alerted) + " alert command runs");
    if (stuckLines != stuckAlerts || stuckEndLines != stuckEnds)
        problem("journal", std::to_string(stuckLines) + " stuck and " +
                               std::to_string(stuckEndLines) + " recovered ends=stuck lines for " +
                               std::to_string(stuckAlerts) + " and " + std::to_string(stuckEnds) +
                               " alert command runs");
    f_.journalBackInLocal = backInLocal;
}

void Run::finalChecks() {
    for (const auto& [name, kept] : strangers_) {
        const std::string path = finalDir_.file(name);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            problem("file of another name lost", name);
        else if (test::readFile(path) != kept.first || mtimeOf(st) != kept.second)
            problem("file of another name changed", name);
    }
    std::set<std::string> present;
    for (const std::string& name : test::namesIn(finalDir_.path())) {
        if (!name.empty() && name[0] == '.') problem("temporary file left", name);
        if (!std::regex_match(name, copyName())) continue;
        present.insert(name);
        const std::string text = test::readFile(finalDir_.file(name));
        if (!test::parseJpegStructure(std::vector<unsigned char>(text.begin(), text.end())).valid)
            problem("copy broken", name);
    }
    for (const auto& [name, when] : copies_)
        if (!present.count(name)) problem("copy lost", name);
    for (const std::string& name : present)
        if (!copies_.count(name)) problem("copy not seen made", name);
    f_.copiesKept = static_cast<long>(present.size());
}

// What the publisher said on its error stream: each error once, with how often.
void Run::readPublisherLog() {
    std::istringstream in(readText(publisherLog_));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("<3>", 0) != 0) continue;
        std::string what = line.substr(3);
        for (const std::string& folder : {work_.path(), finalDir_.path(), job_.path()})
            for (std::size_t pos; (pos = what.find(folder)) != std::string::npos;)
                what.replace(pos, folder.size(), "...");
        ++f_.failures[what];
    }
}

Figures Run::go() {
    const auto wallStart = std::chrono::steady_clock::now();
    tmpfs_ = std::make_unique<Tmpfs>(finalDir_.path(), s_.finalFolderKB);
    if (!tmpfs_->error().empty()) {
        f_.skipped = tmpfs_->error();
        return f_;
    }
    start_ = localMidnight(s_.year, s_.month, s_.mday);
    end_ = localMidnight(s_.year, s_.month, s_.mday + s_.days);
    loop_ = std::make_unique<VirtualEventLoop>(start_);
    retentionDays_ = s_.retentionDays;
    for (const Episode& e : s_.episodes)
        f_.episodes += e.fault == Fault::Restart ? 0 : 1;

    config_ = job_.file("CorDravelconfig.INI");
    script_ = job_.file(kUploadScriptName);
    publisherLog_ = tools_.file("publisher.log");
    modeFile_ = tools_.file("mode");
    scriptLog_ = tools_.file("uploads.log");
    alertLog_ = tools_.file("alerts.log");
    sleepMarker_ = "86399." + std::to_string(::getpid());
    test::writeFile(script_, uploadScriptText(modeFile_, scriptLog_, sleepMarker_));
    test::writeFile(tools_.file("allarme.sh"), "#!/bin/sh\nprintf '%s\\t' \"$@\" >> '" + alertLog_ +
                                                   "'\necho >> '" + alertLog_ + "'\n");
    ::chmod(tools_.file("allarme.sh").c_str(), 0755);
    test::writeFile(modeFile_, "ok");
    mode_ = "ok";
    watchFinalFolder();

    // The camera was there before the publisher: its first photo is in the folder, the next
    // ones come at half past every minute.
    cameraTick();
    const auto cameraTimer = loop_->createTimer([this] { cameraTick(); });
    EventLoop::TimerId offset = 0;
    offset = loop_->createTimer([&] {
        loop_->stopTimer(offset);
        loop_->startTimer(cameraTimer, 60 * 1000);
        cameraTick();
    });
    loop_->startTimer(offset, 30 * 1000);

    // One publisher for each stretch between restarts.
    std::vector<std::pair<std::time_t, int>> restarts;
    for (const Episode& e : s_.episodes)
        if (e.fault == Fault::Restart)
            restarts.push_back({localTime(s_, e.day, e.minute), e.value});
    std::sort(restarts.begin(), restarts.end());
    for (const auto& [when, retention] : restarts) {
        runPublisher(when);
        ++f_.restarts;
        retentionDays_ = retention;
    }
    runPublisher(end_);
    loop_->destroyTimer(offset);
    loop_->destroyTimer(cameraTimer);

    drainEvents();
    checkScripts();
    if (!scriptSeen_.empty()) problem("upload script left running", "after the teardown");
    std::istringstream uploads(readText(scriptLog_));
    for (std::string line; std::getline(uploads, line);)
        ++f_.scriptsStarted;
    f_.scriptsKilled = static_cast<long>(hangsSeen_.size());
    readPublisherLog();
    readAlerts();
    checkAlerts();
    checkJournal();
    finalChecks();
    if (inotify_ >= 0) ::close(inotify_);
    f_.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return f_;
}

} // namespace

Figures run(const Scenario& scenario) {
    Run r(scenario);
    return r.go();
}

std::string describe(const Figures& f) {
    std::ostringstream o;
    o << "minutes " << f.minutes << ", photos " << f.photos << ", episodes " << f.episodes
      << ", restarts " << f.restarts << ", runs held " << f.runsHeld << ", copies made "
      << f.copiesMade << " kept " << f.copiesKept << " deleted " << f.copiesDeleted << " numbered "
      << f.copiesNumbered << ", upload scripts " << f.scriptsStarted << " (hung " << f.scriptsKilled
      << "), alert episodes " << f.alertEpisodes << " alerts " << f.alerts << ", journal lines "
      << f.journalLines << " (local time back " << f.journalBackInLocal << "x), lowest free space "
      << f.minFreeKB << " KB, wall time " << f.wallSeconds << " s";
    for (const auto& [what, count] : f.failures)
        o << "\n  failed " << count << "x: " << what;
    for (const std::string& p : f.problems)
        o << "\n  " << p;
    return o.str();
}

} // namespace cd::soak
