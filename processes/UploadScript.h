#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cd {

// The user's upload script, started after every completed publish.
inline constexpr const char* kUploadScriptName = "ftpCaricaImm.bat";

// The argument vector that runs `script`: the script itself when it is executable and begins
// with "#!" (its own interpreter), otherwise "/bin/sh SCRIPT", as a file copied from another
// system, without its execute bit, would need. The path is an argument, never a command line.
std::vector<std::string> scriptArgv(const std::string& script);

// The publisher's script: the one in the folder of the settings file when there is one there,
// so that each camera's job folder can have its own, otherwise the one beside the executable.
// Nothing when neither is a regular file.
std::optional<std::string> findUploadScript(const std::string& settingsFile,
                                            const std::string& exeDir);

} // namespace cd
