#pragma once

#include "cycle/UpdateCycle.h"
#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "platform/sys/OffLoop.h"
#include "processes/UploadScript.h"
#include "processes/UploadSupervisor.h"
#include "reporting/Alerts.h"
#include "reporting/ArchiveReporter.h"
#include "reporting/Journal.h"
#include "reporting/StatusBoard.h"
#include "selection/FolderIndex.h"
#include "settings/Advanced.h"
#include "timelapse/DailyTimelapse.h"
#include "upload/PublicCheck.h"
#include "upload/Uploader.h"

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace cd {

// Starts the alert command for an alert: COMMAND EVENT MESSAGE, as arguments. What became of
// it is the implementation's to journal.
class AlertCommand {
public:
    virtual ~AlertCommand() = default;
    virtual void start(const std::string& command, const Alert& alert) = 0;
};

// The alert command started as a process of its own through the launcher, in the settings
// file's folder, reaped by the loop; each outcome is an "alert" line of the journal. A command
// still running at its time limit has its process group killed ("timeout=yes"), so one that
// hangs cannot hold its place. Up to kMaxRunning run at once; an alert that finds them all
// taken, or whose command could not be started, waits and is started when one ends (or, after
// a start that failed, kRetryMs later), never dropped: of each episode (stale, failing,
// upload-failing, disk-low) only its newest alert waits, so the queue stays short.
class LaunchedAlertCommand final : public AlertCommand {
public:
    static constexpr std::size_t kMaxRunning = 4;
    static constexpr std::uint32_t kRetryMs = 60'000;

    LaunchedAlertCommand(EventLoop& loop, Journal& journal, std::string workingDir);
    // Commands still running are left running (and unlimited); alerts still waiting go.
    ~LaunchedAlertCommand() override;
    LaunchedAlertCommand(const LaunchedAlertCommand&) = delete;
    LaunchedAlertCommand& operator=(const LaunchedAlertCommand&) = delete;

    // For the commands started from now on.
    void setTimeoutSeconds(std::int64_t seconds);

    void start(const std::string& command, const Alert& alert) override;
    std::size_t running() const { return runs_.size(); }
    std::size_t waiting() const { return waiting_.size(); }
    // Told of each run that failed or was not started, after its journal line: the event, the
    // command, and how it ended.
    void setFailureHook(
        std::function<void(const std::string&, const std::string&, const std::string&)> hook) {
        failed_ = std::move(hook);
    }

private:
    struct Request {
        std::string command;
        Alert alert;
        std::uint64_t order = 0; // later alerts have higher numbers
    };
    struct Run {
        Request request;
        std::unique_ptr<UploadSupervisor> supervisor;
    };
    void launch(Request request);
    void ended(std::list<Run>::iterator run, const ScriptRun& how);
    // Of each episode the newest alert waits, whichever came first.
    void wait(Request request);
    void startWaiting();

    EventLoop& loop_;
    Journal& journal_;
    std::string workingDir_;
    std::uint32_t timeoutMs_ = 60'000;
    std::list<Run> runs_;
    std::list<Request> waiting_;
    EventLoop::TimerId retryTimer_;
    bool retryArmed_ = false;
    std::uint64_t alerts_ = 0;
    std::function<void(const std::string&, const std::string&, const std::string&)> failed_;
};

// Who else hears of what the journal tells an operator besides the runs: each alert as it is
// raised, each [Avanzate] value not used, each alert command that failed or could not start,
// as often as the journal tells them. The publisher says them on stderr too, where a sysadmin
// reading the service's log looks.
class ReportListener {
public:
    virtual ~ReportListener() = default;
    virtual void alertRaised(const Alert& /*alert*/) {}
    virtual void valueIgnored(const AdvancedSettings::Ignored& /*ignored*/) {}
    virtual void alertCommandFailed(const std::string& /*event*/, const std::string& /*command*/,
                                    const std::string& /*how*/) {}
};

// Told when each run begins and ends, from the reporter's loop, by a front end that watches
// its runs from another thread (CycleWatchdog).
class CycleWatch {
public:
    virtual ~CycleWatch() = default;
    // Run `cycle` began; "stuck" is due `afterMs` later (0: never).
    virtual void entered(std::uint64_t cycle, std::int64_t afterMs) = 0;
    virtual void left() = 0;
};

// The alerts a journal's lines leave open, and its last published photo: each of kAlertEvents
// raised after the last recovered line whose ends= names it (a recovered line without ends=, or
// archive-resumed for disk-low, calls them off too).
OpenAlerts openAlertsIn(const std::vector<JournalEntry>& journal);
// The lines of a journal from which openAlertsIn gives all it gives from the whole, in their
// order: the first start, the last new photo's line and the last photo's, and the line that
// raised each alert still open. What a rotation carries into the new file (Journal::Carry).
std::vector<JournalEntry> takenUpLines(const std::vector<JournalEntry>& journal);

// The last photo a journal's lines say was published, as the skip rule tells photos apart (its
// name, size and last-write time), and the final file it went to: a start of the publisher
// takes it up, so that a folder unchanged since is not published and uploaded again. Nothing
// when the last published line lacks any of them (a journal written before they were kept).
struct PublishedPhoto {
    PhotoIdentity photo;
    std::string finalPath;
    bool operator==(const PublishedPhoto&) const = default;
};
std::optional<PublishedPhoto> lastPublishedIn(const std::vector<JournalEntry>& journal);

// The journal fields of a script's end (after the caller's naming it): status= (or signal=, or
// error= when it could not start), seconds=, last= its last line of output, and output= the last 2
// KiB when it failed.
JournalFields scriptFields(const ScriptRun& run);
// Whether it ran and ended with status 0.
bool scriptSucceeded(const ScriptRun& run);

// What a front end tells about its runs, turned into journal lines and alerts: one per front
// end, living as long as it does, on its event loop. The window and the publisher make the same
// calls, so both write the same lines:
//
//   started / stopped      the automatic mode (the publisher) begins or ends; the fields are
//                          the caller's
//   published              photo=, size= (the photo's bytes), mtime= (its last-write time,
//                          seconds since the epoch with nine decimals), ms=, final=, sequence= when
//                          a copy was written, identical=yes when its bytes are the last published
//                          photo's, removed=N when the run removed N dated copies older than
//                          ArchivioGiorni, hash= the photo's bytes' hash (16 hex digits)
//   archive-paused         the dated copies stop for want of free space: folder=, free= and
//                          floor= in bytes; followed by the alert disk-low (message=, and the
//                          alert command). Once until they resume
//   archive-resumed        the dated copies are written again: folder=, free=, floor=
//   failed                 message= as the error box shows it
//   photo-busy             message= the same, for a photo still open for writing: once until
//                          a run publishes or fails otherwise
//   stale, failing, upload-failing, stuck, recovered
//                          message= the alert's; the alert command, when one is set, is
//                          started with it. recovered also says which alerts it calls off:
//                          ends= some of stale, failing, upload-failing, disk-low, stuck, with
//                          commas
//   no-photo               folder= the working folder, there but without a photo yet (the
//                          publisher, once until one comes)
//   ignored                key=, value= of an [Avanzate] value that is not used, why= not
//   upload, upload-timeout the upload script ended (scriptFields), or was killed at the
//                          publisher's time limit
//   upload-busy            a publish found the script of an earlier one still running (once
//                          until that one ends)
//   upload-script          which upload script the publishes will run, said at the start and
//                          when it changes: script= its path, or refused= the job folder's
//                          and reason=, or none=yes
//   alert                  the alert command ended (event= and scriptFields)
//   timelapse-part         a part of the day's video was begun: video=, part= (1, 2, ...),
//                          why= day, restart, size, error or settings
//   timelapse-padded       the final size has an odd side: width=, height=, and the video's
//                          video-width=, video-height= (once for each size)
//   timelapse-finished     a part was closed: video=, frames=, bytes=, day-over=yes at the
//                          day's end
//   timelapse-skipped      a frame left out of the video: video=, why=
//   timelapse-failed       the video cannot be written: video=, why=; followed by the alert
//                          timelapse-failing (once until a frame is written again, which
//                          gives recovered with ends=timelapse-failing)
//   timelapse-paused, timelapse-resumed
//                          the frames stop for want of free space, or start again: folder=,
//                          free=, floor=
//   timelapse-removed      an expired day's video was removed (TimelapseGiorni): video=
//   timelapse-delivery-failing
//                          (an alert) a finished part of the day's video could not be
//                          delivered to TimelapseDestinazione three times in a row (the archive's
//                          lines tell each try); recovered (ends=timelapse-delivery-failing) when
//                          a part is delivered
//   uploaded               a built-in upload replaced a destination's public image: dest= its
//                          URL as shown, bytes=, ms=
//   upload-failed          dest=, error=: the first of a run of identical failures, and when
//                          the run ends (another error, a success) the same line with
//                          repeated=N, the number that came after the first
//   upload-failing         (an alert) a destination failed three times in a row; recovered
//                          (ends=upload-failing) at its next success
//   non-atomic             dest=: the server could not replace in one step, so the public
//                          file was removed and then renamed onto (once per destination)
//   clear-text             dest=: its login crosses the network in clear (once per destination)
//   upload-record          error=: what each destination received cannot be kept
//   public-check           url=, result= current or stale, and what a visitor was given
//                          (visitorFields): the public check's result, when it changes
//   remote-stale           (an alert) the public image (VerificaURL) is none of those uploaded
//                          in the last AllarmeMinuti; recovered (ends=remote-stale) when it is
//   archived, archive-*    the remote archives (ArchiveReporter); the alert archive-backlog;
//                          the same lines for the day's videos (dest= TimelapseDestinazione)
//
// A run that skipped gets no line: the next line counts it (skipped=N).
//
// A reporter takes up the watch where the journal's last writer left it (openAlertsIn): an
// alert raised before a restart, a crash or a power cut and not yet called off is not raised
// again while its episode goes on, and its end is still told.
class RunReporter final : public ScriptObserver, private TimelapseObserver, private UploadObserver {
public:
    RunReporter(std::string journalPath, const Clock& clock, EventLoop& loop);
    ~RunReporter();
    // The journal's lines as read at the start, for the take-up.
    RunReporter(std::string journalPath, const Clock& clock, EventLoop& loop,
                const std::vector<JournalEntry>& journal);
    RunReporter(const RunReporter&) = delete;
    RunReporter& operator=(const RunReporter&) = delete;

    Journal& journal() { return journal_; }
    // What the status page shows: every line journaled, every run and alert, and what the
    // journal held when this reporter began.
    const StatusBoard& board() const { return board_; }
    // What the journal held open when this reporter began; the front end hands `diskLow` to
    // its cycle (UpdateCycle::resumeArchivePause).
    const OpenAlerts& takenUp() const { return takenUp_; }
    // The last photo the journal said was published when this reporter began.
    const std::optional<PublishedPhoto>& lastPublished() const { return lastPublished_; }

    // Where alerts go besides the journal: LaunchedAlertCommand unless told otherwise;
    // nullptr: nowhere else.
    void setAlertCommand(AlertCommand* command) { command_ = command; }
    // Told besides the journal; nullptr: nobody.
    void setListener(ReportListener* listener) { listener_ = listener; }
    // The [Avanzate] settings in force from now on; the values not used are journaled.
    void configure(const AdvancedSettings& advanced);
    const std::string& alarmCommand() const { return alarmCommand_; }
    // The [Avanzate] settings in force, for the cycle's input (the dated copies' floor and
    // retention); the same object from the start to the end, updated by configure.
    const AdvancedSettings& advanced() const { return advanced_; }

    void watchStarted(const JournalFields& fields = {});
    void watchStopped(const JournalFields& fields = {});
    bool watching() const { return alerts_.watching(); }

    // A run begins: "stuck" falls due BloccoMinuti later on the loop's clock, unless ran or
    // failed tells of its end first. Its number, for a watchdog's stuckNoticed.
    std::uint64_t cycleStarted();
    // From any thread: a watchdog, on a clock of its own, found run `cycle` going on for
    // stuckAfterMs() (the loop that would tell is the one the run holds). "stuck", once and
    // only while that very run goes on, is journaled and goes to `command`, which belongs to
    // the watchdog's thread.
    void stuckNoticed(std::uint64_t cycle, AlertCommand& command);
    // BloccoMinuti in milliseconds; 0: never stuck.
    std::int64_t stuckAfterMs() const;
    // A stuck run is being told of (here or before a restart) and none has ended since.
    bool stuck() const;
    // Told of each run's beginning and end besides; nullptr: nobody.
    void setCycleWatch(CycleWatch* watch) { watch_ = watch; }
    // The length of BloccoMinuti's minute: 60 s, shorter only in a test's build of a program.
    void setStuckMinuteMs(std::int64_t ms);

    void ran(const CycleResult& result);
    // `boxText`: the message as the error box shows it (errorBoxText); `why`: the run's
    // exception, by default the one being handled, as the front ends call this in its catch
    // block. A photo still open for writing (PhotoBusyError) is no failed run but "not yet":
    // one photo-busy line until a run publishes or fails otherwise, and no count towards
    // failing (the stale alert still counts its time).
    void failed(const std::string& boxText, std::exception_ptr why = std::current_exception());
    // The working folder holds no photo yet (a publisher's run that found nothing to wait on):
    // said by the caller once until one comes.
    void noPhoto(const std::string& folder);
    // The folder index's safety-net listing found what the events had not told.
    void indexDrift(const IndexDrift& drift);
    void scriptBusy() override;
    void scriptEnded(const ScriptRun& run) override;
    // What the upload step found (UploadStep's report).
    void scriptFound(const ScriptLookup& lookup);

    // The built-in uploads to [Avanzate]'s destinations, which configure sets; the front ends
    // offer it the final file after each run (runReported). Its record lies beside the
    // journal (uploadRecordPathFor). `workers`: as Uploader's (tests give their own).
    Uploader& uploader() { return *uploader_; }
    void setUploadWorkers(Uploader::WorkerFactory workers, std::uint64_t seed);
    // Told the text of each upload-failed line as it is journaled (the publisher's stderr).
    void setUploadFailureHook(std::function<void(const std::string&)> hook) {
        uploadFailureHook_ = std::move(hook);
    }
    // The public check (VerificaURL) after the uploads: tests give the fetch and the runner
    // of their own (an InlineOffLoop); by default fetchAsVisitor on a ThreadOffLoop.
    using VisitorFetch = std::function<VisitorView(const std::string&, const UploadTimeouts&,
                                                   const std::atomic<bool>& abort)>;
    void setPublicCheck(std::unique_ptr<OffLoop> runner, VisitorFetch fetch);
    // The dated copies' remote archives, which configure sets and each published run feeds;
    // the live uploads tell it when they are in flight (RemoteArchive::setLiveBusy).
    RemoteArchive& remoteArchive() { return archive_->archive(); }
    // The day's videos' delivery to TimelapseDestinazione (ArchiveReporter's videos), which
    // configure sets and each finished part feeds.
    RemoteArchive& videoArchive() { return videoArchive_->archive(); }
    // The live image is being uploaded: neither archive starts a transfer meanwhile.
    void setLiveBusy(bool busy);
    // The final file as the settings say (RemoteArchive::knowFinal), for both archives.
    void knowFinal(const std::string& finalPath);
    // Tests give the archives (both) transfers and workers of their own (before configure).
    void setArchiveWorkers(RemoteArchive::TransferFactory transfers,
                           RemoteArchive::WorkerFactory workers);

private:
    void alreadyThere(const Destination&) override { liveUploadEnded(); }
    void uploaded(const Destination& destination, const TransferResult& result,
                  std::uint64_t hash) override;
    void uploadFailed(const Destination& destination, const std::string& error,
                      int inARow) override;
    void nonAtomic(const Destination& destination) override;
    void recordUnwritable(const std::string& reason) override;
    void configureUploads(const AdvancedSettings& advanced);
    void liveUploadEnded();
    void endFailureRun(const std::string& dest);
    void checkPublic();
    void publicChecked(const VisitorView& view);

    void archiveChanged(const CycleResult& result);
    // `ends`: for "recovered", the alerts it calls off.
    void raise(const std::optional<Alert>& alert, const std::string& ends = {});
    void raiseTo(AlertCommand* command, const std::string& alarmCommand,
                 const std::optional<Alert>& alert, const std::string& ends);
    // The end of a run, told by ran and failed.
    void cycleEnded();
    void rearm();
    void due();

    void partBegun(const std::string& path, int part, PartReason why) override;
    void partFinished(const FinishedPart& part) override;
    void padded(int width, int height, int videoWidth, int videoHeight) override;
    void frameSkipped(const std::string& path, const std::string& why) override;
    void writeFailed(const std::string& path, const std::string& why) override;
    void frameWritten(const std::string& path) override;
    void floorChanged(ArchiveChange change, const std::string& folder, std::uint64_t freeBytes,
                      std::uint64_t floorBytes) override;
    void removed(const std::string& path) override;

    const Clock& clock_;
    Journal journal_;
    StatusBoard board_;
    OpenAlerts takenUp_;
    std::optional<PublishedPhoto> lastPublished_;
    EventLoop& loop_;
    EventLoop::TimerId timer_;
    AlertState alerts_{0};
    // The stuck run's part of alerts_ and the command for it, shared with a watchdog's thread.
    mutable std::mutex stuckMutex_;
    std::string stuckAlarmCommand_;
    std::int64_t stuckMinuteMs_ = 60'000;
    CycleWatch* watch_ = nullptr;
    std::string alarmCommand_;
    AdvancedSettings advanced_;
    LaunchedAlertCommand launched_;
    AlertCommand* command_ = &launched_;
    ReportListener* listener_ = nullptr;
    bool busyTold_ = false;

    // Each destination's watch, by its URL as shown.
    struct DestinationWatch {
        std::string lastError;    // of the run of identical failures going on
        std::int64_t repeats = 0; // of it, after its first
        bool failing = false;     // upload-failing raised and not called off
        bool nonAtomicTold = false, clearTextTold = false;
    };
    std::map<std::string, DestinationWatch> destinations_;
    std::function<void(const std::string&)> uploadFailureHook_;
    std::unique_ptr<Uploader> uploader_;
    PublicCheck publicCheck_;
    std::unique_ptr<OffLoop> checkRunner_; // made at the first check
    VisitorFetch fetch_ = fetchAsVisitor;
    std::optional<PublicCheck::Verdict> checkVerdict_; // the last result journaled
    bool remoteStale_ = false;                         // remote-stale raised, not called off
    bool photoBusyTold_ = false;
    bool timelapseFailing_ = false;
    std::unique_ptr<ArchiveReporter> archive_;
    std::unique_ptr<ArchiveReporter> videoArchive_;
    bool lastPlaceGiven_ = false; // the journal's last final file told to videoArchive_
    // Let go first: work posted to the loop checks it is still there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so that it finishes its video while the journal is still there.
    DailyTimelapse timelapse_;
};

} // namespace cd
