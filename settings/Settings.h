#pragma once

#include <array>
#include <string>
#include <variant>

namespace cd {

// Everything the settings file keeps, as the main window reads it at start-up and writes it on
// "Salva impostazioni". The size fields are texts: a field holding no number is stored that way
// and comes back that way. The rectangle's bounds are the selection frame's, unclamped here.
struct Settings {
    std::string workFolder, photoName;
    int centreX = 0, centreY = 0;
    std::string cutW, cutH;
    int shapeW = 0, shapeH = 0, shapeTop = 0, shapeLeft = 0;
    std::string finalW, finalH, finalFolder, finalName, stampText;
    bool withTime = false;
    std::string period;
    bool operator==(const Settings&) const = default;
};

// One key of the file and the member that holds it. A text comes back as it stands; a number
// by the integer rule of the profile file (its default when the text is none); a flag is a
// number that is not 0, written as 1 or 0.
struct TextKey {
    std::string Settings::*member;
    const char* byDefault;
};
struct NumberKey {
    int Settings::*member;
    int byDefault;
};
struct FlagKey {
    bool Settings::*member;
    bool byDefault;
};
struct SettingsKey {
    const char* section;
    const char* key;
    std::variant<TextKey, NumberKey, FlagKey> field;
};

// Every key, in the order a first save writes them (which is the order of the file's sections).
extern const std::array<SettingsKey, 17> kSettingsKeys;

// Reads the file once and every key from that read, with the defaults of a file (or key) that
// is not there.
Settings loadSettings(const std::string& path);

// Writes every key, every time, in the file's order, in one replacement of the file: all of
// them or, with its cd::Error, none (the file stays byte for byte as it was).
void saveSettings(const std::string& path, const Settings& s);

} // namespace cd
