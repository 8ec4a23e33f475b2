#pragma once
// Header only, so that the fuzz targets and the benchmarks, which link the core alone or the
// tests' libraries, use this one clock too.

#include "platform/sys/Clock.h"

#include <cstdint>
#include <ctime>
#include <functional>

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

    // The same time in milliseconds, for a part that is given its clock as a function (the
    // folder index). The function reads this clock, so it must not outlive it.
    long long ms() const { return ms_; }
    void setMs(long long ms) { ms_ = ms; }
    std::function<std::int64_t()> nowMs() const {
        return [this] { return static_cast<std::int64_t>(ms_); };
    }

private:
    long long ms_;
};

} // namespace cd::test
