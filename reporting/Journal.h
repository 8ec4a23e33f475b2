#pragma once

#include "platform/sys/Clock.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cd {

struct JournalEntry;

// One field of a journal line: key=value. Keys are ours (letters, digits, "-", "_").
struct JournalField {
    JournalField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
    JournalField(std::string k, const char* v) : key(std::move(k)), value(v) {}
    JournalField(std::string k, std::int64_t v);
    std::string key, value;
};
using JournalFields = std::vector<JournalField>;

// The journal of what the program did, "CorDravel.log" beside the settings file (see
// journalPathFor), written by the window and the publisher alike. One event is one line:
//
//   2026-12-23T15:33:07+01:00 published photo=IMG_0042.jpg size=7090853 ms=52
//
// local time with its offset, the event word, then key=value fields. A value is written bare
// when it is not empty and holds no blank, control character, '"' or '\'; any other is written
// in double quotes, with '\' as "\\", '"' as "\"", newline, carriage return and tab as "\n",
// "\r", "\t" and every other control byte as "\xHH". So no value can end its line early or run
// into the next field, and bytes from 0x80 up (UTF-8, or a name in another encoding) stay as
// they are.
//
// Each line is appended with one write on a file opened with O_APPEND, so lines of the window
// and of the publisher never interleave. A run of identical lines (event and fields alike) is
// folded: the first is written, and when the run ends (another line, or the journal goes) the
// same line once more with "repeated=N", the number that came after the first, at the time of
// the last of them; so a failure that repeats every minute for weeks is two lines. When a line
// would take the file past the cap, the file is renamed to "CorDravel.log.1" (replacing the
// older one) and a new one begun, which starts with the lines the rotation carry gives (what a
// start must take up, so that no episode is forgotten however long it lasts), written at the
// rotation's time with their own in "carried=" (read back as the entry's time); while two
// processes write at the same moment it may pass the cap by a line or two. The same carried
// lines are written again, before the line, each time a line takes the file past a multiple of
// `carryEvery`: so what a start takes up is always in the file's last few tens of KiB, and a
// start reads only those (readJournalTail), however long the file. A journal that cannot be
// written is no error of the run that writes it: the line is lost and the hook is told.
class Journal {
public:
    static constexpr std::uint64_t kDefaultCap = 1024 * 1024;
    static constexpr std::uint64_t kDefaultCarryEvery = 32 * 1024;
    // Given every line of the journal before a rotation, gives those to copy into the new file.
    using Carry =
        std::function<std::vector<JournalEntry>(const std::vector<JournalEntry>& journal)>;

    Journal(std::string path, const Clock& clock, std::uint64_t cap = kDefaultCap,
            std::uint64_t carryEvery = kDefaultCarryEvery);
    // Ends a run of identical lines.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return path_; }

    // Appends one line. Never throws, never waits on another writer; safe from any thread.
    void write(std::string_view event, const JournalFields& fields = {});

    // A run that did nothing gets no line of its own: the next line that is written carries
    // "skipped=N", the number of such runs since the last one.
    void countSkipped();

    // Told, with the reason, when a line cannot be written; then not again until a line has
    // been written, so a journal that stays unwritable is reported once.
    void setUnwritableHook(std::function<void(const std::string& reason)> hook);
    void setRotationCarry(Carry carry);
    // Told each line as it is written (also one folded into a repeat count, or one that could
    // not be written), outside the lock, on the writer's thread, with the writer's time.
    void setWrittenHook(std::function<void(const JournalEntry& entry)> hook);

private:
    void writeLine(std::string_view event, const JournalFields& fields);
    bool append(const std::string& line, int& errnum);
    std::string carriedLines();
    void endRun();

    std::string path_;
    const Clock& clock_;
    std::uint64_t cap_, carryEvery_;
    std::mutex mutex_;
    std::int64_t skipped_ = 0;
    bool reported_ = false;
    std::function<void(const std::string&)> hook_;
    Carry carry_;
    // The last line written, without its time, and how many identical ones came after it.
    std::string lastEvent_;
    JournalFields lastFields_;
    std::string lastKey_;
    std::int64_t repeats_ = 0;
    std::time_t lastRepeatAt_ = 0;
    std::function<void(const JournalEntry&)> written_;
};

// A journal line read back: its event and its fields, values as they were before quoting.
struct JournalEntry {
    // The line's moment (of a line carried over at a rotation, its carried= time); nothing when
    // its time does not read.
    std::optional<std::time_t> time;
    std::string event;
    JournalFields fields;
    // The value of the first field of that key; nullptr when there is none.
    const std::string* field(std::string_view key) const;
};

// Nothing for a line (without its newline) that does not follow the format above.
std::optional<JournalEntry> readJournalLine(std::string_view line);
// Every line of the journal at `path` and of its older file (".1"), the older first; lines that
// do not read (a hand edit, a line cut short by a full disk) are passed over. A file that cannot
// be read has no lines.
std::vector<JournalEntry> readJournal(const std::string& path);
// The lines of the journal at `path` from its last carried lines on, read from the file's end:
// all that openAlertsIn needs to give what it gives from the whole journal, and a few tens of
// KiB however long the file. A file without carried lines (begun by an older version, or too
// young for any) is read whole, and so is the older file before it.
std::vector<JournalEntry> readJournalTail(const std::string& path);

// The journal of a settings file, in its folder: "CorDravel.log" for "CorDravelconfig.INI", the
// window's, and "NAME.log" for any other "NAME.EXT", so that two jobs in one folder never take
// up each other's alerts.
std::string journalPathFor(const std::string& settingsPath);

// The line's parts, exposed for their tests.
std::string journalTime(std::time_t t);
// The moment a journalTime text names (its offset applied); nothing for any other text.
std::optional<std::time_t> readJournalTime(std::string_view text);
std::string journalValue(std::string_view value);
std::string journalLine(std::time_t t, std::string_view event, const JournalFields& fields);

} // namespace cd
