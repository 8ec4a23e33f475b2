#include "processes/PosixShell.h"

#include "processes/UploadScript.h"

#include <sys/stat.h>
#include <utility>

namespace cd {

PosixShell::PosixShell(EventLoop& loop, DocumentOpener openDocument)
    : openDocument_(std::move(openDocument)),
      scripts_(loop, std::nullopt, [this](const ScriptRun& run) {
          if (observer_) observer_->scriptEnded(run);
      }) {}

PosixShell::~PosixShell() {
    scripts_.release();
}

void PosixShell::openDocument(const std::string& path) {
    if (openDocument_) openDocument_(path);
}

void PosixShell::runScript(const std::string& script, const std::string& workingDir) {
    struct stat st {};
    if (::stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (scripts_.running() && observer_) observer_->scriptBusy();
    scripts_.published(scriptArgv(script), workingDir);
}

void ShellUploadScript::start() {
    shell_.runScript(folder_ + "/" + kUploadScriptName, folder_);
}

} // namespace cd
