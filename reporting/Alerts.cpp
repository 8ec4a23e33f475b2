/*
 * Turns what a watch and its runs report into alerts, each given once when an episode starts and
 * closed by a "recovered" when it ends. One flag per alert (stale_, failing_, uploadFailing_,
 * stuck_) holds the open episode: it silences repeats, and tells a good outcome whether there is
 * anything to call off. Callers pass the time in, and staleDueMs and stuckDueMs give the moment
 * from which the matching tick acts. resume fills the same flags from an earlier watch, so its
 * episodes go on.
 */
#include "reporting/Alerts.h"

#include "platform/sys/IntText.h"

#include <algorithm>

namespace cd {

namespace {

// uploadEnded writes this lead and messageWithoutScriptOutput looks for it, so a change to the
// text must reach both.
const std::string kUploadFailingLead = "Lo script di caricamento non riesce da " +
                                       intToStr(AlertState::kFailuresInARow) + " volte di fila: ";

} // namespace

bool isAlertEvent(std::string_view event) {
    return std::find(kAlertEvents.begin(), kAlertEvents.end(), event) != kAlertEvents.end();
}

std::string messageWithoutScriptOutput(const std::string& event, const std::string& message) {
    if (event != "upload-failing") return message;
    // A destination's: no script printed any of it, and its error is shown beside it anyway.
    if (message.rfind(kDestinationFailingLead, 0) == 0) return message;
    if (message.rfind(kUploadFailingLead, 0) != 0) return "";
    // The outcome ("exit 3", "time limit reached") comes first, then ": " and the output.
    const std::size_t end = message.find(": ", kUploadFailingLead.size());
    // A lead followed by "exit 3: some text" is cut to the lead and "exit 3"; without a second ":
    // " find gives npos and the message stays whole.
    return message.substr(0, end);
}

AlertState::AlertState(std::int64_t staleAfterMs) : staleAfterMs_(staleAfterMs) {}

void AlertState::resume(const OpenAlerts& open, std::int64_t nowMs, std::time_t nowWall) {
    const auto onLoop = [&](std::time_t at) {
        // With nowMs 50000 and nowWall 1000, a moment at 940 is 60 s back and becomes -10000. A
        // negative time is fine: it is only added to and compared.
        return nowMs - std::max<std::int64_t>(0, std::int64_t{nowWall} - at) * 1000;
    };
    if (open.lastNewAt) lastNewMs_ = onLoop(*open.lastNewAt);
    if (open.firstStartAt) firstStartMs_ = onLoop(*open.firstStartAt);
    stale_ = open.isOpen("stale");
    failing_ = open.isOpen("failing");
    // Only the open alert is carried over; one or two failures from before the restart are
    // forgotten and the count begins again at 0.
    failures_ = failing_ ? kFailuresInARow : 0;
    uploadFailing_ = open.isOpen("upload-failing");
    uploadFailures_ = uploadFailing_ ? kFailuresInARow : 0;
    lastHash_ = open.lastHash;
    lastPhoto_ = open.lastPhoto;
    stuck_ = open.isOpen("stuck");
}

void AlertState::watchStarted(std::int64_t nowMs) {
    watching_ = true;
    // A first start already known, from resume or an earlier watchStarted, is kept, so stopping
    // and starting does not put "stale" off.
    if (!firstStartMs_) firstStartMs_ = nowMs;
}

void AlertState::watchStopped() {
    watching_ = false;
}

std::optional<std::int64_t> AlertState::staleDueMs() const {
    if (!watching_ || staleAfterMs_ <= 0 || stale_) return std::nullopt;
    return lastNewMs_.value_or(firstStartMs_.value_or(0)) + staleAfterMs_;
}

std::optional<Alert> AlertState::tick(std::int64_t nowMs) {
    const std::optional<std::int64_t> due = staleDueMs();
    if (!due || nowMs < *due) return std::nullopt;
    stale_ = true;
    // Whole minutes, rounded down: 90000 ms reads as 1 minuto.
    const std::int64_t minutes = staleAfterMs_ / 60000;
    std::string message = "Nessuna nuova foto pubblicata da " + intToStr(minutes) +
                          (minutes == 1 ? " minuto" : " minuti");
    if (!lastPhoto_.empty()) message += " (l'ultima: " + lastPhoto_ + ")";
    return Alert{"stale", message};
}

std::optional<Alert> AlertState::published(std::int64_t nowMs, std::uint64_t hash,
                                           const std::string& photo) {
    const bool wasFailing = failing_;
    failures_ = 0;
    failing_ = false;
    bool endsStale = false;
    // The same bytes published again end "failing" but not "stale", and leave the moment "stale"
    // counts from where it was.
    if (lastHash_ != hash) {
        lastHash_ = hash;
        lastNewMs_ = nowMs;
        lastPhoto_ = photo;
        endsStale = stale_;
        stale_ = false;
    }
    if (!wasFailing && !endsStale) return std::nullopt;
    std::string message;
    if (wasFailing) message = "Gli aggiornamenti riescono di nuovo";
    if (endsStale)
        message += (wasFailing ? "; nuova foto pubblicata: " : "Nuova foto pubblicata: ") + photo;
    return Alert{"recovered", message};
}

std::uint64_t AlertState::cycleStarted(std::int64_t nowMs) {
    cycleSinceMs_ = nowMs;
    return ++cycles_;
}

std::optional<Alert> AlertState::cycleEnded() {
    cycleSinceMs_.reset();
    if (!stuck_) return std::nullopt;
    stuck_ = false;
    return Alert{"recovered", "Gli aggiornamenti finiscono di nuovo"};
}

std::optional<std::int64_t> AlertState::stuckDueMs() const {
    if (!cycleSinceMs_ || stuckAfterMs_ <= 0 || stuck_) return std::nullopt;
    return *cycleSinceMs_ + stuckAfterMs_;
}

std::optional<Alert> AlertState::stuckTick(std::int64_t nowMs) {
    const std::optional<std::int64_t> due = stuckDueMs();
    if (!due || nowMs < *due) return std::nullopt;
    return stuckNoticed(cycles_);
}

std::optional<Alert> AlertState::stuckNoticed(std::uint64_t cycle) {
    // A watchdog's late word is dropped: about run 4 once run 5 has begun, or about a run whose
    // cycleEnded has cleared cycleSinceMs_.
    if (cycle != cycles_ || !cycleSinceMs_ || stuck_ || stuckAfterMs_ <= 0) return std::nullopt;
    stuck_ = true;
    const std::int64_t minutes = std::max<std::int64_t>(1, stuckAfterMs_ / 60000);
    return Alert{"stuck", "Un aggiornamento non finisce da " + intToStr(minutes) +
                              (minutes == 1 ? " minuto" : " minuti") +
                              ": una cartella non risponde?"};
}

std::optional<Alert> AlertState::failed(const std::string& message) {
    // The count is raised only while no alert is open: failures one and two return here, the third
    // goes on to raise it.
    if (failing_ || ++failures_ < kFailuresInARow) return std::nullopt;
    failing_ = true;
    return Alert{"failing",
                 intToStr(kFailuresInARow) + " aggiornamenti di fila non riusciti: " + message};
}

std::optional<Alert> AlertState::uploadEnded(bool succeeded, const std::string& outcome) {
    if (succeeded) {
        uploadFailures_ = 0;
        if (!uploadFailing_) return std::nullopt;
        uploadFailing_ = false;
        return Alert{"recovered", "Lo script di caricamento riesce di nuovo"};
    }
    if (uploadFailing_ || ++uploadFailures_ < kFailuresInARow) return std::nullopt;
    uploadFailing_ = true;
    return Alert{"upload-failing", kUploadFailingLead + outcome};
}

} // namespace cd
