// The built-in uploader against the uploader's test servers on 127.0.0.1 (pyftpdlib, nginx's
// DAV), started and stopped here. One mode a process; each prints one line a figure,
// "name value", for scripts/bench.sh:
//
//   upload_bench transfer EXAMPLE_SCRIPT UPLOADS
//       The upload alone, from the final file in place to the public copy replaced (seen by an
//       inotify watch on the server's folder), FTP and WebDAV: the program's own uploader
//       (Uploader over its worker thread and one kept Transfer a destination, its record of
//       what was received written after each upload), offered each time a new final file as
//       a cycle offers it, against the example script docs/examples/ftpCaricaImm.bat run as
//       the program runs it (/bin/sh, one process and one curl an upload). CPU: the whole
//       process's (every thread) from the offer until the uploader is idle again, against
//       the script's processes (waited for).
//   upload_bench arrival PUBLISHER INI WORK PHOTO OTHER_PHOTO COUNT
//       PUBLISHER --on-arrival on INI (a job whose working folder is WORK) with one
//       destination added, FTP then WebDAV; COUNT times a photo written into WORK anew, PHOTO
//       and OTHER_PHOTO in turn (the same scene at another quality, so that each final image
//       differs from the one before and is sent), timed from its close to the public copy
//       replaced on the server: the 95th percentile and the median of each.
//   upload_bench record COPIES
//       A remote archive's record at 10,000 copies: COPIES copies recorded one after the other
//       (its pending mark, then sent), as the record does it, against the record written whole
//       through the atomic writer twice (pending, then sent), as each copy cost before.
//   upload_bench stall PHOTO SECONDS [minimised]
//       The main window (its real services, on the display Qt is given) in automatic mode
//       every second, a new PHOTO arriving every second and one FTP destination. A
//       loop-latency probe (a 1 ms precise timer) measures for SECONDS how late the loop
//       answers while the uploads go through, then for SECONDS more once the server is
//       frozen (SIGSTOP), so that the upload in flight hangs: the longest stall outside the
//       window's own cycle runs (the probe's intervals that held a run of the update cycle
//       or a paint of what it showed, the preview and the monitor's image, are left out and
//       given apart). "minimised": the main window minimised, so that no preview is painted.
#include "Arrival.h"
#include "app/Form1.h"
#include "app/Form2.h"
#include "files/AtomicFile.h"
#include "platform/sys/QtEventLoop.h"
#include "platform/widgets/QtDialogs.h"
#include "processes/PosixShell.h"
#include "support/Fakes.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "upload/ArchiveRecord.h"
#include "upload/Servers.h"
#include "upload/Transfer.h"
#include "upload/Uploader.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double cpuMs(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const std::string& name, double value) {
    std::printf("%s %.3f\n", name.c_str(), value);
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `jpeg` with a comment segment after its start marker holding `n`: the same picture in other
// bytes, so that each upload and each photo is new to the program.
Bytes numbered(const Bytes& jpeg, unsigned n) {
    Bytes out(jpeg.size() + 8);
    const unsigned char comment[] = {0xFF,
                                     0xFE,
                                     0x00,
                                     0x06,
                                     static_cast<unsigned char>(n >> 24),
                                     static_cast<unsigned char>(n >> 16),
                                     static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n)};
    std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
    std::copy(std::begin(comment), std::end(comment), out.begin() + 2);
    std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 10);
    return out;
}

// Written beside `path` and renamed onto it, as the cycle puts its final file in place.
void putInPlace(const std::string& path, const Bytes& bytes) {
    const std::string temporary = path + ".part";
    std::ofstream(temporary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot rename " + temporary);
}

// A home of our own with the FTP login in ~/.netrc, for us and every process we start.
void useHome(const cd::test::TempDir& dir) {
    const std::string home = dir.file("home");
    ::mkdir(home.c_str(), 0700);
    std::ofstream(home + "/.netrc") << "machine 127.0.0.1 login cam password secret\n";
    ::chmod((home + "/.netrc").c_str(), 0600);
    ::setenv("HOME", home.c_str(), 1);
}

struct Figures {
    double wallMs; // median of one upload
    double cpuMs;  // per upload, mean
};

// Keeps the first failure the uploads tell, which fails the benchmark.
class FailingObserver final : public cd::UploadObserver {
public:
    void uploaded(const cd::Destination&, const cd::TransferResult&, std::uint64_t) override {}
    void uploadFailed(const cd::Destination& d, const std::string& error, int) override {
        fail("the built-in upload to " + d.redacted() + " failed: " + error);
    }
    void nonAtomic(const cd::Destination& d) override {
        fail(d.redacted() + " did not replace in one step");
    }
    void recordUnwritable(const std::string& reason) override { fail(reason); }
    std::string failure;

private:
    void fail(const std::string& what) {
        if (failure.empty()) failure = what;
    }
};

// The program's uploader with one destination, offered a new final file `uploads` times
// after one untimed upload (its connection made once, as the uploader's first).
Figures builtIn(const std::string& url, const cd::test::TempDir& work, const Bytes& image,
                cd::bench::ArrivalWatch& watch, int uploads) {
    cd::QtEventLoop loop;
    FailingObserver observer;
    cd::Uploader uploader(loop, work.file("CorDravel.uploads"), observer);
    cd::AdvancedSettings::DestinationKeys k;
    k.number = 1;
    k.url = url;
    uploader.configure({cd::parseDestination(k)}, {});
    const std::string finalFile = work.file("cam.jpg");
    std::vector<double> wall;
    double cpu = 0;
    static unsigned serial = 0;
    for (int i = 0; i <= uploads; ++i) {
        putInPlace(finalFile, numbered(image, ++serial));
        watch.arrived();
        QEventLoop wait;
        bool arrived = false;
        double ms = 0;
        bool late = false;
        const auto endIfDone = [&] {
            if ((arrived && uploader.idle()) || !observer.failure.empty() || late) wait.quit();
        };
        uploader.setIdleHook(endIfDone);
        QTimer::singleShot(30000, &wait, [&] {
            late = true;
            endIfDone();
        });
        const double cpu0 = cpuMs(RUSAGE_SELF);
        const auto start = Steady::now();
        const cd::EventLoop::WatchId timed = loop.watchReadable(watch.fd(), [&] {
            if (!arrived && watch.arrived()) {
                arrived = true;
                ms = msSince(start);
            }
            endIfDone();
        });
        uploader.offer(finalFile);
        wait.exec();
        const double used = cpuMs(RUSAGE_SELF) - cpu0;
        loop.unwatch(timed);
        if (!observer.failure.empty()) throw std::runtime_error(observer.failure);
        if (late) throw std::runtime_error("no upload to " + url + " within 30 s");
        if (i == 0) continue;
        wall.push_back(ms);
        cpu += used;
    }
    uploader.setIdleHook(nullptr);
    return {median(wall), cpu / uploads};
}

// The example script with IMMAGINE and DESTINAZIONE set, run by /bin/sh from its folder; its
// CPU that of its processes (waited for).
Figures script(const std::string& example, const cd::test::TempDir& work, const std::string& url,
               const Bytes& image, cd::bench::ArrivalWatch& watch, int uploads) {
    std::ifstream in(example);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::string finalFile = work.file("cam.jpg");
    const auto set = [&](const std::string& key, const std::string& value) {
        const std::size_t at = s.find("\n" + key + "=\"");
        const std::size_t end = s.find('\n', at + 1);
        s.replace(at + 1, end - at - 1, key + "=\"" + value + "\"");
    };
    set("IMMAGINE", finalFile);
    set("DESTINAZIONE", url);
    const std::string path = work.file("ftpCaricaImm.bat");
    std::ofstream(path) << s;
    std::vector<double> wall;
    double cpu = 0;
    static unsigned serial = 1000000;
    for (int i = 0; i <= uploads; ++i) {
        putInPlace(finalFile, numbered(image, ++serial));
        watch.arrived();
        const double cpu0 = cpuMs(RUSAGE_CHILDREN);
        const auto start = Steady::now();
        cd::ChildProcess child({"/bin/sh", path}, work.path());
        const bool arrived = watch.await(30000);
        const double ms = msSince(start);
        child.wait();
        const double used = cpuMs(RUSAGE_CHILDREN) - cpu0;
        if (!arrived || child.status() != cd::ExitStatus{false, 0})
            throw std::runtime_error("the script's upload to " + url +
                                     " failed: " + child.outputTail());
        if (i == 0) continue; // as the built-in's first: the caches warm
        wall.push_back(ms);
        cpu += used;
    }
    return {median(wall), cpu / uploads};
}

int transfers(const std::string& example, int uploads, int argc, char** argv) {
    QCoreApplication app(argc, argv); // the loop the uploader's results come back on
    cd::test::TempDir work;
    useHome(work);
    const Bytes image = cd::test::makeJpeg(1280, 960);
    print("upload_image_kib", static_cast<double>(image.size()) / 1024);
    const auto measure = [&](const std::string& name, const std::string& folder,
                             const std::string& builtInUrl, const std::string& scriptUrl) {
        cd::bench::ArrivalWatch watch(folder, "cam.jpg");
        const Figures b = builtIn(builtInUrl, work, image, watch, uploads);
        const Figures s = script(example, work, scriptUrl, image, watch, uploads);
        print(name + "_builtin_ms", b.wallMs);
        print(name + "_script_ms", s.wallMs);
        print(name + "_builtin_cpu_ms", b.cpuMs);
        print(name + "_script_cpu_ms", s.cpuMs);
    };
    {
        cd::test::FtpServer ftp;
        const std::string url =
            "ftp://cam@127.0.0.1:" + std::to_string(ftp.server->port()) + "/www/";
        measure("ftp", ftp.root + "/www", url, url);
    }
    {
        // WebDAV: the built-in PUT then MOVE; the script has no DAV branch, so its plain PUT
        // (in place, the faster and unsafe way) over http:// to the same server.
        cd::test::DavServer dav;
        const std::string port = std::to_string(dav.server->port());
        measure("dav", dav.root, "dav://127.0.0.1:" + port + "/", "http://127.0.0.1:" + port + "/");
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

int arrivals(const std::string& publisher, const std::string& ini, const std::string& work,
             const std::vector<std::string>& photos, int count) {
    cd::test::TempDir jobs;
    useHome(jobs);
    std::vector<Bytes> bytes;
    for (const std::string& photo : photos)
        bytes.push_back(readAll(photo));
    std::ifstream in(ini);
    const std::string settings{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    const auto measure = [&](const std::string& name, const std::string& folder,
                             const std::string& url) {
        // A job folder of its own: its journal and its record of what was received.
        const std::string job = jobs.file(name + ".INI");
        std::ofstream(job) << settings << "[Avanzate]\nDestinazione1=" << url << "\n";
        cd::bench::ArrivalWatch watch(folder, "cam.jpg");
        const cd::bench::ArrivalFigures f =
            cd::bench::measureArrival(publisher, job, work, watch, bytes, count);
        print(name + "_arrival95_ms", f.p95);
        print(name + "_arrival50_ms", f.median);
    };
    {
        cd::test::FtpServer ftp;
        measure("ftp", ftp.root + "/www",
                "ftp://cam@127.0.0.1:" + std::to_string(ftp.server->port()) + "/www/");
    }
    {
        cd::test::DavServer dav;
        measure("dav", dav.root, "dav://127.0.0.1:" + std::to_string(dav.server->port()) + "/");
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

// A new photo every second, written under a name the scan passes over and renamed in, so the
// window never meets it half written; the two newest are kept.
class Camera {
public:
    Camera(std::string folder, Bytes photo)
        : folder_(std::move(folder)), photo_(std::move(photo)), thread_([this] {
              for (unsigned n = 1; !stop_; ++n) {
                  putInPlace(name(n), numbered(photo_, n));
                  if (n > 2) ::unlink(name(n - 2).c_str());
                  for (int i = 0; i < 10 && !stop_; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~Camera() {
        stop_ = true;
        thread_.join();
    }

private:
    std::string name(unsigned n) const {
        char text[32];
        std::snprintf(text, sizeof text, "/photo%06u.jpg", n);
        return folder_ + text;
    }
    std::string folder_;
    Bytes photo_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs the Qt loop until `done` or `boundMs` has passed; whether `done`.
bool runUntil(const std::function<bool()>& done, int boundMs) {
    const auto end = Steady::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (done()) return true;
        if (Steady::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

int stall(const std::string& photo, int seconds, bool minimised, int argc, char** argv) {
    QApplication app(argc, argv);
    cd::test::TempDir job;
    useHome(job);
    const std::string work = job.file("work"), finalFolder = job.file("final");
    ::mkdir(work.c_str(), 0755);
    ::mkdir(finalFolder.c_str(), 0755);
    cd::test::FtpServer ftp;
    std::ofstream(job.file("CorDravelconfig.INI"))
        << "[Immagine iniziale]\nCartelladilavoro=" << work
        << "\nNome=\n[Selezione]\nX=3000\nY=2000\nLarghezza=1280\nAltezza=960\n"
           "[Immagine finale]\nLarghezza=640\nAltezza=480\nCartella="
        << finalFolder
        << "\nNome=cam\nTestosuimm=Corvane Dravel\nOrasuimm=1\n[Automatico]\nTempo=1\n"
           "[Avanzate]\nDestinazione1=ftp://cam@127.0.0.1:"
        << ftp.server->port() << "/www/\n";
    if (::chdir(job.path().c_str()) != 0) throw std::runtime_error("cannot enter the job folder");
    Camera camera(work, readAll(photo));

    // The window's services as the program makes them, but for the boxes, which are counted
    // (none may come) instead of waiting for a click nobody gives.
    cd::QtEventLoop loop;
    cd::SystemClock clock;
    cd::test::FakeDialogs dialogs;
    cd::PosixShell shell(loop);
    cd::QtPointer pointer;
    cd::ErrorReporter errors(
        loop, [&dialogs](const std::string& text) { dialogs.errorBox("CorvaneDravel", text); });
    cd::Dispatcher dispatch(errors);
    cd::Services services{
        loop, clock, dialogs, shell, pointer, dispatch, cd::processCurrentDir, job.path()};
    cd::bench::ArrivalWatch published(ftp.root + "/www", "cam.jpg");
    double longestCycle = 0;
    int cycles = 0;
    bool cycleRan = false;
    {
        cd::TForm1 form1(services);
        shell.setObserver(&form1.runReporter());
        cd::TForm2 form2(services, form1);
        form1.SetMonitor(&form2);
        form1.show();
        // The update cycle's runs, timed, so that the probe leaves them out.
        const std::function<void()> cycle = form1.Timer3->OnTimer;
        form1.Timer3->OnTimer = [&] {
            const auto start = Steady::now();
            cycle();
            longestCycle = std::max(longestCycle, msSince(start));
            ++cycles;
            cycleRan = true;
        };
        // The paints of what a cycle showed (the preview, which waits for the decode the cycle
        // began, and the monitor's image) belong to that cycle's run too.
        struct CyclePaints final : QObject {
            bool& ran;
            explicit CyclePaints(bool& r) : ran(r) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) ran = true;
                return false;
            }
        } paints(cycleRan);
        form1.Image1->installEventFilter(&paints);
        form2.Image1->installEventFilter(&paints);
        // Minimised, the window paints no preview after its cycles.
        if (minimised) form1.SetWindowState(cd::TForm::WindowState::Minimized);
        form1.timeron(); // "Start"
        if (!runUntil([&] { return published.arrived(); }, 30000))
            throw std::runtime_error("the first upload did not arrive");
        // The loop probed for `seconds`, from a moment between two cycles once the paint that
        // follows a cycle is over.
        struct Probed {
            double longest = 0, longestWithCycle = 0;
            long ticks = 0;
            int cycles = 0;
        };
        const auto probeLoop = [&] {
            const int before = cycles;
            runUntil([&] { return cycles > before; }, 5000);
            const auto quiet = Steady::now() + std::chrono::milliseconds(300);
            runUntil([&] { return Steady::now() >= quiet; }, 1000);
            Probed p;
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            probe.setInterval(1);
            auto last = Steady::now();
            cycleRan = false;
            QObject::connect(&probe, &QTimer::timeout, [&] {
                const auto now = Steady::now();
                const double late =
                    std::chrono::duration<double, std::milli>(now - last).count() - 1.0;
                double& longest = cycleRan ? p.longestWithCycle : p.longest;
                longest = std::max(longest, late);
                cycleRan = false;
                last = now;
                ++p.ticks;
            });
            const int from = cycles;
            probe.start();
            const auto end = Steady::now() + std::chrono::seconds(seconds);
            runUntil([&] { return Steady::now() >= end; }, seconds * 1000 + 1000);
            probe.stop();
            p.cycles = cycles - from;
            return p;
        };
        // First while the uploads go through (each success writes the record on the loop),
        // then with the server frozen: the next cycle's upload is the one that hangs.
        const Probed flowing = probeLoop();
        ftp.server->freeze();
        published.arrived(); // what arrived before
        const Probed hanging = probeLoop();
        // The uploads went through, then one hung: nothing arrived after the freeze, and nothing
        // failed (which would have been a retry waiting rather than an upload in flight).
        const bool hung = !published.arrived() &&
                          cd::test::readFile(job.file("CorDravel.log")).find("upload-failed") ==
                              std::string::npos;
        form1.timeroff(); // "Stop"
        if (!hung) throw std::runtime_error("the upload did not hang on the frozen server");
        if (!dialogs.shown.empty())
            throw std::runtime_error("the window showed a box: " + dialogs.shown.front().text);
        print("stall_longest_ms", hanging.longest);
        print("stall_longest_with_cycle_ms", hanging.longestWithCycle);
        print("stall_cycles", hanging.cycles);
        print("stall_probe_ticks", static_cast<double>(hanging.ticks));
        print("stall_flowing_longest_ms", flowing.longest);
        print("stall_flowing_cycles", flowing.cycles);
        print("stall_longest_cycle_ms", longestCycle);
        shell.setObserver(nullptr);
        // The window goes with the upload in flight, which is aborted; then the server is let
        // go on and stopped.
    }
    ftp.server->thaw();
    return 0;
}

std::string copyName(int i) {
    return "cam_2025-12-22_" + std::to_string(100000 + i) + ".jpg";
}

// A record of 10,000 copies sent: the median of `changes` copies recorded one after the other
// (a pending line, then a sent one, each synced; a rewrite when one falls due counted in), and
// of the same number of copies recorded as before: the record written whole for each line.
void archiveRecord(const std::string& folder, int changes) {
    const std::string path = folder + "/CorDravel.archive1";
    std::string whole = "CorDravel archive record 1\nurl file:///srv/cam/\n";
    for (int i = 0; i < 10'000; ++i)
        whole += "sent 24000 1766400000 " + copyName(i) + "\n";
    std::ofstream(path) << whole;
    cd::ArchiveRecord record(path, "file:///srv/cam/");
    std::vector<double> appended, rewritten;
    for (int i = 0; i < changes; ++i) {
        const std::string name = copyName(10'000 + i);
        const auto start = Steady::now();
        if (!record.begin(name).empty() || !record.sentWhole(name, {24000, 1766400000}).empty()) {
            throw std::runtime_error("the archive record cannot be written");
        }
        appended.push_back(
            std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    for (int i = 0; i < changes; ++i) {
        const auto start = Steady::now();
        cd::writeFileAtomically(folder + "/whole.archive", whole); // pending
        cd::writeFileAtomically(folder + "/whole.archive", whole); // sent
        rewritten.push_back(
            std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    print("record_bytes_kib", static_cast<double>(whole.size()) / 1024);
    print("record_copy_ms", median(appended));
    print("record_whole_ms", median(rewritten));
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "transfer" && argc == 4)
            return transfers(argv[2], std::max(1, std::atoi(argv[3])), argc, argv);
        if (mode == "arrival" && argc == 8)
            return arrivals(argv[2], argv[3], argv[4], {argv[5], argv[6]},
                            std::max(1, std::atoi(argv[7])));
        if (mode == "record" && argc == 3) {
            const cd::test::TempDir work;
            archiveRecord(work.path(), std::max(1, std::atoi(argv[2])));
            return 0;
        }
        if (mode == "stall" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "minimised")))
            return stall(argv[2], std::max(1, std::atoi(argv[3])), argc == 5, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: upload_bench transfer EXAMPLE_SCRIPT UPLOADS\n"
                         "       upload_bench arrival PUBLISHER INI WORK PHOTO OTHER_PHOTO COUNT\n"
                         "       upload_bench record COPIES\n"
                         "       upload_bench stall PHOTO SECONDS [minimised]\n");
    return 2;
}
