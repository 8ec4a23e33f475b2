#pragma once

#include <string>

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

// Reads every key, with the defaults of a file (or key) that is not there.
Settings loadSettings(const std::string& path);

// Writes every key, every time, in the file's order. A failing key ends the save there with its
// cd::Error; the keys before it stay written, and each key is written whole, so the file is
// never left cut short.
void saveSettings(const std::string& path, const Settings& s);

} // namespace cd
