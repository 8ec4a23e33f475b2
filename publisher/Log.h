#pragma once

#include "job/Messages.h"

#include <ctime>
#include <string>

namespace cd {

// Whether stderr is the journal's stream: JOURNAL_STREAM names its device and inode.
bool stderrIsJournal();

// Whether one of Qt's messages is only its notice that XDG_RUNTIME_DIR is not set. Outside a
// session (cron, a service without a user manager) that is the normal case, and Qt makes a folder
// of its own; at every run the line would fill cron's mail. Qt's other runtime-folder warnings (a
// folder of the wrong owner or mode) say something is wrong and are not this.
bool isUnsetRuntimeDirNotice(const std::string& qtMessage);

// The publisher's lines on stderr, each written whole in one call. On the journal a line gets
// the journal's priority prefix instead of a time stamp (the journal keeps its own time);
// elsewhere it starts with the local time.
class Log final : public JobLog {
public:
    explicit Log(bool journal) : journal_(journal) {}
    void info(const std::string& text) const override { line(6, text); }
    void warning(const std::string& text) const override { line(4, text); }
    void error(const std::string& text) const override { line(3, text); }

private:
    void line(int priority, const std::string& text) const;
    bool journal_;
};

} // namespace cd
