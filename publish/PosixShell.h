#pragma once

#include "platform/sys/Dialogs.h"

#include <functional>
#include <string>

namespace cd {

// The desktop on Linux: documents go to the opener given (the window gives the desktop's
// default handler, platform/widgets/Desktop.h; the core knows no desktop), the upload script
// to its interpreter (scriptArgv) as a process of its own that outlives nothing of ours.
class PosixShell final : public Shell {
public:
    using DocumentOpener = std::function<void(const std::string& path)>;
    // Without an opener, opening a document does nothing.
    explicit PosixShell(DocumentOpener openDocument = {});

    void openDocument(const std::string& path) override;

    // When `script` is a regular file, starts it as scriptArgv says (the path is an argument,
    // no command line is ever built from text), in a session of its own, in
    // `workingDir`, with its standard streams on /dev/null and no other descriptor of ours.
    // It is not waited for and leaves no zombie: the intermediate child of a double fork is
    // reaped at once and the script is adopted by init. A missing script, or one that cannot be
    // started, is no error.
    void runScript(const std::string& script, const std::string& workingDir) override;

private:
    DocumentOpener openDocument_;
};

} // namespace cd
