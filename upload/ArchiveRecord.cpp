#include "upload/ArchiveRecord.h"

#include "files/AtomicFile.h"
#include "files/PhotoFile.h"
#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"

#include <sstream>

namespace cd {

namespace {

constexpr const char* kHeader = "CorDravel archive record 1";

bool plain(const std::string& name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return !name.empty();
}

} // namespace

ArchiveRecord::ArchiveRecord(std::string path, std::string url)
    : path_(std::move(path)), url_(std::move(url)) {
    const PhotoFile file = readPhotoFile(path_);
    if (!file.ok()) return;
    std::istringstream in(std::string(file.bytes.begin(), file.bytes.end()));
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return;
    if (!std::getline(in, line) || line != "url " + url_) return;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "sent") {
            Sent s;
            long long modified = 0;
            if (!(fields >> s.size >> modified)) continue;
            s.modified = static_cast<std::time_t>(modified);
            std::string name;
            std::getline(fields >> std::ws, name);
            if (plain(name)) sent_[name] = s;
        } else if (kind == "pending" || kind == "dropped") {
            std::string name;
            std::getline(fields >> std::ws, name);
            if (plain(name)) (kind == "pending" ? pending_ : dropped_).insert(name);
        }
    }
}

bool ArchiveRecord::done(const std::string& name) const {
    return sent_.count(name) != 0 || dropped_.count(name) != 0;
}

std::string ArchiveRecord::write() const {
    std::string text = std::string(kHeader) + "\nurl " + url_ + "\n";
    for (const std::string& name : pending_)
        text += "pending " + name + "\n";
    for (const auto& [name, s] : sent_)
        text += "sent " + std::to_string(s.size) + " " +
                std::to_string(static_cast<long long>(s.modified)) + " " + name + "\n";
    for (const std::string& name : dropped_)
        text += "dropped " + name + "\n";
    try {
        writeFileAtomically(path_, text);
    } catch (...) {
        return currentErrorMessage();
    }
    return {};
}

std::string ArchiveRecord::begin(const std::string& name) {
    if (!plain(name) || !pending_.insert(name).second) return {};
    return write();
}

std::string ArchiveRecord::sentWhole(const std::string& name, Sent sent) {
    pending_.erase(name);
    if (plain(name)) sent_[name] = sent;
    return write();
}

std::string ArchiveRecord::drop(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        pending_.erase(name);
        if (plain(name)) dropped_.insert(name);
    }
    return write();
}

std::string ArchiveRecord::removed(const std::vector<std::string>& names) {
    // Not to be sent again while the local copy stays.
    for (const std::string& name : names)
        if (sent_.erase(name)) dropped_.insert(name);
    return write();
}

std::string ArchiveRecord::keepOnly(const std::set<std::string>& onDisk, bool keepSent) {
    bool changed = false;
    for (auto it = dropped_.begin(); it != dropped_.end();) {
        const bool gone = onDisk.count(*it) == 0;
        changed |= gone;
        it = gone ? dropped_.erase(it) : std::next(it);
    }
    for (auto it = sent_.begin(); it != sent_.end();) {
        const bool gone = !keepSent && onDisk.count(it->first) == 0;
        changed |= gone;
        it = gone ? sent_.erase(it) : std::next(it);
    }
    return changed ? write() : std::string();
}

std::string archiveRecordPathFor(const std::string& journalPath, int number) {
    return folderOf(journalPath) + "/CorDravel.archive" + std::to_string(number);
}

} // namespace cd
