// The settings file's load and save on a large file: the time of each, and the bytes a save
// writes. A measurement, not a test.
//   settings_bench [FOLDER] [MEGABYTES]   (default /tmp, 100)
#include "settings/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The user's own notes: one section of short keys, the kind of file a script that logs into the
// settings file grows over months.
std::string notes(std::size_t bytes) {
    std::string out = "[Registro]\n";
    for (long i = 0; out.size() < bytes; ++i)
        out += "voce" + std::to_string(i) + "=caricata alle 12:00:00 del 01/01/2026 senza errori\n";
    return out;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

cd::Settings changed(int round) {
    cd::Settings s;
    s.workFolder = "/srv/cam/" + std::to_string(round);
    s.photoName = "IMG_" + std::to_string(round) + ".jpg";
    s.centreX = round;
    s.period = "60";
    return s;
}

// The fastest of three, after one untimed run.
template <typename F> double best(F&& f) {
    f();
    double fastest = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        f();
        fastest = std::min(fastest, msSince(t0));
    }
    return fastest;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const std::string path = folder + "/settings-bench-" + std::to_string(::getpid()) + ".INI";
    const std::string big = notes(mb << 20);

    // The keys before the notes, all present: a save rewrites each in place.
    cd::Settings s = changed(1);
    writeText(path, "");
    cd::saveSettings(path, s);
    {
        std::ifstream in(path, std::ios::binary);
        const std::string keys((std::istreambuf_iterator<char>(in)), {});
        writeText(path, keys + big);
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    int round = 2;
    const double load = best([&] { s = cd::loadSettings(path); });
    const double save = best([&] { cd::saveSettings(path, changed(round++)); });

    // A file of notes alone: the save adds every key and section.
    double firstSave = 1e300;
    for (int i = 0; i < 3; ++i) {
        writeText(path, big);
        const auto t0 = Clock::now();
        cd::saveSettings(path, changed(round++));
        firstSave = std::min(firstSave, msSince(t0));
    }
    ::unlink(path.c_str());

    std::printf("settings file of %.1f MB in %s\n", static_cast<double>(st.st_size) / (1 << 20),
                folder.c_str());
    std::printf("load: %.1f ms\nsave, every key in place: %.1f ms\n", load, save);
    std::printf("save into a file of notes alone (with its rewrite of the notes): %.1f ms\n",
                firstSave);
    return 0;
}
