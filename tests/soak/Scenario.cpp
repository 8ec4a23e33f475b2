#include "soak/Scenario.h"

namespace cd::soak {

const char* faultName(Fault f) {
    switch (f) {
    case Fault::Stall:
        return "stall";
    case Fault::Resend:
        return "resend";
    case Fault::CutShort:
        return "cut-short";
    case Fault::UploadFails:
        return "upload-fails";
    case Fault::UploadHangs:
        return "upload-hangs";
    case Fault::Restart:
        return "restart";
    case Fault::SlowWriter:
        return "slow-writer";
    case Fault::DeadShare:
        return "dead-share";
    }
    return "?";
}

namespace {
// Nights are dark from 19:00 to 01:00, which keeps the repeated hour (02:00-03:00) a delivering
// one: copies made in it are the ones whose names can meet.
constexpr int kNightStart = 19 * 60;
constexpr int kNightMinutes = 6 * 60;
} // namespace

Scenario month() {
    Scenario s;
    s.name = "month";
    s.days = 30; // 1-30 October 2026; the 25th is the last Sunday
    s.cameraEveryMinutes = 5;
    s.finalFolderKB = 16384; // the copies reach the floor around day 15
    s.floorMB = 2;
    for (int day = 4; day <= s.days; ++day)
        s.episodes.push_back({Fault::Stall, day, kNightStart, kNightMinutes});
    s.episodes.push_back({Fault::Resend, 9, 6 * 60, 120});
    s.episodes.push_back({Fault::CutShort, 10, 11 * 60, 1});
    s.episodes.push_back({Fault::UploadFails, 12, 9 * 60, 5 * 60});
    s.episodes.push_back({Fault::UploadHangs, 12, 14 * 60, 60});
    s.episodes.push_back({Fault::Restart, 12, 14 * 60 + 30, 0, 0}); // while the script hangs
    s.episodes.push_back({Fault::Restart, 20, 12 * 60, 0, 3});
    // A working folder that stops answering for four times BloccoMinuti, shorter than the
    // stale time: one stuck alert and its recovery, nothing else.
    s.episodes.push_back({Fault::DeadShare, 13, 10 * 60, 20});
    // A photo kept open for writing for ten periods, and a publisher restarted every ten
    // minutes (a crash loop) through the first two hours of a night's stall.
    s.episodes.push_back({Fault::SlowWriter, 6, 10 * 60, 10});
    for (int minute = kNightStart + 5; minute < kNightStart + 120; minute += 10)
        s.episodes.push_back({Fault::Restart, 7, minute, 0, 0});
    return s;
}

Scenario shortVersion() {
    Scenario s;
    s.name = "short";
    s.mday = 24; // 24-26 October 2026: the repeated hour falls on the second night
    s.days = 3;
    s.cameraEveryMinutes = 2;
    s.finalFolderKB = 4096; // the copies reach the floor on the second day
    s.floorMB = 1;
    s.uploadTimeoutSeconds = 300;
    s.episodes = {
        {Fault::Stall, 1, kNightStart, kNightMinutes},
        {Fault::Stall, 2, kNightStart, kNightMinutes},
        {Fault::Resend, 1, 7 * 60, 60},
        {Fault::CutShort, 1, 8 * 60 + 30, 1},
        {Fault::UploadFails, 1, 10 * 60, 60},
        {Fault::UploadHangs, 1, 12 * 60, 30},
        // Torn down while the script hangs, then again with retention set.
        {Fault::Restart, 1, 12 * 60 + 2, 0, 0},
        {Fault::Restart, 3, 9 * 60, 0, 1},
        // A photo kept open for writing for eight periods: not yet, no failure.
        {Fault::SlowWriter, 2, 10 * 60, 8},
        // A publisher restarted every 10 minutes (a crash loop) through a stall three times as
        // long as the stale time: still one stale alert and one recovery.
        {Fault::Stall, 3, 12 * 60, 90},
        // The working folder not answering for four times BloccoMinuti, less than the stale
        // time: one stuck alert, and its recovery once the held run ends.
        {Fault::DeadShare, 2, 14 * 60, 20},
    };
    for (int minute = 12 * 60 + 5; minute < 13 * 60 + 30; minute += 10)
        s.episodes.push_back({Fault::Restart, 3, minute, 0, 1});
    return s;
}

} // namespace cd::soak
