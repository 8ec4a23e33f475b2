#pragma once

#include <string>

namespace cd {

// The process's current directory as the system gives it, "." should it be unreadable.
std::string processCurrentDir();

} // namespace cd
