#include "selection/Scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace cd {

namespace {

bool endsInJpg(const char* name, std::size_t length) {
    if (length < 4) return false;
    const char* ext = name + length - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'j' && (ext[2] | 0x20) == 'p' &&
           (ext[3] | 0x20) == 'g';
}

// Entries whose type the listing already gives as something other than a file or a link can
// never be a photo; only the rest are looked up. A file system that gives no type
// (DT_UNKNOWN) has each of its entries looked up.
bool mayBeAFile(unsigned char type) {
    return type == DT_REG || type == DT_LNK || type == DT_UNKNOWN;
}

} // namespace

bool matchesJpgPattern(const std::string& name) {
    return endsInJpg(name.data(), name.size());
}

bool isPhotoName(const char* name, std::size_t length) {
    return length > 0 && name[0] != '.' && endsInJpg(name, length);
}

EntryVerdict entryVerdict(const struct stat& followed) {
    if (!S_ISREG(followed.st_mode)) return EntryVerdict::PassedOver;
    if ((followed.st_mode & S_IWUSR) == 0) return EntryVerdict::Refused;
    return EntryVerdict::Accepted;
}

const OutputNames* ownOutputsIn(const struct stat& folder, const OutputNames* own) {
    if (!own) return nullptr;
    struct stat there {};
    const bool same = stat(own->folder().c_str(), &there) == 0 && folder.st_dev == there.st_dev &&
                      folder.st_ino == there.st_ino;
    return same ? own : nullptr;
}

ScanResult scanNewest(const std::string& folder, const OutputNames* own) {
    ScanResult result;
    const char* dirPath = folder.empty() ? "/" : folder.c_str();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirPath), closedir);
    if (!dir) return result;
    const int dirFd = dirfd(dir.get());
    if (own) {
        struct stat here {};
        own = fstat(dirFd, &here) == 0 ? ownOutputsIn(here, own) : nullptr;
    }
    // The newest so far; its name is copied only when it changes hands, into the same string.
    bool found = false;
    std::string bestName;
    struct stat best {};
    FileTime bestMtime;
    while (const dirent* e = readdir(dir.get())) {
        const char* name = e->d_name;
        if (name[0] == '.' || !mayBeAFile(e->d_type)) continue;
        const std::size_t length = std::strlen(name);
        if (!isPhotoName(name, length)) continue;
        if (own && own->isOurs(std::string_view(name, length))) continue;
        struct stat st {};
        if (fstatat(dirFd, name, &st, 0) != 0) continue;
        const EntryVerdict verdict = entryVerdict(st);
        // Broken links, and links to folders, fifos, sockets and devices, are not listed.
        if (verdict == EntryVerdict::PassedOver) continue;
        result.listedAny = true;
        if (verdict == EntryVerdict::Refused) continue;
        const FileTime mtime = mtimeOf(st);
        if (!found || mtime > bestMtime ||
            (mtime == bestMtime && std::strcmp(name, bestName.c_str()) > 0)) {
            found = true;
            bestName.assign(name, length);
            best = st;
            bestMtime = mtime;
        }
    }
    if (found) result.chosen = photoIdentity(std::move(bestName), best);
    return result;
}

} // namespace cd
