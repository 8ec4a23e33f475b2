/*
 * Reads journal text back into events and fields that a test can compare. journalEvents() loads a
 * file, splits it with linesOf() and gives each line to parseLine(); happened() and eventWords()
 * then narrow the result. The functions share no state, but parseLine() needs the single closing
 * newline that linesOf() puts on each line.
 */
#include "support/JournalLines.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace cd::test {

std::optional<std::string> ParsedLine::field(const std::string& key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<ParsedLine> parseLine(const std::string& line) {
    if (line.empty() || line.back() != '\n') return std::nullopt;
    // The one newline is now the last character and serves as an end mark: word() stops on it, so
    // line[i] stays in range after a bare word.
    if (line.find('\n') != line.size() - 1) return std::nullopt;
    std::size_t i = 0;
    auto word = [&]() {
        const std::size_t from = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\n')
            ++i;
        return line.substr(from, i - from);
    };
    ParsedLine p;
    p.time = word();
    if (line[i++] != ' ') return std::nullopt;
    p.event = word();
    while (line[i] == ' ') {
        ++i;
        // A blank with no field after it fails here: in "t ev \n" there is no '=' left to find.
        const std::size_t eq = line.find('=', i);
        if (eq == std::string::npos) return std::nullopt;
        std::string key = line.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (line[i] != '"') {
            value = word();
        } else {
            for (++i;; ++i) {
                if (i >= line.size()) return std::nullopt;
                const char c = line[i];
                if (c == '"') break;
                if (c != '\\') {
                    value += c;
                    continue;
                }
                // A backslash cannot be the last character, since the newline is, so there is one
                // more to read.
                const char e = line[++i];
                if (e == 'n')
                    value += '\n';
                else if (e == 'r')
                    value += '\r';
                else if (e == 't')
                    value += '\t';
                else if (e == '\\' || e == '"')
                    value += e;
                else if (e == 'x') {
                    value += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    // Ends on the second digit, which the loop's own step then passes: \x1b adds
                    // the single byte 0x1B.
                    i += 2;
                } else
                    return std::nullopt;
            }
            ++i;
        }
        p.fields.emplace_back(std::move(key), std::move(value));
    }
    // Text straight after a closing quote, as in k="a"b, ends the loop above and is refused here.
    if (line[i] != '\n') return std::nullopt;
    return p;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l + "\n");
    return lines;
}

std::vector<ParsedLine> journalEvents(const std::string& path) {
    std::vector<ParsedLine> out;
    if (!std::filesystem::exists(path)) return out;
    for (const std::string& line : linesOf(readFile(path))) {
        std::optional<ParsedLine> p = parseLine(line);
        EXPECT_TRUE(p) << "not a journal line: " << line;
        // The expectation does not stop the test, so a placeholder keeps the later lines at their
        // positions.
        out.push_back(p ? std::move(*p) : ParsedLine{"", "<bad line>", {}});
    }
    return out;
}

std::vector<ParsedLine> happened(std::vector<ParsedLine> lines) {
    // Only the presence of the key counts, so an empty carried= is left out too.
    std::erase_if(lines, [](const ParsedLine& l) { return l.field("carried").has_value(); });
    return lines;
}

std::vector<std::string> eventWords(const std::vector<ParsedLine>& lines,
                                    const std::vector<std::string>& only) {
    std::vector<std::string> words;
    for (const ParsedLine& l : lines)
        if (only.empty() || std::find(only.begin(), only.end(), l.event) != only.end())
            words.push_back(l.event);
    return words;
}

} // namespace cd::test
