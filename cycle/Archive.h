#pragma once

// The sequence copies ("Salva seq.") kept within bounds: a floor of free space under which no
// copy is written, and the removal of copies older than a number of days. The final file is
// never held back by either and never removed.

#include "files/FileNames.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// ---- The free-space floor ----

// The floor as configured ([Avanzate] SpazioMinimoMB): nothing (the default: the larger of
// 100 MiB and 1 % of the file system), 0 (no floor) or a number of MiB. A negative number,
// which the settings reader never gives, counts as nothing.
using FloorSetting = std::optional<std::int64_t>;

// A file system's space as statvfs reports it. `freeBytes` is what an ordinary user may still
// fill (the blocks reserved for root are not counted, as df does not count them), so a floor
// measured on it is never eaten into by the reserve.
struct DiskSpace {
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t blockBytes = 0; // allocation unit
};

// The space of the file system holding `folder`, or nothing when it cannot be asked.
std::optional<DiskSpace> diskSpaceOf(const std::string& folder);

// The floor in bytes for a file system of `totalBytes` (saturating, never overflowing).
std::uint64_t floorBytes(FloorSetting setting, std::uint64_t totalBytes);

// What writing a new file of `bytes` takes from the free space: its blocks, and one block more
// for the folder, whose listing may grow by a block with the new name.
std::uint64_t spaceTaken(std::uint64_t bytes, std::uint64_t blockBytes);

// Whether a copy of `copyBytes` may be written: it must leave at least the floor free. A pause
// ends only when it would leave the floor and a margin (a tenth of the floor, and at least
// two copies' worth), so that the final file growing and shrinking by a few blocks from one
// photo to the next does not switch the archive on and off at every run.
bool copyFits(const DiskSpace& space, std::uint64_t copyBytes, FloorSetting setting, bool paused);

enum class ArchiveChange { None, Paused, Resumed };

// Remembers whether the archive is paused and says when that changes, so a pause is reported
// once however many copies it holds back, and its end once. A decision changes nothing until
// it is settled: a copy that resumes the archive and then fails to be written leaves it
// paused, so the next run says "resumed" again.
class ArchiveFloor {
public:
    struct Decision {
        bool write = true;
        ArchiveChange change = ArchiveChange::None;
        // What the decision was made on, for the report (0 when not measured, or no floor).
        std::uint64_t freeBytes = 0;
        std::uint64_t floorBytes = 0;
    };
    // `space` is nothing when the file system could not be asked: then the copy is written
    // and the writer says whatever is wrong, as it does for the final file.
    Decision decide(const std::optional<DiskSpace>& space, std::uint64_t copyBytes,
                    FloorSetting setting) const;
    // The decision carried out: the copy written, or held back.
    void settle(const Decision& decision) { paused_ = !decision.write; }
    bool paused() const { return paused_; }
    // A pause an earlier run of the program told of and never saw end: the next copy that
    // fits says "resumed", and one that does not says nothing again.
    void resumePaused() { paused_ = true; }

private:
    bool paused_ = false;
};

// ---- Retention by age ----

// The folder and the file name of the final image of `folder` and `name` (the name may carry
// folders of its own), without ".jpg": where its sequence copies are and what they start with.
struct FinalPlace {
    std::string folder;
    std::string stem;
};
FinalPlace finalPlace(const std::string& folder, const std::string& name);

// The names sequenceFilePath gives the copies of one final name: stem, "_", a date as
// `dateFormat` writes it without its "/", "_", a time as `timeFormat` writes it without its ":",
// then nothing or "_2", "_3", ... (a second copy in the same second), then ".jpg". A date or
// time counts only when it is one the format writes: it is read back and written again, and
// must come out the same, so "13" is no month and "25" no hour.
//
// The formats are those of the locale the program runs in ("%x" and "%X" by default). In a
// locale whose formats cannot be read back, nothing matches: the retention then removes
// nothing rather than guess.
class SequencePattern {
public:
    explicit SequencePattern(std::string stem, std::string dateFormat = "%x",
                             std::string timeFormat = "%X");
    // A name of any of `formats` matches.
    SequencePattern(std::string stem, const std::vector<CopyFormat>& formats);
    // The names the program gives its copies either way (NomiCopie): the locale's and the
    // sortable one, so that a change of the setting leaves no copies behind for ever.
    static SequencePattern ofProgram(std::string stem);

    bool matches(std::string_view fileName) const;
    // The cheap part of matches: the stem and "_" before, ".jpg" after.
    bool framed(std::string_view fileName) const;

private:
    struct Form {
        std::string dateFormat;
        std::string timeFormat;
        std::string dateReading; // dateFormat expanded, without its "/"
        std::string timeReading; // timeFormat expanded, without its ":"
    };
    static Form formOf(std::string dateFormat, std::string timeFormat);
    static bool isDate(const Form& form, std::string_view text);
    static bool isTime(const Form& form, std::string_view text);

    std::string stem_;
    std::vector<Form> forms_;
};

// The format strptime needs to read a text that `format` wrote and from which every `removed`
// was taken out: the locale's compound conversions (%x, %X, %D, %T, %r, %R, %F) are spelled
// out, and `removed` goes from the literal text.
std::string readingFormat(std::string_view format, char removed);

// Removes from `folder` the regular files that `pattern` matches and whose last write is more
// than `days` days before `now`. The age is the file's modification time, not the time in its
// name: the name carries local time without a zone (an hour of autumn comes twice), often
// a two-digit year, and a day and month whose order depends on the locale, so it cannot be
// read back for certain; the modification time is what the writer set, in UTC. A copy put
// back from a backup with a fresh time is kept longer, never removed too early. Returns the
// names removed. Never throws; what cannot be listed, examined or removed stays.
std::vector<std::string> removeExpiredCopies(const std::string& folder,
                                             const SequencePattern& pattern, int days,
                                             std::time_t now);

// Runs the removal after a publish, at most once a minute: a folder of years of copies is
// listed once a minute, not at every run. 0 days (the default) or less keeps everything.
class Retention {
public:
    static constexpr std::time_t kInterval = 60;

    std::vector<std::string> afterPublish(const std::string& folder, const std::string& name,
                                          int days, std::time_t now);
    // Whether a removal runs at `now`; a clock set back makes it due at once.
    bool due(std::time_t now) const;

private:
    std::optional<std::time_t> last_;
};

} // namespace cd
