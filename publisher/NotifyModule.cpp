// The notify module: libsystemd's notifications, loaded when the service manager asks for
// them (publisher/ServiceManager.h).
#include "publisher/ServiceManager.h"

#include <systemd/sd-daemon.h>

namespace cd {
namespace {

int notify(const char* state) {
    return sd_notify(0, state);
}

int watchdogEnabled(std::uint64_t* usec) {
    return sd_watchdog_enabled(0, usec);
}

} // namespace
} // namespace cd

extern "C" __attribute__((visibility("default"))) const cd::NotifyModule cd_module_notify{
    cd::NotifyModule::kVersion, &cd::notify, &cd::watchdogEnabled};
