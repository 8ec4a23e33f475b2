/*
 * Builds the paths of the published images as plain text, without touching the disk: the name
 * "cam" with "12/05/2024" and "10:20:30" gives "cam_12052024_102030.jpg" in the folder.
 */
#include "publish/FileNames.h"

#include <algorithm>

namespace cd {

namespace {

std::string without(std::string text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

} // namespace

std::string finalFilePath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".jpg";
}

std::string sequenceFilePath(const std::string& folder, const std::string& name,
                             const std::string& shortDate, const std::string& longTime) {
    return folder + "/" + name + "_" + without(shortDate, '/') + "_" + without(longTime, ':') +
           ".jpg";
}

} // namespace cd
