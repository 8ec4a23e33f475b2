#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cd {

// What one remote archive has of this job's dated copies, kept in a small file beside the
// journal ("CorDravel.archive1" for DestinazioneSequenza1), so that a restart, a SIGKILL or a
// reboot sends each copy once. The queue itself is the copies on the disk that the record does
// not name.
//
// A copy is "pending" from just before its transfer begins until its end is recorded: one left
// pending by a kill is looked at on the server before it is sent again. "sent" keeps the size
// and the local modification time (the age the remote retention goes by); "dropped" is a copy
// the backlog's cap let go, or one the remote retention removed: never to be sent (again).
//
// The file is a line naming the destination's URL as shown (a record of another URL counts for
// nothing), then one line a change, each saying what its name is from then on ("pending NAME",
// "sent SIZE MTIME NAME", "dropped NAME", "forget NAME"), read in order. A change is appended
// and synced before the call returns, so what the caller does next (a transfer begins) comes
// after it on the disk, and a change costs one short line, not the whole record. Once the
// lines outnumber the entries by kRewriteSlack, the record is written whole again through the
// program's atomic file writer. A kill leaves at most a torn last line, which counts for
// nothing (its change was not made); the next change writes the record whole first. A record
// written whole by an earlier version (every entry once) reads the same. A file that cannot be
// read is an empty record.
class ArchiveRecord {
public:
    struct Sent {
        std::uint64_t size = 0;
        std::time_t modified = 0;
        bool operator==(const Sent&) const = default;
    };

    // Lines appended beyond the entries before the record is written whole again.
    static constexpr std::size_t kRewriteSlack = 256;

    ArchiveRecord(std::string path, std::string url);

    const std::string& path() const { return path_; }
    // Sent or dropped: not to be sent.
    bool done(const std::string& name) const;
    bool pending(const std::string& name) const { return pending_.count(name) != 0; }
    const std::map<std::string, Sent>& sent() const { return sent_; }
    const std::set<std::string>& pendingNames() const { return pending_; }
    const std::set<std::string>& dropped() const { return dropped_; }

    // Each returns why the file could not be written, or nothing (empty) when it was.
    std::string begin(const std::string& name);
    std::string sentWhole(const std::string& name, Sent sent);
    std::string drop(const std::vector<std::string>& names);
    // Copies the remote retention removed from the server.
    std::string removed(const std::vector<std::string>& names);
    // Forgets what no longer matters: the entries of copies that are gone from the disk, but a
    // sent one while the remote retention still has to remove it (`keepSent`).
    std::string keepOnly(const std::set<std::string>& onDisk, bool keepSent);

    // Lines in the file now (the two header lines not counted).
    std::size_t lines() const { return lines_; }

private:
    void apply(const std::string& line);
    // Appends `changes` (whole lines), or writes the record whole when due.
    std::string write(const std::string& changes);
    std::string writeWhole();

    std::string path_;
    std::string url_;
    std::map<std::string, Sent> sent_;
    std::set<std::string> pending_;
    std::set<std::string> dropped_;
    std::size_t lines_ = 0;
    bool whole_ = false; // the file ends with a whole line: appending to it is sound
};

// "CorDravel.archive<N>" beside the journal at `journalPath`.
std::string archiveRecordPathFor(const std::string& journalPath, int number);

} // namespace cd
