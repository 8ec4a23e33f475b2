#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace cd::test {

// Sets TZ for as long as it lives and puts the old value (or its absence) back. Local time is
// what the stamp, the copy names and the journal show, so tests pin the zone they mean.
class TimeZone {
public:
    explicit TimeZone(const std::string& tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(tz);
    }
    ~TimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

    void set(const std::string& tz) {
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

} // namespace cd::test
