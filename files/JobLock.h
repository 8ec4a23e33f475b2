#pragma once

#include "platform/sys/Error.h"
#include "platform/sys/FileDescriptor.h"

#include <string>
#include <sys/types.h>

namespace cd {

// Another process runs the job: its message names that process.
class JobBusy : public Error {
public:
    using Error::Error;
};

// The lock file of the job that writes `finalPath`: hidden, beside the file a write of it
// replaces (the last name of a link chain, see writeTargetOf), "." + its name + ".lock", the
// name cut as temporary names are (temporaryBase). The final folder is written anyway, both
// front ends find it there whatever settings file named the job, and it is neither a photo
// (hidden) nor a temporary file (removePublishLeftovers leaves it alone). Empty when the link
// chain cannot be followed.
std::string jobLockPath(const std::string& finalPath);

// A job is its final file, run by one process at a time: two front ends, or two settings files
// that write the same final file, never publish side by side. The job is held by an flock on
// the lock file, opened with O_CLOEXEC, so that the kernel lets it go when the process ends,
// however it ends, and no child (the upload script) ever holds it; the holder's pid is
// written into the file for the message of whoever is refused.
class JobHold {
public:
    JobHold() = default;
    ~JobHold() { release(); }
    JobHold(const JobHold&) = delete;
    JobHold& operator=(const JobHold&) = delete;

    // Holds the job of finalFilePath(finalFolder, finalName), letting go of another one held.
    // Nothing to do when that job is held already. Throws JobBusy, "Cannot create file
    // "<final path>". It is being published by process <pid> (<program>)", when another
    // process holds it. Where no lock file can be made (no such folder, no permission) nothing
    // is held and nothing thrown: the write of the final file fails there with its own reason.
    void take(const std::string& finalFolder, const std::string& finalName);
    // Lets the job go (the lock file is removed while still locked, so nobody ever locks a
    // file that is no longer there).
    void release();

    bool held() const { return fd_.valid(); }
    const std::string& lockPath() const { return lockPath_; }
    // Beside the lock file, ".run" for ".lock": where the job's running upload script is
    // recorded (processes/LeftRun.h). Empty while nothing is held.
    std::string runRecordPath() const {
        return held() ? lockPath_.substr(0, lockPath_.size() - 5) + ".run" : std::string();
    }

private:
    FileDescriptor fd_;
    std::string finalPath_; // as taken (not followed), to tell a change of job
    std::string lockPath_;
};

// The pid written in a lock file, 0 when none can be read.
pid_t jobHolderIn(const std::string& lockPath);

} // namespace cd
