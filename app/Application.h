#pragma once

namespace cd {

// Start-up: the application object and title, the main window (which loads the settings), the
// hidden monitor window, then the loop until the main window has closed. --help and --version
// print their text and return 0 without a window.
int runApplication(int argc, char** argv);

} // namespace cd
