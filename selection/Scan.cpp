#include "selection/Scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace cd {

bool matchesJpgPattern(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string ext = name.substr(name.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 'j' && (ext[2] | 0x20) == 'p' &&
           (ext[3] | 0x20) == 'g';
}

ScanResult scanNewest(const std::string& folder) {
    ScanResult result;
    const std::string dirPath = folder.empty() ? std::string("/") : folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirPath.c_str()), closedir);
    if (!dir) return result;
    const int dirFd = dirfd(dir.get());
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !matchesJpgPattern(name)) continue;
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue; // broken links, folders, fifos, sockets and devices are not listed
        result.listedAny = true;
        if ((st.st_mode & S_IWUSR) == 0) continue; // read-only
        ScanEntry entry{name, static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                            st.st_mtim.tv_nsec};
        if (!result.chosen || entry.mtimeNs > result.chosen->mtimeNs ||
            (entry.mtimeNs == result.chosen->mtimeNs && entry.name > result.chosen->name))
            result.chosen = std::move(entry);
    }
    return result;
}

} // namespace cd
