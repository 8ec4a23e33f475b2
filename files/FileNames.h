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

// The name a sequence copy takes when `path` is already taken: "_<n>" before its ".jpg" (n from
// 2 on), or at its end when it has no ".jpg".
std::string numberedPath(const std::string& path, int n);

// The files the cycle writes for one final folder and name, told from the photos of a folder:
// the final file and its sequence copies, numbered or not. A copy's date and time are
// recognised by their shape (the runs of digits and what stands between them) in the locale the
// program started in, as shortDate and longTime give them, so a camera's own photos named
// "cam_0001.jpg" beside a final name "cam" are not taken for copies.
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
