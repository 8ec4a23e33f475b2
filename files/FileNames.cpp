/*
 * Builds the paths of the final image and its dated copies, and tells those files apart from other
 * names in the same folder. Recognition rests on the same builders: the OutputNames constructor
 * runs sequenceFilePath on sample times and keeps only the shape of what lands between prefix and
 * ".jpg". isOurs then reduces a candidate name in the same way and looks for that shape, so a
 * change to how copies are named carries over to the locale shapes, while the sortable names have
 * their own digit-exact test.
 */
#include "files/FileNames.h"

#include "platform/sys/Clock.h"
#include "platform/sys/LinkTarget.h"

#include <algorithm>
#include <ctime>

namespace cd {

namespace {

std::string without(std::string text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A text with every run of digits as one "9": "23122026_101530 PM" is "9_9 PM".
std::string shapeOf(std::string_view text) {
    std::string shape;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isDigit(text[i])) {
            shape += text[i];
        } else if (i == 0 || !isDigit(text[i - 1])) {
            // Only the first digit of a run adds a "9", so the length is dropped: "1152026" and
            // "12252026" both become "9", whether or not a locale pads its numbers.
            shape += '9';
        }
    }
    return shape;
}

// "2026-12-25_030618" as kIsoCopyNames writes it, then nothing or "_<n>" (n from 2 on).
bool isIsoStamp(std::string_view text) {
    constexpr std::string_view layout = "9999-99-99_999999";
    if (text.size() < layout.size()) return false;
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (layout[i] == '9' ? !isDigit(text[i]) : text[i] != layout[i]) return false;
    const std::string_view number = text.substr(layout.size());
    if (number.empty()) return true;
    // Refuses what numbering from 2 cannot give: a bare "_", a leading zero as in "_02", and "_1"
    // itself; "_10" passes because the whole text is compared.
    if (number.size() < 2 || number[0] != '_' || number[1] == '0' || number == "_1") return false;
    return std::all_of(number.begin() + 1, number.end(), isDigit);
}

std::time_t localTime(int hour) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = hour;
    t.tm_min = 4;
    t.tm_sec = 5;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

std::string finalFilePath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".jpg";
}

std::string sequenceFilePath(const std::string& folder, const std::string& name,
                             const std::string& shortDate, const std::string& longTime) {
    // A "/" left in the date would split the name into folders: "12/25/2026" goes in as
    // "12252026".
    return folder + "/" + name + "_" + without(shortDate, '/') + "_" + without(longTime, ':') +
           ".jpg";
}

std::string sequenceFilePath(const std::string& folder, const std::string& name,
                             const CopyFormat& format, const Clock& clock) {
    const std::string date = formatLocalTime(clock.now(), format.date);
    return sequenceFilePath(folder, name, date, formatLocalTime(clock.now(), format.time));
}

std::string numberedPath(const std::string& path, int n) {
    const std::string suffix = "_" + std::to_string(n);
    const std::size_t slash = path.rfind('/');
    const bool jpg = path.size() >= 4 && path.compare(path.size() - 4, 4, ".jpg") == 0 &&
                     (slash == std::string::npos || path.size() - 4 > slash);
    return jpg ? path.substr(0, path.size() - 4) + suffix + ".jpg" : path + suffix;
}

OutputNames::OutputNames(const std::string& finalFolder, const std::string& finalName)
    : OutputNames(finalFolder, finalName, formatLocalTime(localTime(3), "%x"),
                  {formatLocalTime(localTime(3), "%X"), formatLocalTime(localTime(15), "%X")}) {}

OutputNames::OutputNames(const std::string& finalFolder, const std::string& finalName,
                         const std::string& sampleDate,
                         const std::vector<std::string>& sampleTimes) {
    const std::string path = finalFilePath(finalFolder, finalName);
    folder_ = folderOf(path);
    finalBase_ = nameOf(path);
    copyPrefix_ = finalBase_.substr(0, finalBase_.size() - 4) + "_";
    // A copy's name as sequenceFilePath makes it, then numberedPath's "_<n>" when it was taken.
    const std::string probe = "x";
    for (const std::string& time : sampleTimes) {
        const std::string copy = nameOf(sequenceFilePath(".", probe, sampleDate, time));
        // Drops "x_" in front and ".jpg" behind: "x_01152026_030405.jpg" has 21 characters, and
        // the 15 from index 2 are "01152026_030405", shape "9_9", or "9_9_9" once numbered.
        const std::string between = copy.substr(probe.size() + 1, copy.size() - probe.size() - 5);
        for (const std::string& shape : {shapeOf(between), shapeOf(between + "_2")})
            if (std::find(shapes_.begin(), shapes_.end(), shape) == shapes_.end())
                shapes_.push_back(shape);
    }
}

bool OutputNames::isOurs(std::string_view name) const {
    if (name == finalBase_) return true;
    // At least one character must stand between prefix and ".jpg", which also keeps the
    // subtraction below from wrapping: "cam_.jpg" is refused.
    if (name.size() <= copyPrefix_.size() + 4 ||
        name.substr(0, copyPrefix_.size()) != copyPrefix_ || name.substr(name.size() - 4) != ".jpg")
        return false;
    const std::string_view stamp =
        name.substr(copyPrefix_.size(), name.size() - copyPrefix_.size() - 4);
    if (isIsoStamp(stamp)) return true;
    // "cam_0001.jpg" leaves "0001", shape "9", which does not match a stored "9_9".
    const std::string shape = shapeOf(stamp);
    return std::find(shapes_.begin(), shapes_.end(), shape) != shapes_.end();
}

} // namespace cd
