// What the built-in uploads tell: RunReporter's part for them, its journal lines and the
// upload-failing alert of each destination.
#include "reporting/RunReporter.h"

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
        if (takenUp_.uploadFailing) watch.failing = true;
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
        if (alive.lock()) remoteArchive().setLiveBusy(uploader_->anyInFlight());
    });
}

void RunReporter::uploaded(const Destination& destination, const TransferResult& result) {
    liveUploadEnded();
    const std::string dest = destination.redacted();
    endFailureRun(dest);
    journal_.write(
        "uploaded",
        {{"dest", dest}, {"bytes", static_cast<std::int64_t>(result.bytes)}, {"ms", result.ms}});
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
    raise(Alert{"upload-failing", "Invio a " + dest + " non riuscito " + std::to_string(inARow) +
                                      " volte di seguito: " + error});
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
