#pragma once

#include <string>

namespace cd {

// Removes the temporary files that killed runs left where the final image of `folder` and
// `name` goes (the folder of finalFilePath(folder, name)): those of the final file and those of
// its sequence copies (the final name, "_", anything, ".jpg"), and of these only the ones no
// writer holds. Every other file of the folder is left alone. A final file that is a symbolic
// link also has the leftovers of its own writes removed beside what it points at. Never
// throws; returns how many were removed.
int removePublishLeftovers(const std::string& folder, const std::string& name);

} // namespace cd
