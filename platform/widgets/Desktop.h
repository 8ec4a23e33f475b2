#pragma once

#include <string>

namespace cd {

// Opens the file with the desktop's default handler, as a file URL of its absolute path (a
// relative one is taken from the current directory). What the desktop makes of it (a missing
// file, no browser) is not looked at.
void openWithDesktop(const std::string& path);

} // namespace cd
