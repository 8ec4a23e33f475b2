#include "settings/Advanced.h"

#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"
#include "settings/IniFile.h"

namespace cd {

namespace {

// A whole number not below 0, or nothing (and the value noted) when the text is not one.
// An empty value is the same as no key.
std::optional<int> readCount(const IniSnapshot& ini, const char* key,
                             std::vector<AdvancedSettings::Ignored>& ignored) {
    const std::string text = ini.ReadString(kAdvancedSection, key, "");
    if (text.empty()) return std::nullopt;
    const std::optional<int> n = tryStrToInt(text);
    if (!n || *n < 0) {
        ignored.push_back({key, text});
        return std::nullopt;
    }
    return n;
}

} // namespace

AdvancedSettings loadAdvancedSettings(const std::string& settingsPath) {
    // One read of the file for every key.
    const IniSnapshot ini = TIniFile(settingsPath).Snapshot();
    AdvancedSettings a;
    const std::string command = ini.ReadString(kAdvancedSection, "Allarme", "");
    if (!command.empty())
        a.alarmCommand = command.front() == '/' ? command : folderOf(settingsPath) + "/" + command;
    if (const auto minutes = readCount(ini, "AllarmeMinuti", a.ignored))
        a.staleAfterSeconds = std::int64_t{*minutes} * 60;
    if (const auto mib = readCount(ini, "SpazioMinimoMB", a.ignored)) a.minFreeMiB = *mib;
    if (const auto days = readCount(ini, "ArchivioGiorni", a.ignored)) a.archiveDays = *days;
    return a;
}

} // namespace cd
