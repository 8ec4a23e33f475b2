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

// The script to run: the first regular file of that name in `folders`, in their order (the
// publisher's job folder, so that each camera's can have its own, then the executable's).
// Nothing when none has one.
std::optional<std::string> findUploadScript(const std::vector<std::string>& folders);

} // namespace cd
