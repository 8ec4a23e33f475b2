/*
 * Checks whether a path can be offered as a photo and loads one for preview, both following
 * symlinks only through the system calls they make and both turning away a path with a NUL in it.
 */
#include "selection/PreviewLoad.h"

#include "files/PhotoFile.h"
#include "platform/sys/Error.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace cd {

bool photoExists(const std::string& path) {
    // The C interface would stop at the NUL and test another name.
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    std::tm local{};
    const std::time_t mtime = st.st_mtim.tv_sec;
    if (::localtime_r(&mtime, &local) == nullptr) return false;
    const int year = local.tm_year + 1900;
    // Judged on the local year, so a time near New Year can pass in one time zone and fail in
    // another.
    return year >= 1980 && year <= 2107;
}

std::shared_ptr<const PreviewPhoto> loadPreviewPhoto(const std::string& path) {
    // Reported as a missing file, in line with photoExists.
    if (path.find('\0') != std::string::npos) throw cannotOpenFile(path, ENOENT);
    PhotoFile file = readPhotoFile(path);
    if (!file.ok()) throw cannotOpenFile(path, file.errnum);
    return PreviewPhoto::fromBytes(std::make_shared<const UnfilledBytes>(std::move(file.bytes)));
}

} // namespace cd
