#pragma once

#include "platform/sys/Error.h"
#include "platform/sys/UnfilledBytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cd {

// A photo file read whole into memory, or the errno that stopped it (bytes then empty). The
// read writes every byte, so nothing is zero-filled before it.
struct PhotoFile {
    UnfilledBytes bytes;
    int errnum = 0;

    bool ok() const { return errnum == 0; }
    // Another program still holds the file open for writing: worth trying again later.
    bool busy() const;
};

// The error of a run that found its photo still open for writing: the same message as any
// other that cannot open it (the error box shows it alike), told apart so that a reporter counts
// it as "not yet" rather than as a failed run.
class PhotoBusyError final : public Error {
public:
    explicit PhotoBusyError(const Error& cannotOpen) : Error(cannotOpen.what()) {}
};

// A file larger than this is refused (EFBIG) before anything is allocated for it: no camera
// photo comes near it, and a stray huge file must not take the memory.
constexpr std::size_t kMaxPhotoFileBytes = std::size_t{1} << 30;

// Opens the file for reading, refusing it while any process (this one included) holds it open
// for writing, reads it whole and closes it. Linux has no share modes; a read lease can only be
// had when nobody has the file open for writing, so taking one and dropping it at once is the
// test. Where no lease can be had at all (not the owner, a file system without leases) the file
// is read without the test. Anything but a regular file is refused. Never throws.
PhotoFile readPhotoFile(const std::string& path);

// The same test alone: whether some process holds the file open for writing now. False when
// the file cannot be opened or no lease can be had at all. Never throws.
bool photoOpenForWriting(const std::string& path);

// The hash by which a photo is known to be the same as the last one published, taken over the
// bytes the run already holds (a camera that keeps sending its last frame under new names is
// stalled too).
std::uint64_t photoHash(std::span<const unsigned char> bytes);

} // namespace cd
