#pragma once

#include "files/PhotoIdentity.h"

#include <optional>
#include <string>

namespace cd {

// How far a run that did not skip got.
enum class RunEnd {
    // The photo could not be opened because another program still had it open for writing.
    PhotoBusy,
    // The photo itself failed: it could not be opened or read, it is no JPEG, it is damaged,
    // or too large to decode.
    PhotoFailed,
    // The photo was fine but the run failed on the settings (a size that is no integer or not
    // positive) or on writing the files.
    OtherFailure,
    Completed,
};

// One run's skip decision and what the run leaves remembered, settled when the attempt goes out
// of scope, also when an error ends the run: the run records how far it got in `end`, and
// nothing here throws while an error is on its way out.
//
// A run skips only when the listing delivered an entry and the photo it is about is the very
// photo of the last attempt (same name, size and last-write time). The first run has nothing
// remembered and does not skip, except for a photo without a name (nothing was found and the
// name field is empty): before anything is remembered the empty name is the one remembered, so
// that run skips instead of trying to open the folder itself. A photo that cannot be looked at
// (`chosen` empty) is never skipped otherwise.
//
// After a run that did not skip: a busy photo is not remembered, so the next run tries it again
// once the writer is done. A photo that failed on its own account is remembered, so an
// unchanged bad photo is reported once and not at every tick. A failure that is not the photo's
// leaves the memory alone: it comes back at every run until it is corrected, and the photo is
// then published without waiting for a new one. After an empty listing nothing changes.
class Attempt {
public:
    Attempt(std::optional<PhotoIdentity>& memory, bool listed, const std::string& name,
            std::optional<PhotoIdentity> chosen);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    bool skips() const { return skips_; }

    RunEnd end = RunEnd::PhotoFailed;

private:
    std::optional<PhotoIdentity>& memory_;
    bool listed_;
    std::optional<PhotoIdentity> chosen_;
    bool skips_;
};

} // namespace cd
