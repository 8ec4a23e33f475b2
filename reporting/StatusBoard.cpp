/*
 * Folds journal lines, cycle results and alerts into a single state, and hands out copies of it.
 * `takeUp` replays an earlier journal through the same `take` that live lines go through, with
 * `live` false so that last outcomes are restored while counters and histograms stay untouched.
 * `ran` and `alert` bring in what doesn't arrive as a journal line. The public methods that touch
 * the state after construction hold `mutex_`, whereas `remember` and `destination` rely on their
 * caller holding it.
 */
#include "reporting/StatusBoard.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace cd {

namespace {

// A cycle takes tens of milliseconds to seconds; an upload, up to its time limit.
const std::vector<double> kCycleBounds{0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
const std::vector<double> kUploadBounds{0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300};

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts a field only if strtod consumes all of it, so "2.5" gives 2.5 and "2.5s" gives nothing.
// The empty case needs its own test: strtod would stop at once on the terminator and pass for a
// valid 0.
std::optional<double> number(const std::string* text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (*end != '\0') return std::nullopt;
    return v;
}

} // namespace

// `counts` is sized from `bounds`, which works because `bounds` is declared first in the struct
// and so is initialised first. Swapping the declarations would read a vector not yet built.
Histogram::Histogram(std::vector<double> upperBounds)
    : bounds(std::move(upperBounds)), counts(bounds.size() + 1, 0) {}

void Histogram::observe(double seconds) {
    // Finds the first bound not below the value, so a value equal to a bound belongs to that
    // bound's bucket. With the cycle bounds, 0.25 lands in index 2, and 61 passes them all and
    // lands in index 10, the extra last bucket.
    const auto at = std::lower_bound(bounds.begin(), bounds.end(), seconds);
    ++counts[static_cast<std::size_t>(at - bounds.begin())];
    sum += seconds;
    ++count;
}

StatusBoard::StatusBoard(std::time_t startedAt) {
    state_.startedAt = startedAt;
    state_.cycleSeconds = Histogram(kCycleBounds);
    // Entered at zero so that a snapshot lists these kinds even before the first failure.
    for (const char* kind : {"cycle", "upload", "upload-timeout"})
        state_.failures[kind] = 0;
}

void StatusBoard::takeUp(const std::vector<JournalEntry>& journal, const OpenAlerts& open) {
    const std::lock_guard lock(mutex_);
    // `take` must not lock here: the mutex is already held and isn't recursive.
    for (const JournalEntry& e : journal)
        take(e, false);
    for (const std::string_view event : kAlertEvents) {
        if (!open.isOpen(event)) continue;
        OpenStatusAlert a{std::string(event), "", std::nullopt};
        // Dated and told by the line that raised it, the one with its message (archive-backlog
        // also names the notice of each drop).
        for (auto e = journal.rbegin(); e != journal.rend(); ++e) {
            const std::string* message = e->field("message");
            if (e->event != event || !message) continue;
            a.message = messageWithoutScriptOutput(a.event, *message);
            a.since = e->time;
            break;
        }
        state_.alerts.push_back(a);
    }
    // The pause is restored from the open alert; afterwards only `ran` changes it.
    state_.copiesPaused = open.isOpen("disk-low");
}

void StatusBoard::take(const JournalEntry& e, bool live) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (live) lock.lock();
    // Done before the branches, so a line that returns early below is still among those shown.
    remember(e);
    if (e.event == "published") {
        state_.lastPublish = e.time;
        if (const std::string* photo = e.field("photo")) state_.lastPhoto = *photo;
        if (const std::string* final = e.field("final")) state_.finalPath = *final;
        // The photo's last-write time, seconds since 1970 with nine decimals.
        const std::string* mtime = e.field("mtime");
        // Cleared first, so that a publish without a usable time doesn't keep the previous
        // photo's. A value such as "1700000000.123456789" parses up to the dot and gives
        // 1700000000.
        state_.photoModified = std::nullopt;
        if (mtime) {
            char* end = nullptr;
            const long long seconds = std::strtoll(mtime->c_str(), &end, 10);
            if (end != mtime->c_str() && (*end == '.' || *end == '\0'))
                state_.photoModified = static_cast<std::time_t>(seconds);
        }
    } else if (e.event == "failed") {
        if (live) ++state_.failures["cycle"];
    } else if (e.event == "upload" || e.event == "upload-timeout") {
        const std::string* script = e.field("script");
        // Ended by the program's stop: no outcome of the destination.
        if (!script || e.field("stopped")) return;
        DestinationStatus& d = destination(baseName(*script));
        const bool timedOut = e.event == "upload-timeout";
        const std::string* status = e.field("status");
        d.lastOk = !timedOut && status && *status == "0";
        d.lastAt = e.time;
        if (timedOut)
            d.lastOutcome = "time limit reached";
        else if (status)
            d.lastOutcome = "status " + *status;
        else if (const std::string* signal = e.field("signal"))
            d.lastOutcome = "signal " + *signal;
        else if (const std::string* error = e.field("error"))
            d.lastOutcome = *error;
        // A replayed line stops here: it has set the last outcome, but the counters cover only the
        // time since the start.
        if (!live) return;
        const char* result = d.lastOk ? "ok" : timedOut ? "timeout" : "failed";
        ++d.results[result];
        if (!d.lastOk) ++state_.failures[timedOut ? "upload-timeout" : "upload"];
        if (const std::optional<double> s = number(e.field("seconds"))) d.seconds.observe(*s);
    } else if (e.event == "uploaded" || e.event == "upload-failed") {
        // The built-in uploader's destinations, by their URL as shown (never a password).
        const std::string* dest = e.field("dest");
        if (!dest) return;
        DestinationStatus& d = destination(*dest);
        const bool ok = e.event == "uploaded";
        // A run of identical failures ends in one line with how many came after its first.
        const std::optional<double> repeated = number(e.field("repeated"));
        d.lastOk = ok;
        d.lastAt = e.time;
        if (ok)
            d.lastOutcome = "ok";
        else if (const std::string* error = e.field("error"))
            d.lastOutcome = *error;
        if (!live) return;
        // A run of five identical failures arrives as two lines: the first has no `repeated` and
        // adds 1, the closing one has `repeated` 4 and adds 4.
        const std::uint64_t count = repeated ? static_cast<std::uint64_t>(*repeated) : 1;
        d.results[ok ? "ok" : "failed"] += count;
        if (!ok) state_.failures["upload"] += count;
        if (const std::optional<double> ms = number(e.field("ms"))) d.seconds.observe(*ms / 1000);
    }
}

// Stores a filtered copy, so hidden fields never enter the state and no snapshot can carry them.
// Once the limit is passed, the oldest lines are dropped.
void StatusBoard::remember(const JournalEntry& e) {
    JournalEntry shown{e.time, e.event, {}};
    for (const JournalField& f : e.fields) {
        if (hiddenField(f.key)) continue;
        shown.fields.push_back(f);
        if (f.key == "message")
            shown.fields.back().value = messageWithoutScriptOutput(e.event, f.value);
    }
    state_.lines.push_back(std::move(shown));
    while (state_.lines.size() > kJournalLines)
        state_.lines.pop_front();
}

// Finds the entry by exact name or appends a new one. The reference points into a vector, so it
// holds only until another destination is added; use it before calling this again.
DestinationStatus& StatusBoard::destination(const std::string& name) {
    for (DestinationStatus& d : state_.destinations)
        if (d.name == name) return d;
    DestinationStatus d;
    d.name = name;
    d.seconds = Histogram(kUploadBounds);
    state_.destinations.push_back(std::move(d));
    return state_.destinations.back();
}

void StatusBoard::ran(const CycleResult& result) {
    const std::lock_guard lock(mutex_);
    ++(result.published ? state_.publishes : state_.skips);
    state_.cycleSeconds.observe(static_cast<double>(result.elapsed.count()) / 1000.0);
    // Both at zero counts as no measurement and keeps the earlier figures. Zero free bytes with a
    // floor above zero is still recorded.
    if (result.freeBytes > 0 || result.floorBytes > 0) {
        state_.freeBytes = result.freeBytes;
        state_.floorBytes = result.floorBytes;
    }
    // Any other archive value leaves the flag as it was.
    if (result.archive == ArchiveChange::Paused) state_.copiesPaused = true;
    if (result.archive == ArchiveChange::Resumed) state_.copiesPaused = false;
}

void StatusBoard::alert(const Alert& alert, const std::string& ends, std::time_t now) {
    const std::lock_guard lock(mutex_);
    std::vector<OpenStatusAlert>& open = state_.alerts;
    if (alert.event != "recovered") {
        // Raising an event that is already open replaces its entry, so there is one per event,
        // with the new message and time, at the end of the list.
        open.erase(std::remove_if(open.begin(), open.end(),
                                  [&](const OpenStatusAlert& a) { return a.event == alert.event; }),
                   open.end());
        open.push_back({alert.event, messageWithoutScriptOutput(alert.event, alert.message), now});
        return;
    }
    std::string_view rest = ends;
    while (!rest.empty()) {
        // Capped at the length because a missing comma gives npos, and npos + 1 wraps to 0, which
        // would remove nothing below and loop forever. For "disk-low,remote-stale" the first pass
        // takes 8 characters and drops 9; the second takes the rest and empties it.
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const std::string_view event = rest.substr(0, comma);
        open.erase(std::remove_if(open.begin(), open.end(),
                                  [&](const OpenStatusAlert& a) { return a.event == event; }),
                   open.end());
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
}

StatusSnapshot StatusBoard::snapshot() const {
    // The returned copy is made before the lock is released, so it never mixes two updates.
    const std::lock_guard lock(mutex_);
    return state_;
}

} // namespace cd
