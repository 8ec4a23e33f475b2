/*
 * Passes state lines and the watchdog query to the notify module, looked up when first needed.
 * Each public function tests its environment variable first, so notifyModule, which can throw, is
 * reached only when the variable is set and not empty.
 */
#include "publisher/ServiceManager.h"

#include "platform/sys/Error.h"
#include "platform/sys/Module.h"

#include <cstdlib>

// Defined when the module's objects are linked into the program; otherwise the module has it.
extern "C" const cd::NotifyModule cd_module_notify __attribute__((weak));

namespace cd {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

const NotifyModule& notifyModule() {
    const auto* module = static_cast<const NotifyModule*>(moduleEntry("notify", &cd_module_notify));
    // The version is compared before the pointers are read: with another version, the fields after
    // it need not lie where this NotifyModule puts them.
    if (module->version != NotifyModule::kVersion || !module->notify || !module->watchdogEnabled)
        throw Error("Cannot load the module \"" + moduleFileName("notify") +
                    "\". It is from another version of the program");
    return *module;
}

} // namespace

void loadServiceManagerModule() {
    if (isSet("NOTIFY_SOCKET") || isSet("WATCHDOG_USEC")) (void)notifyModule();
}

void notifyServiceManager(const std::string& state) {
    if (!isSet("NOTIFY_SOCKET")) return;
    (void)notifyModule().notify(state.c_str());
}

std::uint64_t serviceWatchdogUs() {
    if (!isSet("WATCHDOG_USEC")) return 0;
    std::uint64_t us = 0;
    return notifyModule().watchdogEnabled(&us) > 0 ? us : 0;
}

} // namespace cd
