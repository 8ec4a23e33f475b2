/*
 * Reads the wall clock and formats times with strftime; the date and time texts pass the given
 * clock's time through formatLocalTime, which breaks it down in the local zone.
 */
#include "platform/sys/Clock.h"

namespace cd {

std::time_t SystemClock::now() const {
    return std::time(nullptr);
}

std::string formatTime(const std::tm& time, const char* format) {
    char buffer[256];
    // strftime returns 0 when the text does not fit, and the result is then empty.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &time);
    return std::string(buffer, n);
}

std::string formatLocalTime(std::time_t t, const char* format) {
    std::tm local{};
    localtime_r(&t, &local);
    return formatTime(local, format);
}

std::string shortDate(const Clock& clock) {
    return formatLocalTime(clock.now(), "%x");
}
std::string longTime(const Clock& clock) {
    return formatLocalTime(clock.now(), "%X");
}

} // namespace cd
