// One measurement per process, for scripts/bench.sh, which runs each of them several times side
// by side with the tools a user would pick instead and prints the table. Every timed mode does
// its work once untimed first (caches, fonts, the library's tables), then kTimedRuns times
// timed, and prints one line: the milliseconds of the fastest timed run (the others have been
// slowed by whatever else the machine was doing) and the process's peak resident memory in KiB
// (ru_maxrss), so that a mode run on its own in a fresh process measures its own peak.
//
//   cycle_bench make-photo FILE W H QUALITY     a 4:2:0 photo-like scene (see photoLike)
//   cycle_bench make-folder DIR COUNT           COUNT small photos, each with its own time
//   cycle_bench decode FILE                     full float decode of the file
//   cycle_bench cycle FILE                      Timer3Timer, preview not on screen
//   cycle_bench cycle-painted FILE              Timer3Timer and the paint, preview on screen
//   cycle_bench publisher-cycle FILE            the same job through the core cycle over a
//                                               settings record, as the publisher runs it
//   cycle_bench cycle-to-file FILE              preview on screen, from the start of
//                                               Timer3Timer to the final file in place (the
//                                               upload script's start, which follows it)
//   cycle_bench preview FILE                    the preview's decode alone, at its size
//   cycle_bench idle FILE                       the windows built, nothing run (memory)
//   cycle_bench cycle-once FILE [painted]       one cycle, untimed, for its peak memory
//   cycle_bench make-folder DIR COUNT sparse    the same, all empty but the newest
//   cycle_bench scan DIR                        the newest-photo scan of DIR
//   cycle_bench skip DIR                        Timer3Timer once, then timed when it skips
//   cycle_bench new-photo DIR PHOTO             Timer3Timer once, then timed with PHOTO
//                                               copied in anew as the newest
//   cycle_bench index-build DIR                 the folder index's first full listing
//   cycle_bench index-memory DIR                the index's bytes per photo, as it counts
//                                               them, then as the resident size grew
//   cycle_bench arrival PUBLISHER INI WORK FINAL PHOTO COUNT
//                                               PUBLISHER --on-arrival on INI (working folder
//                                               WORK, final folder FINAL); COUNT times PHOTO
//                                               written into WORK anew, timed from its close
//                                               to the final file renamed into place; prints
//                                               the 95th percentile and the median
//   cycle_bench make-copies DIR COUNT           COUNT dated copies of "cam", a minute apart
//   cycle_bench retention DIR DAYS              the removal of copies older than DAYS, at
//                                               the time of the newest copy (removes none
//                                               when DAYS covers them all)
//   cycle_bench journal TEMPLATE PATH           the lines of the journal TEMPLATE written
//                                               over and over, one a minute, through the
//                                               program's journal writer with a reporter's
//                                               carry, until PATH.1 and PATH hold 1 MB each
//   cycle_bench region FILE L T R B             decodeJpegRegion of the box alone, the file
//                                               in memory first (against region_floor)
//   cycle_bench rchar PROGRAM ARG...            PROGRAM started once, its output thrown away;
//                                               prints the bytes it read (rchar of
//                                               /proc/PID/io, read once it has exited and
//                                               before it is reaped)
//   cycle_bench publisher-cycle FILE CX CY      the same job with the cut-out's centre at
//                                               CX, CY
//   cycle_bench run PROGRAM ARG...              PROGRAM started with its output thrown away,
//                                               timed from fork to exit; its own peak memory
//                                               (ImageMagick, find)
//
// The cycle publishes a 1280 x 960 cut-out at the photo's centre as 640 x 480 with a stamp
// (text, date and time), into a fresh folder; each run gets fresh windows so that nothing is
// skipped. The photo is linked into the working folder, not copied.

#include "Arrival.h"
#include "cycle/Archive.h"
#include "cycle/UpdateCycle.h"
#include "files/FileNames.h"
#include "imaging/Jpeg.h"
#include "platform/widgets/Picture.h"
#include "reporting/Journal.h"
#include "reporting/RunReporter.h"
#include "selection/FolderIndex.h"
#include "selection/Scan.h"
#include "support/FakeClock.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"

#include <QApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimedRuns = 3;

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The photo's size from the start of the file alone, so that setting up holds no photo.
cd::JpegHeader headerOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> start(256 * 1024);
    in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    return cd::readJpegHeader(start);
}

long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int report(double ms) {
    std::printf("%.3f %ld\n", ms, peakKib());
    return 0;
}

// Runs `work` untimed, then timed; the fastest timed run counts.
int timed(const std::function<void()>& work) {
    work();
    double best = 0;
    for (int i = 0; i < kTimedRuns; ++i) {
        const auto t0 = Clock::now();
        work();
        const double ms = msSince(t0);
        if (i == 0 || ms < best) best = ms;
    }
    return report(best);
}

// The main window set up for the benchmark's cycle on `photo`.
struct CycleSetup {
    cd::test::FormFixture f;
    cd::test::TempDir photos;
    cd::test::TempDir out;

    CycleSetup(const std::string& photo, bool shown) {
        if (symlink(photo.c_str(), photos.file("photo.jpg").c_str()) != 0)
            throw std::runtime_error("cannot link the photo");
        const cd::JpegHeader header = headerOf(photo);
        cd::TForm1& w = *f.form1;
        w.Edit1->SetText(photos.path());
        w.SpinEdit1->SetValue(header.width / 2);
        w.SpinEdit2->SetValue(header.height / 2);
        w.Edit10->SetText("640");
        w.Edit11->SetText("480");
        w.Edit6->SetText("1280");
        w.Edit7->SetText("960");
        w.Edit8->SetText(out.path());
        w.Edit9->SetText("cam");
        w.Edit4->SetText("Corvane Dravel");
        w.CheckBox1->SetChecked(true);
        w.CheckBox2->SetChecked(false);
        if (shown) {
            w.show();
            QApplication::processEvents(); // the first paint of the empty window
        }
    }

    void run(bool paint) {
        cd::TForm1& w = *f.form1;
        w.Timer3Timer();
        if (paint) w.Image1->repaint();
        if (w.Label4->Caption() != "Pronto") throw std::runtime_error("the cycle did not end");
    }
};

void cycleOnce(const std::string& photo, bool painted) {
    CycleSetup setup(photo, painted);
    setup.run(painted);
}

// With `toFile`, the time is taken when the upload script starts, right after the final file
// is in place; the preview's paint still comes after, untimed.
int timedCycle(const std::string& photo, bool painted, bool toFile = false) {
    cycleOnce(photo, painted); // untimed: fonts, tables, caches
    double best = 0;
    for (int i = 0; i < kTimedRuns; ++i) {
        CycleSetup setup(photo, painted);
        Clock::time_point scriptStarted{};
        setup.f.shell.onScript = [&] { scriptStarted = Clock::now(); };
        const auto t0 = Clock::now();
        setup.run(painted);
        const double ms =
            toFile ? std::chrono::duration<double, std::milli>(scriptStarted - t0).count()
                   : msSince(t0);
        if (i == 0 || ms < best) best = ms;
    }
    return report(best);
}

// The benchmark's job as the publisher runs it: the core cycle over a settings record, with a
// fresh memory so that nothing is skipped.
struct PublisherSetup {
    cd::test::TempDir photos;
    cd::test::TempDir out;
    cd::Settings settings;
    cd::SystemClock clock;
    // Made and ended outside the timed run, as the window's is: ending its folder index closes an
    // inotify descriptor, which waits some 15 ms for the kernel, and a publisher keeps its cycle
    // for as long as it runs.
    cd::UpdateCycle cycle{clock};

    explicit PublisherSetup(const std::string& photo, int centreX = -1, int centreY = -1) {
        if (symlink(photo.c_str(), photos.file("photo.jpg").c_str()) != 0)
            throw std::runtime_error("cannot link the photo");
        const cd::JpegHeader header = headerOf(photo);
        settings.workFolder = photos.path();
        settings.photoName = "00";
        settings.centreX = centreX >= 0 ? centreX : header.width / 2;
        settings.centreY = centreY >= 0 ? centreY : header.height / 2;
        settings.cutW = "1280";
        settings.cutH = "960";
        settings.finalW = "640";
        settings.finalH = "480";
        settings.finalFolder = out.path();
        settings.finalName = "cam";
        settings.stampText = "Corvane Dravel";
        settings.withTime = true;
        settings.period = "60";
    }
    void run() {
        struct NoUpload final : cd::UploadScript {
            void start() override {}
        } upload;
        cd::CycleObserver quiet;
        cd::SettingsCycleInput input(settings, cd::SettingsCycleFlags{});
        if (!cycle.run(input, quiet, upload).published)
            throw std::runtime_error("the cycle did not publish");
    }
};

// With `sparse`, every photo but the newest is an empty file: a million real ones would take
// 4 GB of disk for nothing, since only the newest is ever opened.
int makeFolder(const std::string& dir, int count, bool sparse) {
    mkdir(dir.c_str(), 0755);
    const std::vector<unsigned char> bytes = cd::test::makeJpeg(64, 48);
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/img%06d.jpg", i);
        const std::string path = dir + name;
        std::ofstream out(path, std::ios::binary);
        if (!sparse || i == count - 1)
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        out.close();
        // One second apart, the newest last: like a camera's folder.
        const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + i, 0}};
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return 1;
    }
    return 0;
}

// The newest dated copy's time; a fixed moment, so that a folder made once stays as old.
constexpr std::time_t kCopiesEnd = 1766400000;

// A final folder after COUNT publishes a minute apart with "Salva seq." on: the final file and
// its dated copies, each with the time it was written.
int makeCopies(const std::string& dir, int count) {
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/cam.jpg") << "final";
    for (int i = 0; i < count; ++i) {
        const cd::test::FakeClock at(kCopiesEnd - 60 * static_cast<std::time_t>(i));
        const std::string path =
            cd::sequenceFilePath(dir, "cam", cd::shortDate(at), cd::longTime(at));
        std::ofstream(path) << "copy";
        const timespec times[2] = {{0, UTIME_OMIT}, {at.now(), 0}};
        if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return 1;
    }
    return 0;
}

int retentionPass(const std::string& dir, int days) {
    const cd::SequencePattern pattern("cam");
    return timed([&] {
        if (!cd::removeExpiredCopies(dir, pattern, days, kCopiesEnd).empty())
            throw std::runtime_error("the pass removed copies");
    });
}

int skipRun(const std::string& dir) {
    cd::test::FormFixture f;
    cd::test::TempDir out;
    cd::TForm1& w = *f.form1;
    w.Edit1->SetText(dir);
    w.SpinEdit1->SetValue(32);
    w.SpinEdit2->SetValue(24);
    w.Edit10->SetText("64");
    w.Edit11->SetText("48");
    w.Edit6->SetText("32");
    w.Edit7->SetText("24");
    w.Edit8->SetText(out.path());
    w.Edit9->SetText("cam");
    w.Timer3Timer(); // publishes the newest photo and remembers it
    w.Timer3Timer(); // warm: skips
    const std::size_t scripts = f.shell.scripts.size();
    double best = 0;
    for (int i = 0; i < kTimedRuns; ++i) {
        const auto t0 = Clock::now();
        w.Timer3Timer();
        const double ms = msSince(t0);
        if (i == 0 || ms < best) best = ms;
    }
    if (scripts != 1 || f.shell.scripts.size() != 1)
        throw std::runtime_error("the run did not skip");
    return report(best);
}

// A run that publishes a new photo: a first run on the folder as it is, untimed (its newest
// photo is too small for the cut-out: the run fails, after the index's first listing); then
// each timed run has `photo` written into the folder under a new name, newer than all, and
// publishes it. The names are removed again at the end.
int newPhotoRun(const std::string& dir, const std::string& photo) {
    CycleSetup setup(photo, false);
    cd::TForm1& w = *setup.f.form1;
    w.Edit1->SetText(dir);
    try {
        w.Timer3Timer();
    } catch (const std::exception&) {
    }
    const std::vector<unsigned char> bytes = readAll(photo);
    std::vector<std::string> added;
    double best = 0;
    for (int i = 0; i <= kTimedRuns; ++i) {
        const std::string name =
            dir + "/zz-new-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".jpg";
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        added.push_back(name);
        const timespec times[2] = {{0, UTIME_OMIT}, {2000000000 + i, 0}};
        utimensat(AT_FDCWD, name.c_str(), times, 0);
        const std::size_t scripts = setup.f.shell.scripts.size();
        const auto t0 = Clock::now();
        w.Timer3Timer();
        const double ms = msSince(t0);
        if (setup.f.shell.scripts.size() != scripts + 1 || w.Label4->Caption() != "Pronto")
            throw std::runtime_error("the run did not publish the new photo");
        if (i == 1 || (i > 1 && ms < best)) best = ms; // run 0 is the untimed one
    }
    for (const std::string& name : added)
        unlink(name.c_str());
    return report(best);
}

// The latency a user of --on-arrival sees: from the moment the camera's program closes a new
// photo to the moment the final file is in place.
int arrivalRun(char** argv) {
    cd::bench::ArrivalWatch watch(argv[3], "cam.jpg");
    const cd::bench::ArrivalFigures f = cd::bench::measureArrival(
        argv[0], argv[1], argv[2], watch, {readAll(argv[4])}, std::atoi(argv[5]));
    std::printf("%.3f %.3f\n", f.p95, f.median);
    return 0;
}

long residentBytes() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int indexMemory(const std::string& dir) {
    const long before = residentBytes();
    cd::FolderIndex index({});
    if (!index.newest(dir).chosen) throw std::runtime_error("nothing found");
    const long after = residentBytes();
    const double count = static_cast<double>(index.photoCount());
    std::printf("%.1f %.1f\n", static_cast<double>(index.memoryBytes()) / count,
                static_cast<double>(after - before) / count);
    return 0;
}

// Another program, as the script would start it, but timed without the shell's own start-up;
// the fastest of kTimedRuns runs, and the highest peak.
// The bytes a program read through read() and its kin, whatever their source (files, pipes).
int readBytesOf(char** argv) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv);
        _exit(127);
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return 1;
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long rchar = -1;
    while (io >> key)
        if (key == "rchar:" && io >> rchar) break;
    int status = 0;
    waitpid(pid, &status, 0);
    if (rchar < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cycle_bench: %s failed\n", argv[0]);
        return 1;
    }
    std::printf("%lld\n", rchar);
    return 0;
}

int runProgram(char** argv) {
    double best = 0;
    long peak = 0;
    for (int i = 0; i < kTimedRuns; ++i) {
        const auto t0 = Clock::now();
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDOUT_FILENO);
            execv(argv[0], argv);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) return 1;
        const double ms = msSince(t0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "cycle_bench: %s failed\n", argv[0]);
            return 1;
        }
        if (i == 0 || ms < best) best = ms;
        peak = std::max(peak, usage.ru_maxrss);
    }
    std::printf("%.3f %ld\n", best, peak);
    return 0;
}

// A scene as a camera sees it, compressing about as well: smooth light across the frame,
// blocks of detail with hard edges (walls, windows), fine texture in part of it, and a little
// sensor noise everywhere. The test pattern's heavy per-pixel noise makes files half again as
// large as a camera's at the same quality, and the entropy decoding, which is most of a
// cycle's time, grows with the file.
cd::Raster photoLike(int w, int h) {
    cd::Raster r = cd::Raster::white(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned int n = static_cast<unsigned>(x) * 0x9E3779B1u ^
                             (static_cast<unsigned>(y) + 0x7F4A7C15u) * 0x85EBCA77u;
            n ^= n >> 15;
            n *= 0x2C1B3C6Du;
            n ^= n >> 12;
            const int noise = static_cast<int>(n % 13) - 6;
            const int cellX = x / 97;
            const int cellY = y / 61;
            const bool wall = y > h / 3 && ((cellX * 7 + cellY * 3) % 5) < 3;
            const bool textured = wall && ((cellX + cellY) % 2 == 0);
            const int texture = textured ? static_cast<int>((n >> 8) % 49) - 24 : 0;
            int red, green, blue;
            if (!wall) { // sky and ground
                red = 90 + x * 60 / w + y * 80 / h;
                green = 130 + y * 60 / h;
                blue = 210 - y * 90 / h;
            } else {
                red = 60 + (cellX * 37 + cellY * 11) % 150;
                green = 50 + (cellX * 13 + cellY * 29) % 140;
                blue = 40 + (cellX * 23 + cellY * 17) % 120;
            }
            unsigned char* p = r.pixel(x, y);
            p[0] = static_cast<unsigned char>(std::clamp(red + noise + texture, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(green + noise + texture, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(blue + noise + texture, 0, 255));
        }
    }
    return r;
}

int fillJournal(const std::string& from, const std::string& path) {
    const std::vector<cd::JournalEntry> lines = cd::readJournal(from);
    cd::test::FakeClock clock(1798036387);
    cd::Journal journal(path, clock);
    journal.setRotationCarry(cd::takenUpLines);
    struct stat st {};
    // Bounded: a template of one line would only ever fold.
    for (int round = 0; !lines.empty() && round < 1'000'000; ++round) {
        for (const cd::JournalEntry& e : lines) {
            journal.write(e.event, e.fields);
            clock.advance(60);
        }
        if (::stat((path + ".1").c_str(), &st) == 0 && ::stat(path.c_str(), &st) == 0 &&
            st.st_size >= 1'000'000)
            return 0;
    }
    std::fprintf(stderr, "cycle_bench: %s does not fill a journal\n", from.c_str());
    return 1;
}

int run(int argc, char** argv) {
    const std::string mode = argv[1];
    const std::string arg = argv[2];
    if (mode == "run") return runProgram(argv + 2);
    if (mode == "rchar") return readBytesOf(argv + 2);
    if (mode == "journal" && argc == 4) return fillJournal(arg, argv[3]);
    if (mode == "region" && argc == 7) {
        const std::vector<unsigned char> bytes = readAll(arg);
        const cd::PixelRect box{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                std::atoi(argv[6])};
        return timed([&] { cd::decodeJpegRegion(bytes, box); });
    }
    if (mode == "arrival" && argc == 8) return arrivalRun(argv + 2);
    if (mode == "make-photo" && argc == 6) {
        const std::vector<unsigned char> jpeg =
            cd::test::encodeTestJpeg(photoLike(std::atoi(argv[3]), std::atoi(argv[4])),
                                     cd::test::Sampling::S420, false, false, std::atoi(argv[5]));
        std::ofstream(arg, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
        return 0;
    }
    if (mode == "make-folder" && (argc == 4 || argc == 5))
        return makeFolder(arg, std::atoi(argv[3]), argc == 5);
    if (mode == "index-memory") return indexMemory(arg);
    if (mode == "index-build") {
        return timed([&] {
            cd::FolderIndex index({});
            if (!index.newest(arg).chosen) throw std::runtime_error("nothing found");
        });
    }
    if (mode == "make-copies" && argc == 4) return makeCopies(arg, std::atoi(argv[3]));
    if (mode == "retention" && argc == 4) return retentionPass(arg, std::atoi(argv[3]));

    QApplication app(argc, argv); // the stamp's font, the windows
    if (mode == "decode") {
        return timed([&] {
            const std::vector<unsigned char> bytes = readAll(arg);
            if (cd::decodeJpeg(bytes).empty()) throw std::runtime_error("empty decode");
        });
    }
    if (mode == "cycle") return timedCycle(arg, false);
    if (mode == "cycle-painted") return timedCycle(arg, true);
    if (mode == "publisher-cycle" && (argc == 3 || argc == 5)) {
        const int cx = argc == 5 ? std::atoi(argv[3]) : -1;
        const int cy = argc == 5 ? std::atoi(argv[4]) : -1;
        PublisherSetup(arg, cx, cy).run(); // untimed: fonts, tables, caches
        double best = 0;
        for (int i = 0; i < kTimedRuns; ++i) {
            PublisherSetup setup(arg, cx, cy); // a fresh final folder, as the window's runs get
            const auto t0 = Clock::now();
            setup.run();
            const double ms = msSince(t0);
            if (i == 0 || ms < best) best = ms;
        }
        return report(best);
    }
    if (mode == "cycle-to-file") return timedCycle(arg, true, true);
    if (mode == "preview") {
        const auto bytes = std::make_shared<const std::vector<unsigned char>>(readAll(arg));
        cd::test::FormFixture f;
        const QSize size = f.form1->Image1->size();
        return timed([&] {
            const auto picture = cd::JpegPicture::fromBytes(bytes);
            if (picture->render(size.width(), size.height()).isNull())
                throw std::runtime_error("no rendering");
        });
    }
    if (mode == "idle") {
        // What every cycle process holds before it starts: Qt, the windows, the fonts.
        CycleSetup setup(arg, argc > 3);
        return report(0);
    }
    if (mode == "cycle-once") {
        cycleOnce(arg, argc > 3);
        return report(0);
    }
    if (mode == "scan") {
        return timed([&] {
            if (!cd::scanNewest(arg).chosen) throw std::runtime_error("nothing found");
        });
    }
    if (mode == "skip") return skipRun(arg);
    if (mode == "new-photo" && argc == 4) return newPhotoRun(arg, argv[3]);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: cycle_bench MODE FILE|DIR [...]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cycle_bench: %s\n", e.what());
        return 1;
    }
}
