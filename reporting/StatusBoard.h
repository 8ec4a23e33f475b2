#pragma once

#include "cycle/UpdateCycle.h"
#include "reporting/Alerts.h"
#include "reporting/Journal.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cd {

// A distribution of durations in seconds, by the upper bounds of its buckets (Prometheus's
// cumulative form is the reader's to make).
struct Histogram {
    explicit Histogram(std::vector<double> upperBounds = {});
    void observe(double seconds);
    std::vector<double> bounds;
    std::vector<std::uint64_t> counts; // per bucket, the last one above every bound
    double sum = 0;
    std::uint64_t count = 0;
};

// An alert raised and not yet called off.
struct OpenStatusAlert {
    std::string event, message;
    std::optional<std::time_t> since; // nothing: taken up without a line to date it
};

// Where the images go (the upload script, by its file name), and how its uploads went.
struct DestinationStatus {
    std::string name;
    std::optional<std::time_t> lastAt; // the last upload's end, also from the journal
    bool lastOk = false;
    std::string lastOutcome; // "status 0", "status 3", "time limit reached"
    // Since the start: by result ("ok", "failed", "timeout"), and how long they took.
    std::map<std::string, std::uint64_t> results;
    Histogram seconds;
};

// What the status page, /health and /metrics tell: one copy of the program's state, taken
// whole under the board's lock. Gauges are taken up from the journal at the start, as the
// alerts are; counters count from zero at each start.
struct StatusSnapshot {
    std::time_t startedAt = 0;
    // The last publish, from its journal line.
    std::optional<std::time_t> lastPublish;
    std::string lastPhoto, finalPath;
    std::optional<std::time_t> photoModified; // the photo's last-write time
    std::uint64_t publishes = 0, skips = 0;
    // Failures by kind: "cycle" (a run failed), "upload" (the upload script failed),
    // "upload-timeout" (it was killed at its time limit).
    std::map<std::string, std::uint64_t> failures;
    std::vector<OpenStatusAlert> alerts; // in the order raised
    std::vector<DestinationStatus> destinations;
    Histogram cycleSeconds;
    // The final folder's disk at the last run that weighed a dated copy.
    std::optional<std::uint64_t> freeBytes, floorBytes;
    bool copiesPaused = false;
    // The last lines of the journal, without the upload script's output (it may hold secrets).
    std::deque<JournalEntry> lines;
};

// The state the status page shows, kept apart from the reporter that feeds it: the front end's
// loop thread tells it what happens, and the HTTP server's thread only ever takes a snapshot,
// so a request never waits on a run nor a run on a request for longer than one copy. Whatever
// the program learns that the page should show comes in here: a journal line (journaled), a
// run's result (ran), an alert (alert).
class StatusBoard {
public:
    static constexpr std::size_t kJournalLines = 20;
    // The journal fields that are never shown: what the upload script printed.
    static bool hiddenField(const std::string& key) { return key == "output" || key == "last"; }

    explicit StatusBoard(std::time_t startedAt);

    // What the journal's last writer left: the last publish, the last upload, the alerts open
    // (`open`, as openAlertsIn read them), and its last lines.
    void takeUp(const std::vector<JournalEntry>& journal, const OpenAlerts& open);
    // A line as it is written.
    void journaled(const JournalEntry& entry) { take(entry, true); }
    void ran(const CycleResult& result);
    // An alert as it is raised; "recovered" closes those `ends` names (commas between).
    void alert(const Alert& alert, const std::string& ends, std::time_t now);

    StatusSnapshot snapshot() const;

private:
    void take(const JournalEntry& entry, bool live);
    void remember(const JournalEntry& entry);
    DestinationStatus& destination(const std::string& name);

    mutable std::mutex mutex_;
    StatusSnapshot state_;
};

} // namespace cd
