#pragma once

#include "platform/sys/Dialogs.h"
#include "platform/sys/EventLoop.h"
#include "processes/UploadStep.h"

#include <functional>
#include <string>

namespace cd {

// The desktop on Linux: documents go to the opener given (the window gives the desktop's
// default handler, platform/widgets/Desktop.h; the core knows no desktop), the upload script
// to SupervisedScripts on the window's loop, without a time limit.
class PosixShell final : public Shell {
public:
    using DocumentOpener = std::function<void(const std::string& path)>;
    // Without an opener, opening a document does nothing.
    explicit PosixShell(EventLoop& loop, DocumentOpener openDocument = {});
    // A script still running is left running: the window never ends the user's script.
    ~PosixShell() override;

    void openDocument(const std::string& path) override;

    // Starts `script` in `workingDir` as SupervisedScripts does, with standard input on
    // /dev/null and no other descriptor of ours. It is not waited for: the loop reaps it when
    // it ends and tells the observer how it went, so it leaves no zombie even where the first
    // process of the machine reaps nothing. It is never killed, whatever it takes. One that
    // cannot be started is no error.
    void runScript(const std::string& script, const std::string& workingDir) override {
        scripts_.runScript(script, workingDir);
    }

    // Who hears of busy scripts and their ends; nullptr: nobody.
    void setObserver(ScriptObserver* observer) { scripts_.setObserver(observer); }
    bool scriptRunning() const { return scripts_.running(); }

private:
    DocumentOpener openDocument_;
    SupervisedScripts scripts_;
};

} // namespace cd
