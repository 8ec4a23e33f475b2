/*
 * UploadStep finds the script at each start; SupervisedScripts builds its argument vector and
 * passes it to the supervisor.
 */
#include "processes/UploadStep.h"

#include "platform/sys/LinkTarget.h"

namespace cd {

SupervisedScripts::SupervisedScripts(EventLoop& loop, std::optional<std::uint32_t> timeoutMs)
    : supervisor_(loop, timeoutMs, [this](const ScriptRun& run) {
          if (observer_) observer_->scriptEnded(run);
      }) {}

void SupervisedScripts::runScript(const std::string& script, const std::string& workingDir) {
    // Asked before published(), since afterwards even a run just started would count as busy.
    if (supervisor_.running() && observer_) observer_->scriptBusy();
    supervisor_.published(scriptArgv(script), workingDir);
}

ScriptLookup UploadStep::look() {
    ScriptLookup now = findUploadScript(jobFolder_, exeDir_);
    // An empty last_ equals no result, so the first look is told even when nothing is found.
    if (now != last_) {
        last_ = now;
        if (found_) found_(now);
    }
    return now;
}

void UploadStep::start() {
    if (const ScriptLookup now = look(); now.script)
        runner_.runScript(*now.script, folderOf(*now.script));
}

} // namespace cd
