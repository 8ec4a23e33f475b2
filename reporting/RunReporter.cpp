/*
 * Turns what happens to runs, scripts, uploads and the day's video into journal lines and alerts.
 * A handler writes its own line and, where the event can change an alert's state, asks alerts_ or
 * a flag of its own for an alert; raise then takes that alert to the journal, the status board,
 * the alert command and the listener. At a start the open alerts are rebuilt by replaying the
 * journal, so the field names and formats written here must stay readable by the parsers here. The
 * stuck part of alerts_ is shared with a watchdog's thread under stuckMutex_, while the rest
 * belongs to the loop. A change that can move a due moment is followed by rearm.
 */
#include "reporting/RunReporter.h"

#include "files/PhotoFile.h"
#include "platform/sys/LinkTarget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

namespace cd {

// The last test compares the whole status with a default ExitStatus, so a signal counts as failure
// as much as a non-zero code does. A script stopped along with the program is not a success
// either, which is why scriptEnded leaves before it reports such a run to alerts_.
bool scriptSucceeded(const ScriptRun& run) {
    return run.startError.empty() && !run.timedOut && !run.stopped && run.status == ExitStatus{};
}

JournalFields scriptFields(const ScriptRun& run) {
    JournalFields f;
    // A script that could not start has no status, duration or output worth telling, so the error
    // stands alone.
    if (!run.startError.empty()) {
        f.emplace_back("error", run.startError);
        return f;
    }
    // The code holds the signal's number or the exit status depending on the flag: an end by
    // signal 9 reads signal=9, an exit with 9 reads status=9.
    if (run.status.signalled)
        f.emplace_back("signal", std::int64_t{run.status.code});
    else
        f.emplace_back("status", std::int64_t{run.status.code});
    char seconds[32];
    // Milliseconds become seconds with two decimals: 1530 gives "1.53".
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(run.ms) / 1000.0);
    f.emplace_back("seconds", seconds);
    if (run.stopped) f.emplace_back("stopped", "yes");
    const std::vector<std::string> last = lastLines(run.output, 1);
    if (!last.empty()) f.emplace_back("last", last.front());
    if (!scriptSucceeded(run) && !run.output.empty()) f.emplace_back("output", run.output);
    return f;
}

namespace {

// The episodes an alert belongs to: its own, or those a recovery calls off.
std::vector<std::string> episodesOf(const Alert& alert) {
    // A recovery without a list of ends counts as ending all of kAlertEvents, so it shares an
    // episode with whichever of those alerts is waiting.
    if (alert.event != "recovered") return {alert.event};
    if (alert.ends.empty()) return {kAlertEvents.begin(), kAlertEvents.end()};
    std::vector<std::string> episodes;
    std::string_view rest = alert.ends;
    while (!rest.empty()) {
        // When no comma is left, find gives npos and min turns it into the length, so the last
        // name is taken too. The second min keeps remove_prefix within the view. "stale,failing"
        // gives comma 5 and drops 6 characters, then comma 7 and drops the remaining 7.
        const std::size_t comma = std::min(rest.find(','), rest.size());
        episodes.emplace_back(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return episodes;
}

// A recovery thereby matches the alerts it calls off: "recovered" with ends "stale,failing" shares
// an episode with a waiting "failing", but not with "disk-low".
bool shareAnEpisode(const Alert& a, const Alert& b) {
    const std::vector<std::string> ea = episodesOf(a), eb = episodesOf(b);
    return std::any_of(ea.begin(), ea.end(), [&eb](const std::string& e) {
        return std::find(eb.begin(), eb.end(), e) != eb.end();
    });
}

} // namespace

LaunchedAlertCommand::LaunchedAlertCommand(EventLoop& loop, Journal& journal,
                                           std::string workingDir)
    : loop_(loop), journal_(journal), workingDir_(std::move(workingDir)),
      retryTimer_(loop.createTimer([this] {
          // Stopping the timer in its own callback makes it fire once per arming. The flag is
          // cleared before startWaiting so that a start failing again can arm the timer anew.
          loop_.stopTimer(retryTimer_);
          retryArmed_ = false;
          startWaiting();
      })) {}

// Each supervisor is released before the list destroys it, which is what lets its command go on.
// The timer must go as well, since its callback holds this object's address.
LaunchedAlertCommand::~LaunchedAlertCommand() {
    for (Run& run : runs_)
        run.supervisor->release();
    loop_.destroyTimer(retryTimer_);
}

void LaunchedAlertCommand::setTimeoutSeconds(std::int64_t seconds) {
    // The limit is kept from 1 ms up to what 32 bits hold: 0 seconds becomes 1 ms, and 5,000,000
    // seconds becomes 4,294,967,295 ms.
    timeoutMs_ = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(seconds * 1000, 1, std::numeric_limits<std::uint32_t>::max()));
}

void LaunchedAlertCommand::start(const std::string& command, const Alert& alert) {
    // The number is given on arrival and stays with the request, so an alert that comes back to
    // the queue after a failed start still counts as older than those raised meanwhile.
    Request request{command, alert, ++alerts_};
    if (runs_.size() >= kMaxRunning)
        wait(std::move(request));
    else
        launch(std::move(request));
}

void LaunchedAlertCommand::launch(Request request) {
    // The entry goes into the list before its supervisor exists because the callback needs the
    // iterator. A std::list keeps that iterator valid while other runs are added or erased; a
    // vector would not.
    runs_.push_back(Run{std::move(request), nullptr});
    const auto run = std::prev(runs_.end());
    run->supervisor = std::make_unique<UploadSupervisor>(
        loop_, timeoutMs_, [this, run](const ScriptRun& how) { ended(run, how); });
    const Request& r = run->request;
    // The argument order is the alert command's interface: the command, the event, the message.
    run->supervisor->published({r.command, r.alert.event, r.alert.message}, workingDir_);
}

// Journals how a command ended, tells the failure hook, and queues the request again if it did not
// start. The run stays in runs_ until the posted work erases it, so its request can be read
// throughout and its place stays taken until then.
void LaunchedAlertCommand::ended(std::list<Run>::iterator run, const ScriptRun& how) {
    JournalFields fields{{"event", run->request.alert.event}};
    fields.emplace_back("command", run->request.command);
    for (JournalField& f : scriptFields(how))
        fields.push_back(std::move(f));
    if (how.timedOut) fields.emplace_back("timeout", "yes");
    journal_.write("alert", fields);
    if (failed_ && !scriptSucceeded(how)) {
        // The hook gets the start error or the described status, followed by the last line of
        // output if there is one.
        std::string outcome = !how.startError.empty() ? how.startError : describe(how.status);
        const std::vector<std::string> last = lastLines(how.output, 1);
        if (!last.empty()) outcome += ": " + last.front();
        failed_(run->request.alert.event, run->request.command, outcome);
    }
    const bool started = how.startError.empty();
    // A command that ran and failed is not tried again; just a failed start puts its alert back in
    // the queue.
    if (!started) {
        wait(run->request);
        // Starts that fail while the timer is armed share it, so a second failure 10 s after the
        // first is retried 50 s later and does not push the first one back.
        if (!retryArmed_) retryArmed_ = loop_.startTimer(retryTimer_, kRetryMs);
    }
    // Called from inside the supervisor: it goes once it has returned, and its place goes to
    // the oldest alert waiting.
    loop_.post([this, run, started] {
        runs_.erase(run);
        // After a failed start the queue is left to the retry timer, because launching from here
        // would try the same command again at once.
        if (started) startWaiting();
    });
}

// Keeps the newest alert of an episode by order number, not by arrival here. If alert 3,
// "failing", comes back from a failed start while alert 5, its recovery, is waiting, 3 is dropped;
// if 3 is waiting when 5 arrives, 5 replaces it. A recovery of several episodes replaces the
// waiting alerts of all of them.
void LaunchedAlertCommand::wait(Request request) {
    const auto sameEpisode = [&request](const Request& w) {
        return shareAnEpisode(w.alert, request.alert);
    };
    if (std::any_of(waiting_.begin(), waiting_.end(),
                    [&](const Request& w) { return sameEpisode(w) && w.order > request.order; }))
        return;
    // This has to come before the push: sameEpisode reads request by reference, which the move
    // empties, and the new entry would match itself.
    waiting_.remove_if(sameEpisode);
    waiting_.push_back(std::move(request));
}

// Each waiting alert is tried at most once here, so a command that cannot start does not
// spin: it waits for the retry timer.
void LaunchedAlertCommand::startWaiting() {
    // The count is taken once, so requests put back at the tail during the loop are not reached
    // again. The empty test is still needed, since wait can also remove entries.
    for (std::size_t n = waiting_.size(); n > 0 && !waiting_.empty(); --n) {
        if (runs_.size() >= kMaxRunning) return;
        // The request leaves the queue before its launch, because a failed start goes through
        // wait, which edits this same list.
        Request next = std::move(waiting_.front());
        waiting_.pop_front();
        launch(std::move(next));
    }
}

// Replays the lines from oldest to newest, so a later line overrides an earlier one: an alert's
// line opens its event, and a recovery closes it until it is raised again.
OpenAlerts openAlertsIn(const std::vector<JournalEntry>& journal) {
    OpenAlerts open;
    for (const JournalEntry& e : journal) {
        if (e.event == "started") {
            // A started line without a time leaves this empty, and the next one that has a time
            // fills it.
            if (!open.firstStartAt) open.firstStartAt = e.time;
        } else if (e.event == "published") {
            if (const std::string* photo = e.field("photo")) open.lastPhoto = *photo;
            const std::string* identical = e.field("identical");
            // A photo identical to the last does not move this moment: with a new photo at 10:00
            // and the same bytes again at 10:30, the last new one stays at 10:00.
            if (e.time && !(identical && *identical == "yes")) open.lastNewAt = e.time;
            // Cleared first, so that a published line with no usable hash leaves none, and not the
            // hash of an earlier photo.
            open.lastHash.reset();
            if (const std::string* hash = e.field("hash")) {
                char* end = nullptr;
                const unsigned long long h = std::strtoull(hash->c_str(), &end, 16);
                // Both tests are needed: the length refuses a shortened value such as "00ff", and
                // the end pointer refuses one with a character that is not part of the number.
                if (hash->size() == 16 && *end == '\0') open.lastHash = h;
            }
        } else if (e.event == "recovered") {
            const std::string* ends = e.field("ends");
            // A missing ends= closes all open alerts, while one that is present but empty closes
            // none, as the loop below then has nothing to read.
            if (!ends) {
                open.events.clear();
                continue;
            }
            std::string_view rest = *ends;
            while (!rest.empty()) {
                const std::size_t comma = std::min(rest.find(','), rest.size());
                // The lookup goes by string_view without building a string; erasing by such a key
                // came only with C++23, hence the iterator.
                if (const auto it = open.events.find(rest.substr(0, comma));
                    it != open.events.end())
                    open.events.erase(it);
                rest.remove_prefix(std::min(comma + 1, rest.size()));
            }
        } else if (e.event == "archive-resumed") {
            // The resumption closes disk-low by itself, so the alert is not left open if the
            // recovered line that follows it never reached the disk.
            open.events.erase("disk-low");
        } else if (isAlertEvent(e.event)) {
            open.events.insert(e.event);
        }
    }
    return open;
}

// Works on positions: openAlertsIn first says which alerts are still open, then one pass notes
// where the lines that matter stand. Closed alerts and their recoveries are both left out, since
// replaying neither gives the same state.
std::vector<JournalEntry> takenUpLines(const std::vector<JournalEntry>& journal) {
    const OpenAlerts open = openAlertsIn(journal);
    std::optional<std::size_t> firstStart, lastNew, lastPhoto;
    std::map<std::string, std::size_t, std::less<>> raisedAt; // each open alert's last line
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const JournalEntry& e = journal[i];
        if (e.event == "started" && !firstStart) firstStart = i;
        if (e.event == "published") {
            lastPhoto = i;
            const std::string* identical = e.field("identical");
            if (!(identical && *identical == "yes")) lastNew = i;
        }
        // The alert's own line, which has its message: archive-backlog also names the
        // journal's notice of each drop.
        if (open.isOpen(e.event) && e.field("message")) raisedAt[e.event] = i;
    }
    std::vector<std::size_t> keep;
    for (const std::optional<std::size_t>& i : {firstStart, lastNew, lastPhoto})
        if (i) keep.push_back(*i);
    for (const auto& [event, i] : raisedAt)
        keep.push_back(i);
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    std::vector<JournalEntry> lines;
    for (const std::size_t i : keep)
        lines.push_back(journal[i]);
    return lines;
}

namespace {

// A last-write time as "SECONDS.NNNNNNNNN" (the nanoseconds counted forward), and back.
std::string mtimeText(const FileTime& t) {
    char text[48];
    // The nine-digit padding carries the value: 5,000,000 ns must read ".005000000". A time 1.5 s
    // before the epoch is -2 s plus 500,000,000 ns, written "-2.500000000".
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(t.seconds),
                  static_cast<long long>(t.nanoseconds));
    return text;
}

// Accepts just the form mtimeText writes: "12.5" is refused because the fraction must have nine
// digits. The fraction is checked before it is converted, so std::stoll cannot throw on it.
std::optional<FileTime> mtimeFrom(const std::string& text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || text.size() - dot - 1 != 9) return std::nullopt;
    const std::string frac = text.substr(dot + 1);
    if (!std::all_of(frac.begin(), frac.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const long long seconds = std::strtoll(text.c_str(), &end, 10);
    // The number must end exactly at the dot, which refuses text such as "12x.000000000".
    if (end != text.c_str() + dot || errno != 0) return std::nullopt;
    return FileTime{seconds, std::stoll(frac)};
}

} // namespace

// Looks at the newest published line alone. If that one lacks a field, the answer is nothing, not
// an older line's photo, which would no longer be the last published.
std::optional<PublishedPhoto> lastPublishedIn(const std::vector<JournalEntry>& journal) {
    const auto last = std::find_if(journal.rbegin(), journal.rend(),
                                   [](const JournalEntry& e) { return e.event == "published"; });
    if (last == journal.rend()) return std::nullopt;
    const std::string *photo = last->field("photo"), *size = last->field("size"),
                      *mtime = last->field("mtime"), *final = last->field("final");
    if (!photo || !size || !mtime || !final) return std::nullopt;
    const std::optional<FileTime> when = mtimeFrom(*mtime);
    char* end = nullptr;
    const long long bytes = std::strtoll(size->c_str(), &end, 10);
    // An empty size needs its own test: strtoll gives 0 for it with end at the terminator, which
    // would pass as a photo of 0 bytes.
    if (!when || size->empty() || *end != '\0' || bytes < 0) return std::nullopt;
    return PublishedPhoto{{*photo, bytes, *when}, *final};
}

// The journal's tail is read before the other constructor opens the journal. The path is copied
// and not moved, because the same call uses it twice and its arguments have no fixed order of
// evaluation.
RunReporter::RunReporter(std::string journalPath, const Clock& clock, EventLoop& loop)
    : RunReporter(journalPath, clock, loop, readJournalTail(journalPath)) {}

// Members are initialised in the order the class declares them. journalPath is moved into journal_
// early on, so what needs the path later takes it from journal_.path(), and journal_ must stay
// declared before those members.
RunReporter::RunReporter(std::string journalPath, const Clock& clock, EventLoop& loop,
                         const std::vector<JournalEntry>& journal)
    : clock_(clock), journal_(std::move(journalPath), clock), board_(clock.now()),
      takenUp_(openAlertsIn(journal)), lastPublished_(lastPublishedIn(journal)), loop_(loop),
      timer_(loop.createTimer([this] { due(); })),
      launched_(loop, journal_, folderOf(journal_.path())),
      uploader_(std::make_unique<Uploader>(loop, uploadRecordPathFor(journal_.path()),
                                           static_cast<UploadObserver&>(*this))),
      timelapse_(clock, loop, *this) {
    board_.takeUp(journal, takenUp_);
    // These flags stand for alerts already told before the restart. Without them the next failure
    // would raise the alert a second time, and the next success would not tell its recovery.
    remoteStale_ = takenUp_.isOpen("remote-stale");
    timelapseFailing_ = takenUp_.isOpen("timelapse-failing");
    alerts_.resume(takenUp_, loop_.nowMs(), clock.now());
    journal_.setRotationCarry(takenUpLines);
    journal_.setWrittenHook([this](const JournalEntry& e) { board_.journaled(e); });
    launched_.setFailureHook(
        [this](const std::string& event, const std::string& command, const std::string& how) {
            if (listener_) listener_->alertCommandFailed(event, command, how);
        });
    // Makes both archive reporters right away, since configure, ran and the destructor use them
    // without testing for null.
    setArchiveWorkers(nullptr, nullptr);
}

void RunReporter::setArchiveWorkers(RemoteArchive::TransferFactory transfers,
                                    RemoteArchive::WorkerFactory workers) {
    // An archive's alert carries its own list of ends, but raiseTo replaces that list with its
    // argument. Without passing it on, a recovery would be journaled with no ends= and would close
    // all open alerts at the next start.
    const auto raised = [this](const Alert& alert) { raise(alert, alert.ends); };
    // The factories are copied here because the second reporter needs them too, and moves them.
    archive_ = std::make_unique<ArchiveReporter>(loop_, clock_, journal_, raised, transfers,
                                                 workers, takenUp_.isOpen("archive-backlog"));
    videoArchive_ = std::make_unique<ArchiveReporter>(
        loop_, clock_, journal_, raised, std::move(transfers), std::move(workers), false,
        [this] { return timelapse_.openPart(); });
    if (takenUp_.isOpen("timelapse-delivery-failing")) videoArchive_->takeUpFailing();
}

void RunReporter::knowFinal(const std::string& finalPath) {
    remoteArchive().knowFinal(finalPath);
    videoArchive().knowFinal(finalPath);
}

void RunReporter::setLiveBusy(bool busy) {
    remoteArchive().setLiveBusy(busy);
    videoArchive().setLiveBusy(busy);
}

RunReporter::~RunReporter() {
    // From here on the lines written during the teardown no longer reach the board.
    journal_.setWrittenHook(nullptr);
    uploader_.reset(); // aborts what is in flight, told nothing
    for (auto& [dest, watch] : destinations_)
        endFailureRun(dest);
    videoArchive().stop(); // the part finished now waits for the next start
    // Closing the video can report a last part through partFinished, which still uses the journal
    // and videoArchive_. That archive is therefore stopped beforehand but not destroyed.
    timelapse_.finish();
    loop_.destroyTimer(timer_);
}

void RunReporter::configure(const AdvancedSettings& advanced) {
    // Another address: its first result is said whatever the last one's was.
    if (advanced.checkUrl != advanced_.checkUrl) checkVerdict_.reset();
    // The address comparison above needs the old settings, so they are replaced only after it.
    advanced_ = advanced;
    alarmCommand_ = advanced.alarmCommand;
    launched_.setTimeoutSeconds(advanced.alarmTimeoutSeconds);
    alerts_.setStaleAfterMs(advanced.staleAfterSeconds * 1000);
    timelapse_.configure(TimelapseOptions{advanced.timelapse,
                                          {advanced.timelapseFps, advanced.timelapseQuality},
                                          advanced.timelapseDays,
                                          advanced.minFreeMiB});
    {
        const std::lock_guard lock(stuckMutex_);
        alerts_.setStuckAfterMs(advanced.stuckAfterMinutes * stuckMinuteMs_);
        // A copy for the watchdog's thread, read under the same lock; alarmCommand_ itself is used
        // on the loop without one.
        stuckAlarmCommand_ = alarmCommand_;
    }
    for (const AdvancedSettings::Ignored& bad : advanced.ignored) {
        journal_.write("ignored", {{"key", bad.key}, {"value", bad.value}, {"why", bad.why}});
        if (listener_) listener_->valueIgnored(bad);
    }
    configureUploads(advanced);
    archive_->configure(advanced);
    videoArchive_->configure(advanced);
    // The parts finished before this start (a day that ended while the program was down) go
    // out without waiting for the first run; from then on the runs say where the final file is.
    if (lastPublished_ && !std::exchange(lastPlaceGiven_, true))
        videoArchive_->published(lastPublished_->finalPath, "");
    // The stale and stuck delays may have changed, so the timer is set again from the new ones.
    rearm();
}

void RunReporter::watchStarted(const JournalFields& fields) {
    journal_.write("started", fields);
    alerts_.watchStarted(loop_.nowMs());
    rearm();
}

void RunReporter::watchStopped(const JournalFields& fields) {
    journal_.write("stopped", fields);
    alerts_.watchStopped();
    rearm();
}

void RunReporter::setStuckMinuteMs(std::int64_t ms) {
    const std::lock_guard lock(stuckMutex_);
    stuckMinuteMs_ = ms;
    alerts_.setStuckAfterMs(advanced_.stuckAfterMinutes * stuckMinuteMs_);
}

std::int64_t RunReporter::stuckAfterMs() const {
    const std::lock_guard lock(stuckMutex_);
    return advanced_.stuckAfterMinutes * stuckMinuteMs_;
}

bool RunReporter::stuck() const {
    const std::lock_guard lock(stuckMutex_);
    return alerts_.stuck();
}

// The lock ends before the watch is told and the timer set: stuckAfterMs and rearm take the same
// mutex, which is not recursive, so holding it here would deadlock.
std::uint64_t RunReporter::cycleStarted() {
    std::uint64_t cycle = 0;
    {
        const std::lock_guard lock(stuckMutex_);
        cycle = alerts_.cycleStarted(loop_.nowMs());
    }
    if (watch_) watch_->entered(cycle, stuckAfterMs());
    rearm();
    return cycle;
}

// The alert is drawn under the lock and raised after it, so a watchdog's thread does not wait for
// the journal or for the start of a command. alerts_ gives one only when there is a stuck run to
// call off; otherwise raise does nothing.
void RunReporter::cycleEnded() {
    std::optional<Alert> recovered;
    {
        const std::lock_guard lock(stuckMutex_);
        recovered = alerts_.cycleEnded();
    }
    if (watch_) watch_->left();
    raise(recovered, "stuck");
    rearm();
}

void RunReporter::stuckNoticed(std::uint64_t cycle, AlertCommand& command) {
    std::optional<Alert> alert;
    std::string alarmCommand;
    {
        const std::lock_guard lock(stuckMutex_);
        // The run's number guards against a late notice: the run the watchdog saw may have ended,
        // and another begun, before the lock was taken.
        alert = alerts_.stuckNoticed(cycle);
        alarmCommand = stuckAlarmCommand_;
    }
    raiseTo(&command, alarmCommand, alert, {});
}

// Ends the run first, also when it published nothing, as a skipped run is over too. For a
// published one it writes the line, feeds the archives, lets alerts_ take the photo in and hands
// the run to the video last.
void RunReporter::ran(const CycleResult& result) {
    board_.ran(result);
    cycleEnded();
    if (!result.published) {
        journal_.countSkipped();
        return;
    }
    JournalFields fields{{"photo", result.photoName}};
    // Without these two fields the line is of no use to lastPublishedIn, which then takes up no
    // photo at the next start.
    if (result.photo) {
        fields.emplace_back("size", result.photo->size);
        fields.emplace_back("mtime", mtimeText(result.photo->mtime));
    }
    fields.emplace_back("ms", static_cast<std::int64_t>(result.elapsed.count()));
    fields.emplace_back("final", result.finalPath);
    if (!result.sequencePath.empty()) fields.emplace_back("sequence", result.sequencePath);
    // Asked before alerts_.published receives this hash below; afterwards the photo would be
    // compared with itself.
    const bool identical = alerts_.sameAsLast(result.photoHash);
    if (identical) fields.emplace_back("identical", "yes");
    // A count, not a line per copy: with copies a minute apart one goes nearly every minute.
    if (!result.removedCopies.empty())
        fields.emplace_back("removed", static_cast<std::int64_t>(result.removedCopies.size()));
    char hash[24];
    // Zero padding gives 16 digits whatever the value, 0xff becoming 00000000000000ff, and
    // openAlertsIn refuses any other length.
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(result.photoHash));
    fields.emplace_back("hash", hash);
    journal_.write("published", fields);
    photoBusyTold_ = false;
    // The live image goes first: runReported offers it to the uploads right after this.
    if (uploader_->destinationCount() > 0) setLiveBusy(true);
    archive_->published(result.finalPath, result.sequencePath);
    videoArchive_->published(result.finalPath, "");
    if (result.archive != ArchiveChange::None) archiveChanged(result);
    // The states are read on both sides of the call because what ended shows only in the
    // difference: both ending gives "stale,failing", the second alone "failing". The names must
    // match the events, since the list is parsed again at the next start and by the alert queue.
    const bool wasStale = alerts_.stale(), wasFailing = alerts_.failing();
    const std::optional<Alert> alert =
        alerts_.published(loop_.nowMs(), result.photoHash, result.photoName);
    std::string ends;
    if (wasStale && !alerts_.stale()) ends = "stale";
    if (wasFailing && !alerts_.failing()) ends += ends.empty() ? "failing" : ",failing";
    raise(alert, ends);
    rearm();
    // After the run, so the final file never waits for the video.
    timelapse_.published(result, identical);
}

// Writes the change and then raises the alert itself, without going through alerts_. ran calls it
// just for a real change, so whatever is not Paused here is a resumption.
void RunReporter::archiveChanged(const CycleResult& result) {
    const std::string folder = folderOf(result.finalPath);
    const bool paused = result.archive == ArchiveChange::Paused;
    journal_.write(paused ? "archive-paused" : "archive-resumed",
                   {{"folder", folder},
                    {"free", static_cast<std::int64_t>(result.freeBytes)},
                    {"floor", static_cast<std::int64_t>(result.floorBytes)}});
    // The end of the pause is a recovery like any other: whoever was told of it learns that it
    // is over without reading the journal.
    if (!paused) {
        raise(Alert{"recovered", "Spazio su disco di nuovo sufficiente in " + folder + ": " +
                                     std::to_string(result.freeBytes / kMiB) +
                                     " MiB liberi; le copie con data riprendono"},
              "disk-low");
        return;
    }
    // The journal line has the exact bytes; the message divides them by kMiB and drops the
    // remainder, so just under 200 MiB reads as 199.
    raise(Alert{"disk-low", "Spazio su disco quasi esaurito in " + folder + ": " +
                                std::to_string(result.freeBytes / kMiB) + " MiB liberi, minimo " +
                                std::to_string(result.floorBytes / kMiB) +
                                " MiB; le copie con data non vengono salvate finché lo spazio "
                                "non torna"});
}

namespace {

// An exception_ptr shows its type only when rethrown. A null one must be answered first, as
// rethrowing it is undefined behaviour.
bool photoBusy(const std::exception_ptr& why) {
    if (!why) return false;
    try {
        std::rethrow_exception(why);
    } catch (const PhotoBusyError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// The run is ended before its cause is looked at, so a photo still being written also ends a stuck
// run. That case returns before alerts_.failed and so adds nothing to the count of failures.
void RunReporter::failed(const std::string& boxText, std::exception_ptr why) {
    cycleEnded();
    if (photoBusy(why)) {
        if (!photoBusyTold_) journal_.write("photo-busy", {{"message", boxText}});
        photoBusyTold_ = true;
        return;
    }
    // Another kind of failure closes the busy spell, so the next busy photo gets its own line.
    photoBusyTold_ = false;
    journal_.write("failed", {{"message", boxText}});
    raise(alerts_.failed(boxText));
}

void RunReporter::noPhoto(const std::string& folder) {
    journal_.write("no-photo", {{"folder", folder}});
}

void RunReporter::indexDrift(const IndexDrift& drift) {
    journal_.write("index-drift", {{"folder", drift.folder},
                                   {"missing", static_cast<std::int64_t>(drift.missing)},
                                   {"gone", static_cast<std::int64_t>(drift.extra)},
                                   {"changed", static_cast<std::int64_t>(drift.changed)},
                                   {"example", drift.example}});
}

void RunReporter::scriptBusy() {
    // Said once until scriptEnded clears the flag.
    if (busyTold_) return;
    busyTold_ = true;
    journal_.write("upload-busy");
}

void RunReporter::scriptFound(const ScriptLookup& lookup) {
    if (lookup.script)
        journal_.write("upload-script", {{"script", *lookup.script}});
    else if (!lookup.refused.empty())
        journal_.write("upload-script", {{"refused", lookup.refused}, {"reason", lookup.reason}});
    else
        journal_.write("upload-script", {{"none", "yes"}});
}

void RunReporter::scriptEnded(const ScriptRun& run) {
    busyTold_ = false;
    JournalFields fields;
    // The script itself, also when its interpreter was started with it as an argument.
    if (!run.argv.empty()) fields.emplace_back("script", run.argv.back());
    for (JournalField& f : scriptFields(run))
        fields.push_back(std::move(f));
    journal_.write(run.timedOut ? "upload-timeout" : "upload", fields);
    // A script ended by the stop of the program says nothing of the server.
    if (run.stopped) return;
    std::string outcome = run.startError;
    // A start error comes first, then the time limit, then the status: a killed script is
    // described by the limit it met and not by the signal that ended it.
    if (outcome.empty()) outcome = run.timedOut ? "time limit reached" : describe(run.status);
    const std::vector<std::string> last = lastLines(run.output, 1);
    if (!last.empty()) outcome += ": " + last.front();
    // Read before uploadEnded changes it. A recovery is named only when the state goes from
    // failing to not failing; otherwise the list stays empty and no ends= is written.
    const bool wasFailing = alerts_.uploadFailing();
    const std::optional<Alert> alert = alerts_.uploadEnded(scriptSucceeded(run), outcome);
    raise(alert, wasFailing && !alerts_.uploadFailing() ? "upload-failing" : "");
}

void RunReporter::partBegun(const std::string& path, int part, PartReason why) {
    journal_.write("timelapse-part",
                   {{"video", path}, {"part", std::int64_t{part}}, {"why", reasonWord(why)}});
}

void RunReporter::partFinished(const FinishedPart& part) {
    JournalFields fields{{"video", part.path},
                         {"frames", part.frames},
                         {"bytes", static_cast<std::int64_t>(part.bytes)}};
    if (part.dayOver) fields.emplace_back("day-over", "yes");
    journal_.write("timelapse-finished", fields);
    // The part goes where a run passes its dated copy, which is how the archive gets a file to
    // deliver; runs leave that argument empty for the videos.
    videoArchive_->published(part.finalPath, part.path);
}

void RunReporter::padded(int width, int height, int videoWidth, int videoHeight) {
    journal_.write("timelapse-padded", {{"width", std::int64_t{width}},
                                        {"height", std::int64_t{height}},
                                        {"video-width", std::int64_t{videoWidth}},
                                        {"video-height", std::int64_t{videoHeight}}});
}

void RunReporter::frameSkipped(const std::string& path, const std::string& why) {
    journal_.write("timelapse-skipped", {{"video", path}, {"why", why}});
}

// Each failure gets a line, but the alert is raised once, until frameWritten clears the flag. The
// constructor restores that flag from the journal, so the rule holds across restarts.
void RunReporter::writeFailed(const std::string& path, const std::string& why) {
    journal_.write("timelapse-failed", {{"video", path}, {"why", why}});
    if (timelapseFailing_) return;
    timelapseFailing_ = true;
    raise(Alert{"timelapse-failing",
                "Il video del giorno non può essere scritto: " + path + ": " + why});
}

void RunReporter::frameWritten(const std::string& path) {
    if (!timelapseFailing_) return;
    timelapseFailing_ = false;
    raise(Alert{"recovered", "Il video del giorno si scrive di nuovo: " + path},
          "timelapse-failing");
}

// Just a journal line: unlike archiveChanged for the dated copies, it raises no alert.
void RunReporter::floorChanged(ArchiveChange change, const std::string& folder,
                               std::uint64_t freeBytes, std::uint64_t floorBytes) {
    journal_.write(change == ArchiveChange::Paused ? "timelapse-paused" : "timelapse-resumed",
                   {{"folder", folder},
                    {"free", static_cast<std::int64_t>(freeBytes)},
                    {"floor", static_cast<std::int64_t>(floorBytes)}});
}

void RunReporter::removed(const std::string& path) {
    journal_.write("timelapse-removed", {{"video", path}});
}

// For the loop's thread. The listener hears of the alert last, after its line is in the journal.
void RunReporter::raise(const std::optional<Alert>& alert, const std::string& ends) {
    raiseTo(command_, alarmCommand_, alert, ends);
    if (alert && listener_) listener_->alertRaised(*alert);
}

// Called from a watchdog's thread too: the journal is safe from any thread, and `command` is
// the caller's (the listener is the loop's, told by raise).
void RunReporter::raiseTo(AlertCommand* command, const std::string& alarmCommand,
                          const std::optional<Alert>& alert, const std::string& ends) {
    // Callers pass on whatever alerts_ gave them, and nothing to tell ends here.
    if (!alert) return;
    JournalFields fields{{"message", alert->message}};
    if (!ends.empty()) fields.emplace_back("ends", ends);
    journal_.write(alert->event, fields);
    // The copy carries the list of ends to the command, whose queue uses it to find the waiting
    // alerts this recovery replaces.
    Alert told = *alert;
    told.ends = ends;
    board_.alert(told, ends, clock_.now());
    if (command && !alarmCommand.empty()) command->start(alarmCommand, told);
}

// One timer, armed for the moment "stale" or "stuck" falls due, the sooner; the loop's
// intervals end at 2^32 - 1 ms, so a later moment is reached in steps.
void RunReporter::rearm() {
    // Read without the lock, as the stale part of alerts_ is not shared with the watchdog; the
    // stuck part below is.
    std::optional<std::int64_t> at = alerts_.staleDueMs();
    {
        const std::lock_guard lock(stuckMutex_);
        if (const std::optional<std::int64_t> stuck = alerts_.stuckDueMs())
            at = at ? std::min(*at, *stuck) : *stuck;
    }
    if (!at) {
        loop_.stopTimer(timer_);
        return;
    }
    // With the clock at 10,000, stale due at 70,000 and stuck at 40,000, the timer gets 30,000 ms.
    // A moment already past would give a negative wait, which the lower bound turns into 1 ms.
    const std::int64_t wait =
        std::clamp<std::int64_t>(*at - loop_.nowMs(), 1, std::numeric_limits<std::uint32_t>::max());
    loop_.startTimer(timer_, static_cast<std::uint32_t>(wait));
}

// May also run before anything is due, at the end of a step of a long wait. Both checks get the
// current time and may give no alert, and rearm then sets the next step.
void RunReporter::due() {
    std::optional<Alert> stuck;
    {
        const std::lock_guard lock(stuckMutex_);
        stuck = alerts_.stuckTick(loop_.nowMs());
    }
    raise(stuck);
    raise(alerts_.tick(loop_.nowMs()));
    rearm();
}

} // namespace cd
