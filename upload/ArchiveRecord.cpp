/*
 * Tracks which copies are pending, sent or dropped for one destination URL, in memory and in a
 * text log. The constructor replays the log through apply. After that, each change updates the
 * sets first and then hands its lines to write, which either appends and syncs them or rewrites
 * the file from the sets; whole_ and lines_ decide which. A failed write comes back as text and
 * clears whole_, so the next write starts from the sets and not from the file's uncertain tail.
 */
#include "upload/ArchiveRecord.h"

#include "files/AtomicFile.h"
#include "files/PhotoFile.h"
#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace cd {

namespace {

constexpr const char* kHeader = "CorDravel archive record 1";

// A line break in a name would split its entry in two, so control characters are refused, as is an
// empty name. The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
// negative and count as below 0x20.
bool plain(const std::string& name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return !name.empty();
}

std::string sentLine(const std::string& name, const ArchiveRecord::Sent& s) {
    return "sent " + std::to_string(s.size) + " " +
           std::to_string(static_cast<long long>(s.modified)) + " " + name + "\n";
}

// Appends `text` to the existing file at `path` and syncs it; false with errno set when it
// could not (the file may then end in a torn line).
bool appendSynced(const std::string& path, const std::string& text) {
    // Without O_CREAT, a file that has vanished makes the open fail; write then clears whole_, and
    // the next write creates the file with its header instead of leaving lines without one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close may overwrite errno, which the caller turns into its message, so the value is
            // kept across it.
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            errno = e;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return false;
    }
    return ::close(fd) == 0 || errno == EINTR;
}

} // namespace

ArchiveRecord::ArchiveRecord(std::string path, std::string url)
    : path_(std::move(path)), url_(std::move(url)) {
    const PhotoFile file = readPhotoFile(path_);
    // An early return here or at the header check leaves the record empty and whole_ false, so the
    // first write replaces the file.
    if (!file.ok()) return;
    const std::string text(file.bytes.begin(), file.bytes.end());
    const std::string head = std::string(kHeader) + "\nurl " + url_ + "\n";
    if (text.compare(0, head.size(), head) != 0) return;
    // A last line without its end is a change a kill cut short: not made.
    const std::size_t end = text.rfind('\n') + 1;
    std::istringstream body(text.substr(head.size(), end - head.size()));
    std::string line;
    while (std::getline(body, line)) {
        apply(line);
        ++lines_;
    }
    whole_ = end == text.size();
}

void ArchiveRecord::apply(const std::string& line) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    Sent s;
    if (kind == "sent") {
        long long modified = 0;
        if (!(fields >> s.size >> modified)) return;
        s.modified = static_cast<std::time_t>(modified);
    } else if (kind != "pending" && kind != "dropped" && kind != "forget") {
        return;
    }
    std::string name;
    // The name is the rest of the line, so spaces inside it survive.
    std::getline(fields >> std::ws, name);
    if (!plain(name)) return;
    // Taken out of all three first, so a name has one state at most and the latest line wins;
    // "forget" needs nothing more.
    pending_.erase(name);
    sent_.erase(name);
    dropped_.erase(name);
    if (kind == "sent") sent_[name] = s;
    if (kind == "pending") pending_.insert(name);
    if (kind == "dropped") dropped_.insert(name);
}

bool ArchiveRecord::done(const std::string& name) const {
    return sent_.count(name) != 0 || dropped_.count(name) != 0;
}

std::string ArchiveRecord::writeWhole() {
    std::string text = std::string(kHeader) + "\nurl " + url_ + "\n";
    for (const std::string& name : pending_)
        text += "pending " + name + "\n";
    for (const auto& [name, s] : sent_)
        text += sentLine(name, s);
    for (const std::string& name : dropped_)
        text += "dropped " + name + "\n";
    try {
        writeFileAtomically(path_, text);
    } catch (...) {
        whole_ = false;
        return currentErrorMessage();
    }
    lines_ = pending_.size() + sent_.size() + dropped_.size();
    whole_ = true;
    return {};
}

std::string ArchiveRecord::write(const std::string& changes) {
    const std::size_t entries = pending_.size() + sent_.size() + dropped_.size();
    // The callers have already changed the sets, so a whole write includes `changes`. With 10
    // entries, 266 lines still allow an append, while 267 bring the rewrite, which sets lines_
    // back to 10.
    if (!whole_ || lines_ > entries + kRewriteSlack) return writeWhole();
    if (changes.empty()) return {};
    if (!appendSynced(path_, changes)) {
        const std::string reason = systemReason(errno);
        // What the file ends with is not known now: the next change writes it whole.
        whole_ = false;
        return "Cannot write file \"" + path_ + "\". " + reason;
    }
    for (const char c : changes)
        lines_ += c == '\n';
    return {};
}

std::string ArchiveRecord::begin(const std::string& name) {
    if (!plain(name) || !pending_.insert(name).second) return {};
    sent_.erase(name);
    dropped_.erase(name);
    return write("pending " + name + "\n");
}

std::string ArchiveRecord::sentWhole(const std::string& name, Sent sent) {
    if (!plain(name)) return {};
    pending_.erase(name);
    dropped_.erase(name);
    sent_[name] = sent;
    return write(sentLine(name, sent));
}

std::string ArchiveRecord::drop(const std::vector<std::string>& names) {
    std::string changes;
    for (const std::string& name : names) {
        if (!plain(name)) continue;
        pending_.erase(name);
        sent_.erase(name);
        if (dropped_.insert(name).second) changes += "dropped " + name + "\n";
    }
    return write(changes);
}

std::string ArchiveRecord::removed(const std::vector<std::string>& names) {
    // Not to be sent again while the local copy stays.
    std::string changes;
    // Just the names held as sent become dropped; one that is unknown, or repeated in the list,
    // adds no line.
    for (const std::string& name : names)
        if (sent_.erase(name)) {
            dropped_.insert(name);
            changes += "dropped " + name + "\n";
        }
    return write(changes);
}

std::string ArchiveRecord::keepOnly(const std::set<std::string>& onDisk, bool keepSent) {
    std::string changes;
    // A dropped name has to stay while its copy is on the disk, or done() would no longer hold the
    // copy back. Pending names are left alone here, even when their copy is gone.
    for (auto it = dropped_.begin(); it != dropped_.end();) {
        const bool gone = onDisk.count(*it) == 0;
        if (gone) changes += "forget " + *it + "\n";
        it = gone ? dropped_.erase(it) : std::next(it);
    }
    for (auto it = sent_.begin(); it != sent_.end();) {
        const bool gone = !keepSent && onDisk.count(it->first) == 0;
        if (gone) changes += "forget " + it->first + "\n";
        it = gone ? sent_.erase(it) : std::next(it);
    }
    return changes.empty() ? std::string() : write(changes);
}

std::string archiveRecordPathFor(const std::string& journalPath, int number) {
    return folderOf(journalPath) + "/CorDravel.archive" + std::to_string(number);
}

} // namespace cd
