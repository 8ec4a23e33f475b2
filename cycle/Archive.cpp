/*
 * Decides from the free space whether a dated copy may be written, and deletes copies past an age
 * limit after a publish. On the space side, statvfs figures become a floor and a need, and decide
 * compares them without touching the pause state, which changes only when the caller settles the
 * decision. On the age side, a final path yields a stem, the stem yields a name pattern, and
 * regular files in that folder that match it and are old enough are unlinked. Byte arithmetic
 * saturates at the largest 64-bit value where it could wrap.
 */
#include "cycle/Archive.h"

#include "files/FileNames.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LinkTarget.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cd {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kDefaultFloor = 100 * kMiB;
constexpr std::string_view kJpg = ".jpg";

// Tests by subtraction, since kMax - b cannot wrap whereas a + b can.
std::uint64_t addSat(std::uint64_t a, std::uint64_t b) {
    return a > kMax - b ? kMax : a + b;
}

std::uint64_t mulSat(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > kMax / b ? kMax : a * b;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string without(std::string text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

// What a compound conversion stands for, or nothing for one that is not spelled out.
std::optional<std::string> compound(char conversion) {
    switch (conversion) {
    case 'x':
        return std::string(nl_langinfo(D_FMT));
    case 'X':
        return std::string(nl_langinfo(T_FMT));
    case 'r':
        return std::string(nl_langinfo(T_FMT_AMPM));
    case 'D':
        return std::string("%m/%d/%y");
    case 'T':
        return std::string("%H:%M:%S");
    case 'R':
        return std::string("%H:%M");
    case 'F':
        return std::string("%Y-%m-%d");
    default:
        return std::nullopt;
    }
}

// Recurses because a locale's own format may hold further compound conversions; depth bounds this,
// so a format that names itself cannot loop for ever. With '/' removed, "%D" becomes "%m%d%y".
std::string reading(std::string_view format, char removed, int depth) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            if (format[i] != removed) out += format[i];
            ++i;
            continue;
        }
        // A conversion: flags, width and modifier as strftime takes them, then its letter.
        std::size_t j = i + 1;
        while (j < format.size() &&
               std::string_view("_-0^#").find(format[j]) != std::string_view::npos)
            ++j;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            ++j;
        if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        // Only a bare conversion is expanded; one with a flag, width or modifier, such as "%Ex",
        // is passed through whole.
        const bool plain = j == i + 1;
        const std::optional<std::string> spelled = plain ? compound(format[j]) : std::nullopt;
        if (spelled && depth < 4)
            out += reading(*spelled, removed, depth + 1);
        else
            out.append(format.substr(i, j + 1 - i));
        i = j + 1;
    }
    return out;
}

// Whether `text` is what `format` writes for some moment since 1970, with every `removed`
// taken out. (A "%Y" of year 24 writes "24": no clock of ours was ever there.)
bool writtenBy(std::string_view text, const std::string& readingFormat, const std::string& format,
               char removed) {
    // strptime needs a terminated string, and `text` is usually a slice from the middle of a file
    // name.
    const std::string owned(text);
    // strptime sets only what the format names, so the other fields need valid values: a time
    // alone is checked as on 1 January 1970.
    std::tm parsed{};
    parsed.tm_year = 70;
    parsed.tm_mday = 1;
    const char* end = ::strptime(owned.c_str(), readingFormat.c_str(), &parsed);
    if (end == nullptr || *end != '\0' || parsed.tm_year < 70) return false;
    // The weekday and the day of the year follow from the date, and a day past the month's
    // end moves on into the next one: written again, such a text comes out different.
    std::tm normal = parsed;
    ::timegm(&normal);
    // Under "%m/%d/%y" without its slashes, "023124" parses as 31 February 2024, which timegm
    // turns into 2 March; that is written "030224", so the text is refused.
    return without(formatTime(normal, format.c_str()), removed) == owned;
}

// "_2", "_3", ...: digits without a leading zero, at least 2.
bool isCopyNumber(std::string_view digits) {
    // The empty test must come first because digits[0] is read in the same expression; a name with
    // "_" right before ".jpg" gives such an empty text.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return digits != "1";
}

} // namespace

std::optional<DiskSpace> diskSpaceOf(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    return DiskSpace{mulSat(fs.f_bavail, unit), mulSat(fs.f_blocks, unit), unit};
}

std::uint64_t floorBytes(FloorSetting setting, std::uint64_t totalBytes) {
    // On 50 GiB, 1 % is 512 MiB and wins; on 5 GiB it is about 51 MiB, so the 100 MiB applies.
    if (!setting || *setting < 0) return std::max(kDefaultFloor, totalBytes / 100);
    return mulSat(static_cast<std::uint64_t>(*setting), kMiB);
}

std::uint64_t spaceTaken(std::uint64_t bytes, std::uint64_t blockBytes) {
    const std::uint64_t block = blockBytes != 0 ? blockBytes : 4096;
    // Rounds up without first adding block - 1, which could wrap. With 4096-byte blocks, 10000
    // bytes need 3 blocks, and the folder's extra one makes 4, or 16384 bytes.
    const std::uint64_t blocks = bytes / block + (bytes % block != 0 ? 1 : 0);
    return mulSat(addSat(blocks, 1), block);
}

bool copyFits(const DiskSpace& space, std::uint64_t copyBytes, FloorSetting setting, bool paused) {
    // With no floor the copy is let through even when freeBytes is less than it needs, and even
    // during a pause.
    if (setting && *setting == 0) return true;
    const std::uint64_t floor = floorBytes(setting, space.totalBytes);
    const std::uint64_t need = spaceTaken(copyBytes, space.blockBytes);
    // With a floor of 100 MiB and a need of 1 MiB the margin is 10 MiB: a running archive needs
    // 101 MiB free, a paused one 111 MiB.
    const std::uint64_t margin = paused ? std::max(floor / 10, mulSat(need, 2)) : 0;
    // The first test guards the unsigned subtraction, which would otherwise wrap to a huge value
    // and pass.
    return space.freeBytes >= need && space.freeBytes - need >= addSat(floor, margin);
}

ArchiveFloor::Decision ArchiveFloor::decide(const std::optional<DiskSpace>& space,
                                            std::uint64_t copyBytes, FloorSetting setting) const {
    Decision d;
    d.write = !space || copyFits(*space, copyBytes, setting, paused_);
    // Equal flags mean the state flips: a write while paused is a resume, a refusal while running
    // is a new pause. Space that could not be measured counts as a fit, so it resumes too.
    if (d.write == paused_) d.change = d.write ? ArchiveChange::Resumed : ArchiveChange::Paused;
    if (space) {
        d.freeBytes = space->freeBytes;
        d.floorBytes = setting && *setting == 0 ? 0 : floorBytes(setting, space->totalBytes);
    }
    return d;
}

FinalPlace finalPlace(const std::string& folder, const std::string& name) {
    const std::string path = finalFilePath(folder, name);
    // Without a '/' in the path, npos + 1 wraps to 0 and the whole path is the base.
    std::string base = path.substr(path.rfind('/') + 1);
    base.resize(base.size() - kJpg.size());
    return FinalPlace{folderOf(path), std::move(base)};
}

std::string readingFormat(std::string_view format, char removed) {
    return reading(format, removed, 0);
}

// The compound formats are expanded once, at construction, so a pattern keeps the locale's formats
// as they were then.
SequencePattern::Form SequencePattern::formOf(std::string dateFormat, std::string timeFormat) {
    Form form{std::move(dateFormat), std::move(timeFormat), {}, {}};
    form.dateReading = readingFormat(form.dateFormat, '/');
    form.timeReading = readingFormat(form.timeFormat, ':');
    return form;
}

SequencePattern::SequencePattern(std::string stem, std::string dateFormat, std::string timeFormat)
    : stem_(std::move(stem)), forms_{formOf(std::move(dateFormat), std::move(timeFormat))} {}

SequencePattern::SequencePattern(std::string stem, const std::vector<CopyFormat>& formats)
    : stem_(std::move(stem)) {
    for (const CopyFormat& f : formats)
        forms_.push_back(formOf(f.date, f.time));
}

SequencePattern SequencePattern::ofProgram(std::string stem) {
    return SequencePattern(std::move(stem), {kLocaleCopyNames, kIsoCopyNames});
}

bool SequencePattern::isDate(const Form& form, std::string_view text) {
    return writtenBy(text, form.dateReading, form.dateFormat, '/');
}

bool SequencePattern::isTime(const Form& form, std::string_view text) {
    return writtenBy(text, form.timeReading, form.timeFormat, ':');
}

bool SequencePattern::framed(std::string_view fileName) const {
    // The strict comparison leaves at least one character between the frame's parts and keeps the
    // index below in range; matches relies on it when it cuts out the middle.
    return fileName.size() > stem_.size() + 1 + kJpg.size() && startsWith(fileName, stem_) &&
           fileName[stem_.size()] == '_' && endsWith(fileName, kJpg);
}

bool SequencePattern::matches(std::string_view fileName) const {
    if (!framed(fileName)) return false;
    const std::size_t fixed = stem_.size() + 1 + kJpg.size();
    const std::string_view middle = fileName.substr(stem_.size() + 1, fileName.size() - fixed);

    // The date and the time are split by an "_"; the texts themselves may hold one too, so
    // every split is tried, with and without a copy number at the end.
    std::vector<std::string_view> bodies{middle};
    const auto lastUnderscore = middle.rfind('_');
    if (lastUnderscore != std::string_view::npos && isCopyNumber(middle.substr(lastUnderscore + 1)))
        bodies.push_back(middle.substr(0, lastUnderscore));
    // With "%m/%d/%y" and "%H:%M:%S", "050324_101500_2" fails at both splits as it stands, then
    // matches as "050324_101500" once the copy number is off.
    for (const std::string_view body : bodies) {
        for (std::size_t at = body.find('_'); at != std::string_view::npos;
             at = body.find('_', at + 1)) {
            for (const Form& form : forms_)
                if (isDate(form, body.substr(0, at)) && isTime(form, body.substr(at + 1)))
                    return true;
        }
    }
    return false;
}

std::vector<std::string> removeExpiredCopies(const std::string& folder,
                                             const SequencePattern& pattern, int days,
                                             std::time_t now) {
    std::vector<std::string> removed;
    if (days <= 0) return removed;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return removed;
    // The descriptor belongs to dir and is closed with it. Going through it keeps the examination
    // and the removal in the folder that was listed, even if its path is renamed meanwhile.
    const int dirFd = ::dirfd(dir.get());
    // Widened before multiplying, since 30000 days in seconds already exceed a 32-bit int.
    const std::int64_t maxAge = static_cast<std::int64_t>(days) * 86400;
    std::vector<std::string> expired;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (!pattern.framed(name)) continue;
        struct stat st {};
        // The link itself is examined, so a symbolic link bearing a copy's name is not a regular
        // file and stays.
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // For 7 days the limit is 604800 seconds: a file of exactly that age stays, one a second
        // older may go. A time in the future gives a negative age and stays.
        if (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(st.st_mtime) <= maxAge)
            continue;
        // The full reading of the name last, for the few files old enough to go.
        if (pattern.matches(name)) expired.emplace_back(name);
    }
    // Removal waits until the listing is finished, so the folder is not changed by this loop while
    // readdir walks it; sorting makes the returned order independent of the directory's.
    std::sort(expired.begin(), expired.end());
    for (std::string& name : expired)
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) removed.push_back(std::move(name));
    return removed;
}

bool Retention::due(std::time_t now) const {
    return !last_ || now < *last_ || now - *last_ >= kInterval;
}

std::vector<std::string> Retention::afterPublish(const std::string& folder, const std::string& name,
                                                 int days, std::time_t now) {
    if (days <= 0 || !due(now)) return {};
    // Set before the removal, so a pass that finds nothing or cannot open the folder still uses up
    // the interval. The time is not kept per folder or name, so changing either does not make a
    // removal due.
    last_ = now;
    const FinalPlace place = finalPlace(folder, name);
    return removeExpiredCopies(place.folder, SequencePattern::ofProgram(place.stem), days, now);
}

} // namespace cd
