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

// Which upload script a job runs, as findUploadScript found it.
struct ScriptLookup {
    std::optional<std::string> script; // the one to run
    // The job folder's script when it is refused (then none runs), and why.
    std::string refused;
    std::string reason;
    bool operator==(const ScriptLookup&) const = default;
};

// The script of a job: the one in `jobFolder` (the folder of the settings file), so that each
// job can have its own, otherwise the one beside the executable, in `exeDir`; a name that is no
// regular file counts as none. The job folder's script runs only when it belongs to the user
// running the program, or to root, and neither its group nor others may write it: whoever else
// could change it would have the program run what they like. One that is refused is not
// replaced by the executable's, which would send this job's image wherever that one sends it.
ScriptLookup findUploadScript(const std::string& jobFolder, const std::string& exeDir);

} // namespace cd
