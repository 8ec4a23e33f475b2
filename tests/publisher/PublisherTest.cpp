#include "platform/sys/VirtualEventLoop.h"
#include "publisher/Check.h"
#include "publisher/CommandLine.h"
#include "reporting/Journal.h"
#include "settings/Advanced.h"
#include "support/TempDir.h"
#include "support/TimeZone.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace cd {
namespace {

TEST(PublisherCommandLine, OptionsAndTheirValues) {
    struct Case {
        std::vector<std::string> args;
        PublisherOptions expected;
    } cases[] = {
        {{}, {}},
        {{"--once", "--sequence"}, {"CorDravelconfig.INI", true, true, 300, false, false}},
        {{"--config", "job/x.INI"}, {"job/x.INI", false, false, 300, false, false}},
        {{"--config=a=b.INI"}, {"a=b.INI", false, false, 300, false, false}},
        {{"--script-timeout", "0"}, {"CorDravelconfig.INI", false, false, 0, false, false}},
        {{"--script-timeout=$10"}, {"CorDravelconfig.INI", false, false, 16, false, false}},
        {{"--script-timeout", "4294967"},
         {"CorDravelconfig.INI", false, false, 4294967, false, false}},
        {{"--help"}, {"CorDravelconfig.INI", false, false, 300, true, false}},
        {{"-h"}, {"CorDravelconfig.INI", false, false, 300, true, false}},
        {{"--version"}, {"CorDravelconfig.INI", false, false, 300, false, true}},
        {{"--on-arrival"}, {"CorDravelconfig.INI", false, false, 300, false, false, true}},
        {{"--check"}, {"CorDravelconfig.INI", false, false, 300, false, false, false, true}},
        {{"--force", "--once"},
         {"CorDravelconfig.INI", true, false, 300, false, false, false, false, true}},
        // The last of a repeated option counts.
        {{"--config", "a", "--config", "b"}, {"b", false, false, 300, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCommandLine(c.args), c.expected) << ::testing::PrintToString(c.args);
}

// A job folder for --check: its settings with `advanced` as [Avanzate], an upload script,
// a working and a final folder.
struct CheckedJob {
    explicit CheckedJob(const std::string& advanced) {
        test::writeFile(config, "[Immagine iniziale]\nCartelladilavoro=" + work.path() +
                                    "\nNome=00\n[Selezione]\nX=200\nY=150\nLarghezza=160\n"
                                    "Altezza=120\n[Immagine finale]\nLarghezza=320\nAltezza=240\n"
                                    "Cartella=" +
                                    out.path() +
                                    "\nNome=webcam\nTestosuimm=Cam\nOrasuimm=1\n"
                                    "[Automatico]\nTempo=60\n" +
                                    advanced);
        test::writeFile(job.file("ftpCaricaImm.bat"), "#!/bin/sh\n");
        ::chmod(job.file("ftpCaricaImm.bat").c_str(), 0755);
        test::writeFile(job.file("allarme.sh"), "#!/bin/sh\n");
        ::chmod(job.file("allarme.sh").c_str(), 0755);
    }
    std::string check(const PublisherOptions& options) const {
        // 25 December 2026, 03:06:18 in UTC.
        const VirtualEventLoop clock(1798167978);
        return checkReport(config, loadPublisherSettings(config), options, "/no/exe/dir", clock);
    }
    test::TempDir job, work, out;
    std::string config = job.file("CorDravelconfig.INI");
};

TEST(PublisherCheck, SaysWhatTheJobWouldDoAndEveryAdvancedValue) {
    const test::TimeZone utc("UTC");
    const CheckedJob j("[Avanzate]\nAllarme=allarme.sh\nAllarmeMinuti=30\nSpazioMinimoMB=0\n"
                       "ArchivioGiorni=mese\nNomiCopie=iso\nFormatoOra=\nArchivoGiorni=7\n"
                       "SalvaSequenza=1\nAllArrivo=si\n");
    PublisherOptions options;
    options.sequence = true;
    const std::string J = j.job.path(), W = j.work.path(), O = j.out.path();
    // The tests run in the C locale: the short date is month first.
    EXPECT_EQ(
        j.check(options),
        "settings: " + J +
            "/CorDravelconfig.INI (read, never written)\n"
            "working folder: " +
            W +
            ", newest *.jpg photo, starting from \"00\"\n"
            "cut-out: 160 x 120 pixels around 200, 150\n"
            "final image: " +
            O +
            "/webcam.jpg, 320 x 240 pixels\n"
            "stamp: \"Cam 12/25/26  03:06:18\" (with the date and time, as now)\n"
            "period: every 60 s\n"
            "dated copies: on, as " +
            O +
            "/webcam_2026-12-25_030618.jpg now\n"
            "free-space floor for the dated copies: none\n"
            "retention of the dated copies: for ever\n"
            "upload script: " +
            J +
            "/ftpCaricaImm.bat, in its own folder\n"
            "upload script time limit: 300 s\n"
            "destinations: none\n"
            "alert command: " +
            J +
            "/allarme.sh\n"
            "stale alert: after 30 minutes without a new photo\n"
            "remote archives of the dated copies: none\n"
            "delivery of the day's videos: none\n"
            "status page: off (no --status, and no Stato in [Avanzate])\n"
            "journal: " +
            J +
            "/CorDravel.log\n"
            "[Avanzate]\n"
            "  Allarme=allarme.sh: read; " +
            J +
            "/allarme.sh\n"
            "  AllarmeMinuti=30: read; stale after 30 minutes\n"
            "  AllarmeTimeout: unset; 60 s\n"
            "  BloccoMinuti: unset; stuck after 5 minutes\n"
            "  SpazioMinimoMB=0: read; no floor\n"
            "  ArchivioGiorni=mese: ignored (not a whole number of 0 or more); copies kept for "
            "ever\n"
            "  NomiCopie=iso: read; copies named NAME_YYYY-MM-DD_HHMMSS.jpg\n"
            "  FormatoOra=: empty, the same as unset; the locale's short date and long time\n"
            "  InvioConnessione: unset; 15 s\n"
            "  InvioLento: unset; 30 s\n"
            "  InvioMassimo: unset; 120 s\n"
            "  Timelapse: unset; no time-lapse\n"
            "  TimelapseFPS: unset; 25 frames a second\n"
            "  TimelapseQualita: unset; x264 CRF 23\n"
            "  TimelapseGiorni: unset; videos kept for ever\n"
            "  TimelapseDestinazione: unset; videos kept in the final folder only\n"
            "  SalvaSequenza=1: read; the publisher writes a dated copy at every publish\n"
            "  AllArrivo=si: ignored (neither 0 nor 1); the publisher updates on arrival only "
            "with --on-arrival\n"
            "  Stato: unset; no status page\n"
            "  StatoToken: unset; no token\n"
            "  InviiParalleli: unset; 2 dated copies sent at once at most\n"
            "  CodaMassima: unset; a remote archive's backlog keeps the newest 10000 copies\n"
            "  ArchivioRemotoGiorni: unset; copies kept for ever on the remote archives\n"
            "  VerificaURL: unset; the public image is not checked\n"
            "  ArchivoGiorni=7: ignored (not a key of [Avanzate])\n");
}

// The day's videos' destination as the uploader reads it: where they go and what was sent is
// kept in, not used while the time-lapse is off, or left out with why.
TEST(PublisherCheck, ListsTheVideosDestination) {
    const struct {
        const char* advanced;
        std::string line; // after "delivery of the day's videos: "; $ the job's folder
    } cases[] = {
        {"Timelapse=1\nTimelapseDestinazione=ftp://cam@example.org/video/\n",
         "TimelapseDestinazione ftp://cam@example.org/video/, each finished part once, the "
         "oldest first, within InvioMassimo and a second for every 64 KiB; what was sent in "
         "$/CorDravel.videos"},
        {"TimelapseDestinazione=sftp://cam@example.org/video/\n",
         "TimelapseDestinazione sftp://cam@example.org/video/ (not used without Timelapse=1)"},
        {"Timelapse=1\nTimelapseDestinazione=ftp://example.org/video/\n"
         "TimelapseDestinazioneChiave=/etc/cam/id\n",
         "TimelapseDestinazione=ftp://example.org/video/ ignored (TimelapseDestinazioneChiave "
         "is not used by ftp://)"},
        {"Timelapse=1\nTimelapseDestinazioneCA=/etc/cam/ca.pem\n",
         "TimelapseDestinazioneCA=/etc/cam/ca.pem ignored (TimelapseDestinazione is not set)"},
    };
    for (const auto& c : cases) {
        const CheckedJob j(std::string("[Avanzate]\n") + c.advanced);
        std::string want = c.line;
        if (const std::size_t at = want.find('$'); at != std::string::npos)
            want.replace(at, 1, j.job.path());
        const std::string report = j.check({});
        EXPECT_NE(report.find("delivery of the day's videos: " + want + "\n"), std::string::npos)
            << c.advanced << report;
        EXPECT_EQ(report.find("not delivered"), std::string::npos) << report;
    }
}

// Every destination as read, never with its password; a clear-text login is warned of.
TEST(PublisherCheck, ListsEveryDestinationRedacted) {
    const CheckedJob j("[Avanzate]\nDestinazione1=ftp://cam@example.org/www/\n"
                       "Destinazione3=sftp://cam:hunter2@example.org/www/\n"
                       "Destinazione4=davs://example.org/cam/\nInvioMassimo=60\n");
    const std::string report = j.check({});
    for (const std::string& line :
         {std::string("destination 1: ftp://cam@example.org/www/ (warning: its login crosses "
                      "the network in clear)\n"),
          std::string("destination 4: davs://example.org/cam/\n"),
          std::string("upload time limits: connect 15 s, below 1 KiB/s 30 s, whole 60 s; "
                      "received images in ") +
              j.job.file("CorDravel.uploads") + "\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    EXPECT_NE(report.find("Destinazione3: sftp://cam:***@example.org/www/: not used ("),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("hunter2"), std::string::npos) << report;
}

TEST(PublisherCheck, TheLocalesNamesAndAStampFormatOfTheUsers) {
    const test::TimeZone utc("UTC");
    const CheckedJob j("[Avanzate]\nFormatoOra=%A %d %B %Y, %H:%M\nArchivioGiorni=30\n"
                       "Allarme=/bin/true\n");
    PublisherOptions options;
    options.onArrival = true;
    const std::string report = j.check(options);
    for (const char* line : {
             "stamp: \"Cam Friday 25 December 2026, 03:06\" (with the date and time, as now)\n",
             "period: every 60 s, and as soon as a photo arrives\n",
             "dated copies: off (without --sequence or SalvaSequenza=1)\n",
             "retention of the dated copies: 30 days, by the files' modification time\n",
             "alert command: /bin/true\n",
             "stale alert: never\n",
             "  FormatoOra=%A %d %B %Y, %H:%M: read; \"%A %d %B %Y, %H:%M\"\n",
             "  NomiCopie: unset; copies named NAME_DATE_TIME.jpg in the locale's short date and "
             "long time\n",
         })
        EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
}

// Where the page would answer, --status before Stato, and whether it wants the token: named
// by its file, never shown.
TEST(PublisherCheck, SaysWhereTheStatusPageAnswers) {
    struct Case {
        const char* name;
        const char* advanced;
        std::vector<std::string> args;
        std::string line; // TOKEN stands for the token file's path
    };
    const Case cases[] = {
        {"Off", "", {}, "off (no --status, and no Stato in [Avanzate])"},
        {"FromTheKey",
         "[Avanzate]\nStato=127.0.0.1:8080\n",
         {},
         "http://127.0.0.1:8080/ (from Stato of [Avanzate]), no token asked for"},
        {"OptionBeforeTheKey",
         "[Avanzate]\nStato=127.0.0.1:8080\n",
         {"--status", "127.0.0.1:9100"},
         "http://127.0.0.1:9100/ (from --status, not Stato=127.0.0.1:8080 of [Avanzate]), no "
         "token asked for"},
        {"OptionAlone",
         "",
         {"--status=[::1]:9100"},
         "http://[::1]:9100/ (from --status), no token asked for"},
        {"KeyWithToken",
         "[Avanzate]\nStato=192.168.1.20:8080\nStatoToken=stato.token\n",
         {},
         "http://192.168.1.20:8080/ (from Stato of [Avanzate]), every route asks for the token "
         "in TOKEN"},
        {"OptionWithToken",
         "[Avanzate]\nStatoToken=stato.token\n",
         {"--status", "0.0.0.0:9100"},
         "http://0.0.0.0:9100/ (from --status), every route asks for the token in TOKEN"},
    };
    for (const Case& c : cases) {
        const CheckedJob j(c.advanced);
        test::writeFile(j.job.file("stato.token"), "s3cret-token\n");
        ::chmod(j.job.file("stato.token").c_str(), 0600);
        const PublisherOptions options = parseCommandLine(c.args);
        ASSERT_NO_THROW(checkStatusSettings(options, j.config)) << c.name;
        std::string line = c.line;
        if (const std::size_t at = line.find("TOKEN"); at != std::string::npos)
            line.replace(at, 5, j.job.file("stato.token"));
        const std::string report = j.check(options);
        EXPECT_NE(report.find("\nstatus page: " + line + "\n"), std::string::npos) << c.name << "\n"
                                                                                   << report;
        EXPECT_EQ(report.find("s3cret-token"), std::string::npos) << c.name;
    }
}

// Whatever key the table gains is shown by --check, unset as well as set.
TEST(PublisherCheck, ListsEveryKeyOfTheTable) {
    const CheckedJob j("");
    const std::string report = j.check({});
    for (const AdvancedKey& k : kAdvancedKeys)
        EXPECT_NE(report.find("\n  " + std::string(k.key) + ": unset; "), std::string::npos)
            << k.key << "\nin\n"
            << report;
}

TEST(PublisherLog, LocalTimeWithItsOffset) {
    struct Case {
        const char* tz;
        std::time_t t;
        const char* expected;
    } cases[] = {
        {"UTC0", 1766400000, "2025-12-22T10:40:00+00:00"},
        // Central Europe, winter and summer (POSIX rules, no zone database needed).
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1766400000, "2025-12-22T11:40:00+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1751360400, "2025-07-01T11:00:00+02:00"},
        {"<-0330>3:30", 1766400000, "2025-12-22T07:10:00-03:30"},
        {"<+1345>-13:45", 0, "1970-01-01T13:45:00+13:45"},
    };
    cd::test::TimeZone zone("UTC0");
    for (const Case& c : cases) {
        zone.set(c.tz);
        EXPECT_EQ(journalTime(c.t), c.expected) << c.tz;
    }
}

} // namespace
} // namespace cd

namespace cd {
namespace {

// A status page others could reach without a token is refused before anything starts, naming
// the option or the key; one on loopback, or behind a token, is not.
TEST(PublisherStatus, RefusesAPageBeyondLoopbackWithoutAToken) {
    struct Case {
        const char* name;
        const char* advanced;
        std::vector<std::string> args;
        const char* refusal; // nullptr: accepted
    };
    const Case cases[] = {
        {"LoopbackKey", "[Avanzate]\nStato=127.0.0.1:8080\n", {}, nullptr},
        {"LanKey",
         "[Avanzate]\nStato=192.168.1.20:8080\n",
         {},
         "[Avanzate] Stato=\"192.168.1.20:8080\": not a loopback address, and StatoToken is not "
         "set"},
        {"LanOption",
         "",
         {"--status", "0.0.0.0:9100"},
         "option --status 0.0.0.0:9100: not a loopback address, and StatoToken is not set"},
        {"OptionBeforeKey",
         "[Avanzate]\nStato=192.168.1.20:8080\n",
         {"--status=127.0.0.1:9100"},
         nullptr},
        {"LanWithToken", "[Avanzate]\nStato=192.168.1.20:8080\nStatoToken=t\n", {}, nullptr},
    };
    for (const Case& c : cases) {
        const CheckedJob j(c.advanced);
        test::writeFile(j.job.file("t"), "token\n");
        ::chmod(j.job.file("t").c_str(), 0600);
        const PublisherOptions options = parseCommandLine(c.args);
        if (!c.refusal) {
            EXPECT_NO_THROW(checkStatusSettings(options, j.config)) << c.name;
            continue;
        }
        try {
            checkStatusSettings(options, j.config);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const UsageError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.substr(what.size() - std::strlen(c.refusal)), c.refusal) << c.name;
        }
    }
    EXPECT_THROW(parseCommandLine({"--status", "localhost:80"}), UsageError);
    EXPECT_THROW(parseCommandLine({"--status", "127.0.0.1"}), UsageError);
}

} // namespace
} // namespace cd
