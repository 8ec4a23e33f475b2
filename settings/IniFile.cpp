#include "settings/IniFile.h"

#include "platform/sys/Error.h"
#include "platform/sys/FileDescriptor.h"
#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"
#include "platform/sys/ReplaceFile.h"

#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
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
        // Eight ASCII bytes at a time: a large file is nearly all ASCII.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == n) break;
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

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names of UTF-8 text, without regard to case as the system compares them. Plain ASCII names
// (nearly all of them) are compared byte by byte, which gives the same answer.
bool sameName(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i])) return false;
        return true;
    }
    return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
               .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                        Qt::CaseInsensitive) == 0;
}

// ---- UTF-16 -----------------------------------------------------------------------------------

enum class Wide { No, LittleEndian, BigEndian };

constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// Half a surrogate pair has no character to stand for: it reads as U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (char32_t{b0} << 8 | b1) : (char32_t{b1} << 8 | b0);
    };
    std::string out;
    out.reserve(units + units / 4);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u < 0xD800 || u > 0xDFFF) {
            appendUtf8(out, u);
        } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, 0xFFFD);
        }
    }
    return out;
}

// `text` is valid UTF-8.
void appendUtf16(std::string& out, std::string_view text, bool bigEndian) {
    auto put = [&](char32_t u) {
        const auto hi = static_cast<char>(u >> 8);
        const auto lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    out.reserve(out.size() + 2 * text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(text, i);
        if (cp < 0x10000) {
            put(cp);
        } else {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
}

// ---- the file as lines -----------------------------------------------------------------------

// The structure of one line. Every character that gives a line its meaning is ASCII, and ASCII
// bytes mean the same in both 8-bit encodings we read, so lines are taken apart in their raw
// bytes. Offsets count from the start of the line.
struct LineInfo {
    enum Kind : unsigned char { Other, Blank, Section, Key } kind = Other;
    std::uint32_t nameAt = 0, nameSize = 0; // the section or key name, trimmed
    std::uint32_t valueAt = 0;              // for keys: where the value starts, after the blanks
};

// Offsets within a line are 32-bit (a large file has millions of lines), so a file is read as a
// settings file up to this size; a larger one counts as one that cannot be read.
constexpr std::size_t kMaxFileSize = 0xFFFFFFFFu;

LineInfo analyse(std::string_view text) {
    LineInfo info;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i == text.size()) {
        info.kind = LineInfo::Blank;
        return info;
    }
    auto setName = [&](std::size_t from, std::size_t to) {
        while (from < to && isBlank(text[from]))
            ++from;
        while (to > from && isBlank(text[to - 1]))
            --to;
        info.nameAt = static_cast<std::uint32_t>(from);
        info.nameSize = static_cast<std::uint32_t>(to - from);
    };
    if (text[i] == ';') return info;
    if (text[i] == '[') {
        const std::size_t close = text.find(']', i + 1);
        info.kind = LineInfo::Section;
        setName(i + 1, close == std::string_view::npos ? text.size() : close);
        return info;
    }
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) return info;
    info.kind = LineInfo::Key;
    setName(i, eq);
    std::size_t v = eq + 1;
    while (v < text.size() && isBlank(text[v]))
        ++v;
    info.valueAt = static_cast<std::uint32_t>(v);
    return info;
}

// The value as the reading rules give it, still in the file's bytes.
std::string_view valueOf(std::string_view text, const LineInfo& info) {
    std::string_view v = trimBlanks(text.substr(info.valueAt));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

enum class Eol : unsigned char { None, Lf, CrLf, Cr };

std::string_view eolText(Eol e) {
    switch (e) {
    case Eol::Lf:
        return "\n";
    case Eol::CrLf:
        return "\r\n";
    case Eol::Cr:
        return "\r";
    case Eol::None:
        break;
    }
    return "";
}

struct Line {
    std::size_t at = 0;   // where the line's text starts in the document's text
    std::size_t size = 0; // its text, without the line end
    Eol eol = Eol::None;  // what follows it there
    LineInfo info;
    std::size_t next() const { return at + size + eolText(eol).size(); }
};

struct Location {
    std::ptrdiff_t section = -1; // the first matching section
    std::optional<Line> key;     // the first matching key line in it
    std::size_t lastContent = 0; // where the last non-blank line of that section starts
};

// The file as read, without the zero-fill a std::string would give 100 MB before the read
// overwrites them.
using Buffer = ReadBuffer;

} // namespace

// A file's text as one read found it. Only the section headers are found at once (one pass
// over the text); the lines of a section are taken apart when a key of it is first looked for,
// so a large part of the file that no key lives in costs no more than that pass.
struct IniDocument {
    Buffer bytes;          // the file as read
    std::string decoded;   // a UTF-16 file's text as UTF-8
    std::string_view text; // what the lines are cut from: `bytes` after a UTF-8 byte order
                           // mark, or `decoded`
    Wide wide = Wide::No;
    std::string oddByte; // a UTF-16 file of an odd length: its last byte, kept as it stands
    bool bom = false;    // a UTF-8 byte order mark
    bool utf8 = true;    // the text is UTF-8 (otherwise Windows-1252)
    Eol style = Eol::Lf; // the first line end decides (LF when it is a lone CR)
    std::size_t styleLine = std::string_view::npos; // the line whose end gave the style
    std::size_t lastLine = std::string_view::npos;  // where the last line starts; npos: none

    struct Section {
        Line header;
        std::size_t end = 0; // where the next header starts, or the end of the text
    };
    std::vector<Section> sections; // in file order
    mutable std::vector<std::optional<std::vector<Line>>> sectionLines;

    IniDocument() = default;
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    Line lineAt(std::size_t at) const {
        const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
        const std::size_t nl =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        Line line;
        line.at = at;
        line.size = nl - at;
        const bool cr = line.size > 0 && text[nl - 1] == '\r';
        if (cr) --line.size;
        line.eol = lf ? (cr ? Eol::CrLf : Eol::Lf) : (cr ? Eol::Cr : Eol::None);
        line.info = analyse(lineText(line));
        return line;
    }
    std::string_view lineText(const Line& line) const { return text.substr(line.at, line.size); }
    std::string_view nameOf(const Line& line) const {
        return lineText(line).substr(line.info.nameAt, line.info.nameSize);
    }

    // The lines of a section after its header.
    const std::vector<Line>& linesOf(std::size_t s) const {
        std::optional<std::vector<Line>>& lines = sectionLines[s];
        if (!lines) {
            lines.emplace();
            for (std::size_t at = sections[s].header.next(); at < sections[s].end;) {
                lines->push_back(lineAt(at));
                at = lines->back().next();
            }
        }
        return *lines;
    }

    std::string decode(std::string_view raw) const {
        return utf8 ? std::string(raw) : cp1252ToUtf8(raw);
    }
    // Whether a name in the file's bytes is `wanted` (UTF-8). ASCII reads alike in both 8-bit
    // encodings, so only other names are decoded first.
    bool names(std::string_view raw, std::string_view wanted) const {
        return utf8 || isAscii(raw) ? sameName(raw, wanted) : sameName(decode(raw), wanted);
    }

    Location locate(std::string_view section, std::string_view key) const {
        Location loc;
        std::size_t s = 0;
        while (s < sections.size() && !names(nameOf(sections[s].header), section))
            ++s;
        if (s == sections.size()) return loc;
        loc.section = static_cast<std::ptrdiff_t>(s);
        loc.lastContent = sections[s].header.at;
        for (const Line& line : linesOf(s)) {
            if (line.info.kind != LineInfo::Blank) loc.lastContent = line.at;
            if (!loc.key && line.info.kind == LineInfo::Key && names(nameOf(line), key))
                loc.key = line;
        }
        return loc;
    }

    std::vector<std::string> keysOf(std::string_view section) const {
        std::vector<std::string> keys;
        const Location loc = locate(section, "");
        if (loc.section < 0) return keys;
        for (const Line& line : linesOf(static_cast<std::size_t>(loc.section)))
            if (line.info.kind == LineInfo::Key) keys.push_back(decode(nameOf(line)));
        return keys;
    }

    std::optional<std::string> value(std::string_view section, std::string_view key) const {
        const Location loc = locate(section, key);
        if (!loc.key) return std::nullopt;
        std::string v = decode(valueOf(lineText(*loc.key), loc.key->info));
        v.resize(utf8PrefixBytes(v, kMaxValueChars));
        return v;
    }
};

namespace {

std::unique_ptr<IniDocument> parseDocument(Buffer bytes) {
    auto doc = std::make_unique<IniDocument>();
    doc->bytes = std::move(bytes);
    const std::string_view all = doc->bytes.view();
    const std::string_view head = all.substr(0, 3);
    if (head.substr(0, 2) == kUtf16LeBom || head.substr(0, 2) == kUtf16BeBom) {
        doc->wide = head.substr(0, 2) == kUtf16LeBom ? Wide::LittleEndian : Wide::BigEndian;
        std::string_view body = all.substr(2);
        if (body.size() % 2 != 0) {
            doc->oddByte = std::string(body.substr(body.size() - 1));
            body.remove_suffix(1);
        }
        doc->decoded = utf16ToUtf8(body, doc->wide == Wide::BigEndian);
        doc->text = doc->decoded;
    } else {
        doc->bom = head == kUtf8Bom;
        doc->text = all.substr(doc->bom ? kUtf8Bom.size() : 0);
        doc->utf8 = isValidUtf8(doc->text);
    }

    const std::string_view text = doc->text;
    for (std::size_t at = 0; at < text.size();) {
        const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
        const std::size_t nl =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        std::size_t first = at;
        while (first < nl && isBlank(text[first]))
            ++first;
        if (first < nl && text[first] == '[') {
            if (!doc->sections.empty()) doc->sections.back().end = at;
            doc->sections.push_back({doc->lineAt(at), text.size()});
        }
        if (doc->styleLine == std::string_view::npos && (lf || (nl > at && text[nl - 1] == '\r'))) {
            doc->style = lf && nl > at && text[nl - 1] == '\r' ? Eol::CrLf : Eol::Lf;
            doc->styleLine = at;
        }
        doc->lastLine = at;
        at = lf ? nl + 1 : text.size();
    }
    doc->sectionLines.resize(doc->sections.size());
    return doc;
}

// The text to put behind "=" so that the reading rules give `value` back.
std::string storedForm(const std::string& value) {
    const bool blankAtEnd = !value.empty() && (isBlank(value.front()) || isBlank(value.back()));
    const bool looksQuoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                             value.back() == value.front();
    return blankAtEnd || looksQuoted ? "\"" + value + "\"" : value;
}

// The new file as pieces to write one after another: runs of the file as read, which it
// keeps alive, and the few lines an edit changed. A large file is written from the buffer it
// was read into, without a second copy.
struct Pieces {
    std::unique_ptr<IniDocument> doc;
    std::deque<std::string> own;
    std::vector<std::string_view> parts;

    void add(std::string_view s) {
        if (!s.empty()) parts.push_back(s);
    }
    void addCopy(std::string s) {
        if (!s.empty()) parts.push_back(own.emplace_back(std::move(s)));
    }
};

// The new text of a document after writes of single keys, one after another, as if each read
// the file that the one before it left: each key is placed by the writing rules against the
// file as it then stands. The document itself stays as it was read; what changes is kept
// aside (few lines) and put together once.
class IniEdit {
public:
    explicit IniEdit(const IniDocument& doc) : doc_(doc), utf8_(doc.utf8), style_(doc.style) {
        if (!utf8_)
            for (std::size_t at = 0; at < doc_.text.size();) {
                const Line line = doc_.lineAt(at);
                if (!isValidUtf8(doc_.lineText(line))) ++invalidLines_;
                at = line.next();
            }
    }

    // `section` and `key` are trimmed; all three are text a line can hold.
    void set(std::string_view section, std::string_view key, const std::string& value) {
        const std::string stored = storedForm(value);
        std::optional<std::string> encSec, encKey, encValue;
        if (!utf8_) {
            encSec = utf8ToCp1252(section);
            encKey = utf8ToCp1252(key);
            encValue = utf8ToCp1252(stored);
            // Windows-1252 cannot hold this text; UTF-8 holds it and every other value.
            if (!encSec || !encKey || !encValue) turnIntoUtf8();
        }
        if (utf8_) {
            encSec = std::string(section);
            encKey = std::string(key);
            encValue = stored;
        }

        const Location loc = doc_.locate(section, key);
        if (loc.key) {
            const std::string current = currentText(*loc.key);
            const LineInfo info = analyse(current);
            replace(loc.key->at, current, current.substr(0, info.valueAt) + *encValue);
        } else if (loc.section >= 0) {
            std::vector<Added>& added = inserted_[loc.lastContent];
            if (!assign(added, key, *encValue)) {
                added.push_back(newKey(key, *encKey, *encValue));
                endLine(loc.lastContent);
            }
        } else {
            NewSection* into = nullptr;
            for (NewSection& s : appended_)
                if (sameName(s.name, section)) {
                    into = &s;
                    break;
                }
            if (!into) {
                appended_.push_back(
                    NewSection{std::string(section), newLine("[" + *encSec + "]"), {}});
                into = &appended_.back();
                if (doc_.lastLine != std::string_view::npos) endLine(doc_.lastLine);
            }
            if (!assign(into->keys, key, *encValue))
                into->keys.push_back(newKey(key, *encKey, *encValue));
        }
        style_ = nextStyle_;
        if (!utf8_ && invalidLines_ == 0) {
            // The bytes that made this a Windows-1252 file are gone, and what is left would read
            // as UTF-8 next time: store it as UTF-8 so that every value reads the same.
            turnIntoUtf8();
        }
    }

    // The new file, in the file's encoding and with its byte order mark.
    Pieces pieces(std::unique_ptr<IniDocument> keep) const {
        Pieces out;
        const bool plain = doc_.wide == Wide::No && !converted_;
        std::string whole; // the text when it cannot be written as it was read
        auto put = [&](std::string_view s) {
            if (plain)
                out.add(s);
            else
                whole += s;
        };
        auto putCopy = [&](std::string s) {
            if (plain)
                out.addCopy(std::move(s));
            else
                whole += s;
        };
        auto putRun = [&](std::size_t from, std::size_t to) {
            if (to <= from) return;
            const std::string_view run = doc_.text.substr(from, to - from);
            if (converted_)
                whole += cp1252ToUtf8(run);
            else
                put(run);
        };
        if (doc_.bom) out.add(kUtf8Bom);

        // The lines that change or get lines behind them, in file order.
        std::vector<std::size_t> touched;
        for (const auto& [at, text] : replaced_)
            touched.push_back(at);
        for (const auto& [at, added] : inserted_)
            touched.push_back(at);
        if (lastEol_) touched.push_back(doc_.lastLine);
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

        std::size_t copyFrom = 0;
        for (const std::size_t at : touched) {
            const Line line = doc_.lineAt(at);
            putRun(copyFrom, at);
            if (const auto rep = replaced_.find(at); rep != replaced_.end())
                putCopy(rep->second);
            else
                putRun(at, at + line.size);
            put(at == doc_.lastLine && lastEol_ ? eolText(*lastEol_) : eolText(line.eol));
            copyFrom = line.next();
            if (const auto ins = inserted_.find(at); ins != inserted_.end())
                for (const Added& a : ins->second)
                    putCopy(a.text + std::string(eolText(a.eol)));
        }
        putRun(copyFrom, doc_.text.size());
        for (const NewSection& s : appended_) {
            putCopy(s.header.text + std::string(eolText(s.header.eol)));
            for (const Added& a : s.keys)
                putCopy(a.text + std::string(eolText(a.eol)));
        }

        if (doc_.wide != Wide::No) {
            const bool big = doc_.wide == Wide::BigEndian;
            std::string encoded(big ? kUtf16BeBom : kUtf16LeBom);
            appendUtf16(encoded, whole, big);
            out.addCopy(std::move(encoded) + doc_.oddByte);
        } else if (!plain) {
            out.addCopy(std::move(whole));
        }
        out.doc = std::move(keep);
        return out;
    }

private:
    struct Added {
        std::string name; // a key's name as given (UTF-8); empty for a section header
        std::string text; // in the encoding of the file as it stands
        Eol eol = Eol::Lf;
    };
    struct NewSection {
        std::string name;
        Added header;
        std::vector<Added> keys;
    };

    Added newLine(std::string text) {
        if (!utf8_ && !isValidUtf8(text)) ++invalidLines_;
        return Added{{}, std::move(text), style_};
    }
    Added newKey(std::string_view key, const std::string& encKey, const std::string& encValue) {
        Added a = newLine(encKey + "=" + encValue);
        a.name = std::string(key);
        return a;
    }

    // Rewrites the value of a key that this edit added before; false when there is none.
    bool assign(std::vector<Added>& lines, std::string_view key, const std::string& encValue) {
        for (Added& a : lines) {
            if (a.name.empty() || !sameName(a.name, key)) continue;
            const LineInfo info = analyse(a.text);
            std::string text = a.text.substr(0, info.valueAt) + encValue;
            if (!utf8_) invalidLines_ += isValidUtf8(a.text) - isValidUtf8(text);
            a.text = std::move(text);
            return true;
        }
        return false;
    }

    std::string currentText(const Line& line) const {
        const auto rep = replaced_.find(line.at);
        if (rep != replaced_.end()) return rep->second;
        const std::string_view text = doc_.lineText(line);
        return converted_ ? cp1252ToUtf8(text) : std::string(text);
    }

    void replace(std::size_t at, const std::string& current, std::string text) {
        if (!utf8_) invalidLines_ += isValidUtf8(current) - isValidUtf8(text);
        replaced_[at] = std::move(text);
    }

    // Makes a line one that another can follow. Only the file's last line can lack a line end
    // or have a lone CR, which to a reader is no line end at all (lines end at LF): a line put
    // after it would join it, and a section header would vanish into the value before it.
    void endLine(std::size_t at) {
        if (at != doc_.lastLine || lastEol_) return;
        const Eol eol = doc_.lineAt(at).eol;
        if (eol == Eol::None) {
            lastEol_ = style_;
        } else if (eol == Eol::Cr) {
            lastEol_ = Eol::CrLf;
            // That lone CR was the first line end, so a reader of the new file takes its style
            // from this CRLF: the keys written after this one follow it.
            if (doc_.styleLine == at) nextStyle_ = Eol::CrLf;
        }
    }

    void turnIntoUtf8() {
        utf8_ = true;
        converted_ = true;
        for (auto& [at, text] : replaced_)
            text = cp1252ToUtf8(text);
        for (auto& [at, added] : inserted_)
            for (Added& a : added)
                a.text = cp1252ToUtf8(a.text);
        for (NewSection& s : appended_) {
            s.header.text = cp1252ToUtf8(s.header.text);
            for (Added& a : s.keys)
                a.text = cp1252ToUtf8(a.text);
        }
    }

    const IniDocument& doc_;
    bool utf8_;              // the encoding of the file as it stands
    bool converted_ = false; // a Windows-1252 file turned into UTF-8
    long invalidLines_ = 0;  // while Windows-1252: lines that would not read as UTF-8
    Eol style_;
    Eol nextStyle_ = style_;
    std::optional<Eol> lastEol_;                         // the line end given to the last line
    std::map<std::size_t, std::string> replaced_;        // by where the line starts
    std::map<std::size_t, std::vector<Added>> inserted_; // after the line starting there
    std::vector<NewSection> appended_;
};

// ---- disk ------------------------------------------------------------------------------------

enum class ReadResult { Ok, Missing, Failed };

ReadResult readFileBytes(const std::string& path, Buffer& out) {
    // Not blocking: a pipe or a device put in the file's place must not hang the program; only
    // a regular file is a settings file.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::Failed;
    return readAll(fd.get(), out, static_cast<std::size_t>(st.st_size), kMaxFileSize) == 0
               ? ReadResult::Ok
               : ReadResult::Failed;
}

// Replaces the file at `path` with the Pieces that `build` makes of its current bytes (none for
// a file not there yet), or changes nothing at all. Returns the reason of a failure, empty on
// success.
template <typename Build> std::string replaceFile(const std::string& path, Build&& build) {
    const LinkTarget link = writeTargetOf(path);
    if (link.error != 0) return systemReason(link.error);
    const std::string& target = link.path;
    if (nameOf(target).empty()) return systemReason(EISDIR);

    // Writers of one folder take turns, from reading the file to renaming the new one into
    // place, so that a concurrent writer's key is not lost.
    const FileDescriptor dirFd(
        ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return systemReason(errno);
        // A folder we may write but not list: go on without the lock.
    } else {
        while (::flock(dirFd.get(), LOCK_EX) != 0)
            if (errno != EINTR) break;
    }

    Buffer current;
    struct stat st {};
    bool exists = false;
    {
        const FileDescriptor in(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (in.valid()) {
            if (::fstat(in.get(), &st) != 0) return systemReason(errno);
            if (S_ISDIR(st.st_mode)) return systemReason(EISDIR);
            if (!S_ISREG(st.st_mode)) return "Not a regular file";
            if (const int err = replaceRefusal(target, st); err != 0) return systemReason(err);
            if (const int err =
                    readAll(in.get(), current, static_cast<std::size_t>(st.st_size), kMaxFileSize);
                err != 0)
                return systemReason(err);
            exists = true;
        } else if (errno != ENOENT) {
            return systemReason(errno);
        }
    }

    const Pieces bytes = build(std::move(current));
    // A new file is made as any program's would be, 0666 less the umask.
    if (const int err = replaceAtomically(target, bytes.parts, exists ? &st : nullptr, 0666);
        err != 0)
        return systemReason(err);
    return {};
}

bool holdsLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why a line cannot hold this key, naming it; nothing when it can.
std::optional<std::string> refusal(const IniValue& v) {
    const std::string_view sec = trimBlanks(v.section);
    const std::string_view name = trimBlanks(v.key);
    if (sec.empty() || !isValidUtf8(v.section) || holdsLineBreakOrNul(v.section) ||
        sec.find(']') != std::string_view::npos)
        return "The section name \"" + v.section + "\" cannot be stored";
    if (name.empty() || !isValidUtf8(v.key) || holdsLineBreakOrNul(v.key) ||
        name.find('=') != std::string_view::npos || name.front() == ';' || name.front() == '[')
        return "The key name \"" + v.key + "\" in [" + std::string(sec) + "] cannot be stored";
    const std::string where =
        "The value of " + std::string(name) + " in [" + std::string(sec) + "]";
    if (v.value.find_first_of("\r\n") != std::string::npos) return where + " holds a line break";
    if (v.value.find('\0') != std::string::npos) return where + " holds a NUL character";
    if (!isValidUtf8(v.value)) return where + " is not UTF-8 text";
    return std::nullopt;
}

} // namespace

IniSnapshot::IniSnapshot() = default;
IniSnapshot::~IniSnapshot() = default;
IniSnapshot::IniSnapshot(IniSnapshot&&) noexcept = default;
IniSnapshot& IniSnapshot::operator=(IniSnapshot&&) noexcept = default;

std::string IniSnapshot::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
    if (!doc_) return defaultValue;
    return doc_->value(trimBlanks(section), trimBlanks(key)).value_or(defaultValue);
}

int IniSnapshot::ReadInteger(const std::string& section, const std::string& key,
                             int defaultValue) const {
    std::string text = ReadString(section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.replace(0, 2, "$");
    return tryStrToInt(text).value_or(defaultValue);
}

std::vector<std::string> IniSnapshot::ReadSection(const std::string& section) const {
    if (!doc_) return {};
    return doc_->keysOf(trimBlanks(section));
}

bool sameIniName(std::string_view a, std::string_view b) {
    return sameName(a, b);
}

bool IniSnapshot::ReadBool(const std::string& section, const std::string& key,
                           bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

TIniFile::TIniFile(std::string fullPath) : path_(std::move(fullPath)) {}

TIniFile::~TIniFile() {
    UpdateFile();
}

IniSnapshot TIniFile::Snapshot() const {
    IniSnapshot snapshot;
    Buffer bytes;
    if (readFileBytes(path_, bytes) == ReadResult::Ok)
        snapshot.doc_ = parseDocument(std::move(bytes));
    return snapshot;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    return Snapshot().ReadString(section, key, defaultValue);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key,
                          int defaultValue) const {
    return Snapshot().ReadInteger(section, key, defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
    return Snapshot().ReadBool(section, key, defaultValue);
}

void TIniFile::WriteValues(const std::vector<IniValue>& values) {
    for (const IniValue& v : values)
        if (const auto why = refusal(v)) throw Error("Unable to write to " + path_ + ". " + *why);
    auto build = [&values](Buffer current) {
        std::unique_ptr<IniDocument> doc = parseDocument(std::move(current));
        IniEdit edit(*doc);
        for (const IniValue& v : values)
            edit.set(trimBlanks(v.section), trimBlanks(v.key), v.value);
        return edit.pieces(std::move(doc));
    };
    const std::string reason = replaceFile(path_, build);
    if (!reason.empty()) throw Error("Unable to write to " + path_ + ". " + reason);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    WriteValues({IniValue{section, key, value}});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, intToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() {}

int removeIniLeftovers(const std::string& path) {
    const LinkTarget link = writeTargetOf(path);
    const std::string& target = link.error == 0 ? link.path : path;
    const std::string folder = folderOf(target);
    const std::string base = nameOf(target);
    if (base.empty()) return 0;
    const std::string oldPrefix = "." + base + ".tmp-";
    const FileDescriptor dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) return 0;
    while (::flock(dirFd.get(), LOCK_EX) != 0)
        if (errno != EINTR) break;
    return removeStaleFiles(folder, [&](std::string_view name) {
        if (baseOfTemporaryName(name) == temporaryBase(base)) return true;
        // The earlier shape: six name characters after the prefix.
        if (name.size() != oldPrefix.size() + 6 || name.substr(0, oldPrefix.size()) != oldPrefix)
            return false;
        return std::all_of(
            name.begin() + static_cast<std::ptrdiff_t>(oldPrefix.size()), name.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            });
    });
}

} // namespace cd
