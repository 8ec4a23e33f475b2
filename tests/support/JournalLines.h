#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cd::test {

// A journal line as read back by a reader written from the format's description alone, not
// from the writer: the time, the event, then fields of key=value where a value is bare up to
// the next blank or in double quotes with backslash escapes.
struct ParsedLine {
    std::string time, event;
    std::vector<std::pair<std::string, std::string>> fields;
    // The value of the first field of that key, or nothing.
    std::optional<std::string> field(const std::string& key) const;
};

// Nothing for a line (with its "\n") that does not follow the format.
std::optional<ParsedLine> parseLine(const std::string& line);
// The text's lines, each with its "\n".
std::vector<std::string> linesOf(const std::string& text);
// Every line of a journal file, parsed; a line that does not parse fails the calling test and
// comes back with the event "<bad line>". A missing file has no lines.
std::vector<ParsedLine> journalEvents(const std::string& path);
// Those lines as the events happened: the copies a writer carried again (carried=, what a
// start takes up, written at a rotation and every so many KiB) left out.
std::vector<ParsedLine> happened(std::vector<ParsedLine> lines);
// The events of those lines, in order, leaving out those not in `only` (all when empty).
std::vector<std::string> eventWords(const std::vector<ParsedLine>& lines,
                                    const std::vector<std::string>& only = {});

} // namespace cd::test
