#pragma once

#include <span>

namespace cd {

// Whether a JPEG stream reaches its end: the end-of-image marker after its last scan. Found by
// walking the segments by their lengths and the entropy-coded data byte by byte (an 0xFF there
// is always stuffed with 0x00 or starts a restart marker, so any other marker stands out), so a
// marker inside a segment (an embedded thumbnail's) does not count. Whatever follows the marker
// (a trailer some phones append) does not matter. A stream whose data stop early, as a photo
// still being written does, has no such marker. Reads the bytes only; never fails.
bool hasEndOfImage(std::span<const unsigned char> bytes);

} // namespace cd
