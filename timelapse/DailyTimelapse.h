#pragma once

#include "cycle/Archive.h"
#include "cycle/UpdateCycle.h"
#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "timelapse/VideoEncoder.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

// What the day's video is made with: [Avanzate] Timelapse, TimelapseFPS, TimelapseQualita and
// TimelapseGiorni, and the dated copies' free-space floor (SpazioMinimoMB), which the videos
// leave free as the copies do.
struct TimelapseOptions {
    bool enabled = false;
    VideoOptions video;
    int days = 0; // days a day's video is kept after it; 0: for ever
    FloorSetting floor;
    bool operator==(const TimelapseOptions&) const = default;
};

// A local calendar day.
struct LocalDay {
    int year = 0, month = 0, day = 0;
    static LocalDay of(std::time_t t);
    // "2026-12-25"
    std::string text() const;
    // Days from 1970-01-01 (proleptic Gregorian), for counting days between two dates.
    std::int64_t serial() const;
    // The first second of the next local day: midnight, wherever the clock changes fall.
    std::time_t nextMidnight() const;
    bool operator==(const LocalDay&) const = default;
};

// The names of a day's parts beside the final file: STEM_YYYY-MM-DD.mp4, then
// STEM_YYYY-MM-DD_2.mp4, _3, ... for the parts after a restart or a change of size.
std::string timelapsePartName(std::string_view stem, const LocalDay& day, int part);
// The day and the part of a name that is one of stem's parts.
struct PartName {
    LocalDay day;
    int part = 1;
};
std::optional<PartName> readTimelapsePartName(std::string_view stem, std::string_view fileName);

// Why a part was begun.
enum class PartReason {
    Day,      // the first of its day
    Restart,  // the day had a part already, from before the program started
    Size,     // the final size changed during the day
    Error,    // the part before could not be written on
    Settings, // the video's settings changed
};
const char* reasonWord(PartReason why);

// A part closed: at the day's end, at the program's stop, or for a change of size. Where the
// finished video is handed on (its delivery to a destination).
struct FinishedPart {
    std::string path;
    std::string finalPath; // the final file whose video it is
    LocalDay day;
    std::int64_t frames = 0;
    std::uint64_t bytes = 0;
    bool dayOver = false; // closed because its day ended
};

// What the time-lapse tells, for the journal and the alerts.
class TimelapseObserver {
public:
    virtual ~TimelapseObserver() = default;
    virtual void partBegun(const std::string& /*path*/, int /*part*/, PartReason /*why*/) {}
    virtual void partFinished(const FinishedPart& /*part*/) {}
    // The final size has an odd side, so the video's is one pixel more: once for each size.
    virtual void padded(int /*width*/, int /*height*/, int /*videoWidth*/, int /*videoHeight*/) {}
    // A frame left out: its image could not be read or encoded; the video goes on.
    virtual void frameSkipped(const std::string& /*path*/, const std::string& /*why*/) {}
    // The video cannot be written (created, or written on): the part is closed, and the next
    // frame begins another.
    virtual void writeFailed(const std::string& /*path*/, const std::string& /*why*/) {}
    // A frame went into the video (the end of a run of failures).
    virtual void frameWritten(const std::string& /*path*/) {}
    // Frames stop for want of free space, or start again: as ArchiveFloor decides.
    virtual void floorChanged(ArchiveChange /*change*/, const std::string& /*folder*/,
                              std::uint64_t /*freeBytes*/, std::uint64_t /*floorBytes*/) {}
    // An expired day's part was removed.
    virtual void removed(const std::string& /*path*/) {}
};

// The day's time-lapse, built as the day goes: every final image published is appended as a
// frame to the video of the local day it is published on, beside the final file. Nothing of
// a frame is kept once it is appended. A frame whose photo's bytes are the last published
// photo's is left out. The day ends at local midnight (a loop timer, so the video is finished
// then, also when no frame comes): days of 23 and 25 hours at the clock changes included.
// A day that already has a part when this object first writes to it (a restart) goes on in
// the next part; so does a day whose final size changes.
class DailyTimelapse {
public:
    DailyTimelapse(const Clock& clock, EventLoop& loop, TimelapseObserver& observer);
    // Finishes the open part (the program's stop).
    ~DailyTimelapse();
    DailyTimelapse(const DailyTimelapse&) = delete;
    DailyTimelapse& operator=(const DailyTimelapse&) = delete;

    // From the next frame on. Turning it off, or changing how the video is encoded, finishes
    // the part now.
    void configure(const TimelapseOptions& options);
    // A completed run; `identical`: its photo's bytes are those of the last published. Never
    // throws: what goes wrong is told to the observer.
    void published(const CycleResult& result, bool identical);
    // Finishes the open part, if any.
    void finish();

    std::optional<std::string> openPart() const;

private:
    void append(const CycleResult& result);
    void begin(const std::string& folder, const std::string& stem, const LocalDay& day, int width,
               int height, PartReason why);
    void close(bool dayOver);
    void midnight();
    void rearm();
    void removeExpired(const std::string& folder, const std::string& stem, const LocalDay& today);

    const Clock& clock_;
    EventLoop& loop_;
    TimelapseObserver& observer_;
    EventLoop::TimerId timer_;
    TimelapseOptions options_;
    std::unique_ptr<VideoEncoder> video_;
    LocalDay day_;          // of the open part
    std::string key_;       // folder and stem of the open part
    std::string finalPath_; // the final file of the open part
    // The days this object has written parts of (so a further part is no restart).
    std::vector<std::string> daysBegun_;
    // Why the next part of a day already begun here is begun.
    PartReason next_ = PartReason::Day;
    std::optional<std::pair<int, int>> paddedTold_;
    std::optional<std::int64_t> removedOn_; // the day the expired parts were last removed
    ArchiveFloor floor_;
};

} // namespace cd
