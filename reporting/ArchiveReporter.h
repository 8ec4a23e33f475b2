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
class ArchiveReporter final : private ArchiveObserver {
public:
    using Raise = std::function<void(const Alert& alert)>;
    // `backlogOpen`: the journal left archive-backlog open; its end is told as for one
    // raised here, every archive of the first configure counting as past its cap.
    ArchiveReporter(EventLoop& loop, const Clock& clock, Journal& journal, Raise raise,
                    RemoteArchive::TransferFactory transfers = nullptr,
                    RemoteArchive::WorkerFactory workers = nullptr, bool backlogOpen = false);

    // The archives of [Avanzate] from now on; the ones not used are journaled (ignored).
    void configure(const AdvancedSettings& advanced);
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

    Journal& journal_;
    Raise raise_;
    std::map<std::string, std::string> lastError_; // by URL shown
    bool backlogOpen_ = false, backlogTakenUp_ = false;
    std::set<std::string> overCap_; // the archives past their cap, by URL shown
    RemoteArchive archive_;
};

} // namespace cd
