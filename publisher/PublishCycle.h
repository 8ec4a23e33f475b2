#pragma once

#include "platform/sys/Clock.h"
#include "settings/Settings.h"

#include <string>

namespace cd {

struct CycleResult {
    enum Kind { Published, NothingNew, Failed } kind = NothingNew;
    std::string photo;   // the photo published
    std::string message; // a failure's text, as the window's error box shows it
};

// The core update cycle over the settings file's values, as the window runs it over its
// controls; it remembers the last photo from one run to the next.
class PublishCycle {
public:
    explicit PublishCycle(const Clock& clock) : clock_(clock) {}
    CycleResult run(const Settings& settings, bool sequence);

private:
    const Clock& clock_;
};

} // namespace cd
