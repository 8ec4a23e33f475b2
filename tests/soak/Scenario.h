#pragma once
// What happens to the publisher over a stretch of days, as data: the short version in the suite
// and the month of scripts/soak.sh share the harness and differ only in their tables.

#include <string>
#include <vector>

namespace cd::soak {

enum class Fault {
    Stall,       // the camera writes nothing
    Resend,      // the camera writes its last frame again under new names
    CutShort,    // a photo is written in two halves a minute apart
    UploadFails, // the upload script exits 1 with a message on its error stream
    UploadHangs, // the upload script never ends
    Restart,     // the publisher is torn down and started again; `value`: retention days from then
    SlowWriter,  // the camera keeps its one photo open for writing while the episode lasts
    DeadShare,   // the working folder gives no answer: the runs' file-system work waits
};

const char* faultName(Fault f);

struct Episode {
    Fault fault;
    int day;     // 1 is the scenario's first day
    int minute;  // local wall time of that day, minutes after midnight
    int minutes; // how long it lasts (0 for a restart)
    int value = 0;
};

struct Scenario {
    std::string name;
    // The first day, local time in the zone below.
    int year = 2026, month = 10, mday = 1;
    int days = 1;
    std::string timeZone = "Europe/Rome";
    int periodSeconds = 60;
    int cameraEveryMinutes = 5; // one photo every so many minutes while delivering
    int finalFolderKB = 16384;  // the final folder's own file system
    int floorMB = 2;            // the free space the archive keeps
    int retentionDays = 0;      // at the start (0: copies are kept for ever)
    int uploadTimeoutSeconds = 300;
    int staleMinutes = 30; // the alert for a camera that sends nothing new
    int stuckMinutes = 5;  // the alert for a run that does not end (BloccoMinuti)
    std::vector<Episode> episodes;
};

// Days 1-3 normal, a 6-hour stall every night from day 4, a slow writer on day 6, a restart
// loop in the night of day 7, identical re-sends on day 9, the upload failing then hanging on
// day 12, the working folder not answering for 20 minutes on day 13, the final folder filling
// from day 15 until the restart of day 20 sets retention to 3 days, the repeated hour of the
// last Sunday of October.
Scenario month();

// A few days with one episode of each fault, the repeated hour among them, a restart loop
// during a stall, a photo written more slowly than three periods and a working folder that
// stops answering for a while.
Scenario shortVersion();

} // namespace cd::soak
