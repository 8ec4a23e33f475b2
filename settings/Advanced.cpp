#include "settings/Advanced.h"

#include "platform/sys/Clock.h"
#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <ctime>

namespace cd {

namespace {

using Fault = std::optional<std::string>;

// A whole number not below 0, or nothing when the text is not one.
std::optional<int> count(const std::string& text) {
    const std::optional<int> n = tryStrToInt(text);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

const char* const kNoCount = "not a whole number of 0 or more";

Fault takeAlarm(const std::string& value, const std::string& settingsPath, AdvancedSettings& a) {
    a.alarmCommand = value.front() == '/' ? value : folderOf(settingsPath) + "/" + value;
    return std::nullopt;
}

Fault takeStaleMinutes(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> minutes = count(value);
    if (!minutes) return kNoCount;
    a.staleAfterSeconds = std::int64_t{*minutes} * 60;
    return std::nullopt;
}

Fault takeFloor(const std::string& value, const std::string&, AdvancedSettings& a) {
    const std::optional<int> mib = count(value);
    if (!mib) return kNoCount;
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
    if (Fault fault = stampTimeFormatFault(value)) return fault;
    a.stampTimeFormat = value;
    return std::nullopt;
}

std::string describeAlarm(const AdvancedSettings& a) {
    return a.alarmCommand.empty() ? "no alert command" : a.alarmCommand;
}

std::string describeStale(const AdvancedSettings& a) {
    return a.staleAfterSeconds == 0
               ? "never stale"
               : "stale after " + std::to_string(a.staleAfterSeconds / 60) + " minutes";
}

std::string describeFloor(const AdvancedSettings& a) {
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

// Takes `name`'s value when it is one of Destinazione1 ... Destinazione9CacheControl.
bool takeDestinationKey(const std::string& name, const std::string& value, AdvancedSettings& a) {
    for (AdvancedSettings::DestinationKeys& keys : a.destinations) {
        for (const Suffix& suffix : kDestinationSuffixes) {
            if (sameIniName(name, "Destinazione" + std::to_string(keys.number) + suffix.text)) {
                keys.*suffix.member = value;
                return true;
            }
        }
    }
    return false;
}

} // namespace

const std::array<AdvancedKey, kAdvancedKeyCount> kAdvancedKeys = {{
    {kAlarmKey, takeAlarm, describeAlarm},
    {"AllarmeMinuti", takeStaleMinutes, describeStale},
    {"AllarmeTimeout", takeSeconds<&AdvancedSettings::alarmTimeoutSeconds>,
     describeSeconds<&AdvancedSettings::alarmTimeoutSeconds>},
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
}};

std::optional<std::string> stampTimeFormatFault(const std::string& format) {
    // Room for what any conversion writes (the longest, %c, is a few dozen bytes), so that
    // strftime's 0 means an empty text and never a full buffer.
    std::vector<char> buffer(64 * format.size() + 256);
    for (int month = 0; month < 12; ++month) {
        for (const int hour : {3, 15}) {
            const std::tm t = sampleMoment(month, hour);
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
    AdvancedSettings a;
    for (const AdvancedKey& k : kAdvancedKeys) {
        const std::string value = ini.ReadString(kAdvancedSection, k.key, "");
        if (value.empty()) continue;
        if (const Fault why = k.take(value, settingsPath, a))
            a.ignored.push_back({k.key, value, *why});
    }
    // A key the table does not know is most often a misspelt one: said, not passed over.
    for (const std::string& name : ini.ReadSection(kAdvancedSection)) {
        const bool known =
            std::any_of(kAdvancedKeys.begin(), kAdvancedKeys.end(),
                        [&](const AdvancedKey& k) { return sameIniName(name, k.key); });
        if (!known && !takeDestinationKey(name, ini.ReadString(kAdvancedSection, name, ""), a))
            a.ignored.push_back(
                {name, ini.ReadString(kAdvancedSection, name, ""), "not a key of [Avanzate]"});
    }
    return a;
}

} // namespace cd
