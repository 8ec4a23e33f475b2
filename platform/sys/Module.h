#pragma once

#include <string>

namespace cd {

// A part of the program that brings large libraries with it (the video encoder and its
// codecs) is built as a module of its own, loaded the first time a job uses it: a run that
// does not use it does not pay for loading them. The module NAME is the file
// corvane-dravel-NAME.so, looked for beside the executable (the build tree), then in the
// install's module folder, found from the executable's folder (so a prefix moved as a whole
// still finds its own). It exports `cd_module_NAME`, the entry its interface header
// describes.
//
// Returns that entry, loaded once and kept for the process's life. `linkedIn`, when not null,
// is the entry of an implementation linked into this program (the tests), used as it is.
// Throws cd::Error naming the module and the loader's reason when it is missing or broken.
const void* moduleEntry(const std::string& name, const void* linkedIn);

// The file name of the module NAME.
std::string moduleFileName(const std::string& name);

// The running program's folder, as the kernel names it (no link in it), where the modules are
// looked for first; empty when it cannot be read.
std::string executableFolder();

} // namespace cd
