#pragma once

#include "files/FileNames.h"
#include "files/PhotoIdentity.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace cd {

struct ScanResult {
    // Whether the listing yielded any entry at all (accepted or refused).
    bool listedAny = false;
    // The newest accepted photo, if any.
    std::optional<PhotoIdentity> chosen;
};

// Lists `folder` + "/*.jpg" (names matched without regard to case; an empty folder text means
// the root) and picks the newest photo.
//
// The listing passes over hidden entries (a name beginning with "."), folders and anything that
// is not a regular file once symlinks are followed (fifos, sockets, devices, broken links).
// Of the entries it yields, a read-only one (its owner has no write permission) is refused;
// every other one is accepted. The chosen photo is the accepted entry with the latest
// last-write time at the file system's full resolution, the greater name in byte order on
// equal times: the order in which the folder happens to list its files does not matter.
// A folder that cannot be read yields nothing; nothing is reported.
//
// When `own` is given and its folder is this very folder (the same directory, however the two
// paths are spelt), the program's own outputs there are passed over like hidden entries: a
// final folder that is the working folder must not have its final image taken for the newest
// photo.
ScanResult scanNewest(const std::string& folder, const OutputNames* own = nullptr);

// Whether a name matches the pattern "*.jpg" without regard to case.
bool matchesJpgPattern(const std::string& name);

// The rules of the listing above, one entry at a time, shared with the folder index so that
// both pass over and refuse exactly the same entries.
//
// Whether an entry's name can be a photo at all: not hidden, and matching "*.jpg".
bool isPhotoName(const char* name, std::size_t length);
// What becomes of an entry so named, from its status with symlinks followed.
enum class EntryVerdict {
    PassedOver, // not a regular file: not listed at all
    Refused,    // listed, but read-only
    Accepted,
};
EntryVerdict entryVerdict(const struct stat& followed);
// `own` when its folder is the folder of status `folder`, else nothing: the outputs passed over.
const OutputNames* ownOutputsIn(const struct stat& folder, const OutputNames* own);

} // namespace cd
