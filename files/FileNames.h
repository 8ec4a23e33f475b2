#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cd {

// The final image: folder, "/", name, ".jpg". No separator check: a folder that already ends in
// "/" gives a doubled one.
std::string finalFilePath(const std::string& folder, const std::string& name);

// The sequence copy: folder, "/", name, "_", the short date without its "/", "_", the long time
// without its ":", ".jpg". Other separators of the locale stay, so the date and time texts
// are taken as they were shown.
std::string sequenceFilePath(const std::string& folder, const std::string& name,
                             const std::string& shortDate, const std::string& longTime);

// How a sequence copy's date and time are written, as strftime formats (sequenceFilePath then
// takes the "/" out of the date and the ":" out of the time).
struct CopyFormat {
    const char* date;
    const char* time;
};
// The locale's short date and long time, as the window has always named its copies (month
// first in some locales, so they do not sort).
inline constexpr CopyFormat kLocaleCopyNames{"%x", "%X"};
// A date and time that sort as text in every locale: "2026-12-25" and "030618".
inline constexpr CopyFormat kIsoCopyNames{"%Y-%m-%d", "%H%M%S"};

class Clock;

// The sequence copy of now, its date and time written by `format` (two readings of `clock`, the
// date first).
std::string sequenceFilePath(const std::string& folder, const std::string& name,
                             const CopyFormat& format, const Clock& clock);

// The name a sequence copy takes when `path` is already taken: "_<n>" before its ".jpg" (n from
// 2 on), or at its end when it has no ".jpg".
std::string numberedPath(const std::string& path, int n);

// The files the cycle writes for one final folder and name, told from the photos of a folder:
// the final file and its sequence copies, numbered or not. A copy's date and time are
// recognised by their shape (the runs of digits and what stands between them) in the locale the
// program started in, as shortDate and longTime give them, so a camera's own photos named
// "cam_0001.jpg" beside a final name "cam" are not taken for copies. Copies named the sortable
// way (kIsoCopyNames) are recognised too, whichever way the copies are named now, by their
// exact digits: "cam_2026-12-25_030618.jpg", then "_2", "_3", ... when the name was taken.
class OutputNames {
public:
    OutputNames(const std::string& finalFolder, const std::string& finalName);
    // With the shapes taken from these texts (a date, and the times it may show: morning and
    // afternoon where the locale tells them apart), as shortDate and longTime would give them.
    OutputNames(const std::string& finalFolder, const std::string& finalName,
                const std::string& sampleDate, const std::vector<std::string>& sampleTimes);

    // The folder the files go into: that of finalFilePath (the name may carry folders).
    const std::string& folder() const { return folder_; }
    // Whether a name in that folder is one of them.
    bool isOurs(std::string_view fileName) const;

    friend bool operator==(const OutputNames&, const OutputNames&) = default;

private:
    std::string folder_;
    std::string finalBase_;           // "cam.jpg"
    std::string copyPrefix_;          // "cam_"
    std::vector<std::string> shapes_; // of what stands between the prefix and ".jpg"
};

} // namespace cd
