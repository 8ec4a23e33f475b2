#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

struct IniDocument;

// The file as one read found it: every Read* answers from that one parse, so a caller that
// reads many keys reads and parses the file once. The rules are those of TIniFile below.
class IniSnapshot {
public:
    IniSnapshot();
    ~IniSnapshot();
    IniSnapshot(IniSnapshot&&) noexcept;
    IniSnapshot& operator=(IniSnapshot&&) noexcept;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;
    // The names of the keys of `section` (the first section of that name, as the reads take
    // it), as the file spells them, in file order; none when there is no such section.
    std::vector<std::string> ReadSection(const std::string& section) const;

private:
    friend class TIniFile;
    std::unique_ptr<const IniDocument> doc_; // none: no file that could be read
};

// Whether two section or key names are the same name, as the reads compare them: without
// regard to case.
bool sameIniName(std::string_view a, std::string_view b);

// One key of a write of many.
struct IniValue {
    std::string section, key, value;
};

// A profile (INI) file reached one value at a time, as the settings load and save expect it.
//
// Nothing is cached: every read parses the file afresh and every write replaces the whole file,
// so two objects (or two processes) on the same path always see each other's writes. A caller
// that reads or writes many keys takes a Snapshot or calls WriteValues, which read the file once.
//
// Reading rules, chosen to read the files users bring from Windows the same way there:
//  - section and key names match without regard to case; of duplicates the first counts;
//  - blanks (space, tab) around "=" and at the ends of a value are dropped, then one pair of
//    matching quotes (" or ') around the value is removed;
//  - lines whose first non-blank character is ";" are comments; CRLF and LF line ends both read;
//  - a file that starts with a UTF-16 byte order mark (little or big endian) is UTF-16; one
//    that is cut in the middle of a character or holds half a surrogate pair reads that
//    character as U+FFFD;
//  - a value comes back cut to its first 2047 characters;
//  - a file that is valid UTF-8 is read as UTF-8, any other as Windows-1252. Texts in and out
//    of this class are UTF-8.
//
// Writing rules:
//  - a key that exists is rewritten in place (the first of duplicates), a new key goes after the
//    last non-blank line of its section, a new section at the end of the file;
//  - the file keeps its encoding and byte order mark (UTF-16 stays UTF-16 of the same byte
//    order; a Windows-1252 file stays Windows-1252 unless a value holds a
//    character it cannot express: then the whole file is turned into UTF-8, which loses
//    nothing), its line ends (the first line end decides) and its permission bits; a fresh file
//    is UTF-8 with LF line ends;
//  - a value that the reading rules would change (blanks at an end, enclosing quotes) is
//    written in double quotes, so whatever is written reads back unchanged;
//  - a value or name that a line cannot hold (CR, LF, NUL, text that is not UTF-8; "=" or a
//    leading ";" or "[" in a key; "]" in a section) is refused with the write error;
//  - a write of many keys places each as a write of that key alone would, one after another,
//    and is stored at once: the file gets all of them or none;
//  - a file that is a symbolic link is written through it: what it points at is replaced, in
//    that file's own folder, and the link stays (see writeTargetOf);
//  - each write replaces the file atomically (replaceAtomically): the new text goes into a
//    temporary file in the same folder (".<name>.tmp-writer00"), is flushed to disk and renamed
//    over the old file, so the file on disk is always complete, old or new. Writers take turns
//    by a lock on the folder, from reading the file to the rename. A temporary file that a
//    killed writer left behind is removed by the next write, without listing the folder (see
//    platform/sys/ReplaceFile.h), or at start-up by removeIniLeftovers.
class TIniFile {
public:
    // Touches no disk.
    explicit TIniFile(std::string fullPath);
    // Flushes (UpdateFile) as the platform's class does on release.
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return path_; }

    // The stored text; `defaultValue` only when the key is absent (an empty value reads as "").
    // A file that cannot be read counts as absent.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // The stored text as an integer ("0x"/"0X" as "$", then the integer-text rule); the default
    // when the key is absent or the text is no integer. Never fails.
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    // ReadInteger with 1/0 as the default; true when the result is not 0.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // The whole file, read and parsed once.
    IniSnapshot Snapshot() const;

    // Each raises cd::Error("Unable to write to <full path>. <reason>") when the value cannot be
    // stored, the reason being the system's (as strerror words it, without its full stop) or,
    // for a text that no line can hold, one that names the section and the key. The file is
    // then left exactly as it was.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // All the values in one replacement of the file, each placed in turn as WriteString would
    // place it. A value that cannot be stored is refused before anything is written.
    void WriteValues(const std::vector<IniValue>& values);

    // Every write is already on disk when it returns, so there is nothing left to flush.
    void UpdateFile();

private:
    std::string path_;
};

// Removes the temporary files that killed writes of the settings file `path` left (of what it
// points at, when it is a link): those of today's shape that no writer holds, and those of the
// shape earlier versions made (".<name>.tmp-" + six letters or digits), whose writers held the
// folder's lock instead, which is taken here for them. Lists the folder: for start-up. Never
// throws; returns how many were removed.
int removeIniLeftovers(const std::string& path);

} // namespace cd
