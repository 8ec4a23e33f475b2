// The day's time-lapse, for scripts/bench.sh: one measurement per process, one line printed.
//
//   timelapse_bench frame PHOTO        20 cycles of the publisher's job with a 1280 x 720 final
//                                      image (a 1920 x 1080 cut-out, its centre moving), each
//                                      followed by the time-lapse's frame of its result:
//                                      prints the median ms of the cycles, of the frames, and
//                                      the ratio of the two medians
//   timelapse_bench memory W H COUNT   COUNT frames of W x H through the time-lapse: prints
//                                      the peak resident KiB after the 100th frame and after
//                                      the last, and their ratio
//   timelapse_bench make-day DIR COUNT W H
//                                      COUNT dated copies copy_00001.jpg, ... of W x H, the
//                                      scene moving from one to the next
//   timelapse_bench day DIR            every copy of DIR appended as the day goes (read, then
//                                      the time-lapse's frame): prints the CPU seconds
//   timelapse_bench cpu PROGRAM ARG... PROGRAM's CPU seconds (user and system), its output
//                                      thrown away

#include "cycle/UpdateCycle.h"
#include "imaging/Jpeg.h"
#include "platform/sys/VirtualEventLoop.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "timelapse/DailyTimelapse.h"

#include <QGuiApplication>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long peakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The scene, moved `n` pixels to the right and down: every frame differs from the last.
cd::Raster movedScene(const cd::Raster& scene, int w, int h, int n) {
    cd::Raster out = cd::Raster::white(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = scene.pixel((x + n) % scene.width(), (y + n) % scene.height());
            std::copy(p, p + 3, out.pixel(x, y));
        }
    return out;
}

cd::CycleResult frameResult(const std::string& finalPath,
                            std::shared_ptr<const std::vector<unsigned char>> jpeg,
                            std::uint64_t hash) {
    cd::CycleResult r;
    r.published = true;
    r.finalPath = finalPath;
    r.finalImage = std::move(jpeg);
    r.photoHash = hash;
    return r;
}

cd::TimelapseOptions defaults() {
    cd::TimelapseOptions o;
    o.enabled = true;
    o.floor = 0; // measured, not guarded
    return o;
}

int frameRun(const std::string& photo) {
    cd::test::TempDir photos, out;
    if (symlink(photo.c_str(), photos.file("photo.jpg").c_str()) != 0)
        throw std::runtime_error("cannot link the photo");
    std::vector<unsigned char> start = readAll(photo);
    const cd::JpegHeader header = cd::readJpegHeader(start);
    start.clear();
    cd::Settings s;
    s.workFolder = photos.path();
    s.photoName = "00";
    s.cutW = "1920";
    s.cutH = "1080";
    s.finalW = "1280";
    s.finalH = "720";
    s.finalFolder = out.path();
    s.finalName = "cam";
    s.stampText = "Corvane Dravel";
    s.withTime = true;
    s.period = "60";
    cd::SystemClock clock;
    cd::VirtualEventLoop loop;
    cd::TimelapseObserver quiet;
    cd::DailyTimelapse timelapse(clock, loop, quiet);
    timelapse.configure(defaults());
    struct NoUpload final : cd::UploadScript {
        void start() override {}
    } upload;
    cd::CycleObserver nothing;
    std::vector<double> cycles, frames;
    for (int i = 0; i <= 20; ++i) {
        s.centreX = header.width / 2 + 16 * i;
        s.centreY = header.height / 2 + 8 * i;
        cd::UpdateCycle cycle(clock); // a fresh one, so that the same photo is published
        cd::SettingsCycleInput input(s, cd::SettingsCycleFlags{});
        const auto t0 = Steady::now();
        const cd::CycleResult result = cycle.run(input, nothing, upload);
        const auto t1 = Steady::now();
        timelapse.published(result, false);
        const auto t2 = Steady::now();
        if (!result.published || !timelapse.openPart()) throw std::runtime_error("no frame");
        if (i == 0) continue; // the first: tables, fonts, the encoder's key frame
        cycles.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        frames.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::printf("%.3f %.3f %.3f\n", median(cycles), median(frames),
                median(frames) / median(cycles));
    return 0;
}

int memoryRun(int w, int h, int count) {
    cd::test::TempDir out;
    const cd::Raster scene = cd::test::patternRaster(w, h);
    // A few different frames, encoded once: the run measures the time-lapse, not the maker.
    std::vector<std::shared_ptr<const std::vector<unsigned char>>> jpegs;
    for (int i = 0; i < 8; ++i)
        jpegs.push_back(std::make_shared<const std::vector<unsigned char>>(
            cd::encodeJpeg(movedScene(scene, w, h, 24 * i))));
    cd::SystemClock clock;
    cd::VirtualEventLoop loop;
    cd::TimelapseObserver quiet;
    cd::DailyTimelapse timelapse(clock, loop, quiet);
    timelapse.configure(defaults());
    long at100 = 0;
    for (int n = 1; n <= count; ++n) {
        timelapse.published(frameResult(out.file("cam.jpg"), jpegs[n % jpegs.size()],
                                        static_cast<std::uint64_t>(n)),
                            false);
        if (n == 100) at100 = peakKib();
    }
    const long atEnd = peakKib();
    std::printf("%ld %ld %.4f\n", at100, atEnd,
                static_cast<double>(atEnd) / static_cast<double>(at100));
    return 0;
}

int makeDay(const std::string& dir, int count, int w, int h) {
    std::filesystem::create_directories(dir);
    const cd::Raster scene = cd::test::patternRaster(w + count, h + count);
    for (int n = 1; n <= count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/copy_%05d.jpg", n);
        const std::vector<unsigned char> jpeg = cd::encodeJpeg(movedScene(scene, w, h, n));
        std::ofstream(dir + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
    }
    return 0;
}

int dayRun(const std::string& dir) {
    cd::test::TempDir out;
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".jpg") copies.push_back(e.path());
    std::sort(copies.begin(), copies.end());
    cd::SystemClock clock;
    cd::VirtualEventLoop loop;
    cd::TimelapseObserver quiet;
    {
        cd::DailyTimelapse timelapse(clock, loop, quiet);
        timelapse.configure(defaults());
        std::uint64_t n = 0;
        for (const std::string& copy : copies)
            timelapse.published(
                frameResult(out.file("cam.jpg"),
                            std::make_shared<const std::vector<unsigned char>>(readAll(copy)), ++n),
                false);
    }
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%.3f\n", cpuSeconds(self));
    return 0;
}

int cpuRun(char** argv) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(argv[0]) + " failed");
    std::printf("%.3f\n", cpuSeconds(usage));
    return 0;
}

} // namespace

int main(int argc, char** argv) try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "memory" && argc == 5)
        return memoryRun(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "make-day" && argc == 6)
        return makeDay(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "day" && argc == 3) return dayRun(argv[2]);
    if (mode == "cpu" && argc >= 3) return cpuRun(argv + 2);
    if (mode == "frame" && argc == 3) {
        QGuiApplication app(argc, argv); // the stamp's font
        return frameRun(argv[2]);
    }
    std::fprintf(stderr, "usage: see bench/TimelapseBench.cpp\n");
    return 2;
} catch (const std::exception& e) {
    std::fprintf(stderr, "timelapse_bench: %s\n", e.what());
    return 1;
}
