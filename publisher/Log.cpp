/*
 * Formats log lines and writes them to the stderr descriptor without stdio buffering; two helpers
 * recognise the journal's stream and one Qt notice.
 */
#include "publisher/Log.h"

#include "reporting/Journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

bool stderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    // The variable is inherited, so it can still name the journal after stderr was redirected;
    // fstat settles it.
    return st.st_dev == dev && st.st_ino == ino;
}

bool isUnsetRuntimeDirNotice(const std::string& qtMessage) {
    // Searching back from position 0 makes this a prefix test.
    return qtMessage.rfind("QStandardPaths: XDG_RUNTIME_DIR not set,", 0) == 0;
}

void Log::line(int priority, const std::string& text) const {
    std::string out;
    if (journal_) {
        out += '<';
        out += std::to_string(priority);
        out += '>';
    } else {
        out += journalTime(std::time(nullptr));
        out += ' ';
    }
    out += text;
    out += '\n';
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        // A short write resumes at the first unsent byte; an interrupted one is retried.
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nowhere to say it
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace cd
