#pragma once

#include "imaging/PreviewPhoto.h"

#include <memory>
#include <string>

namespace cd {

// Whether "Carica" finds a photo at `path`: an entry that is not a folder (symlinks followed)
// and whose last-write time, in local time, falls in the years a file date of the classic
// desktop can hold (1980 to 2107). Anything else, a name holding a NUL included, counts as
// missing.
bool photoExists(const std::string& path);

// Reads the photo whole into memory (refused while another program has it open for writing,
// "Cannot open file ..."), and parses its header ("JPEG error #%d" for data that are no JPEG or
// whose header is broken). An empty file gives a 0 x 0 photo without a header. The pixels are
// decoded only when the photo is drawn.
std::shared_ptr<const PreviewPhoto> loadPreviewPhoto(const std::string& path);

} // namespace cd
