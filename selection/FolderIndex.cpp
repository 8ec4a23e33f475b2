#include "selection/FolderIndex.h"

#include "platform/sys/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace cd {

namespace {

// Everything that can change which photo is the newest: a name appearing, going or being
// replaced, a file's contents (its size and last-write time), its times and permissions. The
// folder's own end (deleted, moved, unmounted, the watch dropped) and an overflowing queue
// come without asking.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// The size of an index (some 20,000 photos) from which its listing's leftovers are given back.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} << 20;

// The folder opened for the lookups of one run, closed at its end.
class Folder {
public:
    explicit Folder(const char* path) : fd_(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    int fd() const { return fd_.get(); }

private:
    FileDescriptor fd_;
};

// Whether an entry is looked at at every run: a link, or a file that has had several names
// (another process may still write to it through one of them, with no event here, also after
// that name is gone: so the file stays so while it is here, whatever name it moves to).
bool isVolatile(FolderIndex::State& state, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_nlink > 1) return true;
    return state.sharedInodes.count(static_cast<std::uint64_t>(st.st_ino)) > 0;
}

// Looks `name` up again, as the listing would, and keeps what it finds in `state`. Returns
// false when a file already here may have gained this name as another: the index may hold it
// under its first name as an ordinary file, so only a listing can tell.
bool restat(FolderIndex::State& state, int dirFd, const std::string& name) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        state.table.erase(name);
        state.volatileNames.erase(name);
        return true;
    }
    if (isVolatile(state, st)) {
        state.table.erase(name);
        state.volatileNames.insert(name);
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            return !state.sharedInodes.insert(static_cast<std::uint64_t>(st.st_ino)).second;
        return true;
    }
    state.volatileNames.erase(name);
    const EntryVerdict verdict = entryVerdict(st);
    if (verdict == EntryVerdict::PassedOver)
        state.table.erase(name);
    else
        state.table.put(name, PhotoRecord{static_cast<std::int64_t>(st.st_size), mtimeOf(st),
                                          verdict == EntryVerdict::Accepted});
    return true;
}

// The folder listed as `scanNewest` lists it, into a fresh state. `shared` are the files known
// to have had several names: they stay so, also those under a name the listing passes over,
// which may become a photo's by a rename. False when the folder cannot be read.
bool listInto(FolderIndex::State& state, const char* path,
              const std::unordered_set<std::uint64_t>& shared, const OutputNames* ours) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path), closedir);
    if (!dir) return false;
    state.sharedInodes = shared;
    const int dirFd = dirfd(dir.get());
    while (const dirent* e = readdir(dir.get())) {
        const std::size_t length = std::strlen(e->d_name);
        if (!isPhotoName(e->d_name, length)) continue;
        if (ours && ours->isOurs(std::string_view(e->d_name, length))) continue;
        if (e->d_type == DT_LNK) {
            state.volatileNames.emplace(e->d_name, length);
            continue;
        }
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        struct stat st {};
        if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const auto ino = static_cast<std::uint64_t>(st.st_ino);
        if (S_ISREG(st.st_mode) && (st.st_nlink > 1 || state.sharedInodes.count(ino))) {
            state.sharedInodes.insert(ino);
            state.volatileNames.emplace(e->d_name, length);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            state.volatileNames.emplace(e->d_name, length);
            continue;
        }
        const EntryVerdict verdict = entryVerdict(st);
        if (verdict == EntryVerdict::PassedOver) continue;
        state.table.appendListed(std::string_view(e->d_name, length),
                                 PhotoRecord{static_cast<std::int64_t>(st.st_size), mtimeOf(st),
                                             verdict == EntryVerdict::Accepted});
    }
    state.table.finishListing();
    // The vectors grew while listing; what they left behind goes back to the system, so that
    // a large folder costs what its index holds and no more. A small folder's leftovers are
    // less than a cycle's own buffers, which take them up again; trimming them would also
    // hand back the heap's top, whose pages every cycle after would fault in and zero anew.
    if (state.table.memoryBytes() >= kTrimAfterBytes) malloc_trim(0);
    return true;
}

// Where the listing and the index would answer differently. Names the index looks at at every
// run cannot differ; a name the listing finds is a link or has several names, which the index
// took for a plain file, is looked at to compare what it stands for now.
IndexDrift compare(const FolderIndex::State& index, const FolderIndex::State& listed,
                   const char* path) {
    IndexDrift d;
    const auto note = [&d](std::size_t& counter, std::string_view name) {
        ++counter;
        if (d.example.empty()) d.example = name;
    };
    listed.table.forEach([&](std::string_view name, const PhotoRecord& record) {
        if (index.volatileNames.count(std::string(name))) return;
        const std::optional<PhotoRecord> known = index.table.find(name);
        if (!known)
            note(d.missing, name);
        else if (*known != record)
            note(d.changed, name);
    });
    const Folder folder(path);
    for (const std::string& name : listed.volatileNames) {
        if (index.volatileNames.count(name)) continue;
        struct stat st {};
        const bool isFile = folder.fd() >= 0 && fstatat(folder.fd(), name.c_str(), &st, 0) == 0 &&
                            entryVerdict(st) != EntryVerdict::PassedOver;
        const std::optional<PhotoRecord> known = index.table.find(name);
        if (!known) {
            if (isFile) note(d.missing, name);
        } else if (!isFile ||
                   *known != PhotoRecord{static_cast<std::int64_t>(st.st_size), mtimeOf(st),
                                         entryVerdict(st) == EntryVerdict::Accepted}) {
            note(d.changed, name);
        }
    }
    index.table.forEach([&](std::string_view name, const PhotoRecord&) {
        if (!listed.table.find(name) && !listed.volatileNames.count(std::string(name)))
            note(d.extra, name);
    });
    return d;
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool eventsTrustedOn(std::int64_t fileSystemType) {
    // f_type as the kernel's magic numbers give it; compared on 32 bits, since some
    // architectures give it sign-extended.
    switch (static_cast<std::uint32_t>(fileSystemType)) {
    case 0x00006969u: // NFS
    case 0x0000517Bu: // SMB
    case 0xFF534D42u: // CIFS
    case 0xFE534D42u: // SMB2/3
    case 0x65735546u: // FUSE: sshfs, glusterfs, virtiofs, ...
    case 0x01021997u: // 9p
    case 0x00C36400u: // ceph
    case 0x5346414Fu: // AFS
    case 0x6B414653u: // kAFS
    case 0x73757245u: // Coda
    case 0x0000564Cu: // NCP
    case 0x01161970u: // GFS2
    case 0x7461636Fu: // OCFS2
    case 0x0BD00BD0u: // Lustre
    case 0x47504653u: // GPFS
    case 0x20030528u: // OrangeFS
    case 0x19830326u: // BeeGFS
    case 0x786F4256u: // VirtualBox shared folders
    case 0x7C7C6673u: // Parallels shared folders
    case 0xBACBACBCu: // VMware shared folders
        return false;
    default:
        return true;
    }
}

FolderIndex::FolderIndex(Options options) : options_(std::move(options)) {
    if (!options_.nowMs) options_.nowMs = steadyMs;
    if (!options_.addWatch)
        options_.addWatch = [](int fd, const char* path, std::uint32_t mask) {
            return inotify_add_watch(fd, path, mask);
        };
}

FolderIndex::~FolderIndex() {
    if (inotify_ >= 0) close(inotify_);
}

std::size_t FolderIndex::memoryBytes() const {
    std::size_t names = state_.volatileNames.bucket_count() * sizeof(void*);
    for (const std::string& name : state_.volatileNames)
        names += sizeof(std::string) + 2 * sizeof(void*) + name.capacity();
    names += state_.sharedInodes.bucket_count() * sizeof(void*) +
             state_.sharedInodes.size() * (sizeof(std::uint64_t) + 2 * sizeof(void*));
    return state_.table.memoryBytes() + names;
}

void FolderIndex::reset() {
    if (watch_ >= 0) inotify_rm_watch(inotify_, watch_);
    watch_ = -1;
    state_ = State{};
    mode_ = Mode::None;
    lost_ = false;
}

// Reads every pending event. Names are kept in order, a name repeated straight after itself
// once; `lost_` tells that events were lost or that the folder itself went.
bool FolderIndex::readEvents(std::vector<std::string>& names, std::vector<std::string>* arrivals) {
    if (inotify_ < 0) return false;
    const bool wasLost = lost_;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(inotify_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (const char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                lost_ = true;
                continue;
            }
            if (e->wd != watch_ || watch_ < 0) continue; // an earlier folder's
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                lost_ = true;
                continue;
            }
            if (e->len == 0) continue;
            const std::size_t length = strnlen(e->name, e->len);
            if (!counts(e->name, length)) {
                // Another name for a photo here, under a name the index passes over, would
                // let it change through that name unseen once moved elsewhere: such a new
                // name is looked at too.
                if (!(e->mask & (IN_CREATE | IN_MOVED_TO)) || (e->mask & IN_ISDIR)) continue;
            } else if ((e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && arrivals) {
                arrivals->emplace_back(e->name, length);
            }
            if (names.empty() || names.back() != std::string_view(e->name, length))
                names.emplace_back(e->name, length);
        }
    }
    return lost_ && !wasLost;
}

void FolderIndex::refresh(const char* path, const std::vector<std::string>& names,
                          std::initializer_list<State*> states) {
    if (names.empty()) return;
    const Folder folder(path);
    struct stat st {};
    if (folder.fd() < 0 || fstat(folder.fd(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
        lost_ = true;
        return;
    }
    for (const std::string& name : names) {
        if (!counts(name.data(), name.size())) {
            if (fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && st.st_nlink > 1) {
                for (State* state : states)
                    state->sharedInodes.insert(static_cast<std::uint64_t>(st.st_ino));
                lost_ = true;
            }
            continue;
        }
        for (State* state : states)
            if (!restat(*state, folder.fd(), name)) lost_ = true;
    }
}

FolderIndex::Arrivals FolderIndex::drain() {
    Arrivals arrived;
    std::vector<std::string> names;
    arrived.lost = readEvents(names, &arrived.names);
    if (mode_ == Mode::Indexed && !lost_)
        refresh(folder_.empty() ? "/" : folder_.c_str(), names, {&state_});
    return arrived;
}

void FolderIndex::build(const char* path, const struct stat& folder) {
    // Files that had several names in this very folder still may have.
    std::unordered_set<std::uint64_t> shared;
    if (static_cast<std::uint64_t>(folder.st_dev) == dev_ &&
        static_cast<std::uint64_t>(folder.st_ino) == ino_)
        shared = std::move(state_.sharedInodes);
    reset();
    mode_ = Mode::Listing;
    if (!options_.watch) return;
    struct statfs fs {};
    if (statfs(path, &fs) != 0 || !eventsTrustedOn(static_cast<std::int64_t>(fs.f_type))) return;
    if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    watch_ = options_.addWatch(inotify_, path, kWatchMask);
    if (watch_ < 0) return;
    // The watch must be on the folder just looked at, not on one that took its place since.
    struct stat again {};
    if (stat(path, &again) != 0 || again.st_dev != folder.st_dev || again.st_ino != folder.st_ino) {
        reset();
        mode_ = Mode::Listing;
        return;
    }
    dev_ = static_cast<std::uint64_t>(folder.st_dev);
    ino_ = static_cast<std::uint64_t>(folder.st_ino);
    // What is queued now happened before the listing, which sees its outcome.
    std::vector<std::string> before;
    readEvents(before, nullptr);
    lost_ = false;
    State listed;
    if (!listInto(listed, path, shared, ours())) {
        reset();
        mode_ = Mode::Listing;
        return;
    }
    ++listings_;
    lastListingMs_ = options_.nowMs();
    state_ = std::move(listed);
    mode_ = Mode::Indexed;
    // And what happened while it listed.
    std::vector<std::string> during;
    readEvents(during, nullptr);
    if (!lost_) refresh(path, during, {&state_});
}

void FolderIndex::safetyNet(const char* path) {
    State listed;
    if (!listInto(listed, path, state_.sharedInodes, ours())) {
        lost_ = true;
        return;
    }
    ++listings_;
    lastListingMs_ = options_.nowMs();
    // Whatever changed while it listed is looked at again in both, so that they differ only
    // where the index missed something.
    std::vector<std::string> during;
    readEvents(during, nullptr);
    if (!lost_) refresh(path, during, {&state_, &listed});
    if (lost_) return;
    IndexDrift drift = compare(state_, listed, path);
    if (drift.missing + drift.extra + drift.changed > 0 && options_.onDrift) {
        drift.folder = folder_;
        options_.onDrift(drift);
    }
    state_ = std::move(listed);
}

ScanResult FolderIndex::answer(const char* path) const {
    ScanResult result;
    result.listedAny = state_.table.size() > 0;
    bool found = false;
    std::string bestName;
    std::int64_t bestSize = 0;
    FileTime bestMtime;
    if (const auto top = state_.table.newest()) {
        found = true;
        bestName = top->name;
        bestSize = top->record.size;
        bestMtime = top->record.mtime;
    }
    if (!state_.volatileNames.empty()) {
        const Folder folder(path);
        for (const std::string& name : state_.volatileNames) {
            struct stat st {};
            if (folder.fd() < 0 || fstatat(folder.fd(), name.c_str(), &st, 0) != 0) continue;
            const EntryVerdict verdict = entryVerdict(st);
            if (verdict == EntryVerdict::PassedOver) continue;
            result.listedAny = true;
            if (verdict == EntryVerdict::Refused) continue;
            const FileTime mtime = mtimeOf(st);
            if (!found || mtime > bestMtime || (mtime == bestMtime && name > bestName)) {
                found = true;
                bestName = name;
                bestSize = static_cast<std::int64_t>(st.st_size);
                bestMtime = mtime;
            }
        }
    }
    if (found) result.chosen = PhotoIdentity{std::move(bestName), bestSize, bestMtime};
    return result;
}

bool FolderIndex::counts(const char* name, std::size_t length) const {
    return isPhotoName(name, length) && !(own_ && own_->isOurs(std::string_view(name, length)));
}

ScanResult FolderIndex::newest(const std::string& folder, const OutputNames* own) {
    if (folder != folder_) {
        reset();
        folder_ = folder;
    }
    const char* path = folder.empty() ? "/" : folder.c_str();
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // Missing, or no folder: the listing finds nothing, and the index waits for it.
        reset();
        ++listings_;
        return scanNewest(folder, own);
    }
    // The outputs passed over are part of what the index holds: others mean a listing.
    const OutputNames* here = ownOutputsIn(st, own);
    if (here ? !own_ || !(*own_ == *here) : own_.has_value()) {
        own_ = here ? std::optional<OutputNames>(*here) : std::nullopt;
        lost_ = true;
    }
    if (mode_ == Mode::Indexed) {
        if (static_cast<std::uint64_t>(st.st_dev) != dev_ ||
            static_cast<std::uint64_t>(st.st_ino) != ino_) {
            lost_ = true; // another folder at this path: replaced, mounted over, a link changed
        } else {
            std::vector<std::string> names;
            readEvents(names, nullptr);
            if (!lost_) refresh(path, names, {&state_});
        }
        if (!lost_ && options_.nowMs() - lastListingMs_ >= kSafetyNetMs) safetyNet(path);
    }
    if (mode_ != Mode::Indexed || lost_) {
        build(path, st);
        if (mode_ != Mode::Indexed || lost_) {
            ++listings_;
            return scanNewest(folder, own);
        }
    }
    return answer(path);
}

} // namespace cd
