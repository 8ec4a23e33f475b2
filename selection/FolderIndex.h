#pragma once

#include "selection/PhotoTable.h"
#include "selection/Scan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace cd {

// Whether the kernel's file-system events tell everything that happens in a folder on a file
// system of this type (statfs' f_type). Not on network, cluster and user-space file systems
// (NFS, SMB/CIFS, FUSE, 9p, ceph, a virtual machine's shared folders, ...): another machine's
// writes, or the server's own, raise no event here.
bool eventsTrustedOn(std::int64_t fileSystemType);

// What the safety-net listing found that the index did not know.
struct IndexDrift {
    std::string folder;
    std::size_t missing = 0; // listed, not in the index
    std::size_t extra = 0;   // in the index, no longer listed
    std::size_t changed = 0; // in both, with another size, time, permission or kind
    std::string example;     // the first such name
};

// The working folder's photo-named entries, kept in memory and brought up to date from the
// kernel's file-system events (inotify), so that a run finds the newest photo without listing
// the folder. Its answer is always the one `scanNewest` would give at that moment.
//
// Events only say which names to look at again: each named entry is looked up afresh, so
// their order and how the kernel merges them do not matter. Where events cannot be trusted the
// answer is a full listing, as `scanNewest` makes it:
// - a folder on a file system `eventsTrustedOn` refuses, or one whose watch cannot be set
//   (the inotify limits): a listing at every run, and the watch tried again;
// - an event queue that overflowed, a watch the kernel dropped, the folder deleted, moved,
//   unmounted, or another folder found at its path (device and inode compared at every run),
//   a changed folder: one listing, which the index is built again from;
// - entries that are symbolic links, and files that have had more than one name while here:
//   their targets and other names (or a writer holding one open) change them without an event
//   in this folder, so those few are looked at again at every run (a new name for a file
//   already here means a listing, to find its other names). A file here given a second name
//   in another folder raises no event at all: only the safety net below finds it;
// - every 10 minutes a full listing anyway, compared with the index: a difference goes to the
//   drift hook, and the index is rebuilt from the listing.
// The index holds no descriptor of the folder between runs (it would keep a file system from
// being unmounted), only the watch.
class FolderIndex {
public:
    static constexpr std::int64_t kSafetyNetMs = 10 * 60 * 1000;

    struct Options {
        // Monotonic milliseconds, for the safety-net listing.
        std::function<std::int64_t()> nowMs;
        // Told of every difference the safety-net listing finds.
        std::function<void(const IndexDrift&)> onDrift;
        // Sets the folder's watch; inotify_add_watch unless a test stands in for it.
        std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;
        // False for a single lookup (a publisher's --once): each answer is a listing, and no
        // inotify instance is made, whose watch nobody would read and whose close waits for
        // the kernel's grace period.
        bool watch = true;
    };

    explicit FolderIndex(Options options);
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The newest photo of `folder` (an empty text is the root), as `scanNewest(folder, own)`.
    // Reads the pending events first, without blocking. Other outputs than the last lookup's,
    // or outputs that now go into this folder or no longer do, mean a listing.
    ScanResult newest(const std::string& folder, const OutputNames* own = nullptr);

    // What arrived in the folder: photo-named entries closed after writing or moved in.
    struct Arrivals {
        std::vector<std::string> names;
        bool lost = false; // events were lost, or the folder itself went: anything may have
    };
    // Reads the pending events without blocking and brings the index up to date; says what
    // arrived since the events were last read (here or by a lookup).
    Arrivals drain();

    // The inotify descriptor, readable while events are pending; -1 when there is none.
    int descriptor() const { return inotify_; }

    enum class Mode {
        None,    // nothing looked at yet, or the folder is missing
        Indexed, // answers from the index
        Listing, // answers from a full listing at every run
    };
    Mode mode() const { return mode_; }
    // Full listings made so far (the first one, rebuilds, safety nets, listing-mode runs).
    std::size_t listings() const { return listings_; }
    // Photo-named regular files in the index, and the bytes it holds for them.
    std::size_t photoCount() const { return state_.table.size(); }
    std::size_t memoryBytes() const;

    // What the index knows of a folder: the table, the names looked at at every run, and the
    // files (inode numbers) seen with more than one name.
    struct State {
        PhotoTable table;
        std::unordered_set<std::string> volatileNames;
        std::unordered_set<std::uint64_t> sharedInodes;
    };

private:
    void reset();
    void build(const char* path, const struct stat& folder);
    bool readEvents(std::vector<std::string>& names, std::vector<std::string>* arrivals);
    void refresh(const char* path, const std::vector<std::string>& names,
                 std::initializer_list<State*> states);
    void safetyNet(const char* path);
    ScanResult answer(const char* path) const;

    // Whether an entry so named counts: a photo's name, and not one of our own outputs here.
    bool counts(const char* name, std::size_t length) const;
    const OutputNames* ours() const { return own_ ? &*own_ : nullptr; }

    Options options_;
    std::optional<OutputNames> own_; // the outputs passed over, when they go into this folder
    int inotify_ = -1;
    int watch_ = -1;
    Mode mode_ = Mode::None;
    bool lost_ = false;
    std::string folder_;
    std::uint64_t dev_ = 0;
    std::uint64_t ino_ = 0;
    std::int64_t lastListingMs_ = 0;
    std::size_t listings_ = 0;
    State state_;
};

} // namespace cd
