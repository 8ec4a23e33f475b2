#pragma once

#include "publish/PhotoIdentity.h"

#include <optional>
#include <string>

namespace cd {

// The identity of the photo `name` in `folder` as it stands now (one stat, the file is not
// opened), or nothing when it cannot be looked at (missing, not a regular file).
std::optional<PhotoIdentity> photoIdentity(const std::string& folder, const std::string& name);

// Whether a run skips: only when the listing delivered an entry and the chosen photo is the
// very photo of the last attempt (same name, size and last-write time). The first run has
// nothing remembered and never skips; a photo that cannot be looked at is never skipped.
bool skipsRun(const std::optional<PhotoIdentity>& remembered, bool listed,
              const std::optional<PhotoIdentity>& chosen);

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

// What is remembered after such a run. A busy photo is not remembered, so the next run tries it
// again once the writer is done. A photo that failed on its own account is remembered, so an
// unchanged bad photo is reported once and not at every tick. A failure that is not the photo's
// leaves the memory alone: it comes back at every run until it is corrected, and the photo is
// then published without waiting for a new one. After an empty listing nothing changes.
bool remembersChosen(bool listed, bool haveChosen, RunEnd end);
std::optional<PhotoIdentity> rememberedAfter(const std::optional<PhotoIdentity>& remembered,
                                             bool listed,
                                             const std::optional<PhotoIdentity>& chosen,
                                             RunEnd end);

} // namespace cd
