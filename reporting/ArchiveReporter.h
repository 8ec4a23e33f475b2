#pragma once

#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "reporting/Alerts.h"
#include "reporting/Journal.h"
#include "settings/Advanced.h"
#include "upload/RemoteArchive.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace cd {

// The remote archives of a front end's RunReporter, told to its journal and alerts:
//
//   archived         dest= the archive's URL as shown, name= the copy, bytes=, ms=; found=yes
//                    when a copy left pending by a kill was found whole on the server
//   archive-failed   dest=, name=, error=: the first failure of a run, and each other error
//   archive-missing  dest=, count=, example=: copies gone from the disk before their turn
//   archive-queue    dest=, queued=: the backlog's length, when it changed by more than a step
//   archive-backlog  dest=, dropped=, queued=: the backlog passed CodaMassima and its oldest
//                    left the queue (not the disk); the first time since the backlog was last
//                    empty also the alert archive-backlog, called off (recovered,
//                    ends=archive-backlog) once every archive past its cap is empty again
//   archive-expired  dest=, removed=, failed= (and error=): the copies older than
//                    ArchivioRemotoGiorni removed from the server
//   archive-record   dest=, error=: the record of what was sent cannot be written
//
// The same reporter, made with `openPart`, delivers the day's videos to TimelapseDestinazione
// (with Timelapse=1): its queue is the parts NAME_YYYY-MM-DD[_N].mp4 beside the final file but
// the one being written, each sent once, oldest first, one at a time, none ever dropped for a
// newer one; its record is "CorDravel.videos" (timelapseRecordPathFor); each transfer has
// InvioMassimo and a second more for every 64 KiB of the part (timelapseTransferLimits). The
// lines are the same (dest= TimelapseDestinazione); kFailuresInARow failures in a row raise the
// alert timelapse-delivery-failing, called off (recovered, ends=timelapse-delivery-failing) by
// the next part delivered.
class ArchiveReporter final : private ArchiveObserver {
public:
    using Raise = std::function<void(const Alert& alert)>;
    // The day's video part being written, if any: never sent.
    using OpenPart = std::function<std::optional<std::string>()>;
    // `backlogOpen`: the journal left archive-backlog open; its end is told as for one
    // raised here, every archive of the first configure counting as past its cap. `openPart`
    // given: the day's videos' archive (below).
    ArchiveReporter(EventLoop& loop, const Clock& clock, Journal& journal, Raise raise,
                    RemoteArchive::TransferFactory transfers = nullptr,
                    RemoteArchive::WorkerFactory workers = nullptr, bool backlogOpen = false,
                    OpenPart openPart = nullptr);
    ~ArchiveReporter() override;

    // The archives of [Avanzate] from now on; the ones not used are journaled (ignored).
    void configure(const AdvancedSettings& advanced);
    // The videos' timelapse-delivery-failing is open (taken up from the journal): not raised
    // again, its end still told.
    void takeUpFailing() { failing_ = true; }
    void published(const std::string& finalPath, const std::string& sequencePath) {
        archive_.published(finalPath, sequencePath);
    }
    RemoteArchive& archive() { return archive_; }

private:
    void archived(const Destination& d, const std::string& name, const TransferResult& result,
                  bool found) override;
    void archiveFailed(const Destination& d, const std::string& name, const std::string& error,
                       int inARow) override;
    void passedOver(const Destination& d, std::size_t count, const std::string& example) override;
    void backlogDropped(const Destination& d, std::size_t dropped, std::size_t queued,
                        bool first) override;
    void backlogLength(const Destination& d, std::size_t queued) override;
    void backlogCleared(const Destination& d) override;
    void expiredRemoved(const Destination& d, std::size_t count, std::size_t failed,
                        const std::string& error) override;
    void recordUnwritable(const Destination& d, const std::string& reason) override;
    void endBacklogWhenCleared();

    class VideoParts;

    Journal& journal_;
    Raise raise_;
    std::map<std::string, std::string> lastError_; // by URL shown
    bool backlogOpen_ = false, backlogTakenUp_ = false;
    std::set<std::string> overCap_;      // the archives past their cap, by URL shown
    std::unique_ptr<VideoParts> videos_; // the videos' source, or none
    bool failing_ = false;               // timelapse-delivery-failing raised
    RemoteArchive archive_;
};

// "CorDravel.videos" beside the journal at `journalPath`: what TimelapseDestinazione received.
std::string timelapseRecordPathFor(const std::string& journalPath);
// A video part's transfer limits: InvioMassimo and one second more for every 64 KiB begun (as
// if the line gave no more than 64 KiB/s), at most a day more.
UploadTimeouts timelapseTransferLimits(const UploadTimeouts& timeouts, std::uint64_t bytes);

} // namespace cd
