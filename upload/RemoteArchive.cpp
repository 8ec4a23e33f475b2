/*
 * Sends files from the final file's folder to each configured destination, keeping for each a
 * queue, a retry set and a record of what was sent. Names enter through list() or published();
 * pump() asks startOne() for one job at a time, a worker fills the shared Job, and ended() books
 * the outcome and pumps again. Timers, new copies and freed lanes all lead back to pump(), the one
 * place that decides whether work may start. Queues and counters have no lock, so they belong to
 * the loop; a worker's function uses its Job, its Transfer, the commit gate and the abort flag.
 * Nothing is sent before a final path is known.
 */
#include "upload/RemoteArchive.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

namespace cd {

namespace {

struct LocalCopy {
    std::string name;
    std::int64_t modifiedNs = 0;
};

// The source's files in `folder`, oldest first (by modification time, then name).
std::vector<LocalCopy> ownCopies(const FinalPlace& place, const ArchiveSource& source) {
    std::vector<LocalCopy> copies;
    DIR* dir = ::opendir(place.folder.c_str());
    if (!dir) return copies;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!source.sends(place, name)) continue;
        struct stat st {};
        // A file that vanished since readdir fails here and is skipped. Flag 0 follows symbolic
        // links, so a link to a regular file counts as one.
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        copies.push_back(
            {name, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    // The name breaks ties between equal times, so the order is the same at every listing.
    std::sort(copies.begin(), copies.end(), [](const LocalCopy& x, const LocalCopy& y) {
        return std::tie(x.modifiedNs, x.name) < std::tie(y.modifiedNs, y.name);
    });
    return copies;
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The pattern is rebuilt only when the stem changes; `!pattern_` covers the first call, when an
// empty stem would compare equal to stem_. The cache is written from a const method without a
// lock, so calls must stay on one thread.
bool ArchiveSource::sends(const FinalPlace& place, const std::string& name) const {
    if (!pattern_ || stem_ != place.stem) {
        pattern_.emplace(SequencePattern::ofProgram(place.stem));
        stem_ = place.stem;
    }
    return pattern_->framed(name) && pattern_->matches(name);
}

std::string ArchiveSource::recordPath(const std::string& journalPath, const Destination& d) const {
    return archiveRecordPathFor(journalPath, d.number);
}

// The size plays no part here, so with this source startOne() finds the lane's limits unchanged
// and keeps its transfer.
UploadTimeouts ArchiveSource::limitsFor(const UploadTimeouts& timeouts, std::uint64_t) const {
    return timeouts;
}

// One piece of work, shared by the worker's function and the completion callback. The loop fills
// the upper fields before the worker runs, the worker fills the outcome, and the loop reads it in
// ended(), so no lock is needed.
struct RemoteArchive::Job {
    enum class Kind { Send, Check, Remove } kind = Kind::Send;
    std::string name;
    std::string path;
    ArchiveRecord::Sent local;
    // What came of it.
    TransferResult result;
    bool found = false; // Check: the server had it whole, nothing sent
    std::vector<std::string> removed;
    std::size_t removeFailed = 0;
};

RemoteArchive::RemoteArchive(EventLoop& loop, const Clock& clock, std::string journalPath,
                             ArchiveObserver& observer, TransferFactory transfers,
                             WorkerFactory workers, std::uint64_t seed)
    : loop_(loop), clock_(clock), source_(&datedCopies_), journalPath_(std::move(journalPath)),
      observer_(observer), transfers_(std::move(transfers)), workers_(std::move(workers)),
      random_(seed) {
    if (!transfers_)
        transfers_ = [](const Destination& d, const UploadTimeouts& t) {
            return makeTransfer(d, t);
        };
    // Each lane calls this for a worker of its own; the lambda holds `this`, which is sound as the
    // object cannot be copied.
    if (!workers_) workers_ = [this] { return std::make_unique<ThreadOffLoop>(loop_); };
    // The retention falls due with time alone, also while no copy is written.
    retentionTimer_ = loop_.createTimer([this] { pump(); });
}

RemoteArchive::~RemoteArchive() {
    stop();
}

// Runs once; the destructor's call after an explicit stop() returns at the first line. All lanes
// of an archive are told to abort before the first is joined, so their waits overlap rather than
// add up.
void RemoteArchive::stop() {
    if (std::exchange(stopped_, true)) return;
    loop_.destroyTimer(retentionTimer_);
    for (auto& a : archives_) {
        for (auto& slot : a->lanes)
            slot->worker->abort();
        a->lanes.clear(); // joins each worker's thread
        loop_.destroyTimer(a->backoff);
    }
    archives_.clear();
    inFlight_ = 0;
}

void RemoteArchive::configure(const std::vector<Destination>& destinations,
                              const UploadTimeouts& timeouts, const ArchiveLimits& limits) {
    if (stopped_) return;
    limits_ = limits;
    if (limits.remoteDays > 0)
        loop_.startTimer(retentionTimer_, static_cast<std::uint32_t>(kRetentionInterval * 1000));
    else
        loop_.stopTimer(retentionTimer_);
    std::vector<std::unique_ptr<Archive>> kept;
    for (const Destination& d : destinations) {
        // An archive is kept only if destination and time limits are both equal. The null test
        // skips entries already moved to `kept`, so a destination listed twice gets a second
        // archive of its own.
        auto same = std::find_if(archives_.begin(), archives_.end(), [&](const auto& a) {
            return a && a->destination == d && a->timeouts == timeouts;
        });
        if (same != archives_.end()) {
            kept.push_back(std::move(*same));
            continue;
        }
        auto a = std::make_unique<Archive>(
            d, timeouts, ArchiveRecord(source_->recordPath(journalPath_, d), d.redacted()));
        // Set before list(), whose cap() and tellLength() read it: a drop is then not told as the
        // first, and an empty queue tells backlogCleared at once.
        a->overCap = backlogTakenUp_;
        // The timer's callback keeps this pointer. It stays valid while the unique_ptr moves
        // between vectors, and the timer is destroyed before the archive is.
        Archive* raw = a.get();
        a->backoff = loop_.createTimer([this, raw] {
            loop_.stopTimer(raw->backoff);
            raw->backingOff = false;
            pump();
        });
        // With no place known yet there is nothing to list; placeAt() lists every archive once it
        // learns one.
        if (placeKnown_) list(*a);
        kept.push_back(std::move(a));
    }
    // What is left here was not kept. Its busy lanes are taken off the count by hand, as their
    // jobs are not to reach ended(); otherwise inFlight_ would stay too high and hold back new
    // transfers.
    for (auto& gone : archives_) {
        if (!gone) continue;
        for (auto& slot : gone->lanes) {
            slot->worker->abort();
            if (slot->busy) --inFlight_;
        }
        gone->lanes.clear();
        loop_.destroyTimer(gone->backoff);
    }
    archives_ = std::move(kept);
    backlogTakenUp_ = false;
    nextArchive_ = 0;
    pump();
}

// Rebuilds the waiting work from the disk. `sending` is left alone, so enqueue() does not queue a
// copy in flight a second time.
void RemoteArchive::list(Archive& a) {
    const std::vector<LocalCopy> copies = ownCopies(place_, *source_);
    std::set<std::string> onDisk;
    for (const LocalCopy& c : copies)
        onDisk.insert(c.name);
    recordWritten(a, a.record.keepOnly(onDisk, limits_.remoteDays > 0));
    a.queue.clear();
    a.retry.clear();
    a.waiting.clear();
    for (const LocalCopy& c : copies)
        enqueue(a, c.name);
    cap(a);
    tellLength(a);
}

// A name is queued at most once: not if the record has it done, not if in flight, not if already
// waiting. `waiting` mirrors both queue and retry, so whatever takes a name from either must erase
// it there too.
void RemoteArchive::enqueue(Archive& a, const std::string& name) {
    if (a.record.done(name) || a.sending.count(name) || !a.waiting.insert(name).second) return;
    a.queue.push_back(name);
}

// Counts retry and queue together. With a cap of 3, one copy to retry and four queued, the retry
// copy and the queue's front go and three remain. A cap under 1 acts as 1.
void RemoteArchive::cap(Archive& a) {
    const std::size_t max = static_cast<std::size_t>(std::max(1, limits_.maxBacklog));
    std::vector<std::string> dropped;
    // The oldest go: the copies to try again, then the queue's front.
    while (a.queue.size() + a.retry.size() > max) {
        if (!a.retry.empty()) {
            dropped.push_back(a.retry.begin()->second);
            a.retry.erase(a.retry.begin());
        } else {
            dropped.push_back(a.queue.front());
            a.queue.pop_front();
        }
        a.waiting.erase(dropped.back());
    }
    if (dropped.empty()) return;
    recordWritten(a, a.record.drop(dropped));
    // The exchange sets overCap and yields its old value, so `first` is true just once until
    // tellLength() clears the flag on an empty backlog.
    observer_.backlogDropped(a.destination, dropped.size(), a.queue.size() + a.retry.size(),
                             !std::exchange(a.overCap, true));
}

// Splits "/srv/cam/live.jpg" into folder "/srv/cam" and stem "live"; a bare name gets folder ".".
// Returns true when the place is new, and then every archive has been listed afresh.
bool RemoteArchive::placeAt(const std::string& finalPath) {
    // The final file's name is the copies' stem with ".jpg".
    std::string stem = nameOf(finalPath);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".jpg") == 0)
        stem.resize(stem.size() - 4);
    const std::size_t slash = finalPath.rfind('/');
    const FinalPlace place{slash == std::string::npos ? "." : finalPath.substr(0, slash), stem};
    if (placeKnown_ && placeKnown_->folder == place.folder && placeKnown_->stem == place.stem)
        return false;
    placeKnown_ = place;
    place_ = place;
    for (auto& a : archives_)
        list(*a);
    return true;
}

void RemoteArchive::knowFinal(const std::string& finalPath) {
    if (stopped_ || finalPath.empty()) return;
    if (placeAt(finalPath)) pump();
}

void RemoteArchive::stopStarting() {
    starting_ = false;
    // With nothing in flight no ended() will follow to call the hook, so it is called here.
    if (settled() && settledHook_) settledHook_();
}

// Once starting has ended, only transfers in flight matter. Before that, a halted archive counts
// as settled even with copies still queued, while one backing off does not.
bool RemoteArchive::settled() const {
    if (inFlight_ != 0) return false;
    if (!starting_ || stopped_) return true;
    return std::all_of(archives_.begin(), archives_.end(), [](const auto& a) {
        return a->halted || (a->queue.empty() && a->retry.empty() && !a->backingOff);
    });
}

void RemoteArchive::published(const std::string& finalPath, const std::string& sequencePath) {
    if (stopped_ || finalPath.empty()) return;
    // When placeAt() returns true, its listing has already read the folder, so the new copy is
    // added by hand only when the place is unchanged.
    if (!placeAt(finalPath) && !sequencePath.empty()) {
        for (auto& a : archives_) {
            enqueue(*a, nameOf(sequencePath));
            cap(*a);
            tellLength(*a);
        }
    }
    pump();
}

void RemoteArchive::setLiveBusy(bool busy) {
    liveBusy_ = busy;
    if (!busy) pump();
}

std::size_t RemoteArchive::queued(int number) const {
    for (const auto& a : archives_)
        if (a->destination.number == number) return a->queue.size() + a->retry.size();
    return 0;
}

// Unlike settled(), this takes no account of a halted archive or of stopStarting(): copies still
// queued keep it false.
bool RemoteArchive::idle() const {
    if (inFlight_ != 0) return false;
    return std::all_of(archives_.begin(), archives_.end(), [](const auto& a) {
        return a->queue.empty() && a->retry.empty() && !a->backingOff;
    });
}

void RemoteArchive::pump() {
    if (stopped_ || !starting_ || liveBusy_ || archives_.empty() || !placeKnown_) return;
    const std::size_t most = static_cast<std::size_t>(std::max(1, limits_.parallel));
    // Round robin: each archive in turn gets one transfer, so one long backlog does not hold
    // the others back.
    for (std::size_t idleTurns = 0; inFlight_ < most && idleTurns < archives_.size();) {
        // nextArchive_ lives on between calls, so the turn resumes where the last pump stopped.
        // The loop ends at the parallel limit or after a full round in which no archive could
        // start anything.
        Archive& a = *archives_[nextArchive_ % archives_.size()];
        ++nextArchive_;
        if (startOne(a))
            idleTurns = 0;
        else
            ++idleTurns;
    }
}

// Lanes are made on demand and then reused with their transfer and worker. One archive may own up
// to `parallel` lanes, but pump() bounds the busy ones over all archives.
RemoteArchive::Slot* RemoteArchive::freeSlot(Archive& a) {
    for (auto& slot : a.lanes)
        if (!slot->busy) return slot.get();
    if (a.lanes.size() >= static_cast<std::size_t>(std::max(1, limits_.parallel))) return nullptr;
    auto slot = std::make_unique<Slot>();
    slot->limits = a.timeouts;
    slot->transfer = transfers_(a.destination, a.timeouts);
    // useCommitGate() returning false means the transfer cannot hold the gate for its last byte
    // alone, so the job must hold it around the whole send.
    slot->gatesWholeSend = !slot->transfer->useCommitGate(gate_);
    slot->worker = workers_();
    a.lanes.push_back(std::move(slot));
    return a.lanes.back().get();
}

// Starts at most one job and returns whether it did. A due retention goes first; if nothing has
// expired, the same free lane goes on to look for a copy to send.
bool RemoteArchive::startOne(Archive& a) {
    if (a.backingOff || a.halted) return false;
    Slot* slot = freeSlot(a);
    if (!slot) return false;
    if (limits_.remoteDays > 0 && !a.removing &&
        (!a.lastRetention || clock_.now() - *a.lastRetention >= kRetentionInterval ||
         clock_.now() < *a.lastRetention) &&
        startRetention(a, *slot))
        return true;
    std::size_t missing = 0;
    std::string example;
    auto job = std::make_shared<Job>();
    // Goes on until one copy is fit to send. Missing ones are counted and told once after the
    // loop, so a folder emptied by hand gives one message, not thousands.
    while (!a.retry.empty() || !a.queue.empty()) {
        std::string name;
        if (!a.retry.empty()) {
            name = a.retry.begin()->second;
            a.retry.erase(a.retry.begin());
        } else {
            name = a.queue.front();
            a.queue.pop_front();
        }
        a.waiting.erase(name);
        struct stat st {};
        if (::stat(localPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ++missing;
            if (example.empty()) example = name;
            continue;
        }
        // Older than the remote retention: it would be removed from the server at once.
        if (limits_.remoteDays > 0 &&
            st.st_mtim.tv_sec < clock_.now() - std::time_t{limits_.remoteDays} * 86400) {
            // Dropped in the record too, not just skipped. With remoteDays 7 the limit is 604800
            // seconds before now.
            recordWritten(a, a.record.drop({name}));
            continue;
        }
        job->name = std::move(name);
        job->path = localPath(job->name);
        job->local = {static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec};
        break;
    }
    if (missing) observer_.passedOver(a.destination, missing, example);
    // Nothing was left to send; the names passed over have shortened the backlog, so its length is
    // told before returning.
    if (job->name.empty()) {
        tellLength(a);
        return false;
    }
    // A file whose limits are not the lane's gets a transfer of its own limits.
    if (const UploadTimeouts limits = source_->limitsFor(a.timeouts, job->local.size);
        !(limits == slot->limits)) {
        // The lane is not busy here, so no worker holds a reference to the transfer being
        // replaced.
        slot->limits = limits;
        slot->transfer = transfers_(a.destination, limits);
        slot->gatesWholeSend = !slot->transfer->useCommitGate(gate_);
    }
    // A copy left pending by a kill may be there whole already: looked at first.
    job->kind = a.record.pending(job->name) ? Job::Kind::Check : Job::Kind::Send;
    // Must come before run(): a kill during the transfer then finds the copy pending and has it
    // checked. A copy to check is already pending and needs no new mark.
    if (job->kind == Job::Kind::Send) recordWritten(a, a.record.begin(job->name));
    a.sending.insert(job->name);
    slot->busy = true;
    ++inFlight_;
    // The worker keeps a plain reference; it holds because a lane's transfer is replaced only
    // while the lane is free.
    Transfer& transfer = *slot->transfer;
    std::shared_ptr<CommitGate> wholeGate = slot->gatesWholeSend ? gate_ : nullptr;
    slot->worker->run(
        [job, &transfer, wholeGate](const std::atomic<bool>& abort) {
            if (job->kind == Job::Kind::Check) {
                const RemoteFile there = transfer.stat(job->name, abort);
                // Not asked: it may be there whole, so nothing is sent until it has been.
                if (!there.answered) {
                    job->result.error = there.error.empty() ? "aborted" : there.error;
                    return;
                }
                // Whole means present with the size measured when the job was made. A missing or
                // shorter file falls through and is sent by this same job.
                if (there.exists && there.size == job->local.size) {
                    job->found = true;
                    job->result.ok = true;
                    job->result.bytes = there.size;
                    return;
                }
            }
            // A failed enter() means the gate was not obtained, so this path returns without
            // leave().
            if (wholeGate && !wholeGate->enter(abort)) {
                job->result.error = "aborted";
                return;
            }
            job->result = transfer.send(job->path, job->name, abort);
            if (wholeGate) wholeGate->leave();
        },
        [this, &a, slot, job] { ended(a, *slot, *job); });
    return true;
}

// Works from the record, not the folder, so a copy already deleted locally still expires on the
// server. Returns false, with the lane still free, when nothing has expired.
bool RemoteArchive::startRetention(Archive& a, Slot& slot) {
    // Set even when nothing turns out to be expired, so the record is scanned at most once per
    // interval.
    a.lastRetention = clock_.now();
    const std::time_t before = clock_.now() - std::time_t{limits_.remoteDays} * 86400;
    auto job = std::make_shared<Job>();
    job->kind = Job::Kind::Remove;
    std::vector<std::string> expired;
    // Names the source does not send, such as those of another stem, are left on the server, and
    // so are copies being sent at this moment.
    for (const auto& [name, sent] : a.record.sent())
        if (sent.modified < before && !a.sending.count(name) && source_->sends(place_, name))
            expired.push_back(name);
    if (expired.empty()) return false;
    a.removing = true;
    slot.busy = true;
    ++inFlight_;
    Transfer& transfer = *slot.transfer;
    slot.worker->run(
        [job, expired, &transfer](const std::atomic<bool>& abort) {
            for (const std::string& name : expired) {
                if (abort) break;
                const TransferResult r = transfer.remove(name, abort);
                if (r.ok) {
                    job->removed.push_back(name);
                } else {
                    // One failure does not stop the rest. The name stays in the record, as only
                    // `removed` is taken out, so a later pass tries it again; the first error is
                    // the one told.
                    ++job->removeFailed;
                    if (job->result.error.empty()) job->result.error = r.error;
                }
            }
        },
        [this, &a, &slot, job] { ended(a, slot, *job); });
    return true;
}

// Runs when a worker is done. The lane and the count are freed first, so the pump() below can use
// them at once.
void RemoteArchive::ended(Archive& a, Slot& slot, const Job& job) {
    slot.busy = false;
    --inFlight_;
    if (job.kind == Job::Kind::Remove) {
        a.removing = false;
        if (!job.removed.empty()) recordWritten(a, a.record.removed(job.removed));
        if (!job.removed.empty() || job.removeFailed)
            observer_.expiredRemoved(a.destination, job.removed.size(), job.removeFailed,
                                     job.result.error);
        pump();
        // Checked after pump(), which may empty a queue by passing over missing copies without
        // starting a transfer; no later ended() would then call the hook.
        if (settled() && settledHook_) settledHook_();
        return;
    }
    a.sending.erase(job.name);
    if (job.result.ok) {
        // Resets the length of the next back-off, but does not cut short one already running for
        // this archive.
        a.failures = 0;
        recordWritten(a, a.record.sentWhole(job.name, job.local));
        observer_.archived(a.destination, job.name, job.result, job.found);
    } else {
        // The same copy first when the back-off is over; its record stays pending, so a kill
        // meanwhile still has it looked at.
        if (a.waiting.insert(job.name).second) a.retry.insert({job.local.modified, job.name});
        ++a.failures;
        anyFailed_ = true;
        observer_.archiveFailed(a.destination, job.name, job.result.error, a.failures);
        if (oneTry_) {
            a.halted = true;
        } else if (!a.backingOff) {
            // One timer per archive: if two lanes fail together, the first starts it with failures
            // at 1; the second raises the count to 2 but leaves the timer as it is.
            a.backingOff = true;
            loop_.startTimer(a.backoff,
                             static_cast<std::uint32_t>(uploadBackoffMs(a.failures, random_)));
        }
    }
    tellLength(a);
    pump();
    if (settled() && settledHook_) settledHook_();
}

// After 100 was told the step is 50, so the next message comes at 150 or 50; after 0 it comes at
// 10. Reaching 0 is told whatever the step, unless 0 was the last length told.
void RemoteArchive::tellLength(Archive& a) {
    const std::size_t now = a.queue.size() + a.retry.size();
    // The exchange runs only when the backlog is empty, so overCap survives until then and
    // backlogCleared is told once per overflow.
    const bool cleared = now == 0 && std::exchange(a.overCap, false);
    const std::size_t told = a.toldLength;
    const std::size_t change = now > told ? now - told : told - now;
    // A step: ten copies, or half the length told; and the end of a backlog.
    const std::size_t step = std::max<std::size_t>(10, told / 2);
    if (change >= step || (now == 0 && told != 0)) {
        a.toldLength = now;
        observer_.backlogLength(a.destination, now);
    }
    if (cleared) observer_.backlogCleared(a.destination);
}

// Takes the error text a record method returns; an empty one means the write succeeded. A failure
// is reported and the sending goes on.
void RemoteArchive::recordWritten(Archive& a, const std::string& error) {
    if (!error.empty()) observer_.recordUnwritable(a.destination, error);
}

} // namespace cd
