#pragma once

#include <string>

namespace cd {

// The final image: folder, "/", name, ".jpg". No separator check: a folder that already ends in
// "/" gives a doubled one.
std::string finalFilePath(const std::string& folder, const std::string& name);

// The sequence copy: folder, "/", name, "_", the short date without its "/", "_", the long time
// without its ":", ".jpg". Other separators of the locale stay, so the date and time texts
// are taken as they were shown.
std::string sequenceFilePath(const std::string& folder, const std::string& name,
                             const std::string& shortDate, const std::string& longTime);

} // namespace cd
