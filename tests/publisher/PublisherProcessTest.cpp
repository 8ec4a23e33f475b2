#include "publisher/PublisherProcess.h"
#include "files/JobLock.h"
#include "imaging/Jpeg.h"
#include "publisher/CommandLine.h"
#include "support/CasePrinter.h"
#include "support/FrozenFolder.h"
#include "support/JournalLines.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

using test::namesIn;
using test::PublisherProcess;
using test::readFile;
using test::setMtime;
using test::TempDir;
using test::writeFile;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string settingsText(const std::string& work, const std::string& out, const std::string& tempo,
                         const std::string& orasuimm = "0", const std::string& photoName = "00") {
    return "[Immagine iniziale]\nCartelladilavoro=" + work + "\nNome=" + photoName +
           "\n"
           "[Selezione]\nX=200\nY=150\nLarghezza=160\nAltezza=120\n"
           "[Immagine finale]\nLarghezza=320\nAltezza=240\nCartella=" +
           out + "\nNome=cam\nTestosuimm=Cam\nOrasuimm=" + orasuimm +
           "\n[Automatico]\nTempo=" + tempo + "\n";
}

// The settings with another final size, or final name.
std::string finalSize(std::string settings, const std::string& w, const std::string& h) {
    const std::string was = "Larghezza=320\nAltezza=240\n";
    return settings.replace(settings.find(was), was.size(),
                            "Larghezza=" + w + "\nAltezza=" + h + "\n");
}
std::string finalName(std::string settings, const std::string& name) {
    const std::string was = "\nNome=cam\n";
    return settings.replace(settings.find(was), was.size(), "\nNome=" + name + "\n");
}

// A job folder with its settings, a working folder and a final folder.
struct Job {
    explicit Job(const std::string& tempo = "1") { settings(tempo); }
    void settings(const std::string& tempo) {
        writeFile(job.file("CorDravelconfig.INI"), settingsText(work.path(), out.path(), tempo));
    }
    // A photo, each newer than the one before.
    std::string photo(const std::string& name, int w = 400, int h = 300) {
        const auto bytes = test::makeJpeg(w, h);
        const std::string path = work.file(name);
        writeFile(path + ".part", std::string(bytes.begin(), bytes.end()));
        setMtime(path + ".part", 1766400000 + 60 * ++photos);
        rename((path + ".part").c_str(), path.c_str());
        return path;
    }
    std::string finalPath() const { return out.file("cam.jpg"); }

    TempDir job, work, out;
    int photos = 0;
};

std::regex isoLine() {
    return std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d .*)");
}

// A datagram socket of the test's own, passed to the publisher as NOTIFY_SOCKET.
struct NotifySocket {
    NotifySocket() : path(dir.file("notify")), fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        timeval bound{60, 0}; // only keeps a broken build from hanging the suite
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~NotifySocket() { close(fd); }
    // The next message other than a watchdog ping; the pings are counted.
    std::string next() {
        for (;;) {
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return "<nothing>";
            const std::string m(buf, static_cast<std::size_t>(n));
            if (m != "WATCHDOG=1") return m;
            ++pings;
        }
    }
    // Waits for `count` pings in all.
    void awaitPings(int count) {
        while (pings < count) {
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            if (std::string(buf, static_cast<std::size_t>(n)) == "WATCHDOG=1") ++pings;
        }
    }
    TempDir dir;
    std::string path;
    int fd;
    int pings = 0;
};

TEST(PublisherProcess, BadCommandLinesAndSettingsGiveTheirLineAndStatusTwo) {
    TempDir cwd, work, out;
    const std::string ini = cwd.file("CorDravelconfig.INI");
    const std::string good = settingsText(work.path(), out.path(), "60");
    struct Case {
        std::vector<std::string> args;
        std::string settings; // written to CorDravelconfig.INI unless "none"
        std::string line;
    } cases[] = {
        {{"--bogus"}, good, "unknown option \"--bogus\" (see --help)"},
        {{"extra"}, good, "unknown argument \"extra\" (see --help)"},
        {{"--config"}, good, "option --config needs a value"},
        {{"--once=yes"}, good, "option --once takes no value"},
        {{"--force=1"}, good, "option --force takes no value"},
        {{"--script-timeout", "-1"},
         good,
         "option --script-timeout \"-1\": not a whole number of seconds from 0 to 4294967"},
        {{"--script-timeout", "4294968"},
         good,
         "option --script-timeout \"4294968\": not a whole number of seconds from 0 to 4294967"},
        {{}, "none", "cannot read the settings file \"" + ini + "\": No such file or directory"},
        {{"--config", "other.INI"},
         good,
         "cannot read the settings file \"" + cwd.file("other.INI") +
             "\": No such file or directory"},
        {{},
         "[Automatico]\nTempo=60\n",
         ini + ": [Immagine iniziale] Cartelladilavoro=\"00\": no such folder"},
        // Through a file: nothing a mount can mend (a missing absolute folder is waited for).
        {{},
         settingsText(ini + "/foto", out.path(), "60"),
         ini + ": [Immagine iniziale] Cartelladilavoro=\"" + ini + "/foto\": no such folder"},
        {{},
         settingsText(work.path(), out.path(), "60", "0")
             .replace(settingsText(work.path(), out.path(), "60", "0").find(work.path()),
                      work.path().size(), "foto"),
         ini + ": [Immagine iniziale] Cartelladilavoro=\"foto\": no such folder"},
        {{},
         settingsText(work.path(), "", "60"),
         ini + ": [Immagine finale] Cartella=\"\": no such folder"},
        {{},
         settingsText(work.path(), ini, "60"),
         ini + ": [Immagine finale] Cartella=\"" + ini + "\": no such folder"},
        {{},
         settingsText(work.path(), out.path(), "0"),
         ini + ": [Automatico] Tempo=\"0\": not a whole number of seconds from 1 to 4294967"},
        {{},
         settingsText(work.path(), out.path(), "-5"),
         ini + ": [Automatico] Tempo=\"-5\": not a whole number of seconds from 1 to 4294967"},
        {{},
         settingsText(work.path(), out.path(), "1 min"),
         ini + ": [Automatico] Tempo=\"1 min\": not a whole number of seconds from 1 to "
               "4294967"},
        {{"--once"},
         settingsText(work.path(), out.path(), "4294968"),
         ini + ": [Automatico] Tempo=\"4294968\": not a whole number of seconds from 1 to "
               "4294967"},
        {{},
         finalSize(good, "0", "240"),
         ini + ": [Immagine finale] Larghezza=\"0\": not a whole number of pixels from 1 to 65500"},
        {{},
         finalSize(good, "320", "00"),
         ini + ": [Immagine finale] Altezza=\"00\": not a whole number of pixels from 1 to 65500"},
        {{},
         finalSize(good, "320 px", "240"),
         ini + ": [Immagine finale] Larghezza=\"320 px\": not a whole number of pixels from 1 to "
               "65500"},
        {{},
         finalSize(good, "65501", "240"),
         ini + ": [Immagine finale] Larghezza=\"65501\": not a whole number of pixels from 1 to "
               "65500"},
        {{},
         finalSize(good, "65500", "65500"),
         ini + ": [Immagine finale] Larghezza=\"65500\": by Altezza=\"65500\", more than "
               "250000000 pixels"},
        {{},
         finalName(good, ""),
         ini + ": [Immagine finale] Nome=\"\": no file name: the final image would be the "
               "hidden \".jpg\""},
        {{},
         finalName(good, "web/"),
         ini + ": [Immagine finale] Nome=\"web/\": no file name: the final image would be the "
               "hidden \"web/.jpg\""},
        {{},
         good + "[Avanzate]\nAllarme=missing.sh\n",
         ini + ": [Avanzate] Allarme=\"missing.sh\": no such file (" + cwd.file("missing.sh") +
             ")"},
        {{},
         good + "[Avanzate]\nAllarme=" + work.file("gone/allarme.sh") + "\n",
         ini + ": [Avanzate] Allarme=\"" + work.file("gone/allarme.sh") + "\": no such file"},
        {{},
         good + "[Avanzate]\nAllarme=plain.sh\n",
         ini + ": [Avanzate] Allarme=\"plain.sh\": not executable (" + cwd.file("plain.sh") + ")"},
        {{},
         good + "[Avanzate]\nAllarme=" + work.path() + "\n",
         ini + ": [Avanzate] Allarme=\"" + work.path() + "\": not a file"},
    };
    // An alert command without its execute bit.
    writeFile(cwd.file("plain.sh"), "#!/bin/sh\n");
    ::chmod(cwd.file("plain.sh").c_str(), 0644);
    for (const Case& c : cases) {
        // --check says of the settings what a start says.
        std::vector<std::vector<std::string>> runs{c.args};
        if (c.args.empty()) runs.push_back({"--check"});
        for (const std::vector<std::string>& args : runs) {
            unlink(ini.c_str());
            if (c.settings != "none") writeFile(ini, c.settings);
            PublisherProcess p(args, cwd.path());
            EXPECT_EQ(p.wait(), 2) << c.line;
            EXPECT_EQ(p.err(), "corvane-dravel-publish: " + c.line + "\n");
            EXPECT_EQ(p.out(), "");
            // The settings file is read, never written.
            if (c.settings != "none") {
                EXPECT_EQ(readFile(ini), c.settings);
            }
            EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{});
        }
    }
}

// The dated copies' names as the locale writes the date (C.UTF-8: month first), or sortable
// with NomiCopie=iso, at 25 December 2026, 03:06:18 in UTC.
TEST(PublisherProcess, CopyNamesFollowTheLocaleOrSortOnRequest) {
    Job j("60");
    j.photo("a.jpg");
    const std::string ini = j.job.file("CorDravelconfig.INI");
    const std::string settings = readFile(ini);
    const std::pair<const char*, const char*> cases[] = {
        {"", "cam_122526_030618.jpg"},
        {"[Avanzate]\nNomiCopie=iso\n", "cam_2026-12-25_030618.jpg"},
    };
    for (const auto& [advanced, copy] : cases) {
        writeFile(ini, settings + advanced);
        for (const std::string& name : namesIn(j.out.path()))
            unlink(j.out.file(name).c_str());
        PublisherProcess p({"1798167978", "--once", "--sequence"}, j.job.path(),
                           {"LC_ALL=C.UTF-8", "TZ=UTC"}, CD_STILL_CLOCK_PUBLISHER);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_EQ(namesIn(j.out.path()), (std::vector<std::string>{"cam.jpg", copy}));
    }
}

// --check as a user runs it: the settings' report on stdout, nothing on stderr, nothing
// written, status 0.
TEST(PublisherProcess, CheckReportsAndExitsWithoutPublishing) {
    Job j("60");
    j.photo("a.jpg");
    const std::string ini = j.job.file("CorDravelconfig.INI");
    writeFile(ini, readFile(ini) +
                       "[Avanzate]\nNomiCopie=iso\nFormatoOra=" + std::string(120, 'x') + "\n");
    const std::string settings = readFile(ini);
    PublisherProcess p({"--check"}, j.job.path(), {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err(), "");
    const std::string tail =
        "  NomiCopie=iso: read; copies named NAME_YYYY-MM-DD_HHMMSS.jpg\n"
        "  FormatoOra=" +
        std::string(120, 'x') +
        ": ignored (writes 120 bytes, more than 100); the locale's short "
        "date and long time\n"
        "  InvioConnessione: unset; 15 s\n"
        "  InvioLento: unset; 30 s\n"
        "  InvioMassimo: unset; 120 s\n"

        "  Timelapse: unset; no time-lapse\n"
        "  TimelapseFPS: unset; 25 frames a second\n"
        "  TimelapseQualita: unset; x264 CRF 23\n"
        "  TimelapseGiorni: unset; videos kept for ever\n"
        "  TimelapseDestinazione: unset; videos kept in the final folder "
        "only\n"
        "  SalvaSequenza: unset; the publisher writes dated copies only with "
        "--sequence\n"
        "  AllArrivo: unset; the publisher updates on arrival only with "
        "--on-arrival\n"
        "  Stato: unset; no status page\n"
        "  StatoToken: unset; no token\n"
        "  InviiParalleli: unset; 2 dated copies sent at once at most\n"
        "  CodaMassima: unset; a remote archive's backlog keeps the newest 10000 copies\n"
        "  ArchivioRemotoGiorni: unset; copies kept for ever on the remote archives\n"
        "  VerificaURL: unset; the public image is not checked\n";
    const std::string out = p.out();
    EXPECT_TRUE(out.size() >= tail.size() && out.substr(out.size() - tail.size()) == tail) << out;
    EXPECT_NE(out.find("period: every 60 s\n"), std::string::npos) << out;
    EXPECT_EQ(readFile(ini), settings);
    EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{});
    EXPECT_FALSE(exists(j.job.file("CorDravel.log")));
}

// --check as a user runs it: --status before Stato, the token named by its file alone.
TEST(PublisherProcess, CheckSaysWhereTheStatusPageAnswers) {
    Job j("60");
    const std::string ini = j.job.file("CorDravelconfig.INI");
    writeFile(j.job.file("stato.token"), "s3cret-token\n");
    ::chmod(j.job.file("stato.token").c_str(), 0600);
    writeFile(ini, readFile(ini) + "[Avanzate]\nStato=127.0.0.1:8080\nStatoToken=stato.token\n");
    PublisherProcess p({"--check", "--status", "192.168.1.20:9100"}, j.job.path());
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.err(), "");
    const std::string out = p.out();
    EXPECT_NE(out.find("\nstatus page: http://192.168.1.20:9100/ (from --status, not "
                       "Stato=127.0.0.1:8080 of [Avanzate]), every route asks for the token in " +
                       j.job.file("stato.token") + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("s3cret-token"), std::string::npos) << out;
}

// An alert command that cannot start would only be found out when an alert falls due: a reload
// that names one keeps the running settings, and the alert command they name.
TEST(PublisherProcess, AReloadWithAnAlertCommandThatCannotStartIsRefused) {
    Job j("1");
    const std::string ini = j.job.file("CorDravelconfig.INI");
    const std::string settings = readFile(ini);
    writeFile(ini, settings + "[Avanzate]\nAllarme=/bin/true\n");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    writeFile(ini, settings + "[Avanzate]\nAllarme=" + ini + "\n");
    p.signal(SIGHUP);
    ASSERT_TRUE(p.waitFor(ini + ": [Avanzate] Allarme=\"" + ini +
                          "\": not executable; the previous settings stay"))
        << p.err();
    j.photo("b.jpg");
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
}

// A settings file that is no regular file is refused by its own line, at once: a FIFO would
// otherwise hold the start (and a reload, and with it every later signal) until someone wrote
// to it. A refused reload keeps the running settings, and SIGTERM is still acted on.
TEST(PublisherProcess, ASettingsFileThatIsNoFileIsRefusedAtOnce) {
    Job j("1");
    const std::string ini = j.job.file("CorDravelconfig.INI");
    const std::string fifo = j.job.file("fifo.INI");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--config", "fifo.INI"},
         "cannot read the settings file \"" + fifo + "\": not a regular file"},
        {{"--config", j.work.path()},
         "cannot read the settings file \"" + j.work.path() + "\": it is a folder"},
        {{"--once", "--config", "/dev/null"},
         "cannot read the settings file \"/dev/null\": not a regular file"},
    };
    for (const auto& c : cases) {
        PublisherProcess p(c.args, j.job.path());
        // Bounded, so that a publisher waiting for a writer fails the case instead of the suite.
        if (!p.waitFor(c.line, 1, 20000)) {
            p.signal(SIGKILL);
            ADD_FAILURE() << "no refusal: " << c.line << "\n" << p.err();
        }
        EXPECT_EQ(p.wait(), 2) << c.line;
        EXPECT_EQ(p.err(), "corvane-dravel-publish: " + c.line + "\n");
    }

    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    const std::string settings = readFile(ini);
    ASSERT_EQ(::unlink(ini.c_str()), 0);
    ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
    p.signal(SIGHUP);
    const bool refused = p.waitFor("cannot read the settings file \"" + ini +
                                       "\": not a regular file; the previous settings stay",
                                   1, 20000);
    // Whatever became of the reload, a writer lets a blocked open go on.
    if (!refused) {
        const int writer = ::open(ini.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    EXPECT_TRUE(refused) << p.err();
    ASSERT_EQ(::unlink(ini.c_str()), 0);
    writeFile(ini, settings);
    j.photo("b.jpg");
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(PublisherProcess, HelpAndVersion) {
    TempDir cwd;
    PublisherProcess help({"--help"}, cwd.path());
    EXPECT_EQ(help.wait(), 0);
    // What came is the help, which starts with the usage line.
    const std::string usage = publisherUsage();
    EXPECT_EQ(usage.rfind("Usage: corvane-dravel-publish [--config FILE] [--once] [--force] "
                          "[--sequence] [--script-timeout N] [--on-arrival]\n"
                          "       [--status ADDR:PORT]\n",
                          0),
              0u)
        << usage;
    EXPECT_EQ(help.out(), usage);
    PublisherProcess version({"--version"}, cwd.path());
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "corvane-dravel-publish 1.3\n");
    EXPECT_EQ(help.err() + version.err(), "");
}

TEST(PublisherProcess, OnceExitsByWhatTheCycleDid) {
    struct Case {
        const char* photo; // "good", "damaged", "read-only" (refused), or nothing
        const char* nameField;
        int status;
        std::string message; // the window's error box text for it, after the time stamp
    } cases[] = {
        {"good", "00", 0, ""},
        {"damaged", "00", 1, "JPEG error #53."},
        // A folder without any photo yet is a camera that has not started: nothing new, said
        // (the window shows the file it could not open), whatever the name field holds.
        {"", "00", 0, "no photo in @WORK@ yet: nothing new until one comes"},
        {"", "", 0, "no photo in @WORK@ yet: nothing new until one comes"},
        // The name field names a photo that is gone, and only a refused one is there.
        {"read-only", "gone.jpg", 0, "no photo in @WORK@ yet: nothing new until one comes"},
        // Only refused entries and no name: the first run finds nothing new.
        {"read-only", "", 0, ""},
    };
    for (const Case& c : cases) {
        Job j;
        writeFile(j.job.file("CorDravelconfig.INI"),
                  settingsText(j.work.path(), j.out.path(), "1", "0", c.nameField));
        if (std::string(c.photo) == "good") j.photo("a.jpg");
        if (std::string(c.photo) == "damaged") writeFile(j.work.file("a.jpg"), "not a photo");
        if (std::string(c.photo) == "read-only") chmod(j.photo("a.jpg").c_str(), 0444);
        PublisherProcess p({"--once"}, j.job.path());
        EXPECT_EQ(p.wait(), c.status) << c.photo;
        const bool published = std::string(c.photo) == "good";
        EXPECT_EQ(namesIn(j.out.path()),
                  published ? std::vector<std::string>{"cam.jpg"} : std::vector<std::string>{});
        const std::string err = p.err();
        std::string message = c.message;
        if (const std::size_t at = message.find("@WORK@"); at != std::string::npos)
            message.replace(at, 6, j.work.path());
        if (c.status == 0 && !message.empty()) {
            EXPECT_EQ(p.occurrences(message), 1) << err;
        }
        if (c.status == 1) {
            const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
            EXPECT_TRUE(std::regex_match(
                last, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )" +
                                 std::string("(.*)\n"))))
                << err;
            EXPECT_EQ(last.substr(last.find(' ') + 1), message + "\n") << err;
        }
    }
}

TEST(PublisherProcess, OnceWithoutAStampStartsNoGuiApplication) {
    // A GUI application would fail to start on a platform that does not exist; a run that
    // stamps nothing never starts one, so the platform asked for does not matter to it.
    Job j;
    std::string settings = settingsText(j.work.path(), j.out.path(), "1");
    settings.replace(settings.find("Testosuimm=Cam"), 14, "Testosuimm=");
    writeFile(j.job.file("CorDravelconfig.INI"), settings);
    j.photo("a.jpg");
    PublisherProcess p({"--once"}, j.job.path(), {"QT_QPA_PLATFORM=nonesuch"});
    EXPECT_EQ(p.wait(), 0) << p.err();
    const std::string final = readFile(j.finalPath());
    const Raster image = decodeJpeg(std::vector<unsigned char>(final.begin(), final.end()));
    EXPECT_EQ(image.width(), 320);
    EXPECT_EQ(image.height(), 240);
}

TEST(PublisherProcess, OutsideASessionQtsRuntimeFolderNoticeIsLeftOutButNotItsWarnings) {
    // Run from cron there is no XDG_RUNTIME_DIR: Qt's notice of it says nothing wrong. A runtime
    // folder that others may read is wrong, and Qt's warning of it still reaches the log.
    TempDir runtime;
    chmod(runtime.path().c_str(), 0755);
    struct Case {
        const char* name;
        std::string runtimeDir; // "" for none at all
        const char* qtLine;     // the Qt line stderr must hold, or "" for none
    } cases[] = {
        {"unset", "", ""},
        {"world-readable", runtime.path(),
         "Qt: QStandardPaths: wrong permissions on runtime directory"},
    };
    for (const Case& c : cases) {
        Job j;
        j.photo("a.jpg");
        // env(1) sets or removes the variable for the publisher alone.
        const std::string setting = c.runtimeDir.empty() ? "-u" : "XDG_RUNTIME_DIR=" + c.runtimeDir;
        std::vector<std::string> args = {setting};
        if (c.runtimeDir.empty()) args.push_back("XDG_RUNTIME_DIR");
        args.insert(args.end(), {CD_PUBLISHER, "--once"});
        PublisherProcess p(args, j.job.path(), {}, "/usr/bin/env");
        EXPECT_EQ(p.wait(), 0) << c.name;
        const std::string err = p.err();
        EXPECT_NE(err.find("published a.jpg"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find("XDG_RUNTIME_DIR not set"), std::string::npos) << c.name << ": " << err;
        if (*c.qtLine)
            EXPECT_NE(err.find(c.qtLine), std::string::npos) << c.name << ": " << err;
        else
            EXPECT_EQ(err.find("Qt:"), std::string::npos) << c.name << ": " << err;
    }
}

TEST(PublisherProcess, TheLoopPublishesEachNewPhotoOnTheNextTick) {
    Job j("1");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg as " + j.finalPath())) << p.err();
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg"}) {
        j.photo(name);
        ASSERT_TRUE(p.waitFor("published " + std::string(name) + " as")) << p.err();
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const std::string err = p.err();
    // Each photo once: an unchanged folder is skipped at every other tick.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        EXPECT_EQ(p.occurrences("published " + std::string(name)), 1) << err;
    EXPECT_NE(err.find("stopping on SIGTERM"), std::string::npos) << err;
    EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{"cam.jpg"});
}

TEST(PublisherProcess, SighupReadsTheSettingsAgainAndKeepsTheLastPhoto) {
    Job j("3600");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    // Under an hour's period, b would wait; the new period of a second brings it.
    j.photo("b.jpg");
    j.settings("1");
    p.signal(SIGHUP);
    ASSERT_TRUE(p.waitFor("settings read again: every 1 s")) << p.err();
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    // A broken settings file leaves the running ones alone.
    writeFile(j.job.file("CorDravelconfig.INI"), settingsText(j.work.path(), j.out.path(), "x"));
    p.signal(SIGHUP);
    ASSERT_TRUE(p.waitFor("Tempo=\"x\": not a whole number of seconds from 1 to 4294967; the "
                          "previous settings stay"))
        << p.err();
    j.photo("c.jpg");
    ASSERT_TRUE(p.waitFor("published c.jpg")) << p.err();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.occurrences("published a.jpg"), 1) << p.err();
    EXPECT_NE(p.err().find("stopping on SIGINT"), std::string::npos);
}

// The name field is the publisher's own between runs, as the window's is: a reload reads the
// settings file's name again, yet keeps the last photo found. It shows when the scan then
// accepts nothing (the only photo is read-only, so refused): the run is about the photo the
// field names, here the same photo written anew, not the file's "00", which is not there.
TEST(PublisherProcess, SighupKeepsTheLastPhotoNameFound) {
    Job j("1");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    p.signal(SIGHUP);
    ASSERT_TRUE(p.waitFor("settings read again: every 1 s")) << p.err();
    // Replaced in one rename by another photo, read-only.
    const auto bytes = test::makeJpeg(480, 360);
    const std::string part = j.work.file(".a.part");
    writeFile(part, std::string(bytes.begin(), bytes.end()));
    setMtime(part, 1766400000 + 3600);
    ASSERT_EQ(chmod(part.c_str(), 0444), 0);
    ASSERT_EQ(rename(part.c_str(), j.work.file("a.jpg").c_str()), 0);
    const std::string lost = "\"" + j.work.file("00") + "\"";
    ASSERT_TRUE(p.waitUntil([&] {
        return p.occurrences("published a.jpg") == 2 || p.occurrences(lost) > 0;
    })) << p.err();
    const bool again = p.occurrences("published a.jpg") == 2;
    const bool missed = p.occurrences(lost) > 0;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_TRUE(again) << p.err();
    EXPECT_FALSE(missed) << p.err();
}

TEST(PublisherProcess, SigtermDuringACycleLetsItFinish) {
    // A 24-megapixel photo: its cycle lasts long enough for the signal to arrive inside it.
    Job j("3600");
    const auto bytes = test::makeJpeg(6000, 4000);
    for (int attempt = 0; attempt < 5; ++attempt) {
        unlink(j.finalPath().c_str());
        writeFile(j.work.file("big.jpg"), std::string(bytes.begin(), bytes.end()));
        PublisherProcess p({}, j.job.path());
        // The first cycle starts right after this line.
        ASSERT_TRUE(p.waitFor("started: ")) << p.err();
        p.signal(SIGTERM);
        const bool inside = p.occurrences("published big.jpg") == 0;
        EXPECT_EQ(p.wait(), 0) << p.err();
        if (!inside) continue; // the cycle was already over: try again
        const std::string err = p.err();
        ASSERT_LT(err.find("published big.jpg"), err.find("stopping on SIGTERM")) << err;
        // Whole: it decodes to the end, and no temporary file is left beside it.
        const std::string written = readFile(j.finalPath());
        const std::vector<unsigned char> jpeg(written.begin(), written.end());
        const Raster decoded = decodeJpeg(jpeg);
        EXPECT_EQ(decoded.width(), 320);
        EXPECT_EQ(decoded.height(), 240);
        EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{"cam.jpg"});
        return;
    }
    FAIL() << "the signal never arrived during a cycle";
}

// A working folder that stops answering (a FUSE folder whose daemon is stopped, as a dead share
// is): the run waits in the kernel, off the loop, which still pings the watchdog, tells "stuck"
// once after BloccoMinuti (a minute of 1.5 s in the tests' build) and acts on SIGTERM, journaled.
// A restart while the folder still does not answer takes the episode up: no second alert, and
// the run that ends once the folder answers again calls it off.
TEST(PublisherProcess, AFolderThatStopsAnsweringIsToldAsStuck) {
    TempDir photos;
    test::FrozenFolder share(photos.path());
    if (!share.mounted()) GTEST_SKIP() << share.whyNot();
    Job j("1");
    writeFile(j.job.file("CorDravelconfig.INI"),
              settingsText(share.path(), j.out.path(), "1") +
                  "[Avanzate]\nAllarme=allarme.sh\nBloccoMinuti=1\n");
    const std::string told = j.job.file("told");
    writeFile(j.job.file("allarme.sh"), "#!/bin/sh\necho \"$1\" >> " + told + "\n");
    ASSERT_EQ(chmod(j.job.file("allarme.sh").c_str(), 0755), 0);
    const auto alerts = [&] { return exists(told) ? readFile(told) : std::string(); };
    const auto bytes = test::makeJpeg(400, 300);
    writeFile(photos.file("a.jpg"), std::string(bytes.begin(), bytes.end()));
    const std::string journal = j.job.file("CorDravel.log");

    // The pings are read meanwhile, so that the service manager's socket never fills up; the
    // wait is bounded by their number (200 ms each).
    const auto await = [&](NotifySocket& notify, const std::string& want) {
        for (int i = 0; i < 450 && alerts() != want; ++i)
            notify.awaitPings(notify.pings + 1);
        return alerts() == want;
    };
    const auto publisher = [&](NotifySocket& notify) {
        return PublisherProcess(
            {"1798167978"}, j.job.path(),
            {"CD_TEST_MINUTE_MS=1500", "NOTIFY_SOCKET=" + notify.path, "WATCHDOG_USEC=400000"},
            CD_STILL_CLOCK_PUBLISHER);
    };
    {
        NotifySocket notify;
        PublisherProcess p = publisher(notify);
        ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
        const int pings = notify.pings;
        share.freeze();
        ASSERT_TRUE(await(notify, "stuck\n")) << p.err();
        EXPECT_GT(notify.pings, pings + 3) << "pinged while the run is stuck";
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_EQ(p.occurrences("stopping on SIGTERM without the run"), 1) << p.err();
        const std::vector<test::ParsedLine> lines = test::journalEvents(journal);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().event, "stopped");
        EXPECT_EQ(lines.back().field("run"), "stuck");
    }
    {
        NotifySocket notify;
        PublisherProcess p = publisher(notify);
        ASSERT_TRUE(p.waitFor("started: ")) << p.err();
        // More than twice its minute with the folder still frozen: pinged at every 200 ms.
        notify.awaitPings(20);
        EXPECT_EQ(alerts(), "stuck\n") << "taken up, not told again";
        share.thaw();
        ASSERT_TRUE(await(notify, "stuck\nrecovered\n")) << p.err();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_EQ(p.occurrences("stopping on SIGTERM"), 1) << p.err();
    }
    std::vector<std::string> episode;
    for (const test::ParsedLine& l : test::journalEvents(journal))
        if (l.event == "stuck" || l.event == "recovered")
            episode.push_back(l.event + " " + l.field("ends").value_or("-"));
    EXPECT_EQ(episode, (std::vector<std::string>{"stuck -", "recovered stuck"}));
}

TEST(PublisherProcess, ARepeatingFailureIsReportedOnceUntilItChanges) {
    NotifySocket notify;
    Job j("1");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path(), {"NOTIFY_SOCKET=" + notify.path, "TZ=UTC"});
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    // The final folder taken away: every tick fails the same way.
    j.photo("b.jpg");
    const std::string away = j.out.path() + ".away";
    ASSERT_EQ(rename(j.out.path().c_str(), away.c_str()), 0);
    const std::string failure =
        "Cannot create file \"" + j.finalPath() + "\". No such file or directory.";
    // Each tick's status tells the service manager; four failing ticks, one line.
    for (int ticks = 0; ticks < 4;)
        if (notify.next() == "STATUS=Failing: " + failure) ++ticks;
    // The failure's own line once (the failing alert, which quotes it, is a line of its own).
    EXPECT_EQ(p.occurrences("00 " + failure), 1) << p.err();
    EXPECT_EQ(p.occurrences(" alert failing: "), 1) << p.err();
    ASSERT_EQ(rename(away.c_str(), j.out.path().c_str()), 0);
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    EXPECT_EQ(p.occurrences("updates work again"), 1) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

// The service manager is told through the notify module, loaded only when it listens: without
// the module the publisher still runs and publishes, and says once which module it lacks.
TEST(PublisherProcess, TheServiceManagerIsToldThroughItsModule) {
    const struct {
        const char* what;
        bool withModule;
        bool watchdog; // WATCHDOG_USEC beside NOTIFY_SOCKET
    } cases[] = {{"with the module", true, true},
                 {"without it", false, true},
                 {"without it, no watchdog", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool withModule = c.withModule;
        TempDir install;
        const std::string program = install.file("corvane-dravel-publish");
        std::filesystem::copy_file(CD_PUBLISHER, program);
        const std::filesystem::path built = std::filesystem::path(CD_PUBLISHER).parent_path();
        std::filesystem::copy_file(built / "corvane-dravel-stamp.so",
                                   install.file("corvane-dravel-stamp.so"));
        if (withModule)
            std::filesystem::copy_file(built / "corvane-dravel-notify.so",
                                       install.file("corvane-dravel-notify.so"));
        NotifySocket notify;
        Job j("1");
        j.photo("a.jpg");
        std::vector<std::string> env = {"NOTIFY_SOCKET=" + notify.path};
        if (c.watchdog) env.push_back("WATCHDOG_USEC=10000000");
        PublisherProcess p({}, j.job.path(), env, program);
        ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
        if (withModule) {
            EXPECT_EQ(notify.next(), "READY=1\nSTATUS=Started");
        } else {
            EXPECT_EQ(p.occurrences("Cannot load the module \"corvane-dravel-notify.so\""), 1)
                << p.err();
        }
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.err();
    }
}

// Lines of stderr: the journal's priority instead of a time stamp when stderr is the journal.
TEST(PublisherProcess, OnTheJournalLinesCarryAPriorityInsteadOfATime) {
    struct Case {
        const char* journal; // the stream named: stderr's own, another file's, none
        bool good;           // a good photo (published) or a damaged one (failed)
        bool stamped;
        std::regex last;
    } cases[] = {
        {"stderr", true, false, std::regex("<6>published a\\.jpg as .*")},
        {"stderr", false, false, std::regex("<3>JPEG error #53\\.")},
        {"other", false, true, std::regex(".* JPEG error #53\\.")},
        {"unset", true, true, std::regex(".* published a\\.jpg as .*")},
    };
    TempDir other;
    writeFile(other.file("x"), "");
    for (const Case& c : cases) {
        Job j;
        if (c.good)
            j.photo("a.jpg");
        else
            writeFile(j.work.file("a.jpg"), "not a photo");
        std::vector<std::string> env;
        const std::string journal = c.journal;
        if (journal == "stderr") env.push_back("JOURNAL_STREAM=@STDERR_STREAM@");
        if (journal == "other")
            env.push_back("JOURNAL_STREAM=" + PublisherProcess::streamId(other.file("x")));
        PublisherProcess p({"--once"}, j.job.path(), env);
        EXPECT_EQ(p.wait(), c.good ? 0 : 1);
        std::vector<std::string> lines;
        const std::string err = p.err();
        for (std::size_t b = 0, e; (e = err.find('\n', b)) != std::string::npos; b = e + 1)
            lines.push_back(err.substr(b, e - b));
        ASSERT_FALSE(lines.empty()) << journal;
        for (const std::string& line : lines) {
            if (c.stamped)
                EXPECT_TRUE(std::regex_match(line, isoLine())) << line;
            else
                EXPECT_TRUE(std::regex_match(line, std::regex("<[3-6]>[^<].*"))) << line;
        }
        EXPECT_TRUE(std::regex_match(lines.back(), c.last)) << journal << ": " << lines.back();
    }
}

// A second process that writes photos into the working folder as a camera's program would:
// each from a staged copy, in pieces, closed at the end. `hold` leaves the photo open after
// its first piece until `finish`.
class PhotoWriter {
public:
    PhotoWriter() {
        int commands[2];
        int replies[2];
        if (pipe(commands) != 0 || pipe(replies) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(commands[1]);
            close(replies[0]);
            serve(commands[0], replies[1]);
            _exit(0);
        }
        close(commands[0]);
        close(replies[1]);
        commands_ = commands[1];
        replies_ = replies[0];
    }
    ~PhotoWriter() {
        close(commands_);
        close(replies_);
        test::reapWithin(pid_, nullptr, test::kPatienceMs);
    }
    PhotoWriter(const PhotoWriter&) = delete;
    PhotoWriter& operator=(const PhotoWriter&) = delete;

    void write(const std::string& from, const std::string& to) { ask("W " + from + " " + to); }
    void hold(const std::string& from, const std::string& to) { ask("H " + from + " " + to); }
    void finish() { ask("F"); }

private:
    void ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the writer is gone");
        char ok = 0;
        if (read(replies_, &ok, 1) != 1 || ok != 'k') throw std::runtime_error("the writer failed");
    }
    static void serve(int commands, int replies) {
        std::string pending;
        int fd = -1;
        std::string rest;
        char c;
        while (read(commands, &c, 1) == 1) {
            if (c != '\n') {
                pending += c;
                continue;
            }
            bool ok = true;
            if (pending[0] == 'F') {
                ok = ::write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
                ok = close(fd) == 0 && ok;
            } else {
                const std::size_t space = pending.find(' ', 2);
                const std::string bytes = readFile(pending.substr(2, space - 2));
                fd = open(pending.substr(space + 1).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // Four pieces, each its own write.
                const std::size_t piece = bytes.size() / 4 + 1;
                const std::size_t upTo = pending[0] == 'H' ? piece : bytes.size();
                for (std::size_t at = 0; at < upTo && ok; at += piece) {
                    const std::size_t n = std::min(piece, upTo - at);
                    ok = ::write(fd, bytes.data() + at, n) == static_cast<ssize_t>(n);
                }
                rest = bytes.substr(std::min(upTo, bytes.size()));
                if (pending[0] == 'W') ok = close(fd) == 0 && ok;
            }
            pending.clear();
            const char reply = ok ? 'k' : 'n';
            if (::write(replies, &reply, 1) != 1) return;
        }
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
};

// With --on-arrival a photo is published as soon as it is closed after writing or moved in, with
// an hour's period that brings nothing meanwhile; each photo once. A photo still open for writing
// is not taken when something else starts a cycle: it is published once its writer closes it.
TEST(PublisherProcess, OnArrivalPublishesEachPhotoOnceWhenItIsClosedOrMovedIn) {
    Job j("3600");
    TempDir staging;
    const auto stage = [&](const std::string& name, int w) {
        const auto bytes = test::makeJpeg(w, 300);
        writeFile(staging.file(name), std::string(bytes.begin(), bytes.end()));
        return staging.file(name);
    };
    j.photo("a.jpg");
    PublisherProcess p({"--on-arrival"}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg as")) << p.err();
    ASSERT_TRUE(p.waitFor(" and on arrival, ")) << p.err();

    PhotoWriter writer;
    const std::vector<std::string> written = {"b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    int width = 400;
    for (const std::string& name : written) {
        writer.write(stage(name, width += 8), j.work.file(name));
        ASSERT_TRUE(p.waitFor("published " + name + " as")) << p.err();
    }
    // Renamed into place from a hidden name, as many programs do.
    writeFile(j.work.file(".f.part"), readFile(stage("f.jpg", 480)));
    ASSERT_EQ(rename(j.work.file(".f.part").c_str(), j.work.file("f.jpg").c_str()), 0);
    ASSERT_TRUE(p.waitFor("published f.jpg as")) << p.err();

    // g is still being written when an older photo moved in starts a cycle: g is the newest,
    // refused while open, and published when closed.
    writer.hold(stage("g.jpg", 500), j.work.file("g.jpg"));
    writeFile(j.work.file(".old.part"), readFile(stage("old.jpg", 300)));
    setMtime(j.work.file(".old.part"), 1766400000);
    ASSERT_EQ(rename(j.work.file(".old.part").c_str(), j.work.file("old.jpg").c_str()), 0);
    ASSERT_TRUE(p.waitFor("Cannot open file \"" + j.work.file("g.jpg") + "\"")) << p.err();
    writer.finish();
    ASSERT_TRUE(p.waitFor("published g.jpg as")) << p.err();

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const std::string err = p.err();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"})
        EXPECT_EQ(p.occurrences("published " + std::string(name) + " as"), 1) << err;
    EXPECT_EQ(p.occurrences("published old.jpg"), 0) << err;
    // Only g, while it was held, was refused: a photo just closed is never taken as still open.
    EXPECT_EQ(p.occurrences("Cannot open file"), 1) << err;
    // The last image is g's, whole.
    const std::string finalBytes = readFile(j.finalPath());
    const Raster decoded =
        decodeJpeg(std::vector<unsigned char>(finalBytes.begin(), finalBytes.end()));
    EXPECT_EQ(decoded.width(), 320);
}

// How a job asks for on-arrival updates and dated copies: by the options, or by [Avanzate]
// for a service whose unit gives none.
struct ArrivalCase {
    const char* what;
    std::vector<std::string> args;
    const char* advanced;
};
using test::PrintTo;
class OnArrivalOwnOutputs : public ::testing::TestWithParam<ArrivalCase> {};

// The final folder is the working folder: the final file and its sequence copies written
// there are no arrivals and never taken for photos; each photo is published once.
TEST_P(OnArrivalOwnOutputs, PassesOverItsOwnOutputsInTheWorkingFolder) {
    Job j("3600");
    writeFile(j.job.file("CorDravelconfig.INI"),
              settingsText(j.work.path(), j.work.path(), "3600") + GetParam().advanced);
    j.photo("a.jpg");
    PublisherProcess p(GetParam().args, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg as " + j.work.file("cam.jpg"))) << p.err();
    PhotoWriter writer;
    TempDir staging;
    const auto bytes = test::makeJpeg(400, 300);
    writeFile(staging.file("photo"), std::string(bytes.begin(), bytes.end()));
    for (const char* name : {"b.jpg", "c.jpg", "d.jpg"}) {
        writer.write(staging.file("photo"), j.work.file(name));
        ASSERT_TRUE(p.waitFor("published " + std::string(name) + " as")) << p.err();
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const std::string err = p.err();
    EXPECT_EQ(p.occurrences("published "), 4) << err;
    EXPECT_EQ(p.occurrences("published cam"), 0) << err;
    // The photos, the final file and one copy for each publish.
    EXPECT_EQ(namesIn(j.work.path()).size(), 4u + 1u + 4u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Asked, OnArrivalOwnOutputs,
    ::testing::Values(ArrivalCase{"by the options", {"--on-arrival", "--sequence"}, ""},
                      ArrivalCase{
                          "by the settings", {}, "[Avanzate]\nSalvaSequenza=1\nAllArrivo=1\n"},
                      ArrivalCase{"by both", {"--sequence"}, "[Avanzate]\nAllArrivo=1\n"}),
    [](const ::testing::TestParamInfo<ArrivalCase>& c) {
        std::string name = c.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

std::int64_t monotonicUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The service manager's messages, received on a datagram socket of the test's own.
TEST(PublisherProcess, TellsTheServiceManagerReadyWatchdogReloadAndStop) {
    NotifySocket notify;
    Job j("3600");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path(), {"NOTIFY_SOCKET=" + notify.path, "WATCHDOG_USEC=100000"});
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=Started");
    EXPECT_TRUE(std::regex_match(notify.next(), std::regex("STATUS=Published a\\.jpg at .+")));
    // Pings come every half of the watchdog's interval while the loop is idle.
    notify.awaitPings(3);
    EXPECT_GE(notify.pings, 3);

    const std::int64_t before = monotonicUs();
    p.signal(SIGHUP);
    const std::string reloading = notify.next();
    const std::int64_t after = monotonicUs();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reloading, m, std::regex("RELOADING=1\nMONOTONIC_USEC=(\\d+)")))
        << reloading;
    const std::int64_t stamp = std::stoll(m[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(notify.next(), "READY=1");

    p.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1");
    EXPECT_EQ(p.wait(), 0);
}

// The upload script under the publisher's supervision, with real scripts.
TEST(PublisherProcess, OneScriptAtATimeAndOneFollowUpForTheLatestImage) {
    Job j("1");
    // Each run notes the final image it found, then holds until the test lets it go.
    writeFile(j.job.file("ftpCaricaImm.bat"),
              "echo \"start $(cksum < \"$FINAL\")\" >> runs\n"
              "while [ ! -e go ]; do sleep 0.01; done\nrm go\necho end >> runs\n");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path(), {"FINAL=" + j.finalPath()});
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    j.photo("b.jpg");
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    j.photo("c.jpg");
    ASSERT_TRUE(p.waitFor("published c.jpg")) << p.err();
    const std::string latest = [&] {
        TempDir t;
        writeFile(t.file("f"), readFile(j.finalPath()));
        ChildProcess sum({"/bin/sh", "-c", "cksum < f"}, t.path());
        sum.wait();
        return sum.outputTail();
    }();
    const auto runs = [&] {
        return exists(j.job.file("runs")) ? readFile(j.job.file("runs")) : "";
    };
    const auto lineCount = [&] {
        const std::string r = runs();
        return std::count(r.begin(), r.end(), '\n');
    };
    // A bound on the scripts outside the test, not a timing check.
    const auto awaitLines = [&](long count) {
        test::waitUntil([&] { return lineCount() >= count; }, test::kPatienceMs);
        return lineCount() == count;
    };
    // Three publishes, one run so far.
    EXPECT_EQ(lineCount(), 1) << runs();
    writeFile(j.job.file("go"), "");
    // The follow-up run starts on the image published last.
    ASSERT_TRUE(awaitLines(3)) << runs();
    writeFile(j.job.file("go"), "");
    ASSERT_TRUE(awaitLines(4)) << runs();
    const std::string two = runs();
    EXPECT_EQ(two.substr(two.find("end\n") + 4), "start " + latest + "end\n");
    // The next photo gets a run of its own, and nothing else was waiting.
    j.photo("d.jpg");
    writeFile(j.job.file("go"), "");
    ASSERT_TRUE(p.waitFor("published d.jpg")) << p.err();
    ASSERT_TRUE(awaitLines(6)) << runs();
    const std::string all = runs();
    EXPECT_EQ(all.rfind("start", 0), 0u);
    EXPECT_EQ(std::count(all.begin(), all.end(), 't'), 6) << all; // three "start" lines
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(PublisherProcess, AScriptPastItsTimeoutIsKilledWithWhatItStarted) {
    // The script's own child is orphaned by the kill and comes to the publisher, a subreaper,
    // which reaps it: it is gone, not even a zombie.
    Job j("3600");
    writeFile(j.job.file("ftpCaricaImm.bat"),
              "#!/bin/sh\necho uploading\nsleep 1000 &\necho $! > child.tmp\nmv child.tmp child\n"
              "wait\n");
    chmod(j.job.file("ftpCaricaImm.bat").c_str(), 0755);
    j.photo("a.jpg");
    PublisherProcess p({"--script-timeout", "1"}, j.job.path());
    ASSERT_TRUE(p.waitFor("upload script killed after 1 s (signal 9 (Killed))")) << p.err();
    ASSERT_TRUE(p.waitFor("  uploading")) << p.err();
    const pid_t child = static_cast<pid_t>(std::stoi(readFile(j.job.file("child"))));
    EXPECT_TRUE(test::waitUntil([&] { return !exists("/proc/" + std::to_string(child)); },
                                test::kPatienceMs));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

// The state letter of a process ('Z' for a zombie), 0 when it is gone.
char stateOf(pid_t pid) {
    const std::string stat = exists("/proc/" + std::to_string(pid))
                                 ? readFile("/proc/" + std::to_string(pid) + "/stat")
                                 : "";
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}
bool running(pid_t pid) {
    const char state = stateOf(pid);
    return state != 0 && state != 'Z' && state != 'X';
}
std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream in(exists(path) ? readFile(path) : "");
    for (long pid; in >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// A run is the script's whole process group: what a script leaves in the background keeps its
// run going until it ends or the timeout ends it, so it never piles up beside later runs; what
// leaves the group with setsid stays the publisher's (a subreaper) to end at its stop, and
// nothing becomes a zombie.
TEST(PublisherProcess, WhatAScriptLeavesRunningNeverPilesUp) {
    Job j("1");
    writeFile(j.job.file("ftpCaricaImm.bat"),
              "(exec sleep 20) &\necho $! >> background\nsetsid sleep 20 &\necho $! >> escaped\n");
    j.photo("a.jpg");
    PublisherProcess p({"--script-timeout", "1"}, j.job.path());
    ASSERT_TRUE(p.waitFor("published a.jpg")) << p.err();
    for (const char* photo : {"b.jpg", "c.jpg"}) {
        j.photo(photo);
        ASSERT_TRUE(p.waitFor(std::string("published ") + photo)) << p.err();
    }
    ASSERT_TRUE(p.waitFor("upload script killed after 1 s (status 0)")) << p.err();
    // The follow-up started once the first run's child had ended, and its own child is ended by
    // its own timeout.
    const auto background = [&] { return pidsIn(j.job.file("background")); };
    ASSERT_TRUE(test::waitUntil([&] { return background().size() >= 2; }, test::kPatienceMs));
    EXPECT_FALSE(running(background()[0]));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const std::vector<pid_t> all = background();
            return std::none_of(all.begin(), all.end(), running);
        },
        test::kPatienceMs))
        << p.err();
    // Nothing the publisher took in is left a zombie.
    for (const pid_t pid : pidsIn(j.job.file("background")))
        EXPECT_TRUE(test::waitUntil([&] { return stateOf(pid) == 0; }, test::kPatienceMs)) << pid;
    for (const pid_t pid : pidsIn(j.job.file("escaped")))
        EXPECT_TRUE(running(pid)) << "left the group: ended at the stop";
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    for (const char* file : {"background", "escaped"})
        for (const pid_t pid : pidsIn(j.job.file(file)))
            EXPECT_TRUE(test::waitUntil([&] { return !running(pid); }, test::kPatienceMs))
                << file << " " << pid;
}

TEST(PublisherProcess, AFailingScriptIsReportedOnceWithItsLastLines) {
    Job j("1");
    writeFile(j.job.file("ftpCaricaImm.bat"),
              "echo connecting\necho 'login refused' >&2\nexit 3\n");
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("upload script ended with status 3")) << p.err();
    j.photo("b.jpg");
    ASSERT_TRUE(p.waitFor("published b.jpg")) << p.err();
    // Its second failure, the same, is not reported again; a success is.
    writeFile(j.job.file("ftpCaricaImm.bat"), "exit 0\n");
    j.photo("c.jpg");
    ASSERT_TRUE(p.waitFor("upload script ended with status 0")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.occurrences("upload script ended with status 3"), 1) << p.err();
    const std::string err = p.err();
    const std::size_t at = err.find("upload script ended with status 3\n");
    EXPECT_TRUE(std::regex_search(err.substr(at),
                                  std::regex("status 3\n[^\n]*   connecting\n[^\n]*   login "
                                             "refused\n")))
        << err;
}

// The status of a publisher that is to be refused at its start; one that runs instead is
// stopped once it has published (SIGTERM: status 0).
int refusedOrStopped(PublisherProcess& p) {
    test::waitUntil(
        [&] { return p.occurrences("published a.jpg") > 0 || p.occurrences("It is being") > 0; },
        test::kPatienceMs);
    if (p.occurrences("It is being") == 0) p.signal(SIGTERM);
    return p.wait();
}

// A job is its final file, run once: a second publisher on it, through the same settings file,
// another one or a link to the final file, is refused with the status its unit restarts and
// the holder named, and the first goes on alone; so is one started while the window holds the
// job (here the test itself, by the core's hold). A killed holder lets the job go with its end.
TEST(PublisherProcess, ASecondPublisherOfOneFinalFileIsRefused) {
    Job j("3600");
    j.photo("a.jpg");
    TempDir otherJob, linked;
    writeFile(otherJob.file("CorDravelconfig.INI"),
              settingsText(j.work.path(), j.out.path(), "3600"));
    symlink(j.finalPath().c_str(), linked.file("cam.jpg").c_str());
    writeFile(linked.file("CorDravelconfig.INI"),
              settingsText(j.work.path(), linked.path(), "3600"));
    PublisherProcess first({}, j.job.path());
    ASSERT_TRUE(first.waitFor("published a.jpg")) << first.err();
    const std::string holder = "It is being published by process " + std::to_string(first.pid()) +
                               " (" + std::string(kPublisherName) + ")";

    struct Case {
        const char* what;
        std::string jobFolder, finalPath;
    } cases[] = {
        {"the same settings file", j.job.path(), j.finalPath()},
        {"another settings file", otherJob.path(), j.finalPath()},
        {"a final file linked to the job's", linked.path(), linked.file("cam.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublisherProcess second({}, c.jobFolder);
        EXPECT_EQ(refusedOrStopped(second), 75) << second.err();
        EXPECT_NE(second.err().find("Cannot create file \"" + c.finalPath + "\". " + holder),
                  std::string::npos)
            << second.err();
        EXPECT_EQ(second.occurrences("published a.jpg"), 0) << second.err();
    }
    j.photo("b.jpg");
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait(), 128 + SIGKILL);

    {
        JobHold window;
        window.take(j.out.path(), "cam");
        PublisherProcess second({}, otherJob.path());
        EXPECT_EQ(refusedOrStopped(second), 75) << second.err();
        EXPECT_NE(second.err().find("It is being published by process " + std::to_string(getpid()) +
                                    " (publisher_test)"),
                  std::string::npos)
            << second.err();
    }
    PublisherProcess next({"--once"}, otherJob.path());
    EXPECT_EQ(next.wait(), 0) << next.err();
    EXPECT_EQ(next.occurrences("published b.jpg"), 1) << next.err();
    EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{"cam.jpg"});
}

// A publisher killed while its upload script ran left the script's group running; the next
// start of the job (through another settings file: the job is its final file) ends it before
// its first update, found by the record beside the final file.
TEST(PublisherProcess, AStartEndsTheScriptAKilledRunLeftRunning) {
    // The killed publisher's script comes to the test, which reaps it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Job j("3600");
    writeFile(j.job.file("ftpCaricaImm.bat"),
              "sleep 30 &\necho $$ $! > pids.tmp\nmv pids.tmp pids\nwait\n");
    j.photo("a.jpg");
    TempDir otherJob;
    writeFile(otherJob.file("CorDravelconfig.INI"),
              settingsText(j.work.path(), j.out.path(), "3600"));
    {
        PublisherProcess killed({}, j.job.path());
        ASSERT_TRUE(test::waitUntil([&] { return exists(j.job.file("pids")); }, test::kPatienceMs))
            << killed.err();
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    }
    const std::vector<pid_t> script = pidsIn(j.job.file("pids"));
    ASSERT_EQ(script.size(), 2u);
    EXPECT_TRUE(running(script[0]) && running(script[1]));

    PublisherProcess next({"--once"}, otherJob.path());
    EXPECT_EQ(next.wait(), 0) << next.err();
    EXPECT_NE(next.err().find("ended the upload script a killed run left running (group " +
                              std::to_string(script[0]) + ")"),
              std::string::npos)
        << next.err();
    for (const pid_t pid : script) {
        EXPECT_FALSE(running(pid)) << pid;
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{"cam.jpg"});
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A record of another boot, or of a process that has another start time (its number taken
// again), is never acted on: the group it names now is not the one the record was made for.
TEST(PublisherProcess, AStaleRecordOfAScriptIsNeverActedOn) {
    const std::string bootId = [] {
        std::string id = readFile("/proc/sys/kernel/random/boot_id");
        return id.substr(0, id.find('\n'));
    }();
    struct Case {
        const char* what;
        std::string boot;
        long long startDelta;
    } cases[] = {
        {"another boot", "00000000-0000-0000-0000-000000000000", 0},
        {"another start time", bootId, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Job j("3600");
        j.photo("a.jpg");
        // A group of the test's own that the record names.
        TempDir t;
        ChildProcess bystander({"/bin/sleep", "30"}, t.path());
        const std::string stat = readFile("/proc/" + std::to_string(bystander.pid()) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i)
            fields >> field;
        const long long start = std::stoll(field) + c.startDelta;
        writeFile(j.out.file(".cam.jpg.run"), "boot=" + c.boot +
                                                  "\ngroup=" + std::to_string(bystander.pid()) +
                                                  "\nstart=" + std::to_string(start) + "\n");
        PublisherProcess next({"--once"}, j.job.path());
        EXPECT_EQ(next.wait(), 0) << next.err();
        EXPECT_EQ(next.occurrences("ended the upload script"), 0) << next.err();
        EXPECT_TRUE(running(bystander.pid()));
        EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{"cam.jpg"});
    }
}

// --once waits for the upload script it starts, within its limit, and tells a cron user by
// its status whether the image also went out: 3 when published but not uploaded.
struct UploadCase {
    const char* what;
    const char* script; // the job folder's ftpCaricaImm.bat (mode 0755), or nullptr: none
    std::vector<std::string> args;
    int status;
    const char* said; // on stderr
};
class OnceUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(OnceUpload, GivesItsOwnStatusWhenTheUploadFails) {
    const UploadCase& c = GetParam();
    Job j;
    if (c.script) {
        writeFile(j.job.file("ftpCaricaImm.bat"), c.script);
        chmod(j.job.file("ftpCaricaImm.bat").c_str(), 0755);
    }
    j.photo("a.jpg");
    std::vector<std::string> args{"--once"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PublisherProcess p(args, j.job.path());
    EXPECT_EQ(p.wait(), c.status) << p.err();
    EXPECT_TRUE(exists(j.finalPath()));
    EXPECT_NE(p.err().find(c.said), std::string::npos) << p.err();
    // The script had ended: its mark is there once it ran to its end.
    if (c.status == 0 && c.script) {
        EXPECT_TRUE(exists(j.job.file("done")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnceUpload,
    ::testing::Values(
        UploadCase{"no script", nullptr, {}, 0, "published a.jpg"},
        UploadCase{"a script that works, waited for",
                   "#!/bin/sh\nsleep 0.2\ntouch done\n",
                   {},
                   0,
                   "upload script ended with status 0"},
        UploadCase{"a script that fails",
                   "#!/bin/sh\necho login refused\nexit 5\n",
                   {},
                   3,
                   "upload script ended with status 5"},
        UploadCase{"a script killed at its limit",
                   "#!/bin/sh\nsleep 30\n",
                   {"--script-timeout", "1"},
                   3,
                   "upload script killed after 1 s"},
        UploadCase{
            "a script that cannot start", "#!/no/such/interpreter\n", {}, 3, "Cannot start"}),
    [](const ::testing::TestParamInfo<UploadCase>& c) {
        std::string name = c.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// A start takes up from the journal the photo published last: a second --once (as from cron)
// on a folder unchanged since skips, with status 0, nothing written and no upload; what changed
// the photo, the final file or the journal's knowledge, or --force, publishes again.
struct OnceSkipCase {
    const char* what;
    // Done between the two runs, on the job.
    void (*between)(Job& j);
    std::vector<std::string> args; // of the second run, besides --once
    bool publishes;
};
class OnceSkip : public ::testing::TestWithParam<OnceSkipCase> {};

TEST_P(OnceSkip, ASecondStartOnAnUnchangedFolderSkips) {
    const OnceSkipCase& c = GetParam();
    Job j;
    writeFile(j.job.file("ftpCaricaImm.bat"), "#!/bin/sh\necho run >> uploads\n");
    chmod(j.job.file("ftpCaricaImm.bat").c_str(), 0755);
    j.photo("a.jpg");
    PublisherProcess first({"--once"}, j.job.path());
    ASSERT_EQ(first.wait(), 0) << first.err();
    ASSERT_EQ(readFile(j.job.file("uploads")), "run\n");
    struct stat before {};
    ASSERT_EQ(stat(j.finalPath().c_str(), &before), 0);

    c.between(j);
    std::vector<std::string> args{"--once"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PublisherProcess second(args, j.job.path());
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(second.occurrences("published "), c.publishes ? 1 : 0) << second.err();
    EXPECT_EQ(readFile(j.job.file("uploads")), c.publishes ? "run\nrun\n" : "run\n");
    const std::string journal = readFile(j.job.file("CorDravel.log"));
    std::ptrdiff_t publishes = 0;
    for (std::size_t at = journal.find(" published "); at != std::string::npos;
         at = journal.find(" published ", at + 1))
        ++publishes;
    EXPECT_EQ(publishes, c.publishes ? 2 : 1) << journal;
    if (!c.publishes) {
        struct stat after {};
        ASSERT_EQ(stat(j.finalPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the final file was written again";
        EXPECT_EQ(namesIn(j.out.path()), std::vector<std::string>{"cam.jpg"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnceSkip,
    ::testing::Values(
        OnceSkipCase{"unchanged", [](Job&) {}, {}, false},
        OnceSkipCase{"unchanged, forced", [](Job&) {}, {"--force"}, true},
        OnceSkipCase{"a new photo", [](Job& j) { j.photo("b.jpg"); }, {}, true},
        OnceSkipCase{"the photo rewritten",
                     [](Job& j) { setMtime(j.work.file("a.jpg"), 1766409999); },
                     {},
                     true},
        OnceSkipCase{
            "the final file gone", [](Job& j) { unlink(j.finalPath().c_str()); }, {}, true},
        OnceSkipCase{"another final name",
                     [](Job& j) {
                         const std::string ini = j.job.file("CorDravelconfig.INI");
                         writeFile(ini, finalName(readFile(ini), "other"));
                     },
                     {},
                     true},
        // A journal of an earlier version has no mtime= on its published lines.
        OnceSkipCase{"a journal without the photo's time",
                     [](Job& j) {
                         const std::string log = j.job.file("CorDravel.log");
                         writeFile(log, std::regex_replace(readFile(log),
                                                           std::regex(" mtime=[^ ]*"), ""));
                     },
                     {},
                     true}),
    [](const ::testing::TestParamInfo<OnceSkipCase>& c) {
        std::string name = c.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// A working folder missing at the start (a mount that comes after boot) is looked for again
// at every period, as one that vanishes later: the failure said once, the first photo then
// published. --check says the same start would wait.
TEST(PublisherProcess, AWorkingFolderMissingAtTheStartIsWaitedFor) {
    Job j;
    const std::string later = j.work.file("mnt");
    writeFile(j.job.file("CorDravelconfig.INI"), settingsText(later, j.out.path(), "1"));
    PublisherProcess check({"--check"}, j.job.path());
    EXPECT_EQ(check.wait(), 0) << check.err();
    EXPECT_NE(check.out().find("working folder: " + later +
                               ", newest *.jpg photo, starting from \"00\" (not there now: "
                               "looked for at every run)\n"),
              std::string::npos)
        << check.out();

    PublisherProcess p({}, j.job.path());
    ASSERT_TRUE(p.waitFor("Cannot open file \"" + later + "/00\"")) << p.err();
    ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
    const auto bytes = test::makeJpeg(400, 300);
    writeFile(later + "/a.jpg", std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(p.waitFor("published a.jpg as")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.occurrences("Cannot open file"), 1) << p.err();
    EXPECT_EQ(p.occurrences("updates work again"), 1) << p.err();
}

// What the journal tells an operator reaches the service's log too, with the journal's
// priorities: an [Avanzate] value not used, each alert once, and an alert command that fails.
TEST(PublisherProcess, AlertsIgnoredValuesAndAFailingAlertCommandAreOnStderr) {
    Job j;
    writeFile(j.job.file("CorDravelconfig.INI"),
              settingsText(j.work.path(), j.out.path(), "1") +
                  "[Avanzate]\nAllarme=allarme.sh\nAllarmeMinuti=5 minuti\n");
    writeFile(j.job.file("allarme.sh"), "#!/bin/sh\necho \"no mail for $1\"\nexit 4\n");
    chmod(j.job.file("allarme.sh").c_str(), 0755);
    j.photo("a.jpg");
    PublisherProcess p({}, j.job.path(), {"JOURNAL_STREAM=@STDERR_STREAM@"});
    ASSERT_TRUE(p.waitFor("<6>published a.jpg")) << p.err();
    const std::string away = j.out.path() + ".away";
    j.photo("b.jpg");
    ASSERT_EQ(rename(j.out.path().c_str(), away.c_str()), 0);
    ASSERT_TRUE(p.waitFor(" for failing failed: ")) << p.err();
    ASSERT_EQ(rename(away.c_str(), j.out.path().c_str()), 0);
    ASSERT_TRUE(p.waitFor(" for recovered failed: ")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    const std::string err = p.err();
    EXPECT_EQ(p.occurrences("<4>[Avanzate] AllarmeMinuti=\"5 minuti\" is not used: not a whole "
                            "number of 0 or more\n"),
              1)
        << err;
    EXPECT_EQ(p.occurrences("<4>alert failing: 3 aggiornamenti di fila non riusciti: "), 1) << err;
    EXPECT_EQ(p.occurrences("<6>alert recovered: "), 1) << err;
    EXPECT_EQ(p.occurrences("<3>alert command " + j.job.file("allarme.sh") +
                            " for failing failed: status 4: no mail for failing\n"),
              1)
        << err;
    EXPECT_EQ(p.occurrences(" for recovered failed: status 4: no mail for recovered\n"), 1) << err;
}

} // namespace
} // namespace cd

namespace cd {
namespace {

// What needs a large library only for some jobs is a module, found beside the program (the
// build tree) or in the install's module folder beside `bin/`; without it, or with a broken
// one, the photo is still published and the journal names the module in the line of the part
// that could not work: the day's video, the destination, the status page. The stamp is part of
// the photo: without its module nothing is published, and the run's error names the module.
struct ModuleCase {
    std::string name;
    std::string module;   // corvane-dravel-<module>.so
    std::string moduleAt; // its folder, relative to the program's; empty: none
    bool broken;          // an empty file in its place
    bool works;
};

// A port of the loopback address that nothing listens on now.
int unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

class PublisherModule : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(PublisherModule, APartOfTheJobGoesThroughItsModule) {
    const ModuleCase& c = GetParam();
    TempDir install, dest;
    const std::string bin = install.file("bin");
    std::filesystem::create_directories(bin);
    const std::string program = bin + "/corvane-dravel-publish";
    std::filesystem::copy_file(CD_PUBLISHER, program);
    const std::string file = "corvane-dravel-" + c.module + ".so";
    const std::string module =
        std::filesystem::path(bin + "/" + c.moduleAt + "/" + file).lexically_normal();
    const std::filesystem::path built = std::filesystem::path(CD_PUBLISHER).parent_path();
    // Every job of these stamps its photo.
    if (c.module != "stamp")
        std::filesystem::copy_file(built / "corvane-dravel-stamp.so",
                                   bin + "/corvane-dravel-stamp.so");
    if (!c.moduleAt.empty()) {
        std::filesystem::create_directories(bin + "/" + c.moduleAt);
        if (c.broken)
            writeFile(module, "");
        else
            std::filesystem::copy_file(built / file, module);
    }
    Job j;
    const std::string ini = j.job.file("CorDravelconfig.INI");
    const std::string listen = "127.0.0.1:" + std::to_string(unusedPort());
    const std::map<std::string, std::pair<std::string, std::string>> uses = {
        // the key that needs the module, and the journal's event when it cannot work
        {"video", {"Timelapse=1", "timelapse-failed"}},
        {"curl", {"Destinazione1=file://" + dest.path() + "/", "ignored key=Destinazione1"}},
        {"status", {"Stato=" + listen, "status-page-unavailable"}},
        {"stamp", {"", "failed message="}},
    };
    const auto& [key, failure] = uses.at(c.module);
    writeFile(ini, readFile(ini) + "[Avanzate]\n" + key + "\n");
    j.photo("a.jpg");
    PublisherProcess p({"--once"}, j.job.path(), {}, program);
    const bool published = c.works || c.module != "stamp";
    EXPECT_EQ(p.wait(), published ? 0 : kStatusFailed) << p.err();
    EXPECT_EQ(exists(j.finalPath()), published) << p.err();
    const std::string journal = readFile(j.job.file("CorDravel.log"));
    const std::size_t failed = journal.find(failure);
    if (c.works) {
        EXPECT_EQ(failed, std::string::npos) << journal;
        if (c.module == "video") {
            const std::vector<std::string> names = namesIn(j.out.path());
            EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                    [](const std::string& n) {
                                        return n.size() > 4 && n.substr(n.size() - 4) == ".mp4";
                                    }),
                      1)
                << journal;
        }
        if (c.module == "curl") {
            EXPECT_TRUE(exists(dest.file("cam.jpg"))) << journal;
        }
        if (c.module == "status") {
            EXPECT_NE(journal.find("status-page listen=" + listen), std::string::npos) << journal;
        }
    } else {
        ASSERT_NE(failed, std::string::npos) << journal;
        const std::string line = journal.substr(failed, journal.find('\n', failed) - failed);
        EXPECT_NE(line.find(c.broken ? module : file), std::string::npos) << line;
    }
}

// Without one in the job folder, the upload script is the one beside the program, whose
// folder is the program file's own, not that of a link it was started through.
TEST(PublisherProcess, RunsTheScriptBesideTheProgramItselfNotBesideALinkToIt) {
    TempDir install, links;
    const std::string bin = install.file("bin");
    std::filesystem::create_directories(bin);
    const std::string program = bin + "/corvane-dravel-publish";
    std::filesystem::copy_file(CD_PUBLISHER, program);
    const std::filesystem::path built = std::filesystem::path(CD_PUBLISHER).parent_path();
    std::filesystem::copy_file(built / "corvane-dravel-stamp.so", bin + "/corvane-dravel-stamp.so");
    const std::string link = links.file("corvane-dravel-publish");
    ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
    const auto script = [](const std::string& folder, const std::string& says) {
        writeFile(folder + "/ftpCaricaImm.bat",
                  "#!/bin/sh\necho " + says + " >> \"" + folder + "/ran\"\n");
        chmod((folder + "/ftpCaricaImm.bat").c_str(), 0755);
    };
    script(bin, "program");
    script(links.path(), "link");
    Job j;
    j.photo("a.jpg");
    PublisherProcess p({"--once"}, j.job.path(), {}, link);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_TRUE(exists(j.finalPath())) << p.err();
    EXPECT_EQ(readFile(bin + "/ran"), "program\n") << p.err();
    EXPECT_FALSE(exists(links.file("ran"))) << p.err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherModule,
    ::testing::Values(
        ModuleCase{"VideoBesideTheProgram", "video", ".", false, true},
        ModuleCase{"VideoInTheInstallsFolder", "video", CD_MODULE_RELDIR, false, true},
        ModuleCase{"VideoMissing", "video", "", false, false},
        ModuleCase{"VideoBroken", "video", ".", true, false},
        ModuleCase{"CurlInTheInstallsFolder", "curl", CD_MODULE_RELDIR, false, true},
        ModuleCase{"CurlMissing", "curl", "", false, false},
        ModuleCase{"CurlBroken", "curl", ".", true, false},
        ModuleCase{"StatusInTheInstallsFolder", "status", CD_MODULE_RELDIR, false, true},
        ModuleCase{"StatusMissing", "status", "", false, false},
        ModuleCase{"StampBesideTheProgram", "stamp", ".", false, true},
        ModuleCase{"StampInTheInstallsFolder", "stamp", CD_MODULE_RELDIR, false, true},
        ModuleCase{"StampMissing", "stamp", "", false, false},
        ModuleCase{"StampBroken", "stamp", ".", true, false}),
    [](const ::testing::TestParamInfo<ModuleCase>& c) { return c.param.name; });

} // namespace
} // namespace cd
