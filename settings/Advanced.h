#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cd {

// The optional section [Avanzate] of the settings file: options that have no control in the
// window. Both front ends read it; the program never writes it, so a save of the window's
// settings leaves it exactly as the user wrote it.
//
//   [Avanzate]
//   Allarme=allarme.sh       command run at an alert, as COMMAND EVENT MESSAGE
//   AllarmeMinuti=30         minutes without a new published photo before "stale"; 0: off
//   SpazioMinimoMB=500       free space to keep on the final image's file system
//   ArchivioGiorni=30        days the sequence copies are kept; 0: for ever
//
// A value that is not what its key takes (no integer, a negative number) is not used: the key
// counts as unset and the value is listed in `ignored`, which the front ends write to the
// journal, so the user learns why an alert never came.
struct AdvancedSettings {
    // The alert command as a path to run, empty when none is set. A relative value is taken
    // from the settings file's folder, whatever the current folder is when it runs.
    std::string alarmCommand;
    // Seconds without a new published photo before "stale"; 0: never.
    std::int64_t staleAfterSeconds = 0;
    // SpazioMinimoMB in MiB. Unset: the default floor (the larger of 100 MiB and 1 % of the file
    // system); 0: no floor.
    std::optional<std::int64_t> minFreeMiB;
    // ArchivioGiorni; 0 (also unset): the sequence copies are never removed.
    int archiveDays = 0;

    struct Ignored {
        std::string key, value;
        bool operator==(const Ignored&) const = default;
    };
    std::vector<Ignored> ignored;

    bool operator==(const AdvancedSettings&) const = default;
};

inline constexpr const char* kAdvancedSection = "Avanzate";

// Reads [Avanzate] of the settings file at `settingsPath`. A file or section that is not there
// gives the defaults. Never fails.
AdvancedSettings loadAdvancedSettings(const std::string& settingsPath);

} // namespace cd
