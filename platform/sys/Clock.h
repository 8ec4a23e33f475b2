#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace cd {

// Wall-clock time behind a seam, so tests run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the epoch (UTC).
    virtual std::time_t now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::time_t now() const override;
};

// Short date and long time of the locale the program was started in (LC_TIME: "%x", "%X").
// Each call reads the clock afresh.
std::string shortDate(const Clock& clock);
std::string longTime(const Clock& clock);
std::string formatLocalTime(std::time_t t, const char* format);
// strftime of broken-down time in the start-up locale.
std::string formatTime(const std::tm& time, const char* format);

} // namespace cd
