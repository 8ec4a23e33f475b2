/*
 * Turns the advanced section of the settings file into an AdvancedSettings. loadAdvancedSettings
 * walks the kAdvancedKeys table, where a row pairs a key with a take function, which checks the
 * text and stores it, and a describe function, which words the resulting value for people. A take
 * function returns a reason when it refuses a text; the loader files key, text and reason under
 * ignored and goes on, so one bad value does not spoil the rest. Checks that span several keys,
 * and keys outside the table, come after the walk.
 */
#include "settings/Advanced.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

using Fault = std::optional<std::string>;

// A whole number not below 0, or nothing when the text is not one.
std::optional<int> count(const std::string& text) {
    // Zero passes: several of the callers give it the meaning of off or of no limit.
    const std::optional<int> n = tryStrToInt(text);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

const char* const kNoCount = "not a whole number of 0 or more";

// The take functions share this signature so that they fit the table; those that need no settings
// path leave it unnamed. They may use front() and back() on the value without a check, because the
// loader skips empty texts.
Fault takeAlarm(const std::string& value, const std::string& settingsPath, AdvancedSettings& a) {
    // A relative path is joined to the settings file's folder, so the command does not depend on
    // the directory the program was started from. Whether it exists is not checked here, and the
    // whole text counts as the path.
    a.alarmCommand = value.front() == '/' ? value : folderOf(settingsPath) + "/" + value;
    return std::nullopt;
}

Fault takeStaleMinutes(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> minutes = count(value);
    if (!minutes) return kNoCount;
    // Widened before the multiplication: 40,000,000 minutes is a valid int, but its 2,400,000,000
    // seconds would overflow one.
    a.staleAfterSeconds = std::int64_t{*minutes} * 60;
    return std::nullopt;
}

Fault takeStuckMinutes(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> minutes = count(value);
    if (!minutes) return kNoCount;
    a.stuckAfterMinutes = *minutes;
    return std::nullopt;
}

Fault takeFloor(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> mib = count(value);
    if (!mib) return kNoCount;
    // Storing 0 differs from leaving the key out: 0 switches the floor off, while an unset value
    // keeps the default that describeFloor words.
    a.minFreeMiB = *mib;
    return std::nullopt;
}

Fault takeDays(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> days = count(value);
    if (!days) return kNoCount;
    a.archiveDays = *days;
    return std::nullopt;
}

Fault takeCopyNames(const std::string& value, const std::string&, AdvancedSettings& a) {
    if (sameIniName(value, "iso"))
        a.isoCopyNames = true;
    else if (sameIniName(value, "locale"))
        a.isoCopyNames = false;
    else
        return "neither iso nor locale";
    return std::nullopt;
}

Fault takeStampFormat(const std::string& value, const std::string&, AdvancedSettings& a) {
    // The format is tried out before it is stored, so a refused one leaves the earlier value in
    // force.
    if (Fault fault = stampTimeFormatFault(value)) return fault;
    a.stampTimeFormat = value;
    return std::nullopt;
}

// A whole number from `low` to `high` into `out`.
Fault takeWithin(const std::string& value, int low, int high, int& out) {
    const std::optional<int> n = tryStrToInt(value);
    if (!n || *n < low || *n > high)
        return "not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    // Written only once the range is known to hold; a refused value leaves the caller's setting as
    // it was.
    out = *n;
    return std::nullopt;
}

Fault takeTimelapseFps(const std::string& value, const std::string&, AdvancedSettings& a) {
    return takeWithin(value, 1, kMaxTimelapseFps, a.timelapseFps);
}

Fault takeTimelapseQuality(const std::string& value, const std::string&, AdvancedSettings& a) {
    return takeWithin(value, 0, kMaxTimelapseQuality, a.timelapseQuality);
}

Fault takeTimelapseDays(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> days = count(value);
    if (!days) return kNoCount;
    a.timelapseDays = *days;
    return std::nullopt;
}

// A URL's password, if any, as "***": what may be shown of a refused value.
std::string withoutPassword(const std::string& url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos) return url;
    const std::size_t start = colon + 3;
    const std::size_t at = url.find('@', start), slash = url.find('/', start);
    // An @ after the first slash is taken as part of the path, not as the end of a user name.
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return url;
    const std::size_t secret = url.find(':', start);
    // A colon after the @ introduces a port, so user@host:21 has nothing to hide.
    if (secret == std::string::npos || secret > at) return url;
    // The text up to and including the colon stays, as does everything from the @ on: user:pw@host
    // becomes user:***@host.
    return url.substr(0, secret + 1) + "***" + url.substr(at);
}

// The uploader's schemes; a folder, so the day's file names go on its end. A password has no
// place in the settings file.
Fault takeTimelapseDestination(const std::string& value, const std::string&, AdvancedSettings& a) {
    static constexpr const char* kSchemes[] = {"ftp",   "ftpes", "ftps", "sftp", "http",
                                               "https", "dav",   "davs", "s3",   "file"};
    const std::size_t colon = value.find("://");
    // Without "://" the scheme is the whole text, which does no harm since the missing separator
    // is tested first.
    const std::string scheme = value.substr(0, colon);
    if (colon == std::string::npos ||
        std::none_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](const char* s) { return sameIniName(scheme, s); }))
        return "not a URL of ftp, ftpes, ftps, sftp, http, https, dav, davs, s3 or file";
    const std::string rest = value.substr(colon + 3);
    const std::size_t at = rest.find('@'), slash = rest.find('/');
    // With no slash at all, slash is npos, the largest value, so the comparison still holds and
    // the user part is checked. A user name alone is allowed; only a colon before the @ is
    // refused.
    if (at != std::string::npos && at < slash && rest.substr(0, at).find(':') != std::string::npos)
        return "a password in the URL: put it in ~/.netrc or the key file";
    if (value.back() != '/') return "not a folder: a URL ending in /";
    a.timelapseDestination.url = value;
    return std::nullopt;
}

// A switch: 1 on, 0 off, as the file's other switches are written.
Fault takeSwitch(const std::string& value, bool& on) {
    if (value == "1")
        on = true;
    else if (value == "0")
        on = false;
    else
        return "neither 0 nor 1";
    return std::nullopt;
}

Fault takeTimelapse(const std::string& value, const std::string&, AdvancedSettings& a) {
    return takeSwitch(value, a.timelapse);
}

Fault takeSequence(const std::string& value, const std::string&, AdvancedSettings& a) {
    return takeSwitch(value, a.sequenceCopy);
}

Fault takeOnArrival(const std::string& value, const std::string&, AdvancedSettings& a) {
    return takeSwitch(value, a.onArrival);
}

std::string describeAlarm(const AdvancedSettings& a) {
    return a.alarmCommand.empty() ? "no alert command" : a.alarmCommand;
}

std::string describeStale(const AdvancedSettings& a) {
    // The setting is held in seconds but was written in minutes; what takeStaleMinutes stored
    // divides back without a remainder.
    return a.staleAfterSeconds == 0
               ? "never stale"
               : "stale after " + std::to_string(a.staleAfterSeconds / 60) + " minutes";
}

std::string describeStuck(const AdvancedSettings& a) {
    return a.stuckAfterMinutes == 0
               ? "never stuck"
               : "stuck after " + std::to_string(a.stuckAfterMinutes) + " minutes";
}

std::string describeFloor(const AdvancedSettings& a) {
    // The unset case must be told from 0 before the value is read, since the two mean opposite
    // things.
    if (!a.minFreeMiB) return "the larger of 100 MiB and 1 % of the file system";
    if (*a.minFreeMiB == 0) return "no floor";
    return std::to_string(*a.minFreeMiB) + " MiB";
}

std::string describeDays(const AdvancedSettings& a) {
    return a.archiveDays == 0 ? "copies kept for ever"
                              : "copies kept " + std::to_string(a.archiveDays) + " days";
}

std::string describeCopyNames(const AdvancedSettings& a) {
    return a.isoCopyNames
               ? "copies named NAME_YYYY-MM-DD_HHMMSS.jpg"
               : "copies named NAME_DATE_TIME.jpg in the locale's short date and long time";
}

std::string describeStampFormat(const AdvancedSettings& a) {
    return a.stampTimeFormat.empty() ? "the locale's short date and long time"
                                     : "\"" + a.stampTimeFormat + "\"";
}

std::string describeTimelapse(const AdvancedSettings& a) {
    return a.timelapse ? "a video of each day beside the final file, NAME_YYYY-MM-DD.mp4"
                       : "no time-lapse";
}

std::string describeTimelapseFps(const AdvancedSettings& a) {
    return std::to_string(a.timelapseFps) + " frames a second";
}

std::string describeTimelapseQuality(const AdvancedSettings& a) {
    return "x264 CRF " + std::to_string(a.timelapseQuality);
}

std::string describeTimelapseDays(const AdvancedSettings& a) {
    return a.timelapseDays == 0
               ? "videos kept for ever"
               : "videos kept " + std::to_string(a.timelapseDays) + " days after their day";
}

// The address a visitor's browser asks for: http or https only, and no password, which would
// then be in the settings file.
Fault takeCheckUrl(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::size_t colon = value.find("://");
    const std::string scheme = value.substr(0, colon);
    if (colon == std::string::npos ||
        (!sameIniName(scheme, "http") && !sameIniName(scheme, "https")))
        return "not a URL of http or https";
    const std::string rest = value.substr(colon + 3);
    // As in the destination check, a missing slash compares as the largest position, so a bare
    // host with a user part is examined too.
    const std::size_t at = rest.find('@'), slash = rest.find('/');
    if (at != std::string::npos && at < slash && rest.substr(0, at).find(':') != std::string::npos)
        return "a password in the URL: a visitor's address needs none";
    // A slash or an @ right after the scheme leaves no room for a host before it.
    if (rest.empty() || rest.front() == '/' || rest.front() == '@') return "a URL without a host";
    a.checkUrl = value;
    return std::nullopt;
}

std::string describeCheckUrl(const AdvancedSettings& a) {
    return a.checkUrl.empty() ? "the public image is not checked"
                              : "the public image checked at " + a.checkUrl;
}

std::string describeTimelapseDestination(const AdvancedSettings& a) {
    // The order matters: with no URL there is nothing to deliver, whatever the Timelapse switch
    // says; a URL without the switch is named as unused.
    if (a.timelapseDestination.url.empty()) return "videos kept in the final folder only";
    if (!a.timelapse) return "not used without Timelapse=1";
    return "each finished part of the day's video delivered to " + a.timelapseDestination.url +
           " once, the oldest first";
}

std::string describeSequence(const AdvancedSettings& a) {
    return a.sequenceCopy ? "the publisher writes a dated copy at every publish"
                          : "the publisher writes dated copies only with --sequence";
}

std::string describeOnArrival(const AdvancedSettings& a) {
    return a.onArrival ? "the publisher also updates as soon as a photo arrives"
                       : "the publisher updates on arrival only with --on-arrival";
}

// A moment in local time on `month` (0-11) of 2026: the first of the months falls on every
// weekday, the longest names included.
std::tm sampleMoment(int month, int hour) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = month;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = 59;
    t.tm_sec = 59;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

Fault takeStatus(const std::string& value, const std::string&, AdvancedSettings& a) {
    // A failed parse stores an empty optional, so a refused text also leaves no address behind.
    a.statusAddress = parseListenAddress(value);
    if (!a.statusAddress) return std::string("not ADDR:PORT (a numeric address, a port 1-65535)");
    return std::nullopt;
}

// The token is a credential: it lives in a file of its own that only its owner may read, never
// in the settings file.
Fault takeStatusToken(const std::string& value, const std::string& settingsPath,
                      AdvancedSettings& a) {
    const std::string path = value.front() == '/' ? value : folderOf(settingsPath) + "/" + value;
    // O_NONBLOCK keeps a fifo under this name from holding up the start until a writer appears,
    // and O_CLOEXEC keeps the descriptor out of the programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "cannot be read: " + systemReason(errno);
    struct stat st {};
    // One byte more than the limit, so that a line that is too long can be told from one of
    // exactly 4096 bytes.
    std::string text(4097, '\0');
    ssize_t n = -1;
    Fault fault;
    // The checks are made on the open descriptor, not on the path, so they concern the very file
    // that is then read. The chain stops at the first fault, and the read happens only for a
    // regular file closed to group and others. The reason for a failed read is taken before close
    // can change errno.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        fault = "not a regular file";
    else if ((st.st_mode & 077) != 0)
        fault = "others may read or write it (chmod 600)";
    else if ((n = ::read(fd, text.data(), text.size())) < 0)
        fault = "cannot be read: " + systemReason(errno);
    ::close(fd);
    // This return must come before the resize: n is still -1 unless the read succeeded.
    if (fault) return fault;
    text.resize(static_cast<std::size_t>(n));
    // Only the first line counts. Four bytes read as "abc" and a newline give 3; without a line
    // end the search returns npos and the minimum keeps the whole text.
    text.resize(std::min(text.find_first_of("\r\n"), text.size()));
    if (text.empty()) return std::string("its first line is empty");
    if (text.size() > 4096) return std::string("longer than 4096 bytes");
    a.statusTokenFile = path;
    a.statusToken = text;
    return std::nullopt;
}

std::string describeStatus(const AdvancedSettings& a) {
    return a.statusAddress ? "status page on http://" + a.statusAddress->text() + "/"
                           : "no status page";
}

std::string describeStatusToken(const AdvancedSettings& a) {
    return a.statusToken.empty() ? "no token" : "token read from " + a.statusTokenFile;
}

// The upload's and the alert command's time limits.
template <int AdvancedSettings::*Member>
Fault takeSeconds(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> n = count(value);
    if (!n || *n < 1 || *n > 86400) return std::string("not a whole number from 1 to 86400");
    a.*Member = *n;
    return std::nullopt;
}

template <int AdvancedSettings::*Member> std::string describeSeconds(const AdvancedSettings& a) {
    return std::to_string(a.*Member) + " s";
}

// A destination's keys are kept as written; the uploader checks them and says why it leaves one
// out. They are not in the table: the table's values are shown as written (--check), and a
// destination's URL is only ever shown redacted, by the uploader.
using DestinationText = std::string AdvancedSettings::DestinationKeys::*;
// Ties the ending of a destination's key to the field it fills. The empty ending stands for the
// key without any suffix, which holds the URL.
struct Suffix {
    const char* text;
    DestinationText member;
};
constexpr std::array<Suffix, 7> kDestinationSuffixes = {{
    {"", &AdvancedSettings::DestinationKeys::url},
    {"CA", &AdvancedSettings::DestinationKeys::ca},
    {"Chiave", &AdvancedSettings::DestinationKeys::identity},
    {"Temporaneo", &AdvancedSettings::DestinationKeys::temporary},
    {"Endpoint", &AdvancedSettings::DestinationKeys::endpoint},
    {"Regione", &AdvancedSettings::DestinationKeys::region},
    {"CacheControl", &AdvancedSettings::DestinationKeys::cacheControl},
}};

// Takes `name`'s value when it is one of Destinazione1 ... Destinazione9CacheControl, of
// DestinazioneSequenza1 ... DestinazioneSequenza9CacheControl, or one of TimelapseDestinazione's
// own keys (its URL is the table's).
bool takeDestinationKey(const std::string& name, const std::string& value, AdvancedSettings& a) {
    for (auto* all : {&a.destinations, &a.archiveDestinations}) {
        for (AdvancedSettings::DestinationKeys& keys : *all) {
            for (const Suffix& suffix : kDestinationSuffixes) {
                if (sameIniName(name, keys.keyName() + suffix.text)) {
                    keys.*suffix.member = value;
                    return true;
                }
            }
        }
    }
    for (const Suffix& suffix : kDestinationSuffixes) {
        // The empty suffix is skipped: that key belongs to the table, where
        // takeTimelapseDestination checks its URL, and storing it here would go round that check.
        if (*suffix.text && sameIniName(name, a.timelapseDestination.keyName() + suffix.text)) {
            a.timelapseDestination.*suffix.member = value;
            return true;
        }
    }
    return false;
}

// The lower bound is part of the instance: with Least 1 a 0 is refused, with Least 0 it passes
// and, for the remote archive's days, means copies are kept for ever.
template <int AdvancedSettings::*Member, int Least>
Fault takeAtLeast(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> n = count(value);
    if (!n || *n < Least) return "not a whole number of " + std::to_string(Least) + " or more";
    a.*Member = *n;
    return std::nullopt;
}

std::string describeParallel(const AdvancedSettings& a) {
    return std::to_string(a.parallelSends) + " dated copies sent at once at most";
}

std::string describeBacklog(const AdvancedSettings& a) {
    return "a remote archive's backlog keeps the newest " + std::to_string(a.maxBacklog) +
           " copies";
}

std::string describeRemoteDays(const AdvancedSettings& a) {
    return a.remoteArchiveDays == 0
               ? "copies kept for ever on the remote archives"
               : "the copies sent kept " + std::to_string(a.remoteArchiveDays) +
                     " days on the remote archives";
}

} // namespace

// The rows are taken in this order, which is also the order of their refusals in ignored. No row
// relies on an earlier one: the status address and its token are weighed against each other only
// after all rows are done. A new row needs kAdvancedKeyCount raised with it.
const std::array<AdvancedKey, kAdvancedKeyCount> kAdvancedKeys = {{
    {kAlarmKey, takeAlarm, describeAlarm},
    {"AllarmeMinuti", takeStaleMinutes, describeStale},
    {"AllarmeTimeout", takeSeconds<&AdvancedSettings::alarmTimeoutSeconds>,
     describeSeconds<&AdvancedSettings::alarmTimeoutSeconds>},
    {"BloccoMinuti", takeStuckMinutes, describeStuck},
    {"SpazioMinimoMB", takeFloor, describeFloor},
    {"ArchivioGiorni", takeDays, describeDays},
    {"NomiCopie", takeCopyNames, describeCopyNames},
    {"FormatoOra", takeStampFormat, describeStampFormat},
    {"InvioConnessione", takeSeconds<&AdvancedSettings::uploadConnectSeconds>,
     describeSeconds<&AdvancedSettings::uploadConnectSeconds>},
    {"InvioLento", takeSeconds<&AdvancedSettings::uploadLowSpeedSeconds>,
     describeSeconds<&AdvancedSettings::uploadLowSpeedSeconds>},
    {"InvioMassimo", takeSeconds<&AdvancedSettings::uploadMaxSeconds>,
     describeSeconds<&AdvancedSettings::uploadMaxSeconds>},
    {"Timelapse", takeTimelapse, describeTimelapse},
    {"TimelapseFPS", takeTimelapseFps, describeTimelapseFps},
    {"TimelapseQualita", takeTimelapseQuality, describeTimelapseQuality},
    {"TimelapseGiorni", takeTimelapseDays, describeTimelapseDays},
    {"TimelapseDestinazione", takeTimelapseDestination, describeTimelapseDestination},
    {"SalvaSequenza", takeSequence, describeSequence},
    {"AllArrivo", takeOnArrival, describeOnArrival},
    {kStatusKey, takeStatus, describeStatus},
    {kStatusTokenKey, takeStatusToken, describeStatusToken},
    {"InviiParalleli", takeAtLeast<&AdvancedSettings::parallelSends, 1>, describeParallel},
    {"CodaMassima", takeAtLeast<&AdvancedSettings::maxBacklog, 1>, describeBacklog},
    {"ArchivioRemotoGiorni", takeAtLeast<&AdvancedSettings::remoteArchiveDays, 0>,
     describeRemoteDays},
    {"VerificaURL", takeCheckUrl, describeCheckUrl},
}};

std::string ListenAddress::text() const {
    // The brackets keep the colons of an IPv6 host apart from the one before the port: ::1 with
    // port 8080 is written [::1]:8080.
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    // The last colon, because an IPv6 host has colons of its own: [::1]:8080 splits into [::1] and
    // 8080. Without brackets the host is read as IPv4, so ::1:8080 is refused further down.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    ListenAddress a;
    std::string host = text.substr(0, colon);
    // More than two characters, so an empty pair of brackets is not stripped but fails as a host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        a.ipv6 = true;
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = text.substr(colon + 1);
    const std::optional<int> n = tryStrToInt(port);
    // Only digits may appear, so a sign, a blank or another notation is refused whatever
    // tryStrToInt would accept. The upper bound also makes the cast to 16 bits below lossless.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || !n || *n < 1 ||
        *n > 65535)
        return std::nullopt;
    a.port = static_cast<std::uint16_t>(*n);
    unsigned char bytes[16];
    // Takes numeric addresses only, so a host name is refused and no name lookup takes place. It
    // fills 4 bytes for IPv4 and 16 for IPv6.
    if (::inet_pton(a.ipv6 ? AF_INET6 : AF_INET, host.c_str(), bytes) != 1) return std::nullopt;
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The whole 127 block counts as loopback, but for IPv6 just ::1. An IPv4 loopback address in
    // its IPv6-mapped form therefore counts as reachable by others and needs a token.
    a.loopback = a.ipv6 ? std::equal(bytes, bytes + 16, kLoopback6) : bytes[0] == 127;
    // The shortest form, the one a browser sends in its Host header whatever was written
    // ("[0:0:0:0:0:0:0:1]" is asked for as "[::1]").
    char shortest[INET6_ADDRSTRLEN];
    a.host = ::inet_ntop(a.ipv6 ? AF_INET6 : AF_INET, bytes, shortest, sizeof shortest);
    return a;
}

// Runs the format through strftime for 24 moments, one morning and one afternoon hour in each
// month, and returns the first fault met. The outcome depends on the locale in force: %p alone
// writes nothing where the locale has no morning and afternoon marks. An empty format fails at the
// first moment.
std::optional<std::string> stampTimeFormatFault(const std::string& format) {
    // Room for what any conversion writes (the longest, %c, is a few dozen bytes), so that
    // strftime's 0 means an empty text and never a full buffer.
    std::vector<char> buffer(64 * format.size() + 256);
    for (int month = 0; month < 12; ++month) {
        for (const int hour : {3, 15}) {
            const std::tm t = sampleMoment(month, hour);
            // For %c the buffer has 64 * 2 + 256 = 384 bytes.
            const std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &t);
            if (n == 0) return std::string("writes nothing");
            if (n > kLongestStampTime)
                return "writes " + std::to_string(n) + " bytes, more than " +
                       std::to_string(kLongestStampTime);
        }
    }
    return std::nullopt;
}

AdvancedSettings loadAdvancedSettings(const std::string& settingsPath) {
    // One read of the file for every key.
    const IniSnapshot ini = TIniFile(settingsPath).Snapshot();
    // Starts from the defaults; a key that is absent, empty or refused by its take function leaves
    // them standing.
    AdvancedSettings a;
    for (const AdvancedKey& k : kAdvancedKeys) {
        const std::string value = ini.ReadString(kAdvancedSection, k.key, "");
        if (value.empty()) continue;
        // The function pointer tells which rows hold a URL. Their refused texts are kept with the
        // password masked, since a password in the URL is one of the reasons for refusing them.
        if (const Fault why = k.take(value, settingsPath, a))
            a.ignored.push_back({k.key,
                                 (k.take == takeTimelapseDestination || k.take == takeCheckUrl)
                                     ? withoutPassword(value)
                                     : value,
                                 *why});
    }
    // A page that others may reach shows the camera to them: only behind a token. A token that
    // was asked for and cannot be used leaves no page open without it.
    const bool tokenRefused =
        std::any_of(a.ignored.begin(), a.ignored.end(),
                    [](const AdvancedSettings::Ignored& i) { return i.key == kStatusTokenKey; });
    // Without a token, a loopback address is kept and any other is dropped. A token that was given
    // but refused drops the address in both cases, loopback included.
    if (a.statusAddress &&
        (tokenRefused || (!a.statusAddress->loopback && a.statusToken.empty()))) {
        // The address is filed with the text from the file, then reset, so describeStatus reports
        // no status page.
        a.ignored.push_back({kStatusKey, ini.ReadString(kAdvancedSection, kStatusKey, ""),
                             tokenRefused ? kStatusTokenUnusable : kStatusNeedsToken});
        a.statusAddress.reset();
    }
    // A key the table does not know is most often a misspelt one: said, not passed over.
    for (const std::string& name : ini.ReadSection(kAdvancedSection)) {
        const bool known =
            std::any_of(kAdvancedKeys.begin(), kAdvancedKeys.end(),
                        [&](const AdvancedKey& k) { return sameIniName(name, k.key); });
        // The call also does the storing: a name that belongs to a destination is taken over while
        // the condition is evaluated. It runs only for names outside the table, and a name that
        // neither side knows ends up in ignored.
        if (!known && !takeDestinationKey(name, ini.ReadString(kAdvancedSection, name, ""), a))
            a.ignored.push_back(
                {name, ini.ReadString(kAdvancedSection, name, ""), "not a key of [Avanzate]"});
    }
    return a;
}

} // namespace cd
