#include "job/PublishJob.h"

#include "job/ReportedRun.h"
#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"
#include "processes/ProcessLauncher.h"
#include "reporting/Journal.h"
#include "settings/Advanced.h"

#include "files/FileNames.h"

#include <optional>
#include <sys/stat.h>

namespace cd {

namespace {

// Lines of a failing script's output that go to the messages.
constexpr std::size_t kScriptLines = 5;

} // namespace

PublishJob::PublishJob(JobOptions options, Settings settings, JobHold& hold, const JobLog& log,
                       EventLoop& loop, const Clock& clock, OffLoop& offLoop)
    : options_(std::move(options)), hold_(hold), log_(log), clock_(clock), loop_(loop),
      offLoop_(offLoop), reporter_(journalPathFor(options_.configPath), clock_, loop_),
      status_(loop_, clock_, reporter_.journal(), reporter_.board(),
              [this](const std::string& text) { log_.warning(text); }),
      scripts_(loop_, options_.scriptTimeoutS
                          ? std::optional<std::uint32_t>(options_.scriptTimeoutS * 1000u)
                          : std::nullopt),
      input_(std::make_unique<SettingsCycleInput>(
          std::move(settings), SettingsCycleFlags{options_.sequence, true}, &reporter_.advanced())),
      upload_(scripts_, folderOf(options_.configPath), options_.exeDir,
              [this](const ScriptLookup& lookup) { scriptFound(lookup); }),
      // A single run looks at the folder once: a listing, with no watch for arrivals.
      cycle_(clock_, FolderIndex::Options{[this] { return loop_.nowMs(); },
                                          [this](const IndexDrift& d) { drifts_.push_back(d); },
                                          {},
                                          !options_.once}),
      runRecord_(hold_.runRecordPath()) {
    scripts_.setObserver(this);
    // Not the hold's own: a run may be taking another job meanwhile.
    scripts_.recordRunsIn([this] { return runRecord_; });
    reporter_.setStuckMinuteMs(options_.stuckMinuteMs);
    // Said once, and again only after the journal has worked in between.
    reporter_.journal().setUnwritableHook([this](const std::string& why) { log_.error(why); });
    // The uploads' failures go to the messages as to the journal, folded alike.
    reporter_.setUploadFailureHook([this](const std::string& line) { log_.error(line); });
    reporter_.uploader().setOneTry(options_.once);
    reporter_.remoteArchive().setOneTry(options_.once);
    reporter_.setListener(this);
    reporter_.configure(loadAdvancedSettings(options_.configPath));
    status_.configure(reporter_.advanced(), options_.status);
    // The backlog drains from the start, also when no new photo comes.
    reporter_.knowFinal(finalFilePath(input_->finalFolder(), input_->finalName()));
    // The dated copies were held at the floor when the publisher last ran.
    if (reporter_.takenUp().isOpen("disk-low")) cycle_.resumeArchivePause();
    takeUpLastPublished();
    // Which script the publishes will run, said at the start.
    upload_.look();
}

// A restart, or the next --once from cron, on an unchanged folder would publish and upload the
// same photo again. Taken up only while the final file it went to is still this job's and
// still there: after a change of the final folder or name, or with the file gone, the photo is
// published again.
void PublishJob::takeUpLastPublished() {
    const std::optional<PublishedPhoto>& last = reporter_.lastPublished();
    if (options_.force || !last) return;
    if (last->finalPath != finalFilePath(input_->finalFolder(), input_->finalName())) return;
    struct stat st {};
    if (::stat(last->finalPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    cycle_.resumeLastAttempt(last->photo);
}

PublishJob::~PublishJob() {
    reporter_.setListener(nullptr);
    scripts_.setObserver(nullptr);
}

// What a run works on away from the loop: its own copy of the input, with the [Avanzate]
// settings as they were when it began (a reload meanwhile changes the next run), and what it
// found.
struct PublishJob::Run {
    Run(const SettingsCycleInput& from, const AdvancedSettings& advancedNow)
        : advanced(advancedNow), input(from.settings(), from.flags(), &advanced) {
        input.showName(from.photoName());
    }
    AdvancedSettings advanced;
    SettingsCycleInput input;
    // The script is started on the loop once the run has ended.
    struct WantedScript final : UploadScript {
        void start() override { wanted = true; }
        bool wanted = false;
    } upload;
    CycleResult result;
    std::exception_ptr failure;
    std::string failureText;
};

void PublishJob::start(std::function<void(const Outcome&)> done) {
    running_ = true;
    auto run = std::make_shared<Run>(*input_, reporter_.advanced());
    reporter_.cycleStarted();
    offLoop_.run(
        [this, run] {
            CycleObserver quiet; // nothing to show
            try {
                run->result = runHeld(cycle_, hold_, run->input, quiet, run->upload);
            } catch (...) {
                run->failure = std::current_exception();
                run->failureText = errorBoxText(currentErrorMessage());
            }
        },
        [this, run, done = std::move(done)] {
            running_ = false;
            done(ended(*run));
        });
}

PublishJob::Outcome PublishJob::ended(Run& run) {
    runRecord_ = hold_.runRecordPath();
    input_->showName(run.input.photoName());
    for (const IndexDrift& d : drifts_)
        onDrift(d);
    drifts_.clear();
    Outcome outcome;
    if (run.failure) {
        reporter_.failed(run.failureText, run.failure);
        waitingTold_ = false;
        outcome.ok = false;
        outcome.failure = run.failureText;
        if (cycleFailures_.failed(outcome.failure) || options_.once) log_.error(outcome.failure);
        return outcome;
    }
    // Where the cycle started it, before the run is told.
    if (run.upload.wanted) upload_.start();
    const CycleResult& result = run.result;
    reporter_.ran(result);
    offerUploads(reporter_, result, *input_);
    waitingTold_ = result.noPhoto && (waitingTold_ || tellWaiting());
    if (!result.published) return outcome;
    if (cycleFailures_.succeeded()) log_.info("updates work again");
    log_.info("published " + result.photoName + " as " + result.finalPath +
              (result.sequencePath.empty() ? "" : " and " + result.sequencePath));
    outcome.published = true;
    outcome.photoName = result.photoName;
    return outcome;
}

// A camera that has not started yet: said once, until a photo comes or a run fails.
bool PublishJob::tellWaiting() {
    reporter_.noPhoto(input_->workFolder());
    log_.info("no photo in " + input_->workFolder() + " yet: nothing new until one comes");
    return true;
}

void PublishJob::reload(Settings settings) {
    auto input = std::make_unique<SettingsCycleInput>(
        std::move(settings), SettingsCycleFlags{options_.sequence, true}, &reporter_.advanced());
    input->showName(input_->photoName());
    input_ = std::move(input);
    reporter_.configure(loadAdvancedSettings(options_.configPath));
    status_.configure(reporter_.advanced(), options_.status);
    reporter_.knowFinal(finalFilePath(input_->finalFolder(), input_->finalName()));
}

std::string PublishJob::scriptDescription() {
    const ScriptLookup lookup = upload_.look();
    if (lookup.script) return "upload script " + *lookup.script;
    return lookup.refused.empty() ? "no upload script"
                                  : "no upload script (" + lookup.refused + " refused)";
}

// A refusal is an error of the job's set-up: said once, and again whenever it changes.
void PublishJob::scriptFound(const ScriptLookup& lookup) {
    reporter_.scriptFound(lookup);
    if (!lookup.refused.empty())
        log_.error("upload script " + lookup.refused + " is not run: " + lookup.reason);
}

// The folder index's safety-net listing found what its events had not told: it has been
// rebuilt from the listing, and the messages say so.
void PublishJob::onDrift(const IndexDrift& d) {
    reporter_.indexDrift(d);
    log_.warning("the index of " + d.folder + " differed from a full listing (" +
                 std::to_string(d.missing) + " missing, " + std::to_string(d.extra) + " gone, " +
                 std::to_string(d.changed) + " changed, such as " + d.example +
                 "): rebuilt from the listing");
}

void PublishJob::alertRaised(const Alert& alert) {
    const std::string text = "alert " + alert.event + ": " + alert.message;
    if (alert.event == "recovered")
        log_.info(text);
    else
        log_.warning(text);
}

void PublishJob::valueIgnored(const AdvancedSettings::Ignored& ignored) {
    log_.warning("[" + std::string(kAdvancedSection) + "] " + ignored.key + "=\"" + ignored.value +
                 "\" is not used: " + ignored.why);
}

void PublishJob::alertCommandFailed(const std::string& event, const std::string& command,
                                    const std::string& how) {
    log_.error("alert command " + command + " for " + event + " failed: " + how);
}

void PublishJob::scriptBusy() {
    reporter_.scriptBusy();
}

void PublishJob::scriptEnded(const ScriptRun& run) {
    reporter_.scriptEnded(run);
    uploadFailed_ = !scriptSucceeded(run);
    std::string outcome;
    if (!run.startError.empty())
        outcome = run.startError;
    else if (run.stopped)
        outcome = "upload script ended at the stop (" + describe(run.status) + ")";
    else if (run.timedOut)
        outcome = "upload script killed after " + std::to_string(options_.scriptTimeoutS) + " s (" +
                  describe(run.status) + ")";
    else
        outcome = "upload script ended with " + describe(run.status);
    // Each outcome once, until it changes: a script failing every minute is one message.
    if (scriptOutcomes_.changed(outcome) || options_.once || run.stopped) {
        if (scriptSucceeded(run)) {
            log_.info(outcome);
        } else {
            log_.error(outcome);
            for (const std::string& line : lastLines(run.output, kScriptLines))
                log_.error("  " + line);
        }
    }
    if (scriptEndHook_) scriptEndHook_();
}

} // namespace cd
