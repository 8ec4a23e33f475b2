#pragma once

#include <cstdint>
#include <string>

namespace cd {

// What the publisher tells the service manager (readiness, status, the watchdog's pings) and
// the watchdog's period it is given. libsystemd and the libraries behind it are the notify
// module's (corvane-dravel-notify), loaded only when the manager asks for them, through
// $NOTIFY_SOCKET or $WATCHDOG_USEC: a run from a shell or from cron loads none of them, and
// without those variables the library would do nothing anyway.

// Loads the notify module when the manager listens ($NOTIFY_SOCKET) or has a watchdog
// ($WATCHDOG_USEC), so that a start can say at once what it lacks; nothing otherwise. Throws
// cd::Error naming the module when it cannot be loaded.
void loadServiceManagerModule();

// Sends `state` (sd_notify's "KEY=value" lines); nothing without $NOTIFY_SOCKET. Throws
// cd::Error naming the module when it cannot be loaded.
void notifyServiceManager(const std::string& state);

// The watchdog's period for this process in microseconds, 0 for none (no $WATCHDOG_USEC, or
// one meant for another process). Throws as notifyServiceManager.
std::uint64_t serviceWatchdogUs();

// The notify module's entry (`cd_module_notify`): sd_notify and sd_watchdog_enabled, with
// their results.
struct NotifyModule {
    static constexpr int kVersion = 1;
    int version = kVersion;
    int (*notify)(const char* state) = nullptr;
    int (*watchdogEnabled)(std::uint64_t* usec) = nullptr;
};

} // namespace cd
