/*
 * Reports the work of a RemoteArchive as journal lines and as alerts through raise_. It serves
 * either the dated copies or, when built with an openPart, the parts of the day's video; whether
 * videos_ is set decides which. configure gives archive_ its destinations and limits, and
 * archive_, built with a reference to this object, has its results told through archived,
 * archiveFailed, the backlog calls and the others. Destinations go by their redacted() text, which
 * is also the key of lastError_ and overCap_. Between calls, overCap_ and backlogOpen_ hold the
 * state of the backlog alert, failing_ that of the video's.
 */
#include "reporting/ArchiveReporter.h"

#include "platform/sys/LinkTarget.h"
#include "reporting/Alerts.h"
#include "timelapse/DailyTimelapse.h"
#include "upload/Destination.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace cd {

namespace {

JournalField count(const char* key, std::size_t n) {
    return {key, static_cast<std::int64_t>(n)};
}

// The slowest rate a transfer is given time for: timelapseTransferLimits adds one second for each
// 64 KiB.
constexpr std::uint64_t kFloorBytesPerSecond = 64 * 1024;

} // namespace

std::string timelapseRecordPathFor(const std::string& journalPath) {
    return folderOf(journalPath) + "/CorDravel.videos";
}

UploadTimeouts timelapseTransferLimits(const UploadTimeouts& timeouts, std::uint64_t bytes) {
    // Rounded up, so 1 byte adds 1 s and 100 MiB adds 1600 s. The ceiling of 86400 s, one day,
    // also keeps the value within int for the cast below.
    const std::uint64_t more =
        std::min<std::uint64_t>((bytes + kFloorBytesPerSecond - 1) / kFloorBytesPerSecond, 86400);
    UploadTimeouts t = timeouts;
    t.maxSeconds = timeouts.maxSeconds + static_cast<int>(more);
    return t;
}

// The finished parts of the day's video beside the final file.
class ArchiveReporter::VideoParts final : public ArchiveSource {
public:
    explicit VideoParts(OpenPart openPart) : openPart_(std::move(openPart)) {}
    bool sends(const FinalPlace& place, const std::string& name) const override {
        if (!readTimelapsePartName(place.stem, name)) return false;
        const std::optional<std::string> open = openPart_();
        // The part openPart_ names by its full path is held back; with none open, each name that
        // reads as a part of this place's stem may go.
        return !open || *open != place.folder + "/" + name;
    }
    // The destination plays no part in the path: all of the video's destinations share one record
    // beside the journal.
    std::string recordPath(const std::string& journalPath, const Destination&) const override {
        return timelapseRecordPathFor(journalPath);
    }
    UploadTimeouts limitsFor(const UploadTimeouts& timeouts, std::uint64_t bytes) const override {
        return timelapseTransferLimits(timeouts, bytes);
    }

private:
    OpenPart openPart_;
};

ArchiveReporter::ArchiveReporter(EventLoop& loop, const Clock& clock, Journal& journal, Raise raise,
                                 RemoteArchive::TransferFactory transfers,
                                 RemoteArchive::WorkerFactory workers, bool backlogOpen,
                                 OpenPart openPart)
    : journal_(journal), raise_(std::move(raise)), backlogOpen_(backlogOpen),
      backlogTakenUp_(backlogOpen),
      videos_(openPart ? std::make_unique<VideoParts>(std::move(openPart)) : nullptr),
      archive_(loop, clock, journal.path(), *this, std::move(transfers), std::move(workers)) {
    if (videos_) archive_.setSource(*videos_);
    if (backlogOpen) archive_.takeUpBacklog();
}

ArchiveReporter::~ArchiveReporter() {
    archive_.stop(); // before its source goes
}

void ArchiveReporter::configure(const AdvancedSettings& advanced) {
    if (videos_) {
        UploadSettings video = parseTimelapseDestination(advanced);
        for (const AdvancedSettings::Ignored& bad : video.ignored)
            journal_.write("ignored", {{"key", bad.key}, {"value", bad.value}, {"why", bad.why}});
        // The emptied list still goes to configure, so that archive_ learns there is nowhere left
        // to send.
        if (!advanced.timelapse) video.destinations.clear();
        // One part at a time, and a backlog never cut: a day's video has no newer copy.
        archive_.configure(video.destinations, video.timeouts,
                           {1, std::numeric_limits<int>::max(), 0});
        return;
    }
    const UploadSettings archives = parseArchiveDestinations(advanced);
    for (const AdvancedSettings::Ignored& bad : archives.ignored)
        journal_.write("ignored", {{"key", bad.key}, {"value", bad.value}, {"why", bad.why}});
    std::set<std::string> configured;
    for (const Destination& d : archives.destinations)
        configured.insert(d.redacted());
    // A backlog alert taken up from before does not say which archive it was about. The first
    // configure therefore counts each configured archive as over the cap, until backlogCleared
    // takes it out; later calls find the flag down and leave overCap_ to the real reports.
    if (std::exchange(backlogTakenUp_, false)) overCap_ = configured;
    // An archive no longer there has no backlog to drain.
    std::erase_if(overCap_, [&](const std::string& d) { return configured.count(d) == 0; });
    archive_.configure(archives.destinations, archives.timeouts,
                       {advanced.parallelSends, advanced.maxBacklog, advanced.remoteArchiveDays});
    // When the settings drop the last archive over the cap, the alert has to end here, since
    // overCap_ was emptied without a backlogCleared.
    endBacklogWhenCleared();
}

void ArchiveReporter::endBacklogWhenCleared() {
    // One alert stands for all the archives: with two over the cap, the first to clear sends
    // nothing and the second sends "recovered".
    if (!backlogOpen_ || !overCap_.empty()) return;
    backlogOpen_ = false;
    raise_(Alert{"recovered",
                 "Le copie con data in attesa degli archivi remoti sono di nuovo "
                 "entro CodaMassima",
                 "archive-backlog"});
}

void ArchiveReporter::archived(const Destination& d, const std::string& name,
                               const TransferResult& result, bool found) {
    // With the error forgotten, a later failure is journalled even when its text is the same as
    // before.
    lastError_.erase(d.redacted());
    if (videos_ && std::exchange(failing_, false))
        raise_(Alert{"recovered",
                     "Il video del giorno arriva di nuovo a " + d.redacted() + ": " + name,
                     "timelapse-delivery-failing"});
    JournalFields fields{{"dest", d.redacted()}, {"name", name}, count("bytes", result.bytes)};
    if (found)
        fields.emplace_back("found", "yes");
    else
        fields.emplace_back("ms", result.ms);
    journal_.write("archived", fields);
}

void ArchiveReporter::archiveFailed(const Destination& d, const std::string& name,
                                    const std::string& error, int inARow) {
    // The first failure creates an empty entry here. A line is written when inARow is 1 or the
    // text differs from the last, so a new error in the middle of a streak still shows.
    std::string& last = lastError_[d.redacted()];
    // A server down for an hour is one line, not one per back-off.
    if (!(inARow > 1 && last == error)) {
        last = error;
        journal_.write("archive-failed",
                       {{"dest", d.redacted()}, {"name", name}, {"error", error}});
    }
    // The exchange comes last, so failing_ is set only for the video and from the third failure in
    // a row; the fourth finds it set and returns. archived lowers it again.
    if (!videos_ || inARow < AlertState::kFailuresInARow || std::exchange(failing_, true)) return;
    raise_(Alert{"timelapse-delivery-failing",
                 "Il video del giorno non arriva a " + d.redacted() + ": " + name +
                     " non inviato " + std::to_string(inARow) + " volte di seguito: " + error});
}

void ArchiveReporter::passedOver(const Destination& d, std::size_t n, const std::string& example) {
    journal_.write("archive-missing",
                   {{"dest", d.redacted()}, count("count", n), {"example", example}});
}

void ArchiveReporter::backlogDropped(const Destination& d, std::size_t dropped, std::size_t queued,
                                     bool first) {
    journal_.write("archive-backlog",
                   {{"dest", d.redacted()}, count("dropped", dropped), count("queued", queued)});
    // Each report of dropped copies gets its journal line, but only one marked first opens the
    // alert and puts the archive in overCap_, where it stays until it clears or leaves the
    // settings.
    if (!first) return;
    overCap_.insert(d.redacted());
    backlogOpen_ = true;
    raise_(Alert{"archive-backlog",
                 "L'archivio remoto " + d.redacted() + " ha più di " + std::to_string(queued) +
                     " copie con data in attesa: le più vecchie non vengono inviate (restano "
                     "sul disco)"});
}

void ArchiveReporter::backlogCleared(const Destination& d) {
    overCap_.erase(d.redacted());
    endBacklogWhenCleared();
}

void ArchiveReporter::backlogLength(const Destination& d, std::size_t queued) {
    journal_.write("archive-queue", {{"dest", d.redacted()}, count("queued", queued)});
}

void ArchiveReporter::expiredRemoved(const Destination& d, std::size_t n, std::size_t failed,
                                     const std::string& error) {
    JournalFields fields{{"dest", d.redacted()}, count("removed", n), count("failed", failed)};
    // The error field is left out when there is none, so its presence in the line means something
    // went wrong.
    if (!error.empty()) fields.emplace_back("error", error);
    journal_.write("archive-expired", fields);
}

void ArchiveReporter::recordUnwritable(const Destination& d, const std::string& reason) {
    journal_.write("archive-record", {{"dest", d.redacted()}, {"error", reason}});
}

} // namespace cd
