#pragma once

#include "cycle/UpdateCycle.h"
#include "platform/sys/Dialogs.h"
#include "platform/sys/EventLoop.h"
#include "processes/UploadScript.h"
#include "processes/UploadSupervisor.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cd {

// A front end's upload scripts under one UploadSupervisor, started as scriptArgv says (the
// path is an argument, never a command line) in a process group of their own, output
// captured, reaped by the loop: at most one runs; a request while it runs makes it run once
// more when it ends (never a backlog), and the observer hears that it was busy (the reporter
// journals that once until the run ends); every end is told.
class SupervisedScripts final : public ScriptRunner {
public:
    // No time limit when `timeoutMs` is empty.
    SupervisedScripts(EventLoop& loop, std::optional<std::uint32_t> timeoutMs);

    void runScript(const std::string& script, const std::string& workingDir) override;

    // Who hears of busy scripts and their ends; nullptr: nobody.
    void setObserver(ScriptObserver* observer) { observer_ = observer; }
    bool running() const { return supervisor_.running(); }
    // The end of the supervision (UploadSupervisor::stop, UploadSupervisor::release).
    void stop(int graceMs) { supervisor_.stop(graceMs); }
    void release() { supervisor_.release(); }
    // Each run recorded where `path` says (UploadSupervisor::recordRunsIn).
    void recordRunsIn(std::function<std::string()> path) {
        supervisor_.recordRunsIn(std::move(path));
    }

private:
    ScriptObserver* observer_ = nullptr;
    UploadSupervisor supervisor_;
};

// The cycle's last step in both front ends: the job's upload script (findUploadScript, looked
// up at each start, so a script put in place, taken away or mended counts from the next
// publish), handed to `runner` to run in its own folder. Nothing when there is none or it is
// refused. The front end is told what it finds at the first look and whenever that changes,
// for its journal.
class UploadStep final : public UploadScript {
public:
    using Found = std::function<void(const ScriptLookup&)>;
    UploadStep(ScriptRunner& runner, std::string jobFolder, std::string exeDir, Found found = {})
        : runner_(runner), jobFolder_(std::move(jobFolder)), exeDir_(std::move(exeDir)),
          found_(std::move(found)) {}
    void start() override;
    // Looks for the script now (and tells what it finds when that is new).
    ScriptLookup look();

private:
    ScriptRunner& runner_;
    std::string jobFolder_, exeDir_;
    Found found_;
    std::optional<ScriptLookup> last_;
};

} // namespace cd
