#pragma once
// Runs a scenario over real files in virtual time and checks, as it goes and at the end, what
// must hold whatever the faults: the final image whole and current, every sequence copy kept
// (or deleted by retention, old enough), no other file touched, one upload script at a time.

#include "soak/Scenario.h"

#include <map>
#include <string>
#include <vector>

namespace cd::soak {

struct Figures {
    long minutes = 0;  // of virtual time the publisher ran
    long photos = 0;   // photos the camera completed
    long episodes = 0; // fault episodes played
    long copiesMade = 0;
    long copiesDeleted = 0;  // by retention
    long copiesKept = 0;     // in the final folder at the end
    long copiesNumbered = 0; // made under a name with "_2", "_3"... as the first was taken
    long scriptsStarted = 0;
    long scriptsKilled = 0; // hung ones, which the publisher had to end
    long restarts = 0;
    long runsHeld = 0;      // runs whose file-system work waited for a working folder not answering
    long alertEpisodes = 0; // episodes the scenario must alert for
    long alerts = 0;        // alert command runs, raised and recovered, each of an episode
    long journalLines = 0;
    long journalBackInLocal = 0; // local time going back, each at a change of offset
    long minFreeKB = -1;
    // The errors the publisher reported, by message (folders left out).
    std::map<std::string, long> failures;
    double wallSeconds = 0;
    // Everything that did not hold, first occurrences (at most a few of each kind).
    std::vector<std::string> problems;
    // Why the run could not take place (not root, no tmpfs): nothing else is filled then.
    std::string skipped;
};

Figures run(const Scenario& scenario);

std::string describe(const Figures& f);

} // namespace cd::soak
