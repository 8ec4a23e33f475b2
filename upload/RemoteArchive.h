#pragma once

#include "cycle/Archive.h"
#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "platform/sys/OffLoop.h"
#include "upload/ArchiveRecord.h"
#include "upload/Transfer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace cd {

// [Avanzate]'s bounds on the remote archives.
struct ArchiveLimits {
    int parallel = 2;       // InviiParalleli: transfers at once, over every remote archive
    int maxBacklog = 10000; // CodaMassima: copies waiting per remote archive
    int remoteDays = 0;     // ArchivioRemotoGiorni; 0: for ever
    bool operator==(const ArchiveLimits&) const = default;
};

// What the remote archives tell, on the loop.
class ArchiveObserver {
public:
    virtual ~ArchiveObserver() = default;
    // A copy is on the server whole: sent now, or (`found`) found there after a kill.
    virtual void archived(const Destination& d, const std::string& name,
                          const TransferResult& result, bool found) = 0;
    // `inARow`: the failures in a row of this archive, this one included.
    virtual void archiveFailed(const Destination& d, const std::string& name,
                               const std::string& error, int inARow) = 0;
    // Copies removed from the disk before they were sent: passed over; one of their names.
    virtual void passedOver(const Destination& d, std::size_t count,
                            const std::string& example) = 0;
    // The backlog passed CodaMassima and its oldest `dropped` left the queue; `first`: the first
    // time since the backlog was last empty.
    virtual void backlogDropped(const Destination& d, std::size_t dropped, std::size_t queued,
                                bool first) = 0;
    // The backlog's length, when it changed by more than a step since it was last told.
    virtual void backlogLength(const Destination& d, std::size_t queued) = 0;
    // The backlog that passed CodaMassima is empty again.
    virtual void backlogCleared(const Destination& d) = 0;
    // The remote retention removed `count` copies older than ArchivioRemotoGiorni (`failed`
    // could not be removed, and are tried again a minute later).
    virtual void expiredRemoved(const Destination& d, std::size_t count, std::size_t failed,
                                const std::string& error) = 0;
    // The record of what was sent cannot be written.
    virtual void recordUnwritable(const Destination& d, const std::string& reason) = 0;
};

// What a remote archive sends of the final file's folder, and how: by default (this class)
// the job's dated copies (their own names, as SequencePattern::ofProgram reads them, both
// namings), each archive's record "CorDravel.archive<N>", every transfer within the archive's
// time limits. Another source (the day's finished videos) says otherwise.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // Whether `name`, a file of the final file's folder, is one to send (now).
    virtual bool sends(const FinalPlace& place, const std::string& name) const;
    // Where destination `d`'s record lies, beside the journal at `journalPath`.
    virtual std::string recordPath(const std::string& journalPath, const Destination& d) const;
    // The time limits of one file's transfer of `bytes`.
    virtual UploadTimeouts limitsFor(const UploadTimeouts& timeouts, std::uint64_t bytes) const;

private:
    // The copies' pattern of the last stem asked about, made once for a listing, not per file.
    mutable std::string stem_;
    mutable std::optional<SequencePattern> pattern_;
};

// The dated copies' way to the remote archives (DestinazioneSequenzaN), for both front ends.
//
// The queue of each archive is the copies of the job's final name on the disk (its own names,
// as SequencePattern::ofProgram reads them, both namings) that its ArchiveRecord does not name,
// oldest first: listed when the final file's place is first known (knowFinal at the start, or
// the first published run) or changes, then each new copy added as the cycle writes it. At
// most `parallel` transfers run at once over every archive, each on a worker, never on the
// loop; none starts while the live image is being uploaded (setLiveBusy), so the live image
// always goes first. A copy gone from the disk before its turn is passed over and counted; a
// backlog longer than `maxBacklog` drops its oldest from the queue (never from the disk). A
// failure is retried after uploadBackoffMs (5 s doubled up to 10 minutes, less a seeded draw),
// the same copy first. With `remoteDays`, the copies the record says this job sent, older than
// that by their local modification time, are removed from the server at most once a minute.
//
// A copy is sent again whole at most once per kill (or server outage), whatever `parallel`:
//  - its pending mark is on the disk before its transfer starts, and "sent" only once the
//    server has answered the replace onto its own name, so a kill leaves every copy it cut
//    short pending;
//  - a pending copy is looked at on the server (Transfer::stat) before anything is sent: one
//    there whole under its own name is recorded, not sent; when the server cannot be asked,
//    nothing is sent and it is looked at again after the back-off;
//  - a copy the server did not have whole was never received whole, so sending it is its
//    first whole delivery, but for one case: its bytes arrived whole under the temporary name
//    and the replace had not been answered. The transfers share one CommitGate, which only one
//    at a time holds from its last byte to the replace's answer (the whole send, for a scheme
//    that cannot gate its last byte), so a kill finds at most one copy in that state.
class RemoteArchive {
public:
    using TransferFactory =
        std::function<std::unique_ptr<Transfer>(const Destination&, const UploadTimeouts&)>;
    using WorkerFactory = std::function<std::unique_ptr<OffLoop>()>;

    static constexpr std::time_t kRetentionInterval = 60;

    // `journalPath`: the records lie beside it (archiveRecordPathFor). `transfers` and
    // `workers` nullptr: makeTransfer and ThreadOffLoop. `seed`: the back-off's draws.
    RemoteArchive(EventLoop& loop, const Clock& clock, std::string journalPath,
                  ArchiveObserver& observer, TransferFactory transfers = nullptr,
                  WorkerFactory workers = nullptr, std::uint64_t seed = std::random_device{}());
    ~RemoteArchive();
    RemoteArchive(const RemoteArchive&) = delete;
    RemoteArchive& operator=(const RemoteArchive&) = delete;

    // The archives from now on. One that stays as it was keeps its state and transfers; the
    // others go (what they have in flight aborted, left pending in their record) or come.
    void configure(const std::vector<Destination>& destinations, const UploadTimeouts& timeouts,
                   const ArchiveLimits& limits);
    // What is sent from now on (before configure): the dated copies unless told otherwise.
    // `source` outlives this object.
    void setSource(const ArchiveSource& source) { source_ = &source; }
    // A run published `finalPath` and wrote the copy `sequencePath` (empty: none); or, for
    // another source, the file `sequencePath` beside `finalPath` is now one to send.
    void published(const std::string& finalPath, const std::string& sequencePath);
    // The final file is `finalPath` (as the settings say at the start): its copies are listed
    // and sent without waiting for a run to publish.
    void knowFinal(const std::string& finalPath);
    // A single run: a failed copy is not tried again (its archive stops until the next run).
    void setOneTry(bool oneTry) { oneTry_ = oneTry; }
    // No transfer starts from now on; the ones in flight end as they would.
    void stopStarting();
    // Nothing in flight and nothing more will start (stopStarting, or every archive's queue
    // empty or, with one try, failed).
    bool settled() const;
    // Called on the loop each time a transfer's end leaves the archives settled.
    void setSettledHook(std::function<void()> hook) { settledHook_ = std::move(hook); }
    // Whether a copy failed since the start (with one try: what a single run tells).
    bool anyFailed() const { return anyFailed_; }
    // The live image is being uploaded: no archive transfer starts meanwhile.
    void setLiveBusy(bool busy);
    // The archives the next configure brings count as past their cap (the last run left the
    // alert open), so that each tells backlogCleared once its queue is empty, and none tells
    // a first drop again.
    void takeUpBacklog() { backlogTakenUp_ = true; }

    std::size_t destinationCount() const { return archives_.size(); }
    // Copies waiting for the archive of `number` (DestinazioneSequenzaN), in flight not counted.
    std::size_t queued(int number) const;
    std::size_t inFlight() const { return inFlight_; }
    // Nothing in flight and nothing waiting (a back-off waiting counts as busy).
    bool idle() const;
    // Aborts what is in flight and waits for the workers; nothing starts after it.
    void stop();

private:
    struct Slot {
        std::unique_ptr<Transfer> transfer;
        std::unique_ptr<OffLoop> worker;
        bool busy = false;
        bool gatesWholeSend = false; // its transfer cannot gate its last byte
        UploadTimeouts limits;       // the transfer's
    };
    struct Archive {
        Archive(Destination d, UploadTimeouts t, ArchiveRecord r)
            : destination(std::move(d)), timeouts(t), record(std::move(r)) {}
        Destination destination;
        UploadTimeouts timeouts;
        ArchiveRecord record;
        std::deque<std::string> queue;
        std::set<std::string> waiting; // the queue's names
        // Copies whose transfer failed, by local modification time and name: before the queue.
        std::set<std::pair<std::time_t, std::string>> retry;
        std::set<std::string> sending;
        std::vector<std::unique_ptr<Slot>> lanes;
        int failures = 0;
        EventLoop::TimerId backoff = 0;
        bool backingOff = false;
        bool halted = false;  // one try: failed, stopped until the next run
        bool overCap = false; // since the backlog was last empty
        std::size_t toldLength = 0;
        std::optional<std::time_t> lastRetention;
        bool removing = false;
    };
    struct Job;

    void list(Archive& a);
    void enqueue(Archive& a, const std::string& name);
    void cap(Archive& a);
    void pump();
    bool startOne(Archive& a);
    bool startRetention(Archive& a, Slot& slot);
    Slot* freeSlot(Archive& a);
    void ended(Archive& a, Slot& slot, const Job& job);
    void tellLength(Archive& a);
    void recordWritten(Archive& a, const std::string& error);
    bool placeAt(const std::string& finalPath);
    std::string localPath(const std::string& name) const { return place_.folder + "/" + name; }

    EventLoop& loop_;
    const Clock& clock_;
    ArchiveSource datedCopies_;
    const ArchiveSource* source_;
    std::string journalPath_;
    ArchiveObserver& observer_;
    TransferFactory transfers_;
    WorkerFactory workers_;
    std::mt19937_64 random_;
    ArchiveLimits limits_;
    std::vector<std::unique_ptr<Archive>> archives_;
    std::optional<FinalPlace> placeKnown_;
    FinalPlace place_;
    EventLoop::TimerId retentionTimer_ = 0;
    std::size_t inFlight_ = 0;
    std::size_t nextArchive_ = 0; // round robin
    bool liveBusy_ = false;
    bool stopped_ = false;
    bool backlogTakenUp_ = false; // until the next configure
    std::shared_ptr<CommitGate> gate_ = std::make_shared<CommitGate>();
    bool oneTry_ = false;
    bool starting_ = true; // until stopStarting
    bool anyFailed_ = false;
    std::function<void()> settledHook_;
};

} // namespace cd
