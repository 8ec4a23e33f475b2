#include "files/Leftovers.h"

#include "files/AtomicFile.h"
#include "files/FileNames.h"
#include "platform/sys/LinkTarget.h"

#include <string_view>

namespace cd {

int removePublishLeftovers(const std::string& folder, const std::string& name) {
    // The name may carry folders of its own; the files go where the joined path says.
    const std::string path = finalFilePath(folder, name);
    const std::string dir = folderOf(path);
    const std::string finalBase = nameOf(path);
    const std::string stem = finalBase.substr(0, finalBase.size() - 4) + "_";

    const std::string_view finalTemp = temporaryBase(finalBase);
    const std::string_view stemTemp = temporaryBase(stem);
    // A final file that is a link is written beside what it points at: its leftovers are
    // there.
    int removed = 0;
    const LinkTarget link = writeTargetOf(path);
    if (link.error == 0 && link.path != path) removed += removeStaleTemporariesOf(path);
    return removed + removeStaleTemporaries(dir, [&](std::string_view base) {
               if (base == finalTemp) return true;
               if (base.substr(0, stemTemp.size()) != stemTemp) return false;
               // A sequence copy's name whole, or cut short in the temporary name: then its end is
               // not there to be checked.
               if (base.size() == kMaxTemporaryBase) return true;
               return base.size() > stem.size() + 4 && base.substr(base.size() - 4) == ".jpg";
           });
}

} // namespace cd
