#include "settings/IniFile.h"

#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"

#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace cd {

namespace {

// What a value read back may hold: the platform's profile functions fill a 2048-byte buffer.
constexpr std::size_t kMaxValueChars = 2047;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ---- encodings -------------------------------------------------------------------------------

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            const auto ck = static_cast<unsigned char>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

// Windows-1252 0x80..0x9F. The five holes map to the C1 controls of the same number, as the
// system's own conversion does, so every byte survives a read and a write back.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string cp1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else if (b < 0xA0)
            appendUtf8(out, kCp1252High[b - 0x80]);
        else
            appendUtf8(out, b); // Latin-1 and Windows-1252 agree from 0xA0 on
    }
    return out;
}

// Decodes valid UTF-8 one code point at a time.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += len;
    return cp;
}

// Nothing when the text holds a character that Windows-1252 cannot express.
std::optional<std::string> utf8ToCp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = nextCodePoint(s, i);
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        bool found = false;
        for (std::size_t k = 0; k < 32; ++k) {
            if (kCp1252High[k] == cp) {
                out += static_cast<char>(0x80 + k);
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return out;
}

// Byte length of the first `maxChars` characters of valid UTF-8.
std::size_t utf8PrefixBytes(std::string_view s, std::size_t maxChars) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size() && chars < maxChars; ++chars)
        nextCodePoint(s, i);
    return i;
}

bool sameName(std::string_view a, std::string_view b) {
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                        Qt::CaseInsensitive) == 0;
}

// ---- the file as lines -----------------------------------------------------------------------

struct Line {
    std::string text; // the file's own bytes, without the line end
    std::string eol;  // "\r\n", "\n", or "" for a last line without one
};

struct Document {
    bool bom = false;
    bool utf8 = true;
    std::string eolStyle = "\n";
    std::vector<Line> lines;

    std::string decode(std::string_view raw) const {
        return utf8 ? std::string(raw) : cp1252ToUtf8(raw);
    }
};

Document parseDocument(std::string_view bytes) {
    Document doc;
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        doc.bom = true;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    doc.utf8 = isValidUtf8(bytes);
    bool styleKnown = false;
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        Line line;
        std::string_view text = nl == std::string_view::npos ? bytes : bytes.substr(0, nl);
        if (nl != std::string_view::npos) {
            line.eol = "\n";
            bytes.remove_prefix(nl + 1);
        } else {
            bytes = {};
        }
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
            line.eol = line.eol.empty() ? "\r" : "\r\n";
        }
        line.text = std::string(text);
        if (!styleKnown && !line.eol.empty()) {
            doc.eolStyle = line.eol == "\r\n" ? "\r\n" : "\n";
            styleKnown = true;
        }
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

std::string serialise(const Document& doc) {
    std::string out;
    if (doc.bom) out += kUtf8Bom;
    for (const Line& l : doc.lines)
        out += l.text + l.eol;
    return out;
}

// The structure of one line. Every character that gives a line its meaning is ASCII, and ASCII
// bytes mean the same in both encodings we read, so lines are taken apart in their raw bytes.
struct LineInfo {
    enum Kind { Other, Blank, Section, Key } kind = Other;
    std::string_view name;   // raw bytes of the section or key name, trimmed
    std::size_t valueAt = 0; // for keys: where the value starts, after the blanks behind "="
};

LineInfo analyse(std::string_view text) {
    LineInfo info;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i == text.size()) {
        info.kind = LineInfo::Blank;
        return info;
    }
    if (text[i] == ';') return info;
    if (text[i] == '[') {
        const std::size_t close = text.find(']', i + 1);
        const std::size_t end = close == std::string_view::npos ? text.size() : close;
        info.kind = LineInfo::Section;
        info.name = trimBlanks(text.substr(i + 1, end - i - 1));
        return info;
    }
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return info;
    info.kind = LineInfo::Key;
    info.name = trimBlanks(text.substr(i, eq - i));
    std::size_t v = eq + 1;
    while (v < text.size() && isBlank(text[v]))
        ++v;
    info.valueAt = v;
    return info;
}

// The value as the reading rules give it, still in the file's bytes.
std::string_view valueOf(std::string_view text, const LineInfo& info) {
    std::string_view v = trimBlanks(text.substr(info.valueAt));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

struct Location {
    std::ptrdiff_t section = -1;     // header line of the first matching section
    std::ptrdiff_t key = -1;         // first matching key line in it
    std::ptrdiff_t lastContent = -1; // last non-blank line of that section
    LineInfo keyInfo;
};

Location locate(const Document& doc, std::string_view section, std::string_view key) {
    Location loc;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const LineInfo info = analyse(doc.lines[i].text);
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (loc.section < 0) {
            if (info.kind == LineInfo::Section && sameName(doc.decode(info.name), section)) {
                loc.section = at;
                loc.lastContent = at;
            }
            continue;
        }
        if (info.kind == LineInfo::Section) break;
        if (info.kind != LineInfo::Blank) loc.lastContent = at;
        if (loc.key < 0 && info.kind == LineInfo::Key && sameName(doc.decode(info.name), key)) {
            loc.key = at;
            loc.keyInfo = info;
        }
    }
    return loc;
}

// ---- disk ------------------------------------------------------------------------------------

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

enum class ReadResult { Ok, Missing, Failed };

ReadResult readAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReadResult::Failed;
        if (got == 0) return ReadResult::Ok;
        out.append(buf, static_cast<std::size_t>(got));
    }
}

ReadResult readFileBytes(const std::string& path, std::string& out) {
    // Not blocking: a pipe or a device put in the file's place must not hang the program; only
    // a regular file is a settings file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Failed;
    return readAll(fd.get(), out);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string randomSuffix() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string s;
    for (int i = 0; i < 6; ++i)
        s += kChars[pick(rd)];
    return s;
}

// A temporary file this scheme may have left: "<prefix>" followed by six name characters.
bool isLeftover(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Every temporary file of ours in the folder belongs to a writer that died: live writers hold
// the folder lock while theirs exists, and the caller holds it now.
void removeLeftovers(int dirFd, std::string_view prefix) {
    const int listFd = ::dup(dirFd);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::string> doomed;
    while (const dirent* e = ::readdir(dir))
        if (isLeftover(e->d_name, prefix)) doomed.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : doomed)
        ::unlinkat(dirFd, name.c_str(), 0);
}

// Whether we may change the file itself. A rename needs only the folder's permission, so it
// would replace a file that we may not write; the file's own permission must be asked. Root
// writes through any permission, so for root the owner's write bit alone says read-only, as
// the read-only attribute does where these files come from; anyone else must also be allowed
// to write it (a file of another user in a shared folder).
bool mayWriteFile(const std::string& path, const struct stat& st) {
    if (!(st.st_mode & S_IWUSR)) return false;
    return ::geteuid() == 0 || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Replaces the file at `path` with `bytes`, or changes nothing at all. `build` makes the new
// bytes from the current ones (nullopt: the value cannot be stored).
template <typename Build> bool replaceFile(const std::string& path, Build&& build) {
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // Replace what the link points at, not the link itself.
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return false;
        target = real;
        std::free(real);
    }
    const std::size_t slash = target.rfind('/');
    const std::string dirPath = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return false;
    const std::string prefix = "." + base + ".tmp-";

    Fd dirFd(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        // A folder we may write but not list: go on without the lock and the clean-up.
    } else {
        while (::flock(dirFd.get(), LOCK_EX) != 0)
            if (errno != EINTR) break;
        removeLeftovers(dirFd.get(), prefix);
    }

    // Read under the lock so that a concurrent writer's key is not lost.
    std::string current;
    struct stat st {};
    bool exists = false;
    {
        Fd in(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (in.get() >= 0) {
            if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
            if (!mayWriteFile(target, st)) return false;
            if (readAll(in.get(), current) != ReadResult::Ok) return false;
            exists = true;
        } else if (errno != ENOENT) {
            return false;
        }
    }

    const std::optional<std::string> bytes = build(exists ? current : std::string());
    if (!bytes) return false;

    std::string tmpPath;
    Fd out;
    for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
        tmpPath = (dirPath == "/" ? "" : dirPath) + "/" + prefix + randomSuffix();
        out.reset(::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (out.get() < 0 && errno != EEXIST) return false;
    }
    if (out.get() < 0) return false;

    bool ok = true;
    if (exists) {
        ok = ::fchmod(out.get(), st.st_mode & 07777) == 0;
        if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
            (void)!::fchown(out.get(), st.st_uid, st.st_gid); // only root may; best effort
    }
    ok = ok && writeAll(out.get(), *bytes) && ::fsync(out.get()) == 0;
    ok = ::close(out.release()) == 0 && ok;
    ok = ok && ::rename(tmpPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpPath.c_str());
        return false;
    }
    if (dirFd.get() >= 0) ::fsync(dirFd.get()); // makes the rename itself durable
    return true;
}

// Makes a line one that another can follow. The last line may have no line end, or only a CR,
// which to a reader is no line end at all (lines end at LF): a line put after it would join
// it, and a section header would vanish into the value before it.
void endLine(Line& line, const std::string& style) {
    if (line.eol.empty())
        line.eol = style;
    else if (line.eol == "\r")
        line.eol = "\r\n";
}

bool holdsLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The text to put behind "=" so that the reading rules give `value` back.
std::string storedForm(const std::string& value) {
    const bool blankAtEnd = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    const bool looksQuoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                             value.back() == value.front();
    return blankAtEnd || looksQuoted ? "\"" + value + "\"" : value;
}

} // namespace

TIniFile::TIniFile(std::string fullPath) : path_(std::move(fullPath)) {}

TIniFile::~TIniFile() {
    UpdateFile();
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::string bytes;
    if (readFileBytes(path_, bytes) != ReadResult::Ok) return defaultValue;
    const Document doc = parseDocument(bytes);
    const Location loc = locate(doc, trimBlanks(section), trimBlanks(key));
    if (loc.key < 0) return defaultValue;
    std::string value =
        doc.decode(valueOf(doc.lines[static_cast<std::size_t>(loc.key)].text, loc.keyInfo));
    value.resize(utf8PrefixBytes(value, kMaxValueChars));
    return value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key,
                          int defaultValue) const {
    std::string text = ReadString(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    return tryStrToInt(text).value_or(defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    const std::string_view sec = trimBlanks(section);
    const std::string_view name = trimBlanks(key);
    const bool storable =
        !sec.empty() && !name.empty() && isValidUtf8(section) && isValidUtf8(key) &&
        isValidUtf8(value) && !holdsLineBreakOrNul(section) && !holdsLineBreakOrNul(key) &&
        !holdsLineBreakOrNul(value) && sec.find(']') == std::string_view::npos &&
        name.find('=') == std::string_view::npos && name.front() != ';' && name.front() != '[';
    if (!storable) throw Error("Unable to write to " + path_);

    const std::string stored = storedForm(value);
    auto build = [&](const std::string& current) -> std::optional<std::string> {
        Document doc = parseDocument(current);
        std::optional<std::string> encSec{std::string(sec)};
        std::optional<std::string> encKey{std::string(name)};
        std::optional<std::string> encValue{stored};
        if (!doc.utf8) {
            encSec = utf8ToCp1252(sec);
            encKey = utf8ToCp1252(name);
            encValue = utf8ToCp1252(stored);
            if (!encSec || !encKey || !encValue) {
                // Windows-1252 cannot hold this text; UTF-8 holds it and every other value.
                for (Line& l : doc.lines)
                    l.text = cp1252ToUtf8(l.text);
                doc.utf8 = true;
                encSec = std::string(sec);
                encKey = std::string(name);
                encValue = stored;
            }
        }
        const Location loc = locate(doc, sec, name);
        if (loc.key >= 0) {
            Line& l = doc.lines[static_cast<std::size_t>(loc.key)];
            l.text = l.text.substr(0, loc.keyInfo.valueAt) + *encValue;
        } else {
            Line keyLine{*encKey + "=" + *encValue, doc.eolStyle};
            if (loc.section >= 0) {
                const auto after = static_cast<std::size_t>(loc.lastContent);
                endLine(doc.lines[after], doc.eolStyle);
                doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                                 std::move(keyLine));
            } else {
                if (!doc.lines.empty()) endLine(doc.lines.back(), doc.eolStyle);
                doc.lines.push_back(Line{"[" + *encSec + "]", doc.eolStyle});
                doc.lines.push_back(std::move(keyLine));
            }
        }
        if (!doc.utf8 && isValidUtf8(serialise(doc))) {
            // The bytes that made this a Windows-1252 file are gone, and what is left would read
            // as UTF-8 next time: store it as UTF-8 so that every value reads the same.
            for (Line& l : doc.lines)
                l.text = cp1252ToUtf8(l.text);
            doc.utf8 = true;
        }
        return serialise(doc);
    };
    if (!replaceFile(path_, build)) throw Error("Unable to write to " + path_);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, intToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() {}

} // namespace cd
