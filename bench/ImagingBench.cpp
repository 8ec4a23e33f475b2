// Times one update cycle's imaging work on a 24-megapixel photo against a plain full decode of
// the same file, and the peak memory of each. Every measurement runs in a fresh child process
// (this program started again), so each peak is that work's own and not the generator's.
//
//   imaging_bench [--photo FILE] [--runs N] [--progressive]
//
// Without --photo a 6000 x 4000 4:2:0 photo (progressive with --progressive) is generated into
// /tmp first.

#include "imaging/Jpeg.h"
#include "imaging/Raster.h"
#include "imaging/RasterOps.h"
#include "imaging/Stamp.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"

#include <QApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> bytes(
        static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The imaging part of one update cycle: read the file, its header, the cut-out region, the
// copy, the stretch to the final size, the stamp and the encoding.
std::size_t cycle(const std::string& path, int cx, int cy, int cutW, int cutH) {
    const std::vector<unsigned char> bytes = readAll(path);
    const cd::JpegHeader header = cd::readJpegHeader(bytes);
    (void)header;
    const cd::PixelRect rect{cx - cutW / 2, cy - cutH / 2, cx + cutW / 2, cy + cutH / 2};
    cd::Raster cut = cd::copyToCutOut(cd::decodeJpegRegion(bytes, rect), cutW, cutH);
    cd::Raster final = cd::stretchNearest(cut, 640, 480);
    cd::drawStamp(final, "Corvane Dravel 21/12/2024  10:15:30");
    return cd::encodeJpeg(final).size();
}

std::size_t fullDecode(const std::string& path) {
    const std::vector<unsigned char> bytes = readAll(path);
    return cd::decodeJpeg(bytes).bytes().size();
}

// The whole update cycle as "Aggiorna" runs it on the main window: the scan, the file read with
// its lease check, the preview, the cut-out, stretch, stamp, the monitor's copy, the encoding,
// the final file written and synced, the captions (the upload script is a fake). Only the
// handler is timed; each run gets fresh windows so that the skip rule does not apply.
std::size_t windowCycle(const std::string& path, double& handlerMs) {
    cd::test::FormFixture f;
    cd::test::TempDir photos, out;
    if (symlink(path.c_str(), photos.file("photo.jpg").c_str()) != 0) return 0;
    cd::TForm1& w = *f.form1;
    w.Edit1->SetText(photos.path());
    w.SpinEdit1->SetValue(3000);
    w.SpinEdit2->SetValue(2000);
    w.Edit6->SetText("640");
    w.Edit7->SetText("480");
    w.Edit10->SetText("640");
    w.Edit11->SetText("480");
    w.Edit8->SetText(out.path());
    w.Edit9->SetText("cam");
    w.Edit4->SetText("Corvane Dravel");
    w.CheckBox1->SetChecked(true);
    const auto t0 = std::chrono::steady_clock::now();
    w.Timer3Timer();
    handlerMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::ifstream written(out.file("cam.jpg"), std::ios::binary | std::ios::ate);
    return static_cast<std::size_t>(std::max<std::streamoff>(written.tellg(), 0));
}

struct Mode {
    const char* name;
    const char* label;
};

const Mode kModes[] = {
    {"idle", "process baseline (read the file only)"},
    {"cycle640", "cycle, 640x480 cut-out at the centre"},
    {"cycle640corner", "cycle, 640x480 cut-out at the lower right corner"},
    {"cycle4000", "cycle, 4000x3000 cut-out at the centre"},
    {"window", "whole cycle on the main window, 640x480 at the centre"},
    {"decode", "plain full decode"},
};

int runChild(const std::string& mode, const std::string& path, int runs, int argc, char** argv) {
    QApplication app(argc, argv); // the stamp's fonts, and the windows for "window"
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::size_t sink = 0;
        if (mode == "idle")
            sink = readAll(path).size();
        else if (mode == "cycle640")
            sink = cycle(path, 3000, 2000, 640, 480);
        else if (mode == "cycle640corner")
            sink = cycle(path, 5680, 3760, 640, 480);
        else if (mode == "cycle4000")
            sink = cycle(path, 3000, 2000, 4000, 3000);
        else if (mode == "decode")
            sink = fullDecode(path);
        double handlerMs = -1;
        if (mode == "window") sink = windowCycle(path, handlerMs);
        const auto t1 = std::chrono::steady_clock::now();
        if (sink == 0) return 2;
        ms.push_back(handlerMs >= 0 ? handlerMs
                                    : std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %.2f\n", ms.front(), ms[ms.size() / 2]);
    return 0;
}

struct Result {
    double minMs = 0;
    double medianMs = 0;
    long maxRssKb = 0;
};

// Starts this program again for one mode; argv is passed as is, no shell.
bool measure(const char* self, const char* mode, const std::string& path, int runs, Result& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string runsText = std::to_string(runs);
        execl(self, self, "--child", mode, path.c_str(), runsText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::istringstream in(text);
    in >> out.minMs >> out.medianMs;
    out.maxRssKb = usage.ru_maxrss;
    return static_cast<bool>(in);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3], std::atoi(argv[4]), argc, argv);

    std::string path;
    int runs = 5;
    bool progressive = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--progressive") == 0)
            progressive = true;
        else if (std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc)
            path = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    if (path.empty()) {
        path = progressive ? "/tmp/imaging_bench_6000x4000_progressive.jpg"
                           : "/tmp/imaging_bench_6000x4000.jpg";
        std::printf("generating %s ...\n", path.c_str());
        cd::test::writeJpeg(path, 6000, 4000, cd::test::Sampling::S420, false, progressive);
    }
    const std::vector<unsigned char> bytes = readAll(path);
    const cd::JpegHeader header = cd::readJpegHeader(bytes);
    std::printf("photo: %s, %d x %d, %zu bytes; %d runs each, fresh process per line\n\n",
                path.c_str(), header.width, header.height, bytes.size(), runs);

    Result results[std::size(kModes)];
    std::printf("%-52s %10s %10s %12s\n", "work", "min ms", "median ms", "peak RSS MB");
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        if (!measure(argv[0], kModes[i].name, path, runs, results[i])) {
            std::fprintf(stderr, "measurement %s failed\n", kModes[i].name);
            return 1;
        }
        std::printf("%-52s %10.1f %10.1f %12.1f\n", kModes[i].label, results[i].minMs,
                    results[i].medianMs, static_cast<double>(results[i].maxRssKb) / 1024.0);
    }
    const Result& decode = results[std::size(kModes) - 1];
    std::printf("\nratio cycle / full decode (medians):\n");
    for (std::size_t i = 1; i + 1 < std::size(kModes); ++i)
        std::printf("  %-50s %.3f\n", kModes[i].label, results[i].medianMs / decode.medianMs);
    return 0;
}
