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
                       EventLoop& loop, const Clock& clock)
    : options_(std::move(options)), hold_(hold), log_(log), clock_(clock), loop_(loop),
      reporter_(journalPathFor(options_.configPath), clock_, loop_),
      status_(loop_, clock_, reporter_.journal(), reporter_.board(),
              [this](const std::string& text) { log_.warning(text); }),
      scripts_(loop_, options_.scriptTimeoutS
                          ? std::optional<std::uint32_t>(options_.scriptTimeoutS * 1000u)
                          : std::nullopt),
      input_(std::make_unique<SettingsCycleInput>(
          std::move(settings), SettingsCycleFlags{options_.sequence, true}, &reporter_.advanced())),
      upload_(scripts_, folderOf(options_.configPath), options_.exeDir,
              [this](const ScriptLookup& lookup) { scriptFound(lookup); }),
      cycle_(clock_, FolderIndex::Options{[this] { return loop_.nowMs(); },
                                          [this](const IndexDrift& d) { onDrift(d); },
                                          {}}) {
    scripts_.setObserver(this);
    scripts_.recordRunsIn([this] { return hold_.runRecordPath(); });
    // Said once, and again only after the journal has worked in between.
    reporter_.journal().setUnwritableHook([this](const std::string& why) { log_.error(why); });
    // The uploads' failures go to the messages as to the journal, folded alike.
    reporter_.setUploadFailureHook([this](const std::string& line) { log_.error(line); });
    reporter_.uploader().setOneTry(options_.once);
    reporter_.setListener(this);
    reporter_.configure(loadAdvancedSettings(options_.configPath));
    status_.configure(reporter_.advanced(), options_.status);
    // The dated copies were held at the floor when the publisher last ran.
    if (reporter_.takenUp().diskLow) cycle_.resumeArchivePause();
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

PublishJob::Outcome PublishJob::run() {
    CycleObserver quiet; // nothing to show
    Outcome outcome;
    try {
        const CycleResult result = runReported(cycle_, reporter_, hold_, *input_, quiet, upload_);
        waitingTold_ = result.noPhoto && (waitingTold_ || tellWaiting());
        if (!result.published) return outcome;
        if (cycleFailures_.succeeded()) log_.info("updates work again");
        log_.info("published " + result.photoName + " as " + result.finalPath +
                  (result.sequencePath.empty() ? "" : " and " + result.sequencePath));
        outcome.published = true;
        outcome.photoName = result.photoName;
    } catch (...) {
        waitingTold_ = false;
        outcome.ok = false;
        outcome.failure = errorBoxText(currentErrorMessage());
        if (cycleFailures_.failed(outcome.failure) || options_.once) log_.error(outcome.failure);
    }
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
