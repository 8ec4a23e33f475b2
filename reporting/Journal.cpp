#include "reporting/Journal.h"

#include "platform/sys/FileDescriptor.h"
#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

bool bare(std::string_view value) {
    if (value.empty()) return false;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// O_NONBLOCK: a FIFO put where the journal goes must not hold the run up.
int openJournal(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0644);
}

} // namespace

JournalField::JournalField(std::string k, std::int64_t v) : key(std::move(k)), value(intToStr(v)) {}

std::string journalPathFor(const std::string& settingsPath) {
    const std::string folder = folderOf(settingsPath);
    const std::size_t slash = settingsPath.rfind('/');
    const std::string name =
        slash == std::string::npos ? settingsPath : settingsPath.substr(slash + 1);
    if (name == "CorDravelconfig.INI") return folder + "/CorDravel.log";
    // NAME.EXT gives NAME.log, unless that would be the settings file itself or the default
    // job's journal: then the whole name takes ".log".
    const std::size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (stem + ".log" == name || stem == "CorDravel") stem = name;
    return folder + "/" + stem + ".log";
}

std::string journalTime(std::time_t t) {
    struct tm local {};
    if (!::localtime_r(&t, &local)) return "0000-00-00T00:00:00+00:00";
    char text[96];
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::optional<std::time_t> readJournalTime(std::string_view text) {
    // 2026-12-23T15:33:07+01:00: every digit in its place, nothing more.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd+dd:dd";
    if (text.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = kShape[i] == 'd'   ? c >= '0' && c <= '9'
                        : kShape[i] == '+' ? c == '+' || c == '-'
                                           : c == kShape[i];
        if (!ok) return std::nullopt;
    }
    const auto num = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    struct tm utc {};
    utc.tm_year = num(0, 4) - 1900;
    utc.tm_mon = num(5, 2) - 1;
    utc.tm_mday = num(8, 2);
    utc.tm_hour = num(11, 2);
    utc.tm_min = num(14, 2);
    utc.tm_sec = num(17, 2);
    if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
        utc.tm_min > 59 || utc.tm_sec > 60 || num(20, 2) > 23 || num(23, 2) > 59)
        return std::nullopt;
    const long offset = (num(20, 2) * 3600L + num(23, 2) * 60L) * (text[19] == '-' ? -1 : 1);
    return ::timegm(&utc) - offset;
}

std::string journalValue(std::string_view value) {
    if (bare(value)) return std::string(value);
    std::string out = "\"";
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string journalLine(std::time_t t, std::string_view event, const JournalFields& fields) {
    std::string line = journalTime(t);
    line.append(" ").append(event);
    for (const JournalField& f : fields)
        line.append(" ").append(f.key).append("=").append(journalValue(f.value));
    line += '\n';
    return line;
}

Journal::Journal(std::string path, const Clock& clock, std::uint64_t cap, std::uint64_t carryEvery)
    : path_(std::move(path)), clock_(clock), cap_(cap), carryEvery_(carryEvery) {}

Journal::~Journal() {
    const std::lock_guard lock(mutex_);
    endRun();
}

void Journal::setRotationCarry(Carry carry) {
    const std::lock_guard lock(mutex_);
    carry_ = std::move(carry);
}

// Writes the closing line of a run of identical lines, if one is open.
void Journal::endRun() {
    if (repeats_ == 0) return;
    JournalFields fields = lastFields_;
    fields.emplace_back("repeated", repeats_);
    if (skipped_ > 0) fields.emplace_back("skipped", skipped_);
    repeats_ = 0;
    int errnum = 0;
    if (append(journalLine(lastRepeatAt_, lastEvent_, fields), errnum)) skipped_ = 0;
}

void Journal::setUnwritableHook(std::function<void(const std::string&)> hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void Journal::countSkipped() {
    const std::lock_guard lock(mutex_);
    ++skipped_;
}

void Journal::setWrittenHook(std::function<void(const JournalEntry&)> hook) {
    const std::lock_guard lock(mutex_);
    written_ = std::move(hook);
}

void Journal::write(std::string_view event, const JournalFields& fields) {
    writeLine(event, fields);
    std::function<void(const JournalEntry&)> written;
    {
        const std::lock_guard lock(mutex_);
        written = written_;
    }
    if (written) written(JournalEntry{clock_.now(), std::string(event), fields});
}

void Journal::writeLine(std::string_view event, const JournalFields& fields) {
    std::function<void(const std::string&)> tell;
    std::string reason;
    {
        const std::lock_guard lock(mutex_);
        // Which line it is, the time and the count of skipped runs aside.
        std::string key = journalLine(0, event, fields);
        if (!lastKey_.empty() && key == lastKey_) {
            ++repeats_;
            lastRepeatAt_ = clock_.now();
            return;
        }
        endRun();
        lastKey_.clear();
        std::string line;
        if (skipped_ > 0) {
            JournalFields withCount = fields;
            withCount.emplace_back("skipped", skipped_);
            line = journalLine(clock_.now(), event, withCount);
        } else {
            line = journalLine(clock_.now(), event, fields);
        }
        int errnum = 0;
        if (append(line, errnum)) {
            skipped_ = 0;
            reported_ = false;
            lastKey_ = std::move(key);
            lastEvent_ = std::string(event);
            lastFields_ = fields;
            return;
        }
        if (reported_ || !hook_) return;
        reported_ = true;
        tell = hook_;
        reason = "cannot write the journal " + path_ + ": " + std::strerror(errnum);
    }
    // Outside the lock, so a hook that writes elsewhere cannot deadlock a second writer.
    tell(reason);
}

// The line goes in with one write. Whoever gets the file's lock (without waiting for it) looks
// at its size and rotates it; a writer that finds the lock taken appends without looking, which
// O_APPEND keeps whole. A writer that opened the file just before another rotated it finds the
// name pointing elsewhere once it holds the lock, and opens again.
bool Journal::append(const std::string& line, int& errnum) {
    std::string text = line;
    int fd = openJournal(path_);
    for (int attempt = 0; fd >= 0 && attempt < 2; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) break;
        struct stat open {
        }, named{};
        if (::fstat(fd, &open) != 0) break;
        if (::stat(path_.c_str(), &named) != 0 || !sameFile(open, named)) {
            ::close(fd);
            fd = openJournal(path_);
            continue;
        }
        const auto size = static_cast<std::uint64_t>(open.st_size);
        if (S_ISREG(open.st_mode) && size > 0 && size + line.size() > cap_) {
            // Read before the rename, which drops the older file.
            std::string head = carriedLines();
            if (::rename(path_.c_str(), (path_ + ".1").c_str()) == 0) {
                ::close(fd);
                fd = openJournal(path_);
                text = std::move(head) + line;
            }
        } else if (S_ISREG(open.st_mode) && carryEvery_ > 0 &&
                   (size + line.size()) / carryEvery_ > size / carryEvery_) {
            // In the same write as the line: a reader finds carried lines, then what follows.
            text = carriedLines() + line;
        }
        break;
    }
    if (fd < 0) {
        errnum = errno;
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    errnum = n < 0 ? errno : ENOSPC;
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

// The carry's lines, written now (so that the file's times never go back) with their own
// moment in carried= (now for one whose time did not read).
std::string Journal::carriedLines() {
    if (!carry_) return {};
    const std::time_t now = clock_.now();
    std::string text;
    for (const JournalEntry& e : carry_(readJournalTail(path_))) {
        JournalFields fields;
        for (const JournalField& f : e.fields)
            if (f.key != "carried") fields.push_back(f);
        fields.emplace_back("carried", journalTime(e.time.value_or(now)));
        text += journalLine(now, e.event, fields);
    }
    return text;
}

const std::string* JournalEntry::field(std::string_view key) const {
    for (const JournalField& f : fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

std::optional<JournalEntry> readJournalLine(std::string_view line) {
    const auto word = [&](std::size_t& i) {
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        return line.substr(from, i - from);
    };
    std::size_t i = 0;
    const std::string_view time = word(i);
    if (time.empty() || i >= line.size()) return std::nullopt;
    JournalEntry entry;
    entry.time = readJournalTime(time);
    entry.event = word(++i);
    if (entry.event.empty()) return std::nullopt;
    while (i < line.size()) {
        if (line[i++] != ' ') return std::nullopt;
        const std::size_t eq = line.find('=', i);
        if (eq == std::string_view::npos || eq == i) return std::nullopt;
        std::string key(line.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i >= line.size() || line[i] != '"') {
            value = std::string(word(i));
        } else {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                const char c = line[i];
                if (c == '"') break;
                if (c != '\\') {
                    value += c;
                    continue;
                }
                if (++i >= line.size()) return std::nullopt;
                switch (line[i]) {
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'x': {
                    if (i + 2 >= line.size()) return std::nullopt;
                    const std::string hex(line.substr(i + 1, 2));
                    char* end = nullptr;
                    const long byte = std::strtol(hex.c_str(), &end, 16);
                    if (*end != '\0') return std::nullopt;
                    value += static_cast<char>(byte);
                    i += 2;
                    break;
                }
                default:
                    value += line[i];
                }
            }
            ++i; // the closing quote
        }
        entry.fields.emplace_back(std::move(key), std::move(value));
    }
    if (const std::string* carried = entry.field("carried"))
        if (const std::optional<std::time_t> t = readJournalTime(*carried)) entry.time = t;
    return entry;
}

namespace {

// The most of one file that is read: twice the cap, for a file the writers took past it by a
// line or two, and more.
constexpr std::size_t kMostRead = 2 * Journal::kDefaultCap + 65536;

// The lines of `text` that read, in order; a last piece without its newline was cut short.
void appendLines(std::string_view text, std::vector<JournalEntry>& entries) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        if (std::optional<JournalEntry> e = readJournalLine(text.substr(0, end)))
            entries.push_back(std::move(*e));
        text.remove_prefix(end + 1);
    }
}

FileDescriptor openToRead(const std::string& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        return FileDescriptor();
    return fd;
}

struct FileTail {
    std::vector<JournalEntry> lines;
    bool carried = false; // they begin with carried lines
};

// A file read back from its end, a block at a time, a line at a time, until the line before its
// last carried lines: those and the lines after them, in order. A file without carried lines
// is read whole (up to kMostRead from its end).
FileTail tailOf(const std::string& file) {
    FileTail tail;
    const FileDescriptor fd = openToRead(file);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return tail;
    const off_t size = st.st_size;
    const off_t floor = size > static_cast<off_t>(kMostRead) ? size - kMostRead : 0;
    // The bytes from `from` to the end; offsets below are the file's.
    std::string bytes;
    off_t from = size;
    // The start of the oldest line looked at, once the end of the last whole one is known (the
    // bytes after it are a line cut short, or one being written).
    bool whole = false;
    off_t lineStart = size;
    std::vector<JournalEntry> newestFirst;
    bool done = false;
    while (!done && from > floor) {
        // Small blocks while the carried lines are near, as the writers keep them; larger ones
        // for a file that has none, read whole.
        const off_t read = size - from;
        const off_t n =
            std::min<off_t>(from - floor, std::max<off_t>(4096, read < 65536 ? 0 : read / 2));
        std::string block(static_cast<std::size_t>(n), '\0');
        for (off_t got = 0; got < n;) {
            const ssize_t r = ::pread(fd.get(), block.data() + got, n - got, from - n + got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return {};
            got += r;
        }
        from -= n;
        bytes.insert(0, block);
        if (!whole) {
            const std::size_t nl = bytes.rfind('\n');
            if (nl == std::string::npos) continue;
            whole = true;
            lineStart = from + static_cast<off_t>(nl) + 1;
        }
        while (!done && lineStart > from) {
            // The newline that ends the line before, and the one before that.
            const auto nl = static_cast<std::size_t>(lineStart - 1 - from);
            const std::size_t before = nl == 0 ? std::string::npos : bytes.rfind('\n', nl - 1);
            if (before == std::string::npos && from > 0) {
                // Its start is further back; at the floor, it was cut off there.
                done = from == floor;
                break;
            }
            const std::size_t begin = before == std::string::npos ? 0 : before + 1;
            std::optional<JournalEntry> e =
                readJournalLine(std::string_view(bytes).substr(begin, nl - begin));
            const bool carried = e && e->field("carried");
            if (tail.carried && !carried) {
                done = true; // the line before the carried ones
                break;
            }
            tail.carried = tail.carried || carried;
            if (e) newestFirst.push_back(std::move(*e));
            lineStart = from + static_cast<off_t>(begin);
            done = lineStart == 0;
        }
    }
    tail.lines.assign(std::make_move_iterator(newestFirst.rbegin()),
                      std::make_move_iterator(newestFirst.rend()));
    return tail;
}

} // namespace

std::vector<JournalEntry> readJournal(const std::string& path) {
    std::vector<JournalEntry> entries;
    for (const std::string& file : {path + ".1", path}) {
        const FileDescriptor fd = openToRead(file);
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) continue;
        ReadBuffer text;
        if (readAll(fd.get(), text, static_cast<std::size_t>(st.st_size), kMostRead) != 0) continue;
        appendLines(text.view(), entries);
    }
    return entries;
}

std::vector<JournalEntry> readJournalTail(const std::string& path) {
    FileTail current = tailOf(path);
    if (current.carried) return std::move(current.lines);
    // No carried line in the whole file: it was begun by a version that wrote none, or before
    // anything was worth carrying, so what came before it is only in the older file. Read back
    // the same way, that one is read to its own carried lines or, written by that version too,
    // whole: at most the cap of each file, once, until the writers carry lines into this one.
    FileTail older = tailOf(path + ".1");
    older.lines.insert(older.lines.end(), std::make_move_iterator(current.lines.begin()),
                       std::make_move_iterator(current.lines.end()));
    return std::move(older.lines);
}

} // namespace cd
