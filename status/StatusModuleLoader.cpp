/*
 * Obtains the status module's entry, checks that it fits this program and has it create the
 * listener.
 */
#include "status/StatusModule.h"

#include "platform/sys/Error.h"
#include "platform/sys/Module.h"

// Defined when the module's objects are linked into the program (the tests).
extern "C" const cd::StatusModule cd_module_status __attribute__((weak));

namespace cd {

std::unique_ptr<StatusListener> listenForStatus(const ListenAddress& address, std::string token,
                                                const StatusBoard& board, const Clock& clock,
                                                std::string version) {
    // The weak symbol's address is null unless the module is linked in, so it must not be read
    // here directly.
    const auto* module = static_cast<const StatusModule*>(moduleEntry("status", &cd_module_status));
    // The version is compared before listen is called, because another version's function could
    // expect different arguments.
    if (module->version != StatusModule::kVersion || !module->listen)
        throw Error("Cannot load the module \"" + moduleFileName("status") +
                    "\". It is from another version of the program");
    return module->listen(address, std::move(token), board, clock, std::move(version));
}

} // namespace cd
