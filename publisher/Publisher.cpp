#include "publisher/Publisher.h"

#include "files/JobLock.h"
#include "files/Leftovers.h"
#include "files/PhotoFile.h"
#include "imaging/Stamp.h"
#include "job/PublishJob.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "platform/sys/Module.h"
#include "platform/sys/QtEventLoop.h"
#include "processes/LeftRun.h"
#include "processes/Subreaper.h"
#include "publisher/Check.h"
#include "publisher/CommandLine.h"
#include "publisher/Log.h"
#include "publisher/ServiceManager.h"

#include <QCoreApplication>

#include <algorithm>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

#ifndef CD_VERSION
#define CD_VERSION "unknown"
#endif

namespace cd {

namespace {

// How long a script still running at the stop gets between SIGTERM and SIGKILL.
constexpr int kScriptGraceMs = 5000;
// How long a run still going at the stop gets to end before the process ends without it.
constexpr std::uint32_t kRunGraceMs = 5000;
// How many milliseconds a photo that arrived gets to be let go by its writer (see
// arrivalCycle).
constexpr int kSettleTries = 50;

// Dates and times follow the user's regional settings, as in the window; numbers are read
// and written the C way, and the system's reasons ("No such file or directory") are in the
// language of the publisher's own messages, which is English.
void useLocale() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_MESSAGES, "C");
}

// A module that cannot be loaded is told once, as the loop starts.
void notify(const std::string& state) {
    try {
        notifyServiceManager(state);
    } catch (const Error&) {
    }
}

// The loop of the running publisher over its job: the update every period, the signals read
// from a descriptor, the service manager's readiness, status and watchdog, and on arrival the
// working folder's events. What touches the working and final folders (the run, the index's
// events, the look at photos still being written) goes off the loop, one at a time, so that a
// folder that stops answering never holds the loop: a signal is still read, the watchdog still
// pinged, and the run that does not end is told as "stuck".
class PublisherLoop {
public:
    PublisherLoop(const PublisherOptions& options, std::string configPath,
                  PublisherSettings settings, const Log& log, int signalFd,
                  const PublisherRuntime& runtime, JobHold& hold)
        : options_(options), configPath_(std::move(configPath)), periodS_(settings.periodS),
          log_(log), signalFd_(signalFd), runtime_(runtime), loop_(runtime.loop),
          clock_(runtime.clock), offLoop_(runtime.offLoop ? *runtime.offLoop : atOnce_),
          job_(JobOptions{configPath_, executableFolder(), options.sequence, options.once,
                          options.scriptTimeoutS, options.force, options.status,
                          runtime.stuckMinuteMs},
               std::move(settings.settings), hold, log_, loop_, clock_, offLoop_) {
        job_.setScriptEndHook([this] {
            if (onceDone()) quit();
        });
        job_.setUploadsIdleHook([this] {
            if (onceDone()) quit();
        });
        job_.setArchiveSettledHook([this] {
            if (onceDone()) quit();
        });
    }
    // The loop may go on after this run (a test restarts the publisher on the same one): no
    // timer or watch of ours is left on it.
    ~PublisherLoop() {
        if (tickTimer_) loop_.destroyTimer(tickTimer_);
        if (watchdogTimer_) loop_.destroyTimer(watchdogTimer_);
        if (settleTimer_) loop_.destroyTimer(settleTimer_);
        if (stopTimer_) loop_.destroyTimer(stopTimer_);
        if (archiveTimer_) loop_.destroyTimer(archiveTimer_);
        if (signalWatch_) loop_.unwatch(signalWatch_);
        if (arrivalWatch_) loop_.unwatch(arrivalWatch_);
    }
    PublisherLoop(const PublisherLoop&) = delete;
    PublisherLoop& operator=(const PublisherLoop&) = delete;

    // --once: one update, the script it starts (within its limit) and one try of each
    // destination's upload, then the status: a cron user learns that the image was published
    // but did not go out. The remote archives send their backlog meanwhile, each stopping at
    // its first failure, and start no transfer after half a period (Tempo, which a cron line
    // usually matches, at least a second): the ones in flight end within their time limits,
    // so the next run from cron does not find the job still held. A failed copy gives 3 as a
    // failed upload does; one left for the next run is no failure.
    int runOnce() {
        signalWatch_ = loop_.watchReadable(signalFd_, [this] { onSignal(); });
        archiveTimer_ = loop_.createTimer([this] {
            loop_.stopTimer(archiveTimer_);
            job_.stopArchiveStarts();
        });
        loop_.startTimer(archiveTimer_, std::max<std::uint32_t>(1000, periodS_ * 500u));
        update();
        if (!onceDone()) exec();
        if (!lastOk_) return kStatusFailed;
        return job_.uploadFailed() || job_.uploadsFailed() || job_.archiveFailed()
                   ? kStatusUploadFailed
                   : 0;
    }

    int runLoop() {
        signalWatch_ = loop_.watchReadable(signalFd_, [this] { onSignal(); });
        tickTimer_ = loop_.createTimer([this] { update(); });
        loop_.startTimer(tickTimer_, periodS_ * 1000u);
        std::uint64_t watchdogUs = 0;
        try {
            loadServiceManagerModule();
            watchdogUs = serviceWatchdogUs();
        } catch (const Error& e) {
            log_.error(e.what());
        }
        if (watchdogUs > 0) {
            // Pinged from the loop itself, which a run that hangs in a folder does not hold: a
            // restart would hang in the same folder, so that run is told as "stuck" instead.
            const std::uint64_t halfMs = std::max<std::uint64_t>(1, watchdogUs / 2000);
            watchdogTimer_ = loop_.createTimer([] { notify("WATCHDOG=1"); });
            loop_.startTimer(watchdogTimer_, static_cast<std::uint32_t>(
                                                 std::min<std::uint64_t>(halfMs, UINT32_MAX)));
        }
        log_.info("started: settings " + configPath_ + ", every " + std::to_string(periodS_) +
                  " s" + (onArrival() ? " and on arrival" : "") + ", " + job_.scriptDescription());
        job_.reporter().watchStarted(
            {{"by", "publisher"}, {"period", static_cast<std::int64_t>(periodS_)}});
        notify("READY=1\nSTATUS=Started");
        // The first update at once: a restarted service does not wait a period to publish.
        loop_.post([this] { update(); });
        exec();
        return 0;
    }

private:
    // --once is over: its run, its script, its uploads and its archive transfers have ended.
    bool onceDone() {
        return options_.once && !offLoop_.busy() && !job_.scriptRunning() && job_.uploadsIdle() &&
               job_.archiveSettled();
    }
    void exec() {
        inExec_ = true;
        runtime_.exec();
        inExec_ = false;
    }
    void quit() {
        if (inExec_) runtime_.quit();
    }

    // One run of the job's cycle, or, while other work is off the loop, one as soon as that
    // has ended (a tick that falls due meanwhile runs once afterwards, as a timer's would).
    void update() {
        if (stopping_) return;
        if (offLoop_.busy()) {
            cycleDue_ = true;
            return;
        }
        cycleDue_ = false;
        // The index is the run's while it runs: its events are read after.
        unwatchArrivals();
        job_.start([this](const PublishJob::Outcome& outcome) { updated(outcome); });
    }

    // The run has ended and been told: the service manager is told too.
    void updated(const PublishJob::Outcome& outcome) {
        lastOk_ = outcome.ok;
        if (outcome.published)
            notify("STATUS=Published " + outcome.photoName + " at " + longTime(clock_));
        else if (!outcome.ok)
            notify("STATUS=Failing: " + outcome.failure);
        if (options_.once && !stopping_) {
            if (onceDone()) quit();
            return;
        }
        offLoopEnded();
    }

    // Whatever waited for the work off the loop to end: the stop, a cycle on arrival, a tick,
    // and then the index's events again.
    void offLoopEnded() {
        if (stopping_) {
            stop();
            return;
        }
        if (arrivalWaiting_) {
            arrivalCycle();
        } else if (cycleDue_) {
            update();
        } else if (onArrival()) {
            watchArrivals();
        }
    }

    // --on-arrival, or AllArrivo=1 of [Avanzate] as read now.
    bool onArrival() { return options_.onArrival || job_.reporter().advanced().onArrival; }

    // On arrival: the working folder's index tells when a photo is closed after writing or
    // moved in, through its descriptor, watched once it exists (the first cycle makes it).
    // A folder whose events cannot be trusted has none: the period alone works there.
    void watchArrivals() {
        const int fd = job_.index().descriptor();
        if (fd < 0 || arrivalWatch_ != 0) return;
        arrivalWatch_ = loop_.watchReadable(fd, [this] { onFolderEvents(); });
    }
    void unwatchArrivals() {
        if (arrivalWatch_ != 0) loop_.unwatch(arrivalWatch_);
        arrivalWatch_ = 0;
    }

    // Whatever arrives while a cycle runs is read after it: one cycle follows, however many
    // photos came, never a queue of them. The final file and its copies, when the final folder
    // is the working folder, are no arrival: the index passes them over as the scan does. The
    // events are read off the loop: bringing the index up to date looks at the files.
    void onFolderEvents() {
        unwatchArrivals();
        if (offLoop_.busy() || stopping_) return; // watched again once that work has ended
        auto arrived = std::make_shared<FolderIndex::Arrivals>();
        offLoop_.run([this, arrived] { *arrived = job_.index().drain(); },
                     [this, arrived] {
                         arrivedIn(*arrived);
                         offLoopEnded();
                     });
    }

    void arrivedIn(const FolderIndex::Arrivals& arrived) {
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
        if (offLoop_.busy()) {
            arrivalWaiting_ = true;
            return;
        }
        arrivalWaiting_ = false;
        auto held = std::make_shared<bool>(false);
        offLoop_.run(
            [held, folder = job_.workFolder(), names = arrivedNames_] {
                *held = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                    return photoOpenForWriting(folder + "/" + name);
                });
            },
            [this, held] { settled(*held); });
    }

    void settled(bool held) {
        if (stopping_) {
            stop();
            return;
        }
        if (held && settleTries_++ < kSettleTries) {
            if (settleTimer_ == 0)
                settleTimer_ = loop_.createTimer([this] {
                    loop_.stopTimer(settleTimer_);
                    arrivalCycle();
                });
            loop_.startTimer(settleTimer_, 1);
            if (cycleDue_) update();
            return;
        }
        arrivedNames_.clear();
        arrivalCycleDue_ = false;
        update();
    }

    void onSignal() {
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGHUP) {
                reload();
            } else if (!stopping_) {
                stopping_ = true;
                const char* name = sigabbrev_np(static_cast<int>(info.ssi_signo));
                stopSignal_ = std::string("SIG") + (name ? name : "?");
                notify("STOPPING=1");
                if (!offLoop_.busy()) {
                    stop();
                } else if (job_.reporter().stuck()) {
                    leaveStuckRun();
                } else {
                    // A run going on ends first, as ever, unless it does not end.
                    stopTimer_ = loop_.createTimer([this] { leaveStuckRun(); });
                    loop_.startTimer(stopTimer_, kRunGraceMs);
                }
            }
        }
    }

    void stop() {
        if (stopTimer_) loop_.stopTimer(stopTimer_);
        log_.info("stopping on " + stopSignal_);
        job_.stopScripts(kScriptGraceMs);
        job_.reporter().watchStopped({{"by", "publisher"}, {"why", stopSignal_}});
        quit();
    }

    // The run holds a folder that does not answer, and only the kernel can end the call it
    // waits in: the stop is told, the scripts ended, and the process ends without the run (its
    // thread is never joined), as soon as the kernel lets it; the unit's stop timeout does the
    // rest. What a run left half-written is cleared by the next start.
    [[noreturn]] void leaveStuckRun() {
        log_.error("stopping on " + stopSignal_ +
                   " without the run of the update, which does not end (a folder that does not "
                   "answer?)");
        job_.stopScripts(kScriptGraceMs);
        job_.reporter().watchStopped({{"by", "publisher"}, {"why", stopSignal_}, {"run", "stuck"}});
        std::fflush(nullptr);
        ::_exit(0);
    }

    void reload() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        notify("RELOADING=1\nMONOTONIC_USEC=" +
               std::to_string(static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000));
        try {
            PublisherSettings fresh = loadPublisherSettings(configPath_);
            const bool newPeriod = fresh.periodS != periodS_;
            periodS_ = fresh.periodS;
            job_.reload(std::move(fresh.settings));
            // Restarted only when it changed, so the next update follows the new period.
            if (newPeriod && !options_.once) loop_.startTimer(tickTimer_, periodS_ * 1000u);
            log_.info("settings read again: every " + std::to_string(periodS_) + " s, " +
                      job_.scriptDescription());
        } catch (const std::exception& e) {
            log_.error(std::string(e.what()) + "; the previous settings stay");
        }
        notify("READY=1");
    }

    PublisherOptions options_;
    std::string configPath_;
    std::uint32_t periodS_;
    const Log& log_;
    int signalFd_;
    const PublisherRuntime& runtime_;
    EventLoop& loop_;
    const Clock& clock_;
    InlineOffLoop atOnce_;
    OffLoop& offLoop_;
    PublishJob job_;
    EventLoop::TimerId tickTimer_ = 0, watchdogTimer_ = 0;
    EventLoop::WatchId signalWatch_ = 0, arrivalWatch_ = 0;
    bool arrivalCycleDue_ = false;
    std::vector<std::string> arrivedNames_; // since the last cycle on arrival
    int settleTries_ = 0;
    EventLoop::TimerId settleTimer_ = 0;
    bool stopping_ = false;
    std::string stopSignal_;
    EventLoop::TimerId stopTimer_ = 0;
    EventLoop::TimerId archiveTimer_ = 0; // --once: the archives' time is up
    bool cycleDue_ = false;               // a tick came while other work was off the loop
    bool arrivalWaiting_ = false;         // a cycle on arrival, the same
    bool lastOk_ = true;                  // the last run did not fail
    bool inExec_ = false;
};

} // namespace

int runPublisher(int argc, char** argv) {
    const SystemClock clock;
    return runPublisher(argc, argv, clock);
}

int runPublisher(int argc, char** argv, const Clock& clock, std::int64_t stuckMinuteMs) {
    // Stderr may be a pipe whose reader ends (a logger, a closed ssh channel): a write there
    // fails and the line is lost, the publisher goes on. Every child gets the default again
    // from the launcher.
    std::signal(SIGPIPE, SIG_IGN);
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
        checkStatusSettings(options, configPath);
        if (options.check) {
            useLocale();
            std::fputs(
                checkReport(configPath, settings, options, executableFolder(), clock).c_str(),
                stdout);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kPublisherName, e.what());
        return kStatusUsage;
    }

    // Blocked before Qt starts any thread, so that every thread inherits the mask and the
    // signals are only ever read from the descriptor, between cycles.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGHUP);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    Subreaper::blockChildSignal();
    const int signalFd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "%s: cannot read signals: %s\n", kPublisherName,
                     systemReason(errno).c_str());
        return kStatusUsage;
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
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // Only the stamp's font needs a GUI application (on the offscreen platform: no screen is
    // ever used), and starting one reads the whole font configuration. A single run that
    // stamps nothing does without; a running publisher may be reloaded into a stamp.
    const Settings& job = settings.settings;
    const bool stamps = !options.once || !job.stampText.empty() || job.withTime;
    if (stamps) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Without the stamp module the publisher still runs: each stamped run then fails naming it.
    std::unique_ptr<QCoreApplication> app;
    if (stamps) {
        try {
            app = stampingApplication(qtArgc, qtArgv);
        } catch (const Error& e) {
            log.error(e.what());
        }
    }
    if (!app) app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    // Set once the application is made: it takes the whole environment's locale itself (and
    // nothing before it needs one).
    useLocale();

    QtEventLoop loop;
    // What the upload scripts leave running stays ours to end, and to reap.
    const Subreaper orphans(loop);
    ThreadOffLoop offLoop(loop);
    PublisherRuntime runtime{loop, clock, [] { QCoreApplication::exec(); },
                             [] { QCoreApplication::quit(); }};
    runtime.offLoop = &offLoop;
    runtime.stuckMinuteMs = stuckMinuteMs;
    const int status =
        runPublisherLoop(options, configPath, std::move(settings), log, signalFd, runtime);
    ::close(signalFd);
    return status;
}

int runPublisherLoop(const PublisherOptions& options, const std::string& configPath,
                     PublisherSettings settings, const Log& log, int signalFd,
                     const PublisherRuntime& runtime) {
    // One process at a time runs a job; the one refused is started again by its unit.
    JobHold job;
    try {
        job.take(settings.settings.finalFolder, settings.settings.finalName);
    } catch (const JobBusy& e) {
        log.error(e.what());
        return kJobBusyStatus;
    }
    // A run killed while its upload script ran left the script running: not beside ours.
    if (const pid_t group = endLeftRun(job.runRecordPath(), kScriptGraceMs))
        log.info("ended the upload script a killed run left running (group " +
                 std::to_string(group) + ")");
    // A run killed while publishing left its temporary file in the final folder.
    removePublishLeftovers(settings.settings.finalFolder, settings.settings.finalName);

    PublisherLoop loop(options, configPath, std::move(settings), log, signalFd, runtime, job);
    return options.once ? loop.runOnce() : loop.runLoop();
}

} // namespace cd
