/*
 * Sends each new final image to every configured destination, each through a queue and a worker of
 * its own, so a slow server does not hold up the others. offer() opens the image once and puts it
 * in the queues; startNext() hands it to the worker, which hashes it and sends it unless the
 * record says the server has it. The outcome comes back to ended(), which stores the hash and goes
 * on with the next image, or arms the queue's backoff timer. A queue holds at most one waiting
 * image, the newest. UploadRecord keeps the hashes in a file, so a restart does not send the same
 * image again.
 */
#include "upload/Uploader.h"

#include "files/AtomicFile.h"
#include "files/PhotoFile.h"
#include "platform/sys/Error.h"
#include "platform/sys/FileDescriptor.h"
#include "platform/sys/UnfilledBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace cd {

namespace {

// Larger than any final image the cycle writes (its pixel limit at JPEG's rates).
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;
// Nine lines at most; one larger than this is no record of ours, and reads as empty.
constexpr std::size_t kMostRecordBytes = 1 << 20;

// A path without a slash is its own last part, and one that ends in a slash gives an empty name.
std::string lastPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The image's bytes, read through its own descriptor from the start to its end. By offset
// (pread), never by the descriptor's position: the workers of all destinations share the
// descriptor and hash at the same time, and a seek of one would move the others' reads. The
// size it had when offered is read in one call (a byte more shows that it grew).
bool hashImage(int fd, off_t offeredSize, std::uint64_t& hash) {
    // The extra byte leaves room to see the end of the file without growing: for 1000 bytes the
    // buffer has 1001, the first read gives 1000 and the second, with one byte free, gives 0.
    UnfilledBytes bytes(
        std::min(kMaxImageBytes, static_cast<std::size_t>(std::max<off_t>(offeredSize, 0)) + 1));
    std::size_t got = 0;
    for (;;) {
        // A full buffer means that the file may go on, so it is doubled until it has reached the
        // limit. errno is set by hand there because start() builds its message from it.
        if (got == bytes.size()) {
            if (bytes.size() >= kMaxImageBytes) {
                errno = EFBIG;
                return false;
            }
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    hash = photoHash(std::span(bytes.data(), got));
    return true;
}

} // namespace

// The inode alone is not enough: a file rewritten in place keeps it, and the number of a deleted
// file can be given to a new one. Size and change time tell those apart.
bool UploadImage::sameFile(const UploadImage& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           changedNs == other.changedNs;
}

std::optional<UploadImage> openUploadImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Copies of an UploadImage share this descriptor, and the last one to go closes it. It is
    // owned before the checks below, so their early returns close it too.
    auto held = std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
    struct stat st {};
    // Asks the open descriptor and not the path, so the identity belongs to the file that will be
    // read, even if another has been renamed onto the name since.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    UploadImage image;
    image.fd = std::move(held);
    image.name = lastPart(path);
    image.device = st.st_dev;
    image.inode = st.st_ino;
    image.size = st.st_size;
    // Seconds and nanoseconds in one number, so that two images written within the same second
    // still differ: 2 s and 5 ns give 2000000005.
    image.changedNs = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return image;
}

// ---------------------------------------------------------------------------------------------

TransferUploadWorker::TransferUploadWorker(std::unique_ptr<OffLoop> offLoop,
                                           std::unique_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)), offLoop_(std::move(offLoop)) {}

TransferUploadWorker::~TransferUploadWorker() {
    offLoop_.reset(); // aborts and waits for what runs, before the transfer goes
}

void TransferUploadWorker::start(const UploadImage& image, std::optional<std::uint64_t> received,
                                 Done done) {
    // Shared by the two functions below: the first fills it in, the second hands it to `done`. The
    // first also holds its own copy of `image`, which keeps the descriptor open even if the queue
    // drops the image meanwhile.
    auto outcome = std::make_shared<UploadOutcome>();
    offLoop_->run(
        [outcome, image, received, &transfer = *transfer_](const std::atomic<bool>& abort) {
            if (!hashImage(*image.fd, image.size, outcome->hash)) {
                outcome->transfer.error = "cannot read " + image.name + ": " + systemReason(errno);
            } else if (received == outcome->hash) {
                // An empty `received` equals no hash, so a destination without a record gets the
                // image sent.
                outcome->alreadyThere = true;
                outcome->transfer.ok = true;
            } else {
                // The held descriptor by a path any process of ours can open (sftp is a
                // child): the bytes of this image, whatever has been renamed onto its name since.
                const std::string held =
                    "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(*image.fd);
                outcome->transfer = transfer.send(held, image.name, abort);
            }
        },
        [outcome, done = std::move(done)] { done(*outcome); });
}

// ---------------------------------------------------------------------------------------------

UploadRecord::UploadRecord(std::string path) : path_(std::move(path)) {
    // A job without destinations has no record: a start then reads no further (nor makes the
    // process's first C++ stream for it).
    std::string text;
    if (readSmallFile(path_, text, kMostRecordBytes) != 0) return;
    std::istringstream in{std::move(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int number = 0;
        std::string hash, url;
        // A line that does not fit is skipped alone and the others still count; the cost is one
        // upload more for that destination. Of two lines with the same number, the later one
        // stays.
        if (!(fields >> number >> hash >> url) || number < 1 || number > 9 || hash.size() != 16)
            continue;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(hash.c_str(), &end, 16);
        // strtoull stops at the first character that is no hex digit, so the end must lie behind
        // all 16. Sixteen digits are 64 bits, so the value cannot overflow.
        if (end != hash.c_str() + 16) continue;
        entries_[number] = Entry{url, value};
    }
}

std::optional<std::uint64_t> UploadRecord::received(const Destination& destination) const {
    const auto it = entries_.find(destination.number);
    // The URL is compared as well as the number, so a destination that now points elsewhere does
    // not inherit the old one's hash. Both sides are in the redacted form, the one store() writes.
    if (it == entries_.end() || it->second.url != destination.redacted()) return std::nullopt;
    return it->second.hash;
}

// Rewrites the whole file from the entries, and returns the reason as text when that fails, or an
// empty string. The entry in memory stays changed in either case, so this run still knows what was
// received.
std::string UploadRecord::store(const Destination& destination, std::uint64_t hash) {
    entries_[destination.number] = Entry{destination.redacted(), hash};
    std::string text;
    for (const auto& [number, entry] : entries_) {
        char line[64];
        // The zeros in front matter: the constructor refuses a hash that is not 16 characters
        // long, so 0xab has to be written as 00000000000000ab. The URL is added outside the buffer
        // because its length has no limit.
        std::snprintf(line, sizeof line, "%d %016" PRIx64 " ", number, entry.hash);
        text += line + entry.url + "\n";
    }
    try {
        writeFileAtomically(path_, text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::string uploadRecordPathFor(const std::string& journalPath) {
    std::string path = journalPath;
    // "job.log" gives "job.uploads" and "job" gives the same. A path that is only ".log" is kept
    // whole, as nothing would be left of it.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0)
        path.resize(path.size() - 4);
    return path + ".uploads";
}

// ---------------------------------------------------------------------------------------------

Uploader::Uploader(EventLoop& loop, std::string recordPath, UploadObserver& observer,
                   WorkerFactory workers, std::uint64_t seed)
    : loop_(loop), record_(std::move(recordPath)), observer_(observer),
      workers_(std::move(workers)), random_(seed) {
    // Without a factory from the caller, each worker gets a real transfer and a thread that
    // reports to this loop.
    if (!workers_) {
        workers_ = [this](const Destination& d, const UploadTimeouts& t) {
            return std::make_unique<TransferUploadWorker>(std::make_unique<ThreadOffLoop>(loop_),
                                                          makeTransfer(d, t));
        };
    }
}

Uploader::~Uploader() {
    stop();
}

void Uploader::configure(const std::vector<Destination>& destinations,
                         const UploadTimeouts& timeouts) {
    std::vector<std::unique_ptr<Queue>> kept;
    for (const Destination& d : destinations) {
        // Slots already moved to `kept` are null and must be passed over. An unchanged destination
        // keeps its queue with the running upload, the failure count and the backoff; a change of
        // timeouts is enough to get a new one.
        auto same = std::find_if(queues_.begin(), queues_.end(), [&](const auto& q) {
            return q && q->destination == d && q->timeouts == timeouts;
        });
        if (same != queues_.end()) {
            kept.push_back(std::move(*same));
            continue;
        }
        auto q = std::make_unique<Queue>();
        q->destination = d;
        q->timeouts = timeouts;
        // The timer and the worker's callback refer to the Queue itself. Each Queue lives on the
        // heap, so its address stays the same when the vectors are moved around.
        Queue* raw = q.get();
        q->backoff = loop_.createTimer([this, raw] { retryDue(*raw); });
        kept.push_back(std::move(q));
    }
    for (auto& gone : queues_) {
        if (!gone) continue;
        // The timer goes before its Queue is freed by the assignment below, or it could fire on a
        // dead pointer.
        loop_.destroyTimer(gone->backoff);
        gone->worker.reset(); // aborts and waits for what runs
    }
    queues_ = std::move(kept);
    // A destination new to this job gets the image the others had.
    if (!lastPath_.empty()) offer(lastPath_);
}

void Uploader::offer(const std::string& path) {
    if (stopped_ || path.empty()) return;
    // Remembered even when there is no queue or the file cannot be opened, so that a later
    // configure() can offer it.
    lastPath_ = path;
    if (queues_.empty()) return;
    const std::optional<UploadImage> image = openUploadImage(path);
    if (!image) return;
    for (auto& q : queues_) {
        // An image already received, being sent or waiting is not queued again; this lets
        // configure() offer the last path to every queue, old ones included.
        if (q->received && q->received->sameFile(*image)) continue;
        if (q->inFlight && q->sending->sameFile(*image)) continue;
        if (q->waiting && q->waiting->sameFile(*image)) continue;
        // Replaces an older waiting image, which is then never sent: with A on its way, B and then
        // C offered, only C follows A. During a backoff the image just waits for the timer.
        q->waiting = image;
        if (!q->inFlight && !q->backingOff) startNext(*q);
    }
}

void Uploader::startNext(Queue& q) {
    if (stopped_ || !q.waiting) return;
    // Made at the first upload and then kept, so the transfer can reuse what it holds between
    // uploads.
    if (!q.worker) q.worker = workers_(q.destination, q.timeouts);
    q.sending = std::move(q.waiting);
    // A moved-from optional still counts as holding a value, so it has to be emptied explicitly,
    // or this image would look as if it were waiting still.
    q.waiting.reset();
    q.inFlight = true;
    q.worker->start(*q.sending, record_.received(q.destination),
                    [this, &q](const UploadOutcome& outcome) { ended(q, outcome); });
}

void Uploader::ended(Queue& q, const UploadOutcome& outcome) {
    q.inFlight = false;
    // An outcome that arrives during stop() is dropped: no record, no observer call and no new
    // upload.
    if (stopped_) return;
    if (outcome.transfer.ok) {
        q.failures = 0;
        q.received = q.sending;
        // When the image was already there, the record holds this very hash, so nothing needs to
        // be written.
        if (!outcome.alreadyThere) {
            if (outcome.transfer.nonAtomic) observer_.nonAtomic(q.destination);
            const std::string why = record_.store(q.destination, outcome.hash);
            if (!why.empty()) observer_.recordUnwritable(why);
            observer_.uploaded(q.destination, outcome.transfer, outcome.hash);
        } else {
            observer_.alreadyThere(q.destination);
        }
        q.sending.reset();
        startNext(q);
    } else {
        ++q.failures;
        observer_.uploadFailed(q.destination, outcome.transfer.error, q.failures);
        // The newest image is the one retried: the one waiting, else the one that failed.
        if (!q.waiting) q.waiting = std::move(q.sending);
        q.sending.reset();
        // With a single try the image is given up and no timer is armed, so the queue counts as
        // idle at once.
        if (oneTry_) {
            q.waiting.reset();
        } else {
            q.backingOff = true;
            // The wait is at most 600000 ms, so the narrower type holds it.
            loop_.startTimer(q.backoff,
                             static_cast<std::uint32_t>(uploadBackoffMs(q.failures, random_)));
        }
    }
    // Comes after the next upload or the backoff has been set up, so the idle hook does not run
    // between two images of one queue.
    checkIdle();
}

void Uploader::retryDue(Queue& q) {
    loop_.stopTimer(q.backoff);
    q.backingOff = false;
    // Sends whatever is waiting now, which is a newer image if one was offered during the wait.
    startNext(q);
}

bool Uploader::idle() const {
    // A queue waiting for its retry is not idle, as it still has an image to send. With no queues
    // at all the answer is true.
    return std::none_of(queues_.begin(), queues_.end(),
                        [](const auto& q) { return q->inFlight || q->waiting || q->backingOff; });
}

bool Uploader::anyInFlight() const {
    return std::any_of(queues_.begin(), queues_.end(), [](const auto& q) { return q->inFlight; });
}

bool Uploader::anyFailing() const {
    // The count goes back to 0 only on success, so a destination still counts as failing while its
    // retry runs.
    return std::any_of(queues_.begin(), queues_.end(),
                       [](const auto& q) { return q->failures > 0; });
}

void Uploader::checkIdle() {
    if (idleHook_ && idle()) idleHook_();
}

void Uploader::stop() {
    if (stopped_) return;
    // Set before the workers are stopped, so that ended() and startNext() do nothing if an outcome
    // comes in meanwhile. It also makes a second call, such as the destructor's, return at once.
    stopped_ = true;
    // Every abort first, so that the waits overlap.
    for (auto& q : queues_)
        if (q->worker) q->worker->abort();
    for (auto& q : queues_) {
        loop_.destroyTimer(q->backoff);
        q->worker.reset();
    }
    queues_.clear();
}

} // namespace cd
