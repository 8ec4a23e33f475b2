#pragma once

#include "platform/sys/Clock.h"
#include "platform/sys/CurrentDir.h"
#include "platform/sys/Dialogs.h"
#include "platform/sys/ErrorReporter.h"
#include "platform/sys/EventLoop.h"

#include <QPoint>

#include <functional>
#include <string>

namespace cd {

// Where the pointer is on the screen, read at the moment a handler asks.
class Pointer {
public:
    virtual ~Pointer() = default;
    virtual QPoint globalPos() const = 0;
};

// Everything the windows need from outside, injected so tests can drive time, answer dialogs,
// place the pointer and catch what would be started.
struct Services {
    EventLoop& loop;
    Clock& clock;
    Dialogs& dialogs;
    Shell& shell;
    Pointer& pointer;
    const Dispatcher& dispatch;
    // The process's current directory, asked afresh at each use.
    std::function<std::string()> currentDir;
    // The folder of the program's own executable, without a trailing "/".
    std::string exeDir;
    // The source tree the program was built from, where a build that was never installed
    // finds its help page; empty for none.
    std::string sourceDir = {};
};

} // namespace cd
