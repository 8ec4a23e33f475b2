#pragma once

#include <string>

namespace cd {

// The file that a write of `path` replaces. A user who linked a file elsewhere (a web folder,
// a shared configuration) wants the link kept and what it points at renewed, so a symbolic link
// is followed, link after link, to the last name in the chain: relative targets are taken from
// the folder of the link that holds them. That name need not exist (a dangling link gets its
// target created). `error` is the errno of a chain that cannot be followed (ELOOP for a loop or
// one too long, that of lstat or readlink otherwise), and then `path` is empty.
struct LinkTarget {
    std::string path;
    int error = 0;
};
LinkTarget writeTargetOf(const std::string& path);

// The folder part of a path ("." for a bare name, "/" for a name in the root) and the name.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// Whether `path` is a folder (after symbolic links); false for an empty path.
bool isFolder(const std::string& path);

} // namespace cd
