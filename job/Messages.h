#pragma once

#include <optional>
#include <string>

namespace cd {

// Where a job's messages go: the publisher's stderr lines (publisher/Log.h).
class JobLog {
public:
    virtual ~JobLog() = default;
    virtual void info(const std::string& text) const = 0;
    virtual void warning(const std::string& text) const = 0;
    virtual void error(const std::string& text) const = 0;
};

// Keeps a repeating outcome to one message: an outcome is told when it differs from the last
// one told, so that a failure every minute is one line until something else happens.
// `failed` and `succeeded` serve outcomes whose success goes unsaid until it ends a failure;
// `changed` serves those each of which is told, the successes too.
class RepeatFilter {
public:
    // Whether to tell `outcome`: true when it differs from the last one (or is the first).
    bool changed(const std::string& outcome);
    // Whether to tell the failure `what`: false when it repeats the last one told.
    bool failed(const std::string& what) { return changed(what); }
    // Whether to tell a success as the recovery: true when it ends a failure. The next failure
    // is told whatever it is.
    bool succeeded();

private:
    std::optional<std::string> last_;
};

} // namespace cd
