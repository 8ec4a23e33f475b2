/*
 * Builds the text that tells what a start with these settings would do. checkReport() loads the
 * [Avanzate] values, wraps them with the main settings in a SettingsCycleInput, and appends one
 * labelled line per subject to a single string. The helpers before it word the longer answers,
 * using the same lookups and parsers that yield the script, the destinations and the paths, so
 * that the report follows their rules instead of repeating them. The listing of the [Avanzate]
 * keys comes last, from a separate read of the settings file.
 */
#include "publisher/Check.h"

#include "cycle/Archive.h"
#include "cycle/UpdateCycle.h"
#include "files/FileNames.h"
#include "platform/sys/LinkTarget.h"
#include "processes/UploadScript.h"
#include "reporting/ArchiveReporter.h"
#include "reporting/Journal.h"
#include "settings/Advanced.h"
#include "settings/IniFile.h"
#include "upload/Destination.h"
#include "upload/Uploader.h"

#include <algorithm>

namespace cd {

namespace {

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Whole MiB, rounded down: anything below one MiB shows as "0 MiB".
std::string mib(std::uint64_t bytes) {
    return std::to_string(bytes / kMiB) + " MiB";
}

// One that cannot start never gets here: the settings' load refuses it.
std::string alertCommand(const std::string& command) {
    return command.empty() ? "none" : command;
}

// Three answers are possible: a script that was found, a candidate that was refused with its
// reason, or nothing in either folder. The script is looked up but not run.
std::string uploadScript(const std::string& configPath, const std::string& exeDir) {
    const ScriptLookup found = findUploadScript(folderOf(configPath), exeDir);
    if (found.script) {
        const std::vector<std::string> argv = scriptArgv(*found.script);
        // More than one argument means that an interpreter comes first and the script is passed to
        // it, so the first argument is named as what runs it.
        return *found.script + (argv.size() > 1 ? " (run by " + argv.front() + ")" : "") +
               ", in its own folder";
    }
    if (!found.refused.empty())
        return "none (" + found.refused + " is refused: " + found.reason + ")";
    return "none (no " + std::string(kUploadScriptName) + " in " + folderOf(configPath) + " or " +
           exeDir + ")";
}

// Words the free-space rule for the folder that the final image really lands in, which
// finalPlace() works out from the folder and the name together.
std::string floorLine(const SettingsCycleInput& in) {
    const FloorSetting setting = in.freeSpaceFloor();
    const std::string folder = finalPlace(in.finalFolder(), in.finalName()).folder;
    const std::optional<DiskSpace> space = diskSpaceOf(folder);
    // An explicit zero switches the floor off, so it is answered before the measurement counts. An
    // unset floor is not zero: it goes on to floorBytes(), which gets the disk's total size as
    // well.
    if (setting && *setting == 0) return "none";
    if (!space) return "cannot be measured on " + folder + " (the copies are written)";
    return "the copies leave " + mib(floorBytes(setting, space->totalBytes)) + " free on " +
           folder + " (now " + mib(space->freeBytes) + " free)";
}

// Each key of the table: as read, or ignored and why, and what it does then; then the keys of
// the section that the table does not know.
std::string advancedLines(const std::string& configPath, const AdvancedSettings& a) {
    // One snapshot serves both the list of names and the values, so the two agree even if the file
    // is changed meanwhile.
    const IniSnapshot ini = TIniFile(configPath).Snapshot();
    const std::vector<std::string> present = ini.ReadSection(kAdvancedSection);
    const auto ignoredAs = [&](const std::string& key) {
        return std::find_if(a.ignored.begin(), a.ignored.end(),
                            [&](const AdvancedSettings::Ignored& i) { return i.key == key; });
    };
    std::string out = std::string("[") + kAdvancedSection + "]\n";
    for (const AdvancedKey& k : kAdvancedKeys) {
        // Presence is looked up apart from the value, because ReadString() with an empty default
        // gives the same text for a missing key and for one left empty. Names are compared by
        // sameIniName(), the INI rule, not by plain equality.
        const bool there = std::any_of(present.begin(), present.end(),
                                       [&](const std::string& n) { return sameIniName(n, k.key); });
        const std::string value = ini.ReadString(kAdvancedSection, k.key, "");
        out += std::string("  ") + k.key;
        if (!there)
            out += ": unset";
        else if (value.empty())
            out += "=: empty, the same as unset";
        else if (const auto bad = ignoredAs(k.key); bad != a.ignored.end())
            out += "=" + bad->value + ": ignored (" + bad->why + ")"; // a password hidden
        else
            out += "=" + value + ": read";
        // describe() gets the loaded settings, not the file's text, so the line ends with the
        // effect in force even when the value was ignored.
        out += "; " + k.describe(a) + "\n";
    }
    // Ignored entries whose key is in the table were already told in the loop above; what remains
    // are keys that the table does not know.
    for (const AdvancedSettings::Ignored& i : a.ignored) {
        const bool known = std::any_of(kAdvancedKeys.begin(), kAdvancedKeys.end(),
                                       [&](const AdvancedKey& k) { return i.key == k.key; });
        if (!known) out += "  " + i.key + "=" + i.value + ": ignored (" + i.why + ")\n";
    }
    return out;
}

// Each remote archive as the uploader reads it (URLs only ever redacted), and the ones it
// leaves out with why.
std::string remoteArchives(const AdvancedSettings& a) {
    // Parsed by the archives' own parser, which has its own list of ignored values, separate from
    // the one in `a`.
    const UploadSettings archives = parseArchiveDestinations(a);
    std::string out;
    for (const Destination& d : archives.destinations)
        out += (out.empty() ? "" : ", ") + d.keyName() + " " + d.redacted();
    for (const AdvancedSettings::Ignored& bad : archives.ignored)
        out += (out.empty() ? "" : ", ") + bad.key + "=" + bad.value + " ignored (" + bad.why + ")";
    return out.empty() ? "none" : out;
}

// Where the page would answer, and whether it asks for the token (by its file, never the
// token). A page beyond loopback without a token never gets here: the start refuses it.
std::string statusPage(const PublisherOptions& options, const AdvancedSettings& a) {
    // The command line wins over the Stato setting, and the reference avoids a copy: both
    // candidates belong to the caller and outlive this function.
    const std::optional<ListenAddress>& address = options.status ? options.status : a.statusAddress;
    if (!address) return "off (no --status, and no Stato in [Avanzate])";
    // Names the source of the address, and when both are given also the Stato value that is passed
    // over, so that an overridden setting does not look like the one in use.
    std::string from = "from --status";
    if (!options.status)
        from = "from Stato of [Avanzate]";
    else if (a.statusAddress)
        from += ", not Stato=" + a.statusAddress->text() + " of [Avanzate]";
    return "http://" + address->text() + "/ (" + from + "), " +
           (a.statusToken.empty() ? "no token asked for"
                                  : "every route asks for the token in " + a.statusTokenFile);
}

// TimelapseDestinazione as the uploader reads it (redacted), or why it is left out.
std::string videoDelivery(const std::string& configPath, const AdvancedSettings& a) {
    // The destination is shown even when Timelapse is off, with a note that it is not used, so
    // that a half-finished setup can be seen. The record's path is derived from the journal's,
    // which in turn comes from the settings file's path.
    const UploadSettings video = parseTimelapseDestination(a);
    std::string out;
    for (const Destination& d : video.destinations) {
        out += d.keyName() + " " + d.redacted();
        out += a.timelapse ? ", each finished part once, the oldest first, within InvioMassimo "
                             "and a second for every 64 KiB; what was sent in " +
                                 timelapseRecordPathFor(journalPathFor(configPath))
                           : " (not used without Timelapse=1)";
    }
    for (const AdvancedSettings::Ignored& bad : video.ignored)
        out += (out.empty() ? "" : ", ") + bad.key + "=" + bad.value + " ignored (" + bad.why + ")";
    return out.empty() ? "none" : out;
}

} // namespace

std::string checkReport(const std::string& configPath, const PublisherSettings& settings,
                        const PublisherOptions& options, const std::string& exeDir,
                        const Clock& clock) {
    const Settings& s = settings.settings;
    const AdvancedSettings advanced = loadAdvancedSettings(configPath);
    // Holds a pointer to `advanced`, so that object must stay alive as long as `in` is asked. The
    // accessors used below combine the option and the file's settings: sequenceCopy(), for one,
    // can be on through either.
    const SettingsCycleInput in(s, SettingsCycleFlags{options.sequence}, &advanced);
    std::string out;
    // Gives every entry the form "what: text" with a newline, so a new subject needs one call and
    // no formatting of its own.
    const auto line = [&](const std::string& what, const std::string& text) {
        out += what + ": " + text + "\n";
    };
    line("settings", configPath + " (read, never written)");
    // An absolute path where nothing exists yet is accepted at load, so the report has to say that
    // the folder is awaited rather than found.
    line("working folder",
         s.workFolder + ", newest *.jpg photo, starting from " + quoted(s.photoName) +
             (workFolderComesLater(s.workFolder) ? " (not there now: looked for at every run)"
                                                 : ""));
    // The cut-out's sizes are kept as text and appear as typed, while the centre is held as
    // numbers and is converted here.
    line("cut-out", s.cutW + " x " + s.cutH + " pixels around " + std::to_string(s.centreX) + ", " +
                        std::to_string(s.centreY));
    line("final image", finalFilePath(s.finalFolder, s.finalName) + ", " + s.finalW + " x " +
                            s.finalH + " pixels");
    // The stamp is composed for the present moment of `clock`, so it is an example of what a run
    // now would print.
    line("stamp", quoted(stampLine(in, clock)) +
                      (s.withTime ? " (with the date and time, as now)" : " (without the time)"));
    // Arrival is an addition to the period, not a replacement, and either the option or the
    // [Avanzate] setting turns it on.
    line("period",
         "every " + std::to_string(settings.periodS) + " s" +
             (options.onArrival || advanced.onArrival ? ", and as soon as a photo arrives" : ""));
    // The example name follows the date style in force, ISO or the locale's, and carries the
    // present time.
    line("dated copies",
         in.sequenceCopy()
             ? "on, as " +
                   sequenceFilePath(s.finalFolder, s.finalName,
                                    in.isoCopyNames() ? kIsoCopyNames : kLocaleCopyNames, clock) +
                   " now"
             : "off (without --sequence or SalvaSequenza=1)");
    line("free-space floor for the dated copies", floorLine(in));
    // Zero days means no limit, not immediate removal.
    line("retention of the dated copies",
         in.retentionDays() == 0
             ? "for ever"
             : std::to_string(in.retentionDays()) + " days, by the files' modification time");
    line("upload script", uploadScript(configPath, exeDir));
    line("upload script time limit",
         options.scriptTimeoutS == 0 ? "none" : std::to_string(options.scriptTimeoutS) + " s");
    // Every destination as read, shown without credentials; a refused one with why.
    const UploadSettings uploads = parseDestinations(advanced);
    if (uploads.destinations.empty()) line("destinations", "none");
    for (const Destination& d : uploads.destinations)
        line("destination " + std::to_string(d.number),
             d.redacted() +
                 (d.clearText() ? " (warning: its login crosses the network in clear)" : ""));
    // A refused destination is listed under its own key, with the reason, since it has no place
    // among the numbered ones.
    for (const AdvancedSettings::Ignored& bad : uploads.ignored)
        line(bad.key, bad.value + ": not used (" + bad.why + ")");
    // The limits and the record of received images concern only uploads, so they are left out when
    // no destination was accepted.
    if (!uploads.destinations.empty())
        line("upload time limits",
             "connect " + std::to_string(uploads.timeouts.connectSeconds) + " s, below 1 KiB/s " +
                 std::to_string(uploads.timeouts.lowSpeedSeconds) + " s, whole " +
                 std::to_string(uploads.timeouts.maxSeconds) + " s; received images in " +
                 uploadRecordPathFor(journalPathFor(configPath)));
    line("alert command", alertCommand(advanced.alarmCommand));
    // Zero turns this alert off; other values are held in seconds and told in minutes.
    line("stale alert", advanced.staleAfterSeconds == 0
                            ? "never"
                            : "after " + std::to_string(advanced.staleAfterSeconds / 60) +
                                  " minutes without a new photo");
    line("remote archives of the dated copies", remoteArchives(advanced));
    line("delivery of the day's videos", videoDelivery(configPath, advanced));
    line("status page", statusPage(options, advanced));
    line("journal", journalPathFor(configPath));
    // The section's listing brings its own heading and line ends, so it is appended as it is,
    // after the labelled lines.
    return out + advancedLines(configPath, advanced);
}

} // namespace cd
