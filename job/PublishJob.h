#pragma once

#include "cycle/UpdateCycle.h"
#include "files/JobLock.h"
#include "job/Messages.h"
#include "platform/sys/Clock.h"
#include "platform/sys/EventLoop.h"
#include "platform/sys/OffLoop.h"
#include "processes/UploadStep.h"
#include "reporting/RunReporter.h"
#include "selection/FolderIndex.h"
#include "settings/Settings.h"
#include "status/StatusPage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cd {

struct JobOptions {
    std::string configPath; // the settings file: the job folder, the journal and [Avanzate]
    std::string exeDir;     // where the upload script is looked for after the job folder
    bool sequence = false;  // the dated copy, which the settings file does not keep
    bool once = false;      // a single run: every outcome is told, none is folded away
    std::uint32_t scriptTimeoutS = 0; // 0: none
    // The first run publishes even when the photo the journal says was published last is still
    // the newest, unchanged, and its final file is still there.
    bool force = false;
    // Where the status page listens, before [Avanzate] Stato (--status).
    std::optional<ListenAddress> status = std::nullopt;
    std::int64_t stuckMinuteMs = 60'000; // BloccoMinuti's minute, shorter in a test's build
};

// The job the publisher runs, without its command line, signals or service manager: the core
// cycle over a settings record, the upload script of the job folder (or the one beside the
// program; which one is journaled at the start and when it changes, a refusal also told as an
// error) under supervision with the time limit given, what happens told to the journal and
// the alerts (RunReporter) and as messages, each repeating failure once and each script outcome
// once until it changes. It takes up the journal's open alerts when it is made, and the photo
// last published: a start on a folder unchanged since then skips (unless `force`). Its status
// page (StatusPage) answers from the reporter's board.
//
// The run's file-system work (the job's lock, the scan, the photo, the final file and its
// copies) goes to `offLoop`, so that a folder that stops answering holds that work and never
// the loop: the reporter, the upload script and the messages are told on the loop when the run
// has ended, and a run that does not end is told as "stuck" meanwhile.
class PublishJob final : private ScriptObserver, private ReportListener {
public:
    // `hold` is the job taken at the start, taken again at each run (a reload may name another
    // final file).
    PublishJob(JobOptions options, Settings settings, JobHold& hold, const JobLog& log,
               EventLoop& loop, const Clock& clock, OffLoop& offLoop);
    ~PublishJob() override;
    PublishJob(const PublishJob&) = delete;
    PublishJob& operator=(const PublishJob&) = delete;

    struct Outcome {
        bool ok = true;         // false: it failed with `failure`
        bool published = false; // a photo, `photoName`, was published
        std::string photoName;
        std::string failure; // as the error box would show it
    };
    // Starts one run of the cycle; `done` gets its outcome on the loop once it has ended and
    // has been told. Not while running().
    void start(std::function<void(const Outcome&)> done);
    bool running() const { return running_; }

    // The settings read again, [Avanzate] too: the next run uses them. The cycle keeps its
    // memory of the last photo, the name the last name found, as the window's would; the stale
    // watch goes on from where it was.
    void reload(Settings settings);

    // "upload script PATH" or "no upload script", for the start and reload lines; the script is
    // looked up again, so a change is journaled.
    std::string scriptDescription();

    RunReporter& reporter() { return reporter_; }
    bool statusServing() const { return status_.serving(); }
    // The working folder's index (on arrival, its descriptor tells of new photos).
    FolderIndex& index() { return cycle_.index(); }
    std::string workFolder() const { return input_->workFolder(); }

    bool scriptRunning() const { return scripts_.running(); }
    // Ends a script still running (SIGTERM to its group, SIGKILL after `graceMs`), and told.
    void stopScripts(int graceMs) { scripts_.stop(graceMs); }
    // The built-in uploads: nothing in flight or waiting; whether a destination's last upload
    // failed; called each time they become idle. With `once`, each destination gets one try.
    bool uploadsIdle() { return reporter_.uploader().idle(); }
    bool uploadsFailed() { return reporter_.uploader().anyFailing(); }
    void setUploadsIdleHook(std::function<void()> hook) {
        reporter_.uploader().setIdleHook(std::move(hook));
    }
    // The remote archives: nothing in flight and nothing more to start in this run; whether a
    // copy failed; called each time a transfer's end leaves them so; no transfer starts after
    // stopArchiveStarts (a single run's time is up).
    bool archiveSettled() { return reporter_.remoteArchive().settled(); }
    bool archiveFailed() { return reporter_.remoteArchive().anyFailed(); }
    void setArchiveSettledHook(std::function<void()> hook) {
        reporter_.remoteArchive().setSettledHook(std::move(hook));
    }
    void stopArchiveStarts() { reporter_.remoteArchive().stopStarting(); }
    // Whether the last script run did not end with status 0: it could not start, failed, was
    // killed at its time limit or ended at the stop. False before any has ended.
    bool uploadFailed() const { return uploadFailed_; }
    // Called after each script's end has been told.
    void setScriptEndHook(std::function<void()> hook) { scriptEndHook_ = std::move(hook); }

private:
    // The alerts, the [Avanzate] values not used and the failing alert commands, also as
    // messages: the journal's lines, where a sysadmin reading the service's log looks.
    void alertRaised(const Alert& alert) override;
    void valueIgnored(const AdvancedSettings::Ignored& ignored) override;
    void alertCommandFailed(const std::string& event, const std::string& command,
                            const std::string& how) override;
    void scriptBusy() override;
    void scriptEnded(const ScriptRun& run) override;
    void scriptFound(const ScriptLookup& lookup);
    void onDrift(const IndexDrift& d);
    void takeUpLastPublished();
    bool tellWaiting();
    struct Run;
    Outcome ended(Run& run);

    JobOptions options_;
    JobHold& hold_;
    const JobLog& log_;
    const Clock& clock_;
    EventLoop& loop_;
    OffLoop& offLoop_;
    RunReporter reporter_;
    StatusPage status_;
    SupervisedScripts scripts_;
    std::unique_ptr<SettingsCycleInput> input_;
    UploadStep upload_;
    UpdateCycle cycle_;
    RepeatFilter cycleFailures_;
    RepeatFilter scriptOutcomes_;
    std::function<void()> scriptEndHook_;
    bool uploadFailed_ = false;
    bool waitingTold_ = false; // no-photo said, and no photo since
    bool running_ = false;
    // Only the run's thread adds to it while a run goes on; the loop reads it after.
    std::vector<IndexDrift> drifts_;
    // Where the running script is recorded, as the job held at the end of the last run.
    std::string runRecord_;
};

} // namespace cd
