/*
 * Loads shared objects by module name and remembers their entries. moduleEntry derives the file
 * and symbol names, tries the candidate paths in order and stores the entry it finds in a map
 * guarded by loadLock. Only successes are stored, so a failed load is tried afresh on the next
 * call.
 */
#include "platform/sys/Module.h"

#include "platform/sys/Error.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

namespace cd {

std::string executableFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string below is built from the count n.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

namespace {

// CD_MODULE_RELDIR must be a string literal, as it is joined to its neighbours at compile time. An
// unknown folder gives no candidates, which moduleEntry reports in its last error.
std::vector<std::string> candidates(const std::string& file) {
    const std::string folder = executableFolder();
    if (folder.empty()) return {};
    return {folder + "/" + file, folder + "/" CD_MODULE_RELDIR "/" + file};
}

std::mutex loadLock;
std::map<std::string, const void*>& loaded() {
    static std::map<std::string, const void*> entries;
    return entries;
}

} // namespace

std::string moduleFileName(const std::string& name) {
    return "corvane-dravel-" + name + ".so";
}

const void* moduleEntry(const std::string& name, const void* linkedIn) {
    // Returned without being stored: a later call for the same name with null still looks for the
    // file.
    if (linkedIn) return linkedIn;
    // Held across dlopen, so a second thread asking for the same module waits and then finds the
    // entry in the map. The mutex is not recursive: a module's static initialisers must not call
    // back into this path.
    const std::lock_guard<std::mutex> hold(loadLock);
    if (const auto it = loaded().find(name); it != loaded().end()) return it->second;
    const std::string file = moduleFileName(name);
    const std::string symbol = "cd_module_" + name;
    const std::vector<std::string> paths = candidates(file);
    for (const std::string& path : paths) {
        // Only an absent file leads on to the next path. One that is there but fails to load
        // throws at once, so a broken module is not hidden by another copy.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Kept open for the process's life: what it made may outlive any one user.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            throw Error("Cannot load the module \"" + path + "\". " +
                        (why ? why : "The loader gives no reason"));
        }
        const void* entry = ::dlsym(handle, symbol.c_str());
        if (!entry)
            throw Error("Cannot load the module \"" + path + "\". It has no " + symbol +
                        ": it is not this program's module");
        loaded()[name] = entry;
        return entry;
    }
    std::string looked;
    for (const std::string& path : paths)
        looked += (looked.empty() ? "" : ", ") + path;
    throw Error("Cannot load the module \"" + file + "\". It is not there (looked for: " +
                (looked.empty() ? std::string("the program's folder is unknown") : looked) + ")");
}

} // namespace cd
