#pragma once
// Header only, so that the fuzz targets and the benchmarks, which link the core alone or the
// tests' libraries, use this one clock too.

#include "platform/sys/Clock.h"

#include <ctime>

namespace cd::test {

// A wall clock that stands where the test puts it and moves only when told. It keeps
// milliseconds, for tests that step in less than a second, and shows their whole seconds.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::time_t seconds = 0) : ms_(static_cast<long long>(seconds) * 1000) {}
    static FakeClock atMs(long long ms) {
        FakeClock clock;
        clock.ms_ = ms;
        return clock;
    }

    std::time_t now() const override {
        // Whole seconds towards the past, also before the epoch.
        return static_cast<std::time_t>(ms_ >= 0 ? ms_ / 1000 : -((-ms_ + 999) / 1000));
    }
    void set(std::time_t seconds) { ms_ = static_cast<long long>(seconds) * 1000; }
    void advance(std::time_t seconds) { ms_ += static_cast<long long>(seconds) * 1000; }
    void advanceMs(long long ms) { ms_ += ms; }

private:
    long long ms_;
};

} // namespace cd::test
