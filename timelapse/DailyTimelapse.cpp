#include "timelapse/DailyTimelapse.h"

#include "imaging/Jpeg.h"
#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace cd {

namespace {

constexpr std::string_view kVideoSuffix = ".mp4";

// Above this a block comes from the system and goes back to it when freed. A 3840 x 2160
// frame's decoded image (24 MiB) is mapped and unmapped at each frame; the cycle's buffers (the
// photo read, the cut-out, the final image) stay below it and in the heap, as before.
constexpr int kOwnMappingBytes = 8 << 20;

// By default glibc raises its thresholds the first time a large mapped block is freed: the
// frames then go into the heap, the encoder's smaller blocks scatter between them, and the
// heap kept resident grows over the first thousands of frames. Fixed thresholds keep the
// day's memory flat. The heap's top is still kept up to twice the threshold, as the rising
// threshold kept it, so that the cycle's buffers are not handed back and faulted in again at
// every cycle.
void keepFramesOutOfTheHeap() {
#ifdef __GLIBC__
    static const bool once = [] {
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
        mallopt(M_TRIM_THRESHOLD, 2 * kOwnMappingBytes);
        return true;
    }();
    (void)once;
#endif
}

// "webcam" of "/srv/cam/webcam.jpg".
std::string stemOf(const std::string& finalPath) {
    std::string name = finalPath.substr(finalPath.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
        name.resize(name.size() - 4);
    return name;
}

std::optional<int> digits(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

LocalDay LocalDay::of(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return LocalDay{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string LocalDay::text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// Howard Hinnant's days_from_civil.
std::int64_t LocalDay::serial() const {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::time_t LocalDay::nextMidnight() const {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day + 1; // mktime carries into the next month and year
    t.tm_isdst = -1;     // whichever offset holds then
    return std::mktime(&t);
}

std::string timelapsePartName(std::string_view stem, const LocalDay& day, int part) {
    std::string name(stem);
    name += "_" + day.text();
    if (part > 1) name += "_" + std::to_string(part);
    name += kVideoSuffix;
    return name;
}

std::optional<PartName> readTimelapsePartName(std::string_view stem, std::string_view name) {
    // STEM_YYYY-MM-DD[_N].mp4
    if (name.size() < stem.size() + 1 + 10 + kVideoSuffix.size()) return std::nullopt;
    if (name.substr(0, stem.size()) != stem || name[stem.size()] != '_') return std::nullopt;
    if (name.substr(name.size() - kVideoSuffix.size()) != kVideoSuffix) return std::nullopt;
    std::string_view rest = name.substr(stem.size() + 1);
    rest.remove_suffix(kVideoSuffix.size());
    const std::string_view date = rest.substr(0, 10);
    if (date[4] != '-' || date[7] != '-') return std::nullopt;
    const std::optional<int> y = digits(date.substr(0, 4)), m = digits(date.substr(5, 2)),
                             d = digits(date.substr(8, 2));
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > daysInMonth(*y, *m))
        return std::nullopt;
    PartName out{LocalDay{*y, *m, *d}, 1};
    rest.remove_prefix(10);
    if (!rest.empty()) {
        const std::optional<int> part = rest[0] == '_' ? digits(rest.substr(1)) : std::nullopt;
        if (!part || *part < 2 || rest[1] == '0') return std::nullopt;
        out.part = *part;
    }
    // A name the program writes, and no other.
    if (timelapsePartName(stem, out.day, out.part) != name) return std::nullopt;
    return out;
}

const char* reasonWord(PartReason why) {
    switch (why) {
    case PartReason::Day:
        return "day";
    case PartReason::Restart:
        return "restart";
    case PartReason::Size:
        return "size";
    case PartReason::Error:
        return "error";
    case PartReason::Settings:
        return "settings";
    }
    return "day";
}

DailyTimelapse::DailyTimelapse(const Clock& clock, EventLoop& loop, TimelapseObserver& observer)
    : clock_(clock), loop_(loop), observer_(observer),
      timer_(loop.createTimer([this] { midnight(); })) {}

DailyTimelapse::~DailyTimelapse() {
    finish();
    loop_.destroyTimer(timer_);
}

void DailyTimelapse::configure(const TimelapseOptions& options) {
    const bool encodingChanged =
        options.enabled != options_.enabled ||
        !(options.video.fps == options_.video.fps && options.video.crf == options_.video.crf);
    options_ = options;
    if (options_.enabled) keepFramesOutOfTheHeap();
    if (encodingChanged && video_) {
        close(false);
        next_ = PartReason::Settings;
    }
}

std::optional<std::string> DailyTimelapse::openPart() const {
    if (!video_) return std::nullopt;
    return video_->path();
}

void DailyTimelapse::finish() {
    if (video_) close(false);
}

void DailyTimelapse::published(const CycleResult& result, bool identical) {
    if (!options_.enabled || !result.published || !result.finalImage || identical) return;
    try {
        append(result);
    } catch (...) {
        // Nothing here may fail the run that published the image.
        observer_.frameSkipped(video_ ? video_->path() : result.finalPath, currentErrorMessage());
    }
}

void DailyTimelapse::append(const CycleResult& result) {
    const std::string folder = folderOf(result.finalPath);
    const std::string stem = stemOf(result.finalPath);
    const LocalDay today = LocalDay::of(clock_.now());

    // The videos grow on the dated copies' disk and leave their floor free as the copies do.
    const ArchiveFloor::Decision room =
        floor_.decide(diskSpaceOf(folder), result.finalImage->size(), options_.floor);
    floor_.settle(room);
    if (room.change != ArchiveChange::None)
        observer_.floorChanged(room.change, folder, room.freeBytes, room.floorBytes);
    if (!room.write) return;

    Raster frame;
    try {
        frame = decodeJpeg(*result.finalImage);
    } catch (const std::exception& e) {
        observer_.frameSkipped(video_ ? video_->path() : result.finalPath, e.what());
        return;
    }

    const std::string key = folder + "/" + stem;
    if (video_ && (!(day_ == today) || key_ != key)) close(!(day_ == today));
    if (video_ && (video_->width() != frame.width() || video_->height() != frame.height())) {
        close(false);
        next_ = PartReason::Size;
    }
    if (!video_) {
        try {
            begin(folder, stem, today, frame.width(), frame.height(), next_);
        } catch (const std::exception& e) {
            next_ = PartReason::Error;
            observer_.writeFailed(folder + "/" + timelapsePartName(stem, today, 1), e.what());
            return;
        }
        finalPath_ = result.finalPath;
    }
    try {
        video_->append(frame);
    } catch (const std::exception& e) {
        if (!video_->broken()) {
            observer_.frameSkipped(video_->path(), e.what());
            return;
        }
        const std::string path = video_->path();
        video_.reset(); // what was written before stays playable
        loop_.stopTimer(timer_);
        next_ = PartReason::Error;
        observer_.writeFailed(path, e.what());
        return;
    }
    observer_.frameWritten(video_->path());
}

void DailyTimelapse::begin(const std::string& folder, const std::string& stem, const LocalDay& day,
                           int width, int height, PartReason why) {
    if (!removedOn_ || *removedOn_ != day.serial()) {
        removedOn_ = day.serial();
        removeExpired(folder, stem, day);
    }
    // After the day's highest part, so the parts sort in the order they were written.
    int last = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::optional<PartName> name =
            readTimelapsePartName(stem, entry.path().filename().native());
        if (name && name->day == day) last = std::max(last, name->part);
    }
    const std::string dayKey = folder + "/" + stem + " " + day.text();
    const bool begunHere =
        std::find(daysBegun_.begin(), daysBegun_.end(), dayKey) != daysBegun_.end();
    if (!begunHere) why = last > 0 ? PartReason::Restart : PartReason::Day;

    const std::string path = folder + "/" + timelapsePartName(stem, day, last + 1);
    video_ = openVideo(path, width, height, options_.video);
    day_ = day;
    key_ = folder + "/" + stem;
    if (!begunHere) daysBegun_.push_back(dayKey);
    next_ = PartReason::Day;
    observer_.partBegun(path, last + 1, why);
    if ((width % 2 != 0 || height % 2 != 0) && paddedTold_ != std::pair{width, height}) {
        paddedTold_ = std::pair{width, height};
        observer_.padded(width, height, video_->videoWidth(), video_->videoHeight());
    }
    rearm();
}

void DailyTimelapse::close(bool dayOver) {
    loop_.stopTimer(timer_);
    std::unique_ptr<VideoEncoder> video = std::move(video_);
    FinishedPart part{video->path(), finalPath_, day_, video->frames(), 0, dayOver};
    try {
        video->finish();
    } catch (const std::exception& e) {
        observer_.writeFailed(part.path, e.what());
    }
    part.bytes = video->bytes();
    observer_.partFinished(part);
}

// At the day's end the open part is finished, so a day's video is whole from the first second
// of the next day, whether or not a frame comes then.
void DailyTimelapse::midnight() {
    if (!video_) return;
    if (!(LocalDay::of(clock_.now()) == day_)) {
        close(true);
        return;
    }
    rearm(); // early: the clock was set back, or the loop's time ran ahead of it
}

void DailyTimelapse::rearm() {
    const std::int64_t seconds = static_cast<std::int64_t>(day_.nextMidnight()) - clock_.now();
    const std::int64_t ms =
        std::clamp<std::int64_t>(seconds * 1000, 1000, std::numeric_limits<std::uint32_t>::max());
    loop_.startTimer(timer_, static_cast<std::uint32_t>(ms));
}

void DailyTimelapse::removeExpired(const std::string& folder, const std::string& stem,
                                   const LocalDay& today) {
    if (options_.days <= 0) return;
    std::error_code ec;
    std::vector<std::string> expired;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().native();
        const std::optional<PartName> part = readTimelapsePartName(stem, name);
        if (!part || today.serial() - part->day.serial() <= options_.days) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        expired.push_back(entry.path().native());
    }
    for (const std::string& path : expired)
        if (::unlink(path.c_str()) == 0) observer_.removed(path);
}

} // namespace cd
