#pragma once

#include "cycle/UpdateCycle.h"
#include "platform/sys/Dialogs.h"
#include "platform/sys/EventLoop.h"
#include "processes/UploadSupervisor.h"

#include <functional>
#include <string>

namespace cd {

// The desktop on Linux: documents go to the opener given (the window gives the desktop's
// default handler, platform/widgets/Desktop.h; the core knows no desktop), the upload script
// to its interpreter (scriptArgv) under an UploadSupervisor on the window's loop.
class PosixShell final : public Shell {
public:
    using DocumentOpener = std::function<void(const std::string& path)>;
    // Without an opener, opening a document does nothing.
    explicit PosixShell(EventLoop& loop, DocumentOpener openDocument = {});
    // A script still running is left running: the window never ends the user's script.
    ~PosixShell() override;

    void openDocument(const std::string& path) override;

    // When `script` is a regular file, starts it as scriptArgv says (the path is an argument,
    // no command line is ever built from text), in a process group of its own, in
    // `workingDir`, with standard input on /dev/null, its output captured (the last 2 KiB) and
    // no other descriptor of ours. It is not waited for: the loop reaps it when it ends and
    // tells the observer how it went, so it leaves no zombie even where the first process of
    // the machine reaps nothing. While one is running, a new request makes it run once more
    // when that one ends (never more than one running, never a backlog), and the observer
    // hears that it was busy. It is never killed, whatever it takes. A missing script, or one
    // that cannot be started, is no error.
    void runScript(const std::string& script, const std::string& workingDir) override;

    // Who hears of busy scripts and their ends; nullptr: nobody.
    void setObserver(ScriptObserver* observer) { observer_ = observer; }
    bool scriptRunning() const { return scripts_.running(); }

private:
    DocumentOpener openDocument_;
    ScriptObserver* observer_ = nullptr;
    UploadSupervisor scripts_;
};

// The script `folder`/ftpCaricaImm.bat started through the desktop seam, in `folder`, not
// waited for.
class ShellUploadScript final : public UploadScript {
public:
    ShellUploadScript(Shell& shell, std::string folder)
        : shell_(shell), folder_(std::move(folder)) {}
    void start() override;

private:
    Shell& shell_;
    std::string folder_;
};

} // namespace cd
