#include "publisher/Publisher.h"

#include "cycle/UpdateCycle.h"
#include "files/Leftovers.h"
#include "files/PhotoFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "platform/sys/LinkTarget.h"
#include "platform/sys/QtEventLoop.h"
#include "processes/UploadScript.h"
#include "processes/UploadSupervisor.h"
#include "publisher/Check.h"
#include "publisher/CommandLine.h"
#include "publisher/Log.h"
#include "reporting/Journal.h"
#include "reporting/RunReporter.h"
#include "settings/Advanced.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>

#ifndef CD_VERSION
#define CD_VERSION "unknown"
#endif

namespace cd {

namespace {

// How long a script still running at the stop gets between SIGTERM and SIGKILL.
constexpr int kScriptGraceMs = 5000;
// How many milliseconds a photo that arrived gets to be let go by its writer (see
// arrivalCycle).
constexpr int kSettleTries = 50;
// Lines of a failing script's output that go to the log.
constexpr std::size_t kScriptLines = 5;

// Dates and times follow the user's regional settings, as in the window; numbers are read
// and written the C way, and the system's reasons ("No such file or directory") are in the
// language of the publisher's own messages, which is English.
void useLocale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_MESSAGES, "C");
}

void notify(const std::string& state) {
    sd_notify(0, state.c_str());
}

// The loop of the running publisher: the update every period, the signals read from a
// descriptor (so a cycle in progress always ends before one is acted on), the upload script
// under supervision, the service manager's readiness and watchdog.
class PublisherLoop {
public:
    PublisherLoop(const PublisherOptions& options, std::string configPath,
                  PublisherSettings settings, const Log& log, int signalFd,
                  const PublisherRuntime& runtime)
        : options_(options), configPath_(std::move(configPath)), settings_(std::move(settings)),
          log_(log), signalFd_(signalFd),
          exeDir_(QCoreApplication::applicationDirPath().toStdString()), runtime_(runtime),
          loop_(runtime.loop), clock_(runtime.clock),
          reporter_(journalPathFor(configPath_), clock_, loop_),
          supervisor_(loop_,
                      options.scriptTimeoutS
                          ? std::optional<std::uint32_t>(options.scriptTimeoutS * 1000u)
                          : std::nullopt,
                      [this](const ScriptRun& run) { onScriptEnd(run); }),
          input_(std::make_unique<SettingsCycleInput>(
              settings_.settings, SettingsCycleFlags{options.sequence}, &reporter_.advanced())),
          upload_(*this),
          cycle_(clock_, FolderIndex::Options{[this] { return loop_.nowMs(); },
                                              [this](const IndexDrift& d) { onDrift(d); },
                                              {}}) {
        // Said once, and again only after the journal has worked in between.
        reporter_.journal().setUnwritableHook([this](const std::string& why) { log_.error(why); });
        reporter_.configure(loadAdvancedSettings(configPath_));
        // The dated copies were held at the floor when the publisher last ran.
        if (reporter_.takenUp().diskLow) cycle_.resumeArchivePause();
    }
    // The loop may go on after this run (a test restarts the publisher on the same one): no
    // timer or watch of ours is left on it.
    ~PublisherLoop() {
        if (tickTimer_) loop_.destroyTimer(tickTimer_);
        if (watchdogTimer_) loop_.destroyTimer(watchdogTimer_);
        if (settleTimer_) loop_.destroyTimer(settleTimer_);
        if (signalWatch_) loop_.unwatch(signalWatch_);
        if (arrivalWatch_) loop_.unwatch(arrivalWatch_);
    }
    PublisherLoop(const PublisherLoop&) = delete;
    PublisherLoop& operator=(const PublisherLoop&) = delete;

    // --once: one update, the script it starts, then the status.
    int runOnce() {
        signalWatch_ = loop_.watchReadable(signalFd_, [this] { onSignal(); });
        const bool ok = update();
        if (supervisor_.running()) runtime_.exec();
        return ok ? 0 : 1;
    }

    int runLoop() {
        signalWatch_ = loop_.watchReadable(signalFd_, [this] { onSignal(); });
        tickTimer_ = loop_.createTimer([this] { update(); });
        loop_.startTimer(tickTimer_, settings_.periodS * 1000u);
        std::uint64_t watchdogUs = 0;
        if (sd_watchdog_enabled(0, &watchdogUs) > 0 && watchdogUs > 0) {
            // Pinged from the loop itself: a cycle that hangs stops the pings.
            const std::uint64_t halfMs = std::max<std::uint64_t>(1, watchdogUs / 2000);
            watchdogTimer_ = loop_.createTimer([] { notify("WATCHDOG=1"); });
            loop_.startTimer(watchdogTimer_, static_cast<std::uint32_t>(
                                                 std::min<std::uint64_t>(halfMs, UINT32_MAX)));
        }
        log_.info("started: settings " + configPath_ + ", every " +
                  std::to_string(settings_.periodS) + " s" +
                  (options_.onArrival ? " and on arrival" : "") + ", " + scriptDescription());
        reporter_.watchStarted(
            {{"by", "publisher"}, {"period", static_cast<std::int64_t>(settings_.periodS)}});
        notify("READY=1\nSTATUS=Started");
        // The first update at once: a restarted service does not wait a period to publish.
        loop_.post([this] { update(); });
        runtime_.exec();
        return 0;
    }

private:
    std::string scriptDescription() const {
        const std::optional<std::string> script = findUploadScript(configPath_, exeDir_);
        return script ? "upload script " + *script : "no upload script";
    }

    // One run of the core cycle; false when it failed.
    bool update() {
        const bool ok = runCycle();
        if (options_.onArrival) watchArrivals();
        return ok;
    }

    bool runCycle() {
        CycleObserver quiet; // nothing to show
        try {
            const CycleResult result = cycle_.run(*input_, quiet, upload_);
            reporter_.ran(result);
            if (!result.published) return true;
            if (cycleFailures_.succeeded()) log_.info("updates work again");
            log_.info("published " + result.photoName + " as " + result.finalPath +
                      (result.sequencePath.empty() ? "" : " and " + result.sequencePath));
            notify("STATUS=Published " + result.photoName + " at " + longTime(clock_));
            return true;
        } catch (...) {
            // The text the window's error box would show.
            const std::string message = errorBoxText(currentErrorMessage());
            reporter_.failed(message);
            if (options_.once || cycleFailures_.failed(message)) log_.error(message);
            notify("STATUS=Failing: " + message);
            return false;
        }
    }

    // The folder index's safety-net listing found what its events had not told: it has been
    // rebuilt from the listing, and the log says so.
    void onDrift(const IndexDrift& d) {
        reporter_.indexDrift(d);
        log_.warning("the index of " + d.folder + " differed from a full listing (" +
                     std::to_string(d.missing) + " missing, " + std::to_string(d.extra) +
                     " gone, " + std::to_string(d.changed) + " changed, such as " + d.example +
                     "): rebuilt from the listing");
    }

    // On arrival: the working folder's index tells when a photo is closed after writing or
    // moved in, through its descriptor, watched once it exists (the first cycle makes it).
    // A folder whose events cannot be trusted has none: the period alone works there.
    void watchArrivals() {
        const int fd = cycle_.index().descriptor();
        if (fd < 0 || arrivalWatch_ != 0) return;
        arrivalWatch_ = loop_.watchReadable(fd, [this] { onFolderEvents(); });
    }

    // Whatever arrives while a cycle runs is read after it: one cycle follows, however many
    // photos came, never a queue of them. The final file and its copies, when the final folder
    // is the working folder, are no arrival: the index passes them over as the scan does.
    void onFolderEvents() {
        const FolderIndex::Arrivals arrived = cycle_.index().drain();
        for (const std::string& name : arrived.names)
            if (std::find(arrivedNames_.begin(), arrivedNames_.end(), name) == arrivedNames_.end())
                arrivedNames_.push_back(name);
        const bool anew = arrived.lost || !arrived.names.empty();
        if (!anew || arrivalCycleDue_ || stopping_) return;
        arrivalCycleDue_ = true;
        settleTries_ = 0;
        loop_.post([this] { arrivalCycle(); });
    }

    // The kernel tells of a close just before the file's write access is let go, so a photo
    // looked at that very moment would still be taken as open for writing and refused: the
    // cycle waits until the photos that arrived are let go, a millisecond at a time, for a
    // little while at most (a photo that another writer still holds is refused by the cycle
    // as ever, and its own close brings it again).
    void arrivalCycle() {
        if (stopping_) return;
        const std::string folder = input_->workFolder();
        const bool held =
            std::any_of(arrivedNames_.begin(), arrivedNames_.end(), [&](const std::string& name) {
                return photoOpenForWriting(folder + "/" + name);
            });
        if (held && settleTries_++ < kSettleTries) {
            if (settleTimer_ == 0)
                settleTimer_ = loop_.createTimer([this] {
                    loop_.stopTimer(settleTimer_);
                    arrivalCycle();
                });
            loop_.startTimer(settleTimer_, 1);
            return;
        }
        arrivedNames_.clear();
        arrivalCycleDue_ = false;
        update();
    }

    // The cycle's last step: the script of the job folder, or the one beside the program,
    // under supervision.
    class SupervisedUpload final : public UploadScript {
    public:
        explicit SupervisedUpload(PublisherLoop& p) : p_(p) {}
        void start() override {
            if (const std::optional<std::string> script =
                    findUploadScript(p_.configPath_, p_.exeDir_)) {
                if (p_.supervisor_.running()) p_.reporter_.scriptBusy();
                p_.supervisor_.published(scriptArgv(*script), folderOf(*script));
            }
        }

    private:
        PublisherLoop& p_;
    };

    void onScriptEnd(const ScriptRun& run) {
        reporter_.scriptEnded(run);
        std::string outcome;
        if (!run.startError.empty())
            outcome = run.startError;
        else if (run.stopped)
            outcome = "upload script ended at the stop (" + describe(run.status) + ")";
        else if (run.timedOut)
            outcome = "upload script killed after " + std::to_string(options_.scriptTimeoutS) +
                      " s (" + describe(run.status) + ")";
        else
            outcome = "upload script ended with " + describe(run.status);
        const bool ok =
            run.startError.empty() && !run.timedOut && !run.stopped && run.status == ExitStatus{};
        // Each outcome once, until it changes: a script failing every minute is one report.
        if (options_.once || run.stopped || lastScriptOutcome_ != outcome) {
            lastScriptOutcome_ = outcome;
            if (ok) {
                log_.info(outcome);
            } else {
                log_.error(outcome);
                for (const std::string& line : lastLines(run.output, kScriptLines))
                    log_.error("  " + line);
            }
        }
        if (options_.once && !supervisor_.running()) runtime_.quit();
    }

    void onSignal() {
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) {
                reload();
            } else if (!stopping_) {
                stopping_ = true;
                const char* name = sigabbrev_np(static_cast<int>(info.ssi_signo));
                log_.info(std::string("stopping on SIG") + (name ? name : "?"));
                notify("STOPPING=1");
                supervisor_.stop(kScriptGraceMs);
                reporter_.watchStopped(
                    {{"by", "publisher"}, {"why", std::string("SIG") + (name ? name : "?")}});
                runtime_.quit();
            }
        }
    }

    void reload() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        notify("RELOADING=1\nMONOTONIC_USEC=" +
               std::to_string(static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
        try {
            PublisherSettings fresh = loadPublisherSettings(configPath_);
            const bool newPeriod = fresh.periodS != settings_.periodS;
            settings_ = std::move(fresh);
            // The cycle keeps its memory of the last photo; the name field keeps the last name
            // found, as the window's would.
            auto input = std::make_unique<SettingsCycleInput>(
                settings_.settings, SettingsCycleFlags{options_.sequence}, &reporter_.advanced());
            input->showName(input_->photoName());
            input_ = std::move(input);
            // Restarted only when it changed, so the next update follows the new period.
            if (newPeriod && !options_.once)
                loop_.startTimer(tickTimer_, settings_.periodS * 1000u);
            // [Avanzate] too; the stale watch goes on from where it was.
            reporter_.configure(loadAdvancedSettings(configPath_));
            log_.info("settings read again: every " + std::to_string(settings_.periodS) + " s, " +
                      scriptDescription());
        } catch (const std::exception& e) {
            log_.error(std::string(e.what()) + "; the previous settings stay");
        }
        notify("READY=1");
    }

    PublisherOptions options_;
    std::string configPath_;
    PublisherSettings settings_;
    const Log& log_;
    int signalFd_;
    std::string exeDir_;
    const PublisherRuntime& runtime_;
    EventLoop& loop_;
    const Clock& clock_;
    RunReporter reporter_;
    UploadSupervisor supervisor_;
    std::unique_ptr<SettingsCycleInput> input_;
    SupervisedUpload upload_;
    UpdateCycle cycle_;
    EventLoop::TimerId tickTimer_ = 0, watchdogTimer_ = 0;
    EventLoop::WatchId signalWatch_ = 0, arrivalWatch_ = 0;
    bool arrivalCycleDue_ = false;
    std::vector<std::string> arrivedNames_; // since the last cycle on arrival
    int settleTries_ = 0;
    EventLoop::TimerId settleTimer_ = 0;
    RepeatFilter cycleFailures_;
    std::optional<std::string> lastScriptOutcome_;
    bool stopping_ = false;
};

} // namespace

int runPublisher(int argc, char** argv) {
    const SystemClock clock;
    return runPublisher(argc, argv, clock);
}

int runPublisher(int argc, char** argv, const Clock& clock) {
    PublisherOptions options;
    PublisherSettings settings;
    std::string configPath;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(publisherUsage().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("%s %s\n", kPublisherName, CD_VERSION);
            return 0;
        }
        configPath = std::filesystem::absolute(options.config).lexically_normal().string();
        settings = loadPublisherSettings(configPath);
        if (options.check) {
            useLocale();
            const std::string exeDir =
                std::filesystem::canonical("/proc/self/exe").parent_path().string();
            std::fputs(checkReport(configPath, settings, options, exeDir, clock).c_str(), stdout);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kPublisherName, e.what());
        return 2;
    }

    // Blocked before Qt starts any thread, so that every thread inherits the mask and the
    // signals are only ever read from the descriptor, between cycles.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGHUP);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    const int signalFd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "%s: cannot read signals: %s\n", kPublisherName,
                     systemReason(errno).c_str());
        return 2;
    }

    static const Log log(stderrIsJournal());
    // Qt's own warnings (fonts, paths) are lines of the log like ours, but for the notice of
    // a run outside a session.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        if (type == QtWarningMsg && isUnsetRuntimeDirNotice(text.toStdString())) return;
        const std::string line = "Qt: " + text.toStdString();
        if (type == QtWarningMsg)
            log.warning(line);
        else
            log.error(line);
    });
    // The stamp's font needs a GUI application; no screen is ever used.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    useLocale();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    // Qt takes the whole environment's locale again.
    useLocale();

    QtEventLoop loop;
    const PublisherRuntime runtime{loop, clock, [] { QCoreApplication::exec(); },
                                   [] { QCoreApplication::quit(); }};
    const int status =
        runPublisherLoop(options, configPath, std::move(settings), log, signalFd, runtime);
    ::close(signalFd);
    return status;
}

int runPublisherLoop(const PublisherOptions& options, const std::string& configPath,
                     PublisherSettings settings, const Log& log, int signalFd,
                     const PublisherRuntime& runtime) {
    // A run killed while publishing left its temporary file in the final folder.
    removePublishLeftovers(settings.settings.finalFolder, settings.settings.finalName);

    PublisherLoop loop(options, configPath, std::move(settings), log, signalFd, runtime);
    return options.once ? loop.runOnce() : loop.runLoop();
}

} // namespace cd
