#pragma once

#include "cycle/UpdateCycle.h"
#include "platform/sys/Dialogs.h"
#include "platform/sys/EventLoop.h"
#include "processes/UploadSupervisor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

private:
    ScriptObserver* observer_ = nullptr;
    UploadSupervisor supervisor_;
};

// The cycle's last step in both front ends: the upload script found in `folders`
// (findUploadScript, at each start: a script put in place or taken away counts from the next
// publish), handed to `runner` to run in its own folder. Nothing when there is none.
class UploadStep final : public UploadScript {
public:
    UploadStep(ScriptRunner& runner, std::vector<std::string> folders)
        : runner_(runner), folders_(std::move(folders)) {}
    void start() override;
    // The script a start would run now.
    std::optional<std::string> script() const;

private:
    ScriptRunner& runner_;
    std::vector<std::string> folders_;
};

} // namespace cd
