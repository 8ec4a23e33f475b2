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

// Reads the file once and every key from that read, with the defaults of a file (or key) that
// is not there.
Settings loadSettings(const std::string& path);

// Writes every key, every time, in the file's order, in one replacement of the file: all of
// them or, with its cd::Error, none (the file stays byte for byte as it was).
void saveSettings(const std::string& path, const Settings& s);

} // namespace cd
