// What the built-in uploads tell: RunReporter's part for them, its journal lines, the
// upload-failing alert of each destination and the public check after them.
#include "reporting/RunReporter.h"

#include <exception>
#include <memory>

namespace cd {

void RunReporter::setUploadWorkers(Uploader::WorkerFactory workers, std::uint64_t seed) {
    uploader_ =
        std::make_unique<Uploader>(loop_, uploadRecordPathFor(journal_.path()),
                                   static_cast<UploadObserver&>(*this), std::move(workers), seed);
    configureUploads(advanced_);
}

void RunReporter::configureUploads(const AdvancedSettings& advanced) {
    const UploadSettings uploads = parseDestinations(advanced);
    for (const AdvancedSettings::Ignored& bad : uploads.ignored)
        journal_.write("ignored", {{"key", bad.key}, {"value", bad.value}, {"why", bad.why}});
    for (const Destination& d : uploads.destinations) {
        DestinationWatch& watch = destinations_[d.redacted()];
        // An upload-failing alert the journal holds open is this episode's: its end is told
        // by the next success, and it is not raised again meanwhile.
        if (takenUp_.isOpen("upload-failing")) watch.failing = true;
        if (d.clearText() && !watch.clearTextTold) {
            watch.clearTextTold = true;
            journal_.write("clear-text", {{"dest", d.redacted()}});
        }
    }
    uploader_->configure(uploads.destinations, uploads.timeouts);
}

// Asked once the uploader has finished its handler (it may start the next live upload there),
// so that an archive transfer never takes the moment between two live ones.
void RunReporter::liveUploadEnded() {
    loop_.post([alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.lock()) setLiveBusy(uploader_->anyInFlight());
    });
}

void RunReporter::uploaded(const Destination& destination, const TransferResult& result,
                           std::uint64_t hash) {
    liveUploadEnded();
    const std::string dest = destination.redacted();
    endFailureRun(dest);
    journal_.write(
        "uploaded",
        {{"dest", dest}, {"bytes", static_cast<std::int64_t>(result.bytes)}, {"ms", result.ms}});
    publicCheck_.uploaded(hash, loop_.nowMs());
    checkPublic();
    DestinationWatch& watch = destinations_[dest];
    if (!watch.failing) return;
    watch.failing = false;
    raise(Alert{"recovered", "Invio a " + dest + " di nuovo riuscito"}, "upload-failing");
}

void RunReporter::uploadFailed(const Destination& destination, const std::string& error,
                               int inARow) {
    liveUploadEnded();
    const std::string dest = destination.redacted();
    DestinationWatch& watch = destinations_[dest];
    if (watch.lastError == error && !error.empty()) {
        ++watch.repeats;
    } else {
        endFailureRun(dest);
        watch.lastError = error;
        journal_.write("upload-failed", {{"dest", dest}, {"error", error}});
        if (uploadFailureHook_) uploadFailureHook_("upload to " + dest + " failed: " + error);
    }
    if (inARow < AlertState::kFailuresInARow || watch.failing) return;
    watch.failing = true;
    raise(Alert{"upload-failing", std::string(kDestinationFailingLead) + dest + " non riuscito " +
                                      std::to_string(inARow) + " volte di seguito: " + error});
}

// A run of identical failures has ended: the count of those after its first.
void RunReporter::endFailureRun(const std::string& dest) {
    DestinationWatch& watch = destinations_[dest];
    if (watch.repeats > 0) {
        journal_.write("upload-failed",
                       {{"dest", dest}, {"error", watch.lastError}, {"repeated", watch.repeats}});
        if (uploadFailureHook_)
            uploadFailureHook_("upload to " + dest + " failed " + std::to_string(watch.repeats) +
                               " more times: " + watch.lastError);
    }
    watch.lastError.clear();
    watch.repeats = 0;
}

void RunReporter::setPublicCheck(std::unique_ptr<OffLoop> runner, VisitorFetch fetch) {
    checkRunner_ = std::move(runner);
    fetch_ = std::move(fetch);
}

// Fetched off the loop: a server that stopped answering holds a thread, never the loop; the
// runner's end aborts it. The work holds nothing of ours but copies.
void RunReporter::checkPublic() {
    const std::string url = advanced_.checkUrl;
    publicCheck_.setWindowMs(advanced_.staleAfterSeconds * 1000);
    if (url.empty() || !publicCheck_.due(loop_.nowMs())) return;
    if (!checkRunner_) checkRunner_ = std::make_unique<ThreadOffLoop>(loop_);
    if (checkRunner_->busy()) return;
    publicCheck_.began(loop_.nowMs());
    const UploadTimeouts timeouts{advanced_.uploadConnectSeconds, advanced_.uploadLowSpeedSeconds,
                                  advanced_.uploadMaxSeconds};
    auto view = std::make_shared<VisitorView>();
    checkRunner_->run(
        OffLoop::Work([view, url, timeouts, fetch = fetch_](const std::atomic<bool>& abort) {
            try {
                *view = fetch(url, timeouts, abort);
            } catch (const std::exception& e) {
                view->error = e.what();
            }
        }),
        [this, view] { publicChecked(*view); });
}

void RunReporter::publicChecked(const VisitorView& view) {
    const PublicCheck::Verdict verdict = publicCheck_.judge(view, loop_.nowMs());
    const bool stale = verdict == PublicCheck::Verdict::Stale;
    if (verdict != checkVerdict_) {
        checkVerdict_ = verdict;
        JournalFields fields{{"url", advanced_.checkUrl}, {"result", stale ? "stale" : "current"}};
        for (const auto& [key, value] : visitorFields(view))
            fields.emplace_back(key, value);
        journal_.write("public-check", fields);
    }
    if (stale == remoteStale_) return;
    remoteStale_ = stale;
    if (!stale) {
        raise(Alert{"recovered", "L'immagine pubblica a " + advanced_.checkUrl +
                                     " è di nuovo una di quelle inviate"},
              "remote-stale");
        return;
    }
    std::string seen;
    for (const auto& [key, value] : visitorFields(view))
        seen += (seen.empty() ? "" : ", ") + key + " " + value;
    raise(Alert{"remote-stale", "L'immagine pubblica a " + advanced_.checkUrl +
                                    " non è nessuna di quelle inviate di recente (" + seen + ")"});
}

void RunReporter::nonAtomic(const Destination& destination) {
    DestinationWatch& watch = destinations_[destination.redacted()];
    if (watch.nonAtomicTold) return;
    watch.nonAtomicTold = true;
    journal_.write("non-atomic", {{"dest", destination.redacted()}});
}

void RunReporter::recordUnwritable(const std::string& reason) {
    journal_.write("upload-record", {{"error", reason}});
}

} // namespace cd
