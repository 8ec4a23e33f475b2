#pragma once

#include <string>
#include <sys/types.h>

namespace cd {

// What a publisher killed outright (SIGKILL, a crash) leaves running is its upload script's
// process group, out of anyone's watch. Each run of the script is recorded while it runs, in a
// file beside the job's lock (JobHold::runRecordPath), so that the next start of the job finds
// it: the group, this boot's id and the start time of its first process (field 22 of
// /proc/PID/stat), which together name one group for certain. Written through the one file
// writer, so a record is whole or absent.
void recordRun(const std::string& path, pid_t group);
// The record of a run that has ended (nothing when there is none).
void forgetRun(const std::string& path);

// At a start, with the job held: ends the group the record names (SIGTERM, SIGKILL after
// `graceMs`, then a short wait) and returns its number, or 0 when nothing was to be ended. A
// record of another boot, or whose first process is there with another start time (its number
// taken again), or whose group is gone, is never acted on. The record is gone afterwards.
pid_t endLeftRun(const std::string& path, int graceMs);

} // namespace cd
