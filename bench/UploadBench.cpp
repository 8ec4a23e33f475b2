// The upload alone, from the final file in place to the public copy replaced, against the test
// servers on 127.0.0.1 (pyftpdlib, nginx's DAV): the built-in transfer, one per destination kept
// across the uploads as the uploader keeps it (so its connection is used again), and the example
// script docs/examples/ftpCaricaImm.bat run as the program runs it (/bin/sh, one process and one
// curl an upload). Also a remote archive's record at 10,000 copies: one copy recorded (its
// pending mark, then sent) as the record does it, and the record written whole through the
// atomic writer twice (pending, then sent), as each copy cost before. Prints one line a figure,
// "name value", for scripts/bench.sh:
//   upload_bench EXAMPLE_SCRIPT [UPLOADS]
#include "files/AtomicFile.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "upload/ArchiveRecord.h"
#include "upload/Servers.h"
#include "upload/Transfer.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double cpuMs(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double wallMs; // median of one upload
    double cpuMs;  // per upload, mean
};

// The built-in transfer: one Transfer for all uploads, its CPU this thread's (a send runs in
// the calling thread).
Figures builtIn(const std::string& url, const std::string& image, int uploads) {
    cd::AdvancedSettings::DestinationKeys k;
    k.number = 1;
    k.url = url;
    auto t = cd::makeTransfer(cd::parseDestination(k), {});
    const std::atomic<bool> goOn{false};
    t->send(image, "cam.jpg", goOn); // the connection made once, as the uploader's first
    std::vector<double> wall;
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    for (int i = 0; i < uploads; ++i) {
        const auto start = Steady::now();
        const cd::TransferResult r = t->send(image, "cam.jpg", goOn);
        wall.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        if (!r.ok) {
            std::fprintf(stderr, "built-in upload to %s failed: %s\n", url.c_str(),
                         r.error.c_str());
            std::exit(1);
        }
    }
    ::getrusage(RUSAGE_THREAD, &after);
    return {median(wall), (cpuMs(after) - cpuMs(before)) / static_cast<double>(uploads)};
}

// The example script with IMMAGINE and DESTINAZIONE set, run by /bin/sh from its folder; its
// CPU that of its processes (children, waited for).
Figures script(const std::string& example, const std::string& folder, const std::string& url,
               const std::string& image, int uploads) {
    std::ifstream in(example);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const auto set = [&](const std::string& key, const std::string& value) {
        const std::size_t at = s.find("\n" + key + "=\"");
        const std::size_t end = s.find('\n', at + 1);
        s.replace(at + 1, end - at - 1, key + "=\"" + value + "\"");
    };
    set("IMMAGINE", image);
    set("DESTINAZIONE", url);
    const std::string path = folder + "/ftpCaricaImm.bat";
    std::ofstream(path) << s;
    std::vector<double> wall;
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    for (int i = 0; i < uploads; ++i) {
        const auto start = Steady::now();
        cd::ChildProcess child({"/bin/sh", path}, folder);
        child.wait();
        wall.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        if (child.status() != cd::ExitStatus{false, 0}) {
            std::fprintf(stderr, "the script's upload to %s failed: %s\n", url.c_str(),
                         child.outputTail().c_str());
            std::exit(1);
        }
    }
    ::getrusage(RUSAGE_CHILDREN, &after);
    return {median(wall), (cpuMs(after) - cpuMs(before)) / static_cast<double>(uploads)};
}

void print(const char* name, double value) {
    std::printf("%s %.3f\n", name, value);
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
            std::fprintf(stderr, "the archive record cannot be written\n");
            std::exit(1);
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s EXAMPLE_SCRIPT [UPLOADS]\n", argv[0]);
        return 2;
    }
    const std::string example = argv[1];
    const int uploads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    cd::test::TempDir work;
    const std::vector<unsigned char> jpeg = cd::test::makeJpeg(1280, 960);
    const std::string image = work.file("cam.jpg");
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    // The FTP login from ~/.netrc, for both.
    const std::string home = work.file("home");
    ::mkdir(home.c_str(), 0700);
    std::ofstream(home + "/.netrc") << "machine 127.0.0.1 login cam password secret\n";
    ::chmod((home + "/.netrc").c_str(), 0600);
    ::setenv("HOME", home.c_str(), 1);
    print("upload_image_kib", static_cast<double>(jpeg.size()) / 1024);
    archiveRecord(work.path(), uploads);

    {
        cd::test::FtpServer ftp;
        const std::string url =
            "ftp://cam@127.0.0.1:" + std::to_string(ftp.server->port()) + "/www/";
        const Figures b = builtIn(url, image, uploads);
        const Figures s = script(example, work.path(), url, image, uploads);
        print("ftp_builtin_ms", b.wallMs);
        print("ftp_script_ms", s.wallMs);
        print("ftp_builtin_cpu_ms", b.cpuMs);
        print("ftp_script_cpu_ms", s.cpuMs);
    }
    {
        // WebDAV: the built-in PUT then MOVE; the script has no DAV branch, so its plain PUT
        // (in place, the faster and unsafe way) over http:// to the same server.
        cd::test::DavServer dav;
        const std::string port = std::to_string(dav.server->port());
        const Figures b = builtIn("dav://127.0.0.1:" + port + "/", image, uploads);
        const Figures s =
            script(example, work.path(), "http://127.0.0.1:" + port + "/", image, uploads);
        print("dav_builtin_ms", b.wallMs);
        print("dav_script_ms", s.wallMs);
        print("dav_builtin_cpu_ms", b.cpuMs);
        print("dav_script_cpu_ms", s.cpuMs);
    }
    return 0;
}
