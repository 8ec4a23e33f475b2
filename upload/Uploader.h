#pragma once

#include "platform/sys/EventLoop.h"
#include "platform/sys/OffLoop.h"
#include "upload/Transfer.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace cd {

// One final image handed to the uploads: the file held open as it was when offered, so a
// newer write of the final file (a rename onto its name) does not change what this one sends.
struct UploadImage {
    std::shared_ptr<const int> fd; // the open file, closed when the last holder lets it go
    std::string name;              // the final file's name (its last path part)
    // What the file was when offered (device, inode, size, change time): the same identity
    // offered again is the same image.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changedNs = 0;
    bool sameFile(const UploadImage& other) const;
};

// Opens `path` for an upload; nullopt when it cannot be opened (nothing to send).
std::optional<UploadImage> openUploadImage(const std::string& path);

// What one upload of a destination came to.
struct UploadOutcome {
    TransferResult transfer;
    std::uint64_t hash = 0;    // photoHash of the image's bytes
    bool alreadyThere = false; // the destination had received these very bytes: nothing sent
};

// Runs one destination's blocking uploads away from the event loop: one at a time, each
// outcome handed back on the loop.
class UploadWorker {
public:
    using Done = std::function<void(const UploadOutcome&)>;
    virtual ~UploadWorker() = default;
    // Sends `image` unless its bytes hash to `received` (what the destination has); `done`
    // is called from the loop once it has ended. Never while one is running.
    virtual void start(const UploadImage& image, std::optional<std::uint64_t> received,
                       Done done) = 0;
    // Asks the upload running now to end (it ends failed, "aborted", within a second or two).
    virtual void abort() = 0;
};

// The worker of the program: one Transfer (so a connection the server keeps open is used
// again) on the program's worker off the loop. The destructor aborts what runs and waits for
// it, which a Transfer lets go within a second or two.
class TransferUploadWorker final : public UploadWorker {
public:
    TransferUploadWorker(std::unique_ptr<OffLoop> offLoop, std::unique_ptr<Transfer> transfer);
    ~TransferUploadWorker() override;
    TransferUploadWorker(const TransferUploadWorker&) = delete;
    TransferUploadWorker& operator=(const TransferUploadWorker&) = delete;

    void start(const UploadImage& image, std::optional<std::uint64_t> received, Done done) override;
    void abort() override { offLoop_->abort(); }

private:
    std::unique_ptr<Transfer> transfer_;
    std::unique_ptr<OffLoop> offLoop_; // goes first: its work uses the transfer
};

// What each destination last received, kept in a small file beside the journal so that a
// restart, or a --once on an unchanged folder, sends an image a destination has not had.
// One line a destination: its number, the hash (16 hex digits) and its URL as shown; a line
// whose URL is not the destination's own any more counts for nothing. Written whole through
// the program's atomic file writer; a file that cannot be read is an empty record.
class UploadRecord {
public:
    explicit UploadRecord(std::string path);
    std::optional<std::uint64_t> received(const Destination& destination) const;
    // Records and writes the file; returns the reason when it could not be written.
    std::string store(const Destination& destination, std::uint64_t hash);
    const std::string& path() const { return path_; }

private:
    struct Entry {
        std::string url;
        std::uint64_t hash = 0;
    };
    std::string path_;
    std::map<int, Entry> entries_;
};

// "CorDravel.uploads" beside the journal "CorDravel.log": the record of a journal's job.
std::string uploadRecordPathFor(const std::string& journalPath);

// What the uploads tell, on the loop.
class UploadObserver {
public:
    virtual ~UploadObserver() = default;
    // The clear-text warning and the refused destinations are the configuring caller's.
    // `hash`: photoHash of the bytes the destination now holds.
    virtual void uploaded(const Destination& destination, const TransferResult& result,
                          std::uint64_t hash) = 0;
    // `inARow`: the failures in a row of this destination, this one included.
    virtual void uploadFailed(const Destination& destination, const std::string& error,
                              int inARow) = 0;
    // The destination replaced by a delete then a rename (once per destination).
    virtual void nonAtomic(const Destination& destination) = 0;
    // The record of what was received cannot be written (told each time it fails).
    virtual void recordUnwritable(const std::string& reason) = 0;
    // An image offered was found already received: nothing was sent, but the upload has ended.
    virtual void alreadyThere(const Destination& destination) { (void)destination; }
};

// The built-in uploads of both front ends: for each destination one upload in flight at most
// and one image waiting, the newest offered (a newer one replaces the one waiting, so after an
// outage the newest goes first and alone, never a backlog); a failure is retried after
// uploadBackoffMs with the newest image there is then. What a destination received is kept in
// the UploadRecord, and an image it has is not sent again. Everything runs on the loop, in
// its time (the back-off is a loop timer); the blocking transfers run on the workers.
class Uploader {
public:
    using WorkerFactory = std::function<std::unique_ptr<UploadWorker>(
        const Destination& destination, const UploadTimeouts& timeouts)>;

    // `workers` nullptr: TransferUploadWorker over a ThreadOffLoop and makeTransfer.
    Uploader(EventLoop& loop, std::string recordPath, UploadObserver& observer,
             WorkerFactory workers = nullptr, std::uint64_t seed = std::random_device{}());
    // Aborts what is in flight and waits for it (stop).
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // The destinations from now on. One that stays as it was (URL, keys and time limits)
    // keeps its worker, its connection and its state; the others go (an upload in flight
    // aborted) or come.
    void configure(const std::vector<Destination>& destinations, const UploadTimeouts& timeouts);
    std::size_t destinationCount() const { return queues_.size(); }

    // The final file at `path` to go everywhere it has not gone (an unchanged file offered
    // again costs a stat). A file that cannot be opened is nothing to send.
    void offer(const std::string& path);
    // The last path offered, empty before any.
    const std::string& lastPath() const { return lastPath_; }

    // One try per destination and no retry (--once).
    void setOneTry(bool oneTry) { oneTry_ = oneTry; }
    // Nothing in flight and nothing waiting to be sent now (a back-off waiting counts as busy).
    bool idle() const;
    // Whether the last upload of some destination failed.
    bool anyFailing() const;
    // Whether an upload is being sent now (the remote archives wait for it).
    bool anyInFlight() const;
    // Called on the loop each time the uploads become idle.
    void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }

    // Aborts every upload in flight and waits for the workers (within a few seconds); nothing
    // is told of them. No upload starts after it.
    void stop();

private:
    struct Queue {
        Destination destination;
        UploadTimeouts timeouts;
        std::unique_ptr<UploadWorker> worker;
        bool inFlight = false;
        std::optional<UploadImage> waiting;
        std::optional<UploadImage> sending;
        EventLoop::TimerId backoff = 0;
        bool backingOff = false;
        int failures = 0;
        std::optional<UploadImage> received; // the file last found received, by identity
    };
    void startNext(Queue& q);
    void ended(Queue& q, const UploadOutcome& outcome);
    void retryDue(Queue& q);
    void checkIdle();

    EventLoop& loop_;
    UploadRecord record_;
    UploadObserver& observer_;
    WorkerFactory workers_;
    std::mt19937_64 random_;
    std::vector<std::unique_ptr<Queue>> queues_;
    std::string lastPath_;
    bool oneTry_ = false;
    bool stopped_ = false;
    std::function<void()> idleHook_;
};

} // namespace cd
