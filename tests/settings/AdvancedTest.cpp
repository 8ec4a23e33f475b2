#include "settings/Advanced.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

namespace cd {
namespace {

using test::TempDir;
using test::writeFile;

struct AdvancedCase {
    const char* what;
    const char* file; // nullptr: no settings file
    AdvancedSettings expected;
};

std::ostream& operator<<(std::ostream& os, const AdvancedCase& c) {
    return os << c.what;
}

// The folder the settings file is in stands for "D" in the expected alert command.
const char* const kDir = "<settings folder>";

AdvancedSettings with(const std::string& command, std::int64_t staleS,
                      std::optional<std::int64_t> mib, int days,
                      std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a;
    a.alarmCommand = command;
    a.staleAfterSeconds = staleS;
    a.minFreeMiB = mib;
    a.archiveDays = days;
    a.ignored = std::move(ignored);
    return a;
}

AdvancedSettings timelapse(bool on, int fps, int quality, int days, const std::string& url,
                           std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a = with("", 0, std::nullopt, 0, std::move(ignored));
    a.timelapse = on;
    a.timelapseFps = fps;
    a.timelapseQuality = quality;
    a.timelapseDays = days;
    a.timelapseDestination.url = url;
    return a;
}

AdvancedSettings withVideoKeys(AdvancedSettings a, const std::string& identity,
                               const std::string& ca) {
    a.timelapseDestination.identity = identity;
    a.timelapseDestination.ca = ca;
    return a;
}

AdvancedSettings named(AdvancedSettings a, bool iso, const std::string& stampFormat) {
    a.isoCopyNames = iso;
    a.stampTimeFormat = stampFormat;
    return a;
}

AdvancedSettings switched(AdvancedSettings a, bool sequence, bool onArrival) {
    a.sequenceCopy = sequence;
    a.onArrival = onArrival;
    return a;
}

const char* const kNoCount = "not a whole number of 0 or more";

AdvancedSettings withTimeout(int seconds, std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a = with("", 0, std::nullopt, 0, std::move(ignored));
    a.alarmTimeoutSeconds = seconds;
    return a;
}

AdvancedSettings archived(int parallel, int backlog, int remoteDays,
                          std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a = with("", 0, std::nullopt, 0, std::move(ignored));
    a.parallelSends = parallel;
    a.maxBacklog = backlog;
    a.remoteArchiveDays = remoteDays;
    return a;
}

AdvancedSettings checked(std::string url, std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a = with("", 0, std::nullopt, 0, std::move(ignored));
    a.checkUrl = std::move(url);
    return a;
}

AdvancedSettings withStuck(std::int64_t minutes,
                           std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a = with("", 0, std::nullopt, 0, std::move(ignored));
    a.stuckAfterMinutes = minutes;
    return a;
}

class AdvancedLoad : public ::testing::TestWithParam<AdvancedCase> {};

TEST_P(AdvancedLoad, ReadsTheSection) {
    const AdvancedCase& c = GetParam();
    TempDir dir;
    const std::string ini = dir.file("CorDravelconfig.INI");
    if (c.file) writeFile(ini, c.file);
    AdvancedSettings expected = c.expected;
    if (expected.alarmCommand.starts_with(kDir))
        expected.alarmCommand.replace(0, std::string(kDir).size(), dir.path());
    EXPECT_EQ(loadAdvancedSettings(ini), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvancedLoad,
    ::testing::Values(
        AdvancedCase{"no file", nullptr, with("", 0, std::nullopt, 0)},
        AdvancedCase{"no section", "[Automatico]\nTempo=60\n", with("", 0, std::nullopt, 0)},
        AdvancedCase{"every key",
                     "[Automatico]\nTempo=60\n[Avanzate]\nAllarme=allarme.sh\nAllarmeMinuti=30\n"
                     "SpazioMinimoMB=500\nArchivioGiorni=7\n",
                     with("<settings folder>/allarme.sh", 1800, 500, 7)},
        AdvancedCase{"names without regard to case", "[AVANZATE]\nallarmeminuti=2\n",
                     with("", 120, std::nullopt, 0)},
        AdvancedCase{"absolute command", "[Avanzate]\nAllarme=/usr/local/bin/avvisa\n",
                     with("/usr/local/bin/avvisa", 0, std::nullopt, 0)},
        AdvancedCase{"command in a subfolder, with a blank",
                     "[Avanzate]\nAllarme=script/il mio allarme.sh\n",
                     with("<settings folder>/script/il mio allarme.sh", 0, std::nullopt, 0)},
        AdvancedCase{"command only blanks", "[Avanzate]\nAllarme=   \n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{"zero floor is off, not the default", "[Avanzate]\nSpazioMinimoMB=0\n",
                     with("", 0, 0, 0)},
        AdvancedCase{"empty values are unset",
                     "[Avanzate]\nAllarmeMinuti=\nSpazioMinimoMB=\nArchivioGiorni=\n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{"the largest minutes do not overflow",
                     "[Avanzate]\nAllarmeMinuti=2147483647\n",
                     with("", std::int64_t{2147483647} * 60, std::nullopt, 0)},
        AdvancedCase{"hex as every integer of the file", "[Avanzate]\nArchivioGiorni=$1E\n",
                     with("", 0, std::nullopt, 30)},
        AdvancedCase{"bad values are not used and are listed",
                     "[Avanzate]\nAllarmeMinuti=mezz'ora\nSpazioMinimoMB=-1\n"
                     "ArchivioGiorni=99999999999\n",
                     with("", 0, std::nullopt, 0,
                          {{"AllarmeMinuti", "mezz'ora", kNoCount},
                           {"SpazioMinimoMB", "-1", kNoCount},
                           {"ArchivioGiorni", "99999999999", kNoCount}})},
        AdvancedCase{"a bad value leaves the others",
                     "[Avanzate]\nAllarmeMinuti=-5\nArchivioGiorni=3\n",
                     with("", 0, std::nullopt, 3, {{"AllarmeMinuti", "-5", kNoCount}})},
        AdvancedCase{"the alert command's time limit", "[Avanzate]\nAllarmeTimeout=5\n",
                     withTimeout(5)},
        AdvancedCase{
            "no time limit at all is not one", "[Avanzate]\nAllarmeTimeout=0\n",
            withTimeout(60, {{"AllarmeTimeout", "0", "not a whole number from 1 to 86400"}})},
        AdvancedCase{"a time limit that is no number", "[Avanzate]\nAllarmeTimeout=un minuto\n",
                     withTimeout(60, {{"AllarmeTimeout", "un minuto",
                                       "not a whole number from 1 to 86400"}})},
        AdvancedCase{"a run stuck after the minutes set", "[Avanzate]\nBloccoMinuti=12\n",
                     withStuck(12)},
        AdvancedCase{"never stuck", "[Avanzate]\nBloccoMinuti=0\n", withStuck(0)},
        AdvancedCase{"stuck minutes that are no number: the default",
                     "[Avanzate]\nBloccoMinuti=5 minuti\n",
                     withStuck(5, {{"BloccoMinuti", "5 minuti", kNoCount}})},
        AdvancedCase{"keys of other sections do not count",
                     "[Automatico]\nAllarmeMinuti=5\nAllarme=x.sh\n[Avanzate]\n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{
            "a misspelt key is listed, not passed over",
            "[Avanzate]\nArchivoGiorni=30\nAllarmeMinuti=2\n",
            with("", 120, std::nullopt, 0, {{"ArchivoGiorni", "30", "not a key of [Avanzate]"}})},
        AdvancedCase{"sortable copy names", "[Avanzate]\nNomiCopie=iso\n",
                     named(with("", 0, std::nullopt, 0), true, "")},
        AdvancedCase{"the word without regard to case", "[Avanzate]\nNomiCopie=ISO\n",
                     named(with("", 0, std::nullopt, 0), true, "")},
        AdvancedCase{"the locale's copy names, said outright", "[Avanzate]\nNomiCopie=locale\n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{
            "a copy naming it does not know", "[Avanzate]\nNomiCopie=sortable\n",
            with("", 0, std::nullopt, 0, {{"NomiCopie", "sortable", "neither iso nor locale"}})},
        AdvancedCase{"a stamp time format", "[Avanzate]\nFormatoOra=%Y-%m-%d %H:%M\n",
                     named(with("", 0, std::nullopt, 0), false, "%Y-%m-%d %H:%M")},
        AdvancedCase{"an empty stamp time format is unset", "[Avanzate]\nFormatoOra=\n",
                     with("", 0, std::nullopt, 0)},
        // Four "%c" of 24 bytes each in the C locale ("Wed Apr  1 03:59:59 2026") and three
        // blanks: 99 bytes; with a full stop, the limit.
        AdvancedCase{"the longest stamp time", "[Avanzate]\nFormatoOra=%c %c %c %c.\n",
                     named(with("", 0, std::nullopt, 0), false, "%c %c %c %c.")},
        AdvancedCase{"a stamp time too long for a line", "[Avanzate]\nFormatoOra=%c %c %c %c..\n",
                     with("", 0, std::nullopt, 0,
                          {{"FormatoOra", "%c %c %c %c..", "writes 101 bytes, more than 100"}})},
        AdvancedCase{"the time-lapse with every key",
                     "[Avanzate]\nTimelapse=1\nTimelapseFPS=30\nTimelapseQualita=28\n"
                     "TimelapseGiorni=14\nTimelapseDestinazione=sftp://cam@example.org/video/\n",
                     timelapse(true, 30, 28, 14, "sftp://cam@example.org/video/")},
        AdvancedCase{"the time-lapse's defaults", "[Avanzate]\nTimelapse=1\n",
                     timelapse(true, 25, 23, 0, "")},
        AdvancedCase{"the time-lapse said off", "[Avanzate]\nTimelapse=0\nTimelapseFPS=1\n",
                     timelapse(false, 1, 23, 0, "")},
        AdvancedCase{"the time-lapse's limits",
                     "[Avanzate]\nTimelapseFPS=120\nTimelapseQualita=0\n",
                     timelapse(false, 120, 0, 0, "")},
        AdvancedCase{
            "time-lapse values it does not take",
            "[Avanzate]\nTimelapse=si\nTimelapseFPS=0\nTimelapseQualita=52\nTimelapseGiorni=-1\n",
            timelapse(false, 25, 23, 0, "",
                      {{"Timelapse", "si", "neither 0 nor 1"},
                       {"TimelapseFPS", "0", "not a whole number from 1 to 120"},
                       {"TimelapseQualita", "52", "not a whole number from 0 to 51"},
                       {"TimelapseGiorni", "-1", kNoCount}})},
        AdvancedCase{"a destination that is no folder",
                     "[Avanzate]\nTimelapseDestinazione=ftp://example.org/video.mp4\n",
                     timelapse(false, 25, 23, 0, "",
                               {{"TimelapseDestinazione", "ftp://example.org/video.mp4",
                                 "not a folder: a URL ending in /"}})},
        AdvancedCase{"a destination of no scheme the uploader knows",
                     "[Avanzate]\nTimelapseDestinazione=gopher://example.org/\n",
                     timelapse(false, 25, 23, 0, "",
                               {{"TimelapseDestinazione", "gopher://example.org/",
                                 "not a URL of ftp, ftpes, ftps, sftp, http, https, dav, davs, "
                                 "s3 or file"}})},
        AdvancedCase{"the destination's own keys",
                     "[Avanzate]\nTimelapseDestinazione=sftp://cam@example.org/video/\n"
                     "timelapsedestinazioneChiave=/etc/cam/id\nTimelapseDestinazioneCA=ca.pem\n",
                     withVideoKeys(timelapse(false, 25, 23, 0, "sftp://cam@example.org/video/"),
                                   "/etc/cam/id", "ca.pem")},
        AdvancedCase{"a number is no key of the videos' destination",
                     "[Avanzate]\nTimelapseDestinazione1Chiave=/etc/cam/id\n",
                     timelapse(false, 25, 23, 0, "",
                               {{"TimelapseDestinazione1Chiave", "/etc/cam/id",
                                 "not a key of [Avanzate]"}})},
        AdvancedCase{"a password is refused",
                     "[Avanzate]\nTimelapseDestinazione=ftp://cam:secret@example.org/\n",
                     timelapse(false, 25, 23, 0, "",
                               {{"TimelapseDestinazione", "ftp://cam:***@example.org/",
                                 "a password in the URL: put it in ~/.netrc or the key file"}})},
        AdvancedCase{"the publisher's dated copies and arrivals",
                     "[Avanzate]\nSalvaSequenza=1\nAllArrivo=1\n",
                     switched(with("", 0, std::nullopt, 0), true, true)},
        AdvancedCase{"both switched off outright", "[Avanzate]\nsalvasequenza=0\nALLARRIVO=0\n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{"a switch is 1 or 0, not a word",
                     "[Avanzate]\nSalvaSequenza=si\nAllArrivo=2\n",
                     with("", 0, std::nullopt, 0,
                          {{"SalvaSequenza", "si", "neither 0 nor 1"},
                           {"AllArrivo", "2", "neither 0 nor 1"}})},
        AdvancedCase{"the remote archive's keys",
                     "[Avanzate]\nInviiParalleli=4\nCodaMassima=50\nArchivioRemotoGiorni=90\n",
                     archived(4, 50, 90)},
        AdvancedCase{"the remote archive's defaults", "[Avanzate]\n", archived(2, 10000, 0)},
        AdvancedCase{"no sends at once or no backlog at all are refused",
                     "[Avanzate]\nInviiParalleli=0\nCodaMassima=0\nArchivioRemotoGiorni=-1\n",
                     archived(2, 10000, 0,
                              {{"InviiParalleli", "0", "not a whole number of 1 or more"},
                               {"CodaMassima", "0", "not a whole number of 1 or more"},
                               {"ArchivioRemotoGiorni", "-1", kNoCount}})},
        AdvancedCase{"the public image's address",
                     "[Avanzate]\nVerificaURL=https://cam.example.org/webcam.jpg\n",
                     checked("https://cam.example.org/webcam.jpg")},
        AdvancedCase{"a public address with a user but no password",
                     "[Avanzate]\nVerificaURL=http://guest@127.0.0.1:8080/a.jpg\n",
                     checked("http://guest@127.0.0.1:8080/a.jpg")},
        AdvancedCase{"a visitor's address is http or https",
                     "[Avanzate]\nVerificaURL=ftp://example.org/webcam.jpg\n",
                     checked("", {{"VerificaURL", "ftp://example.org/webcam.jpg",
                                   "not a URL of http or https"}})},
        AdvancedCase{"no password in a visitor's address",
                     "[Avanzate]\nVerificaURL=https://cam:secret@example.org/webcam.jpg\n",
                     checked("", {{"VerificaURL", "https://cam:***@example.org/webcam.jpg",
                                   "a password in the URL: a visitor's address needs none"}})},
        AdvancedCase{
            "a visitor's address needs a host", "[Avanzate]\nVerificaURL=https:///webcam.jpg\n",
            checked("", {{"VerificaURL", "https:///webcam.jpg", "a URL without a host"}})}));

} // namespace
} // namespace cd

namespace cd {
namespace {

struct AddressCase {
    const char* name;
    const char* text;
    bool valid;
    const char* shown; // text() of the address taken
    bool loopback;
};

class ListenAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddresses, AreNumericWithAPort) {
    const AddressCase& c = GetParam();
    const std::optional<ListenAddress> a = parseListenAddress(c.text);
    ASSERT_EQ(a.has_value(), c.valid);
    if (!a) return;
    EXPECT_EQ(a->text(), c.shown);
    EXPECT_EQ(a->loopback, c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ListenAddresses,
    ::testing::Values(
        AddressCase{"Loopback", "127.0.0.1:8080", true, "127.0.0.1:8080", true},
        AddressCase{"OtherLoopback", "127.3.2.1:1", true, "127.3.2.1:1", true},
        AddressCase{"Lan", "192.168.1.20:8080", true, "192.168.1.20:8080", false},
        AddressCase{"Any", "0.0.0.0:8080", true, "0.0.0.0:8080", false},
        AddressCase{"Ipv6Loopback", "[::1]:9100", true, "[::1]:9100", true},
        AddressCase{"Ipv6Any", "[::]:9100", true, "[::]:9100", false},
        AddressCase{"Ipv6LoopbackWrittenLong", "[0:0:0:0:0:0:0:1]:9100", true, "[::1]:9100", true},
        AddressCase{"Ipv6LoopbackWithZeros", "[0000::0001]:9100", true, "[::1]:9100", true},
        AddressCase{"Ipv6Lan", "[fd00::20]:9100", true, "[fd00::20]:9100", false},
        AddressCase{"Ipv6InCapitals", "[FE80::1]:80", true, "[fe80::1]:80", false},
        // Not the loopback device, whatever it maps: a token is asked for.
        AddressCase{"Ipv4MappedLoopback", "[::ffff:127.0.0.1]:9100", true,
                    "[::ffff:127.0.0.1]:9100", false},
        AddressCase{"Ipv6WithZone", "[fe80::1%eth0]:80", false, "", false},
        AddressCase{"Ipv6WithoutPort", "[::1]", false, "", false},
        AddressCase{"Ipv6EmptyPort", "[::1]:", false, "", false},
        AddressCase{"Ipv4InBrackets", "[127.0.0.1]:8080", false, "", false},
        AddressCase{"HighestPort", "127.0.0.1:65535", true, "127.0.0.1:65535", true},
        AddressCase{"PortZero", "127.0.0.1:0", false, "", false},
        AddressCase{"PortTooHigh", "127.0.0.1:65536", false, "", false},
        AddressCase{"SignedPort", "127.0.0.1:+80", false, "", false},
        AddressCase{"NoPort", "127.0.0.1", false, "", false},
        AddressCase{"EmptyPort", "127.0.0.1:", false, "", false},
        AddressCase{"Name", "localhost:8080", false, "", false},
        AddressCase{"Ipv6WithoutBrackets", "::1:8080", false, "", false},
        AddressCase{"ShortIpv4", "127.1:8080", false, "", false}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The token lives in a file of its own, readable by its owner alone; a page beyond loopback
// is taken only with it, and a token asked for that cannot be used leaves no page at all.
TEST(AdvancedStatus, TakesTheTokenFromItsFileAndGuardsThePage) {
    TempDir dir;
    const std::string ini = dir.file("CorDravelconfig.INI");
    writeFile(dir.file("stato.token"), "s3cret\nsecond line\n");
    ::chmod(dir.file("stato.token").c_str(), 0600);
    writeFile(ini, "[Avanzate]\nStato=192.168.1.20:8080\nStatoToken=stato.token\n");
    AdvancedSettings a = loadAdvancedSettings(ini);
    EXPECT_TRUE(a.ignored.empty());
    ASSERT_TRUE(a.statusAddress);
    EXPECT_EQ(a.statusAddress->text(), "192.168.1.20:8080");
    EXPECT_EQ(a.statusToken, "s3cret");

    writeFile(ini, "[Avanzate]\nStato=192.168.1.20:8080\n");
    a = loadAdvancedSettings(ini);
    EXPECT_FALSE(a.statusAddress);
    EXPECT_EQ(a.ignored, (std::vector<AdvancedSettings::Ignored>{
                             {"Stato", "192.168.1.20:8080", kStatusNeedsToken}}));

    ::chmod(dir.file("stato.token").c_str(), 0644);
    writeFile(ini, "[Avanzate]\nStato=127.0.0.1:8080\nStatoToken=stato.token\n");
    a = loadAdvancedSettings(ini);
    EXPECT_FALSE(a.statusAddress);
    EXPECT_TRUE(a.statusToken.empty());
    EXPECT_EQ(a.ignored,
              (std::vector<AdvancedSettings::Ignored>{
                  {"StatoToken", "stato.token", "others may read or write it (chmod 600)"},
                  {"Stato", "127.0.0.1:8080", kStatusTokenUnusable}}));

    writeFile(ini, "[Avanzate]\nStato=127.0.0.1:8080\nStatoToken=missing.token\n");
    a = loadAdvancedSettings(ini);
    EXPECT_FALSE(a.statusAddress);
    ASSERT_FALSE(a.ignored.empty());
    EXPECT_EQ(a.ignored.front().why, "cannot be read: No such file or directory");

    writeFile(ini, "[Avanzate]\nStato=127.0.0.1:8080\n");
    a = loadAdvancedSettings(ini);
    ASSERT_TRUE(a.statusAddress);
    EXPECT_TRUE(a.statusAddress->loopback);
}

} // namespace
} // namespace cd
