#include "processes/UploadStep.h"

#include "platform/sys/LinkTarget.h"
#include "processes/UploadScript.h"

namespace cd {

SupervisedScripts::SupervisedScripts(EventLoop& loop, std::optional<std::uint32_t> timeoutMs)
    : supervisor_(loop, timeoutMs, [this](const ScriptRun& run) {
          if (observer_) observer_->scriptEnded(run);
      }) {}

void SupervisedScripts::runScript(const std::string& script, const std::string& workingDir) {
    if (supervisor_.running() && observer_) observer_->scriptBusy();
    supervisor_.published(scriptArgv(script), workingDir);
}

std::optional<std::string> UploadStep::script() const {
    return findUploadScript(folders_);
}

void UploadStep::start() {
    if (const std::optional<std::string> found = script())
        runner_.runScript(*found, folderOf(*found));
}

} // namespace cd
