/*
 * Pins down how TIniFile reads and writes an INI file: name lookup and quoting, numbers and flags,
 * line ends, encodings, and refusals that must leave the disk as it was. A test puts bytes into
 * its own TempDir, acts through a TIniFile, and compares the resulting bytes, the values read or
 * the folder's names. Table tests run one body for a row at a time. Work that could hang or needs
 * another user is done in a forked child, whose exit code brings back the verdict. A TIniFile is
 * expected to look at the file anew on each call, so tests may change it in between.
 */
#include "settings/IniFile.h"

#include "platform/sys/Error.h"
#include "support/CasePrinter.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

using test::kPatienceMs;
using test::namesIn;
using test::readFile;
using test::reapWithin;
using test::TempDir;
using test::writeFile;

// ---- reading rules ---------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    const char* file;
    const char* section;
    const char* key;
    const char* expected; // nullptr: the default comes back
};

class ReadRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRules, ValueAsStored) {
    const ReadCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("a.ini"), c.file);
    TIniFile ini(dir.file("a.ini"));
    const std::string got = ini.ReadString(c.section, c.key, "<default>");
    // The default is text that no row stores, so a missing key (expected is nullptr) cannot be
    // mistaken for an empty value, which must come back as an empty string.
    EXPECT_EQ(got, c.expected ? c.expected : "<default>") << c.what;
}

// Names match without regard to case, also beyond ASCII, and the first match counts, for sections
// as for keys. Blanks are trimmed before one pair of equal quotes is removed, so blanks inside the
// quotes stay. Bytes that are not valid UTF-8 are read as Windows-1252: 0x80 gives €, and the
// undefined 0x81 gives U+0081, bytes C2 81. The literal with 0xC7 is split before the letter a
// because a hex escape takes in the hex digits that follow it, and a is one.
const ReadCase kReadCases[] = {
    {"plain", "[S]\nk=v\n", "S", "k", "v"},
    {"section name case", "[Selezione]\nX=1\n", "SELEZIONE", "X", "1"},
    {"key name case", "[S]\nLarghezza=7\n", "S", "larghezza", "7"},
    {"non-ASCII name case", "[Città]\nK=1\n", "CITTÀ", "K", "1"},
    {"blanks around =", "[S]\nk \t=  \tv\n", "S", "k", "v"},
    {"blanks at value ends", "[S]\nk=  a b \t\n", "S", "k", "a b"},
    {"blanks before key and in header", "  [ S ]\n   k=v\n", "S", "k", "v"},
    {"double quotes removed", "[S]\nk=\" a \"\n", "S", "k", " a "},
    {"single quotes removed", "[S]\nk='x'\n", "S", "k", "x"},
    {"only one pair removed", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
    {"unmatched quotes kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
    {"lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
    {"quotes inside kept", "[S]\nk=a\"b\"c\n", "S", "k", "a\"b\"c"},
    {"= in value", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"; in value", "[S]\nk=a;b\n", "S", "k", "a;b"},
    {"comment line", "[S]\n;k=1\nk=2\n", "S", "k", "2"},
    {"indented comment", "[S]\n  ;k=1\n", "S", "k", nullptr},
    {"first duplicate counts", "[S]\nk=1\nK=2\n", "S", "k", "1"},
    {"first duplicate section counts", "[S]\nk=1\n[s]\nk=2\n", "S", "k", "1"},
    {"key of another section", "[A]\nk=1\n[B]\nj=2\n", "B", "k", nullptr},
    {"key before any section", "k=1\n[S]\n", "S", "k", nullptr},
    {"line without =", "[S]\nk\n", "S", "k", nullptr},
    {"CRLF", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", "w"},
    {"no final line end", "[S]\nk=v", "S", "k", "v"},
    {"empty value", "[S]\nk=\n", "S", "k", ""},
    {"blank value", "[S]\nk=   \n", "S", "k", ""},
    {"empty quotes", "[S]\nk=\"\"\n", "S", "k", ""},
    {"missing section", "[S]\nk=v\n", "T", "k", nullptr},
    {"missing key", "[S]\nk=v\n", "S", "j", nullptr},
    {"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\nk=è\n", "S", "k", "è"},
    {"UTF-8 text", "[S]\nk=Ça va €\n", "S", "k", "Ça va €"},
    {"Windows-1252 text",
     "[S]\nk=\xC7"
     "a \x80\n",
     "S", "k", "Ça €"},
    {"Windows-1252 holes kept", "[S]\nk=\x81\x8D\n", "S", "k", "\xC2\x81\xC2\x8D"},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadRules, ::testing::ValuesIn(kReadCases));

TEST(IniFile, MissingFileGivesDefaults) {
    TempDir dir;
    TIniFile ini(dir.file("none.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", "00"), "00");
    EXPECT_EQ(ini.ReadInteger("S", "k", 50), 50);
    EXPECT_TRUE(ini.ReadBool("S", "k", true));
    EXPECT_TRUE(namesIn(dir.path()).empty()) << "reading must not create anything";
}

TEST(IniFile, FolderInPlaceOfFileReadsAsMissing) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("a.ini"));
    TIniFile ini(dir.file("a.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
}

TEST(IniFile, LongValuesAreCutTo2047Characters) {
    TempDir dir;
    const std::string v2047(2047, 'a');
    const std::string v2048 = v2047 + "b";
    // Characters, not bytes: a cut never splits a letter.
    std::string wide;
    // è takes two bytes in UTF-8, so the value is 2048 characters but 4096 bytes long.
    for (int i = 0; i < 2048; ++i)
        wide += "è";
    writeFile(dir.file("a.ini"),
              "[S]\nexact=" + v2047 + "\nlong=" + v2048 + "\nwide=" + wide + "\n");
    TIniFile ini(dir.file("a.ini"));
    EXPECT_EQ(ini.ReadString("S", "exact", ""), v2047);
    EXPECT_EQ(ini.ReadString("S", "long", ""), v2047);
    // 2047 characters of two bytes each make 4094 bytes. A cut after 2047 bytes would leave half a
    // letter at the end.
    EXPECT_EQ(ini.ReadString("S", "wide", ""), wide.substr(0, 2 * 2047));
}

// ---- integers and flags ----------------------------------------------------------------------

struct IntCase {
    const char* stored; // nullptr: key absent
    int expected;
};

void PrintTo(const IntCase& c, std::ostream* os) {
    *os << (c.stored ? "\"" + std::string(c.stored) + "\"" : "absent");
}

class IntegerRules : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntegerRules, ReadInteger) {
    TempDir dir;
    const IntCase& c = GetParam();
    // An absent key still gets its section, so the default comes from the missing key, not from a
    // missing section.
    writeFile(dir.file("a.ini"), c.stored ? std::string("[S]\nX=") + c.stored + "\n" : "[S]\n");
    TIniFile ini(dir.file("a.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "X", 50), c.expected) << (c.stored ? c.stored : "(absent)");
}

// A text that is not wholly a number gives the default 50: 12a, 0x without digits, and 2147483648,
// one past the largest int. Hexadecimal may start with 0x, 0X, $ or x and may fill 32 bits, so
// 0xFFFFFFFF comes out as -1. The smallest int is written -2147483647 - 1 because 2147483648 alone
// does not fit an int. Blanks and quotes are gone before the number is parsed, as the rows for 7
// and 13 show.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerRules,
    ::testing::Values(IntCase{"0x20", 32}, IntCase{"0X20", 32}, IntCase{"$20", 32},
                      IntCase{"x20", 32}, IntCase{"12a", 50}, IntCase{"2147483648", 50},
                      IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", -2147483647 - 1},
                      IntCase{"0xFFFFFFFF", -1}, IntCase{"0x", 50}, IntCase{"-12", -12},
                      IntCase{" 7", 7}, IntCase{"\"13\"", 13}, IntCase{"", 50}, IntCase{"abc", 50},
                      IntCase{nullptr, 50}));

struct BoolCase {
    const char* stored;
    bool defaultValue;
    bool expected;
};

void PrintTo(const BoolCase& c, std::ostream* os) {
    *os << (c.stored ? "\"" + std::string(c.stored) + "\"" : "absent") << ", default "
        << (c.defaultValue ? "true" : "false");
}

class BoolRules : public ::testing::TestWithParam<BoolCase> {};

TEST_P(BoolRules, ReadBool) {
    TempDir dir;
    const BoolCase& c = GetParam();
    writeFile(dir.file("a.ini"), c.stored ? std::string("[S]\nB=") + c.stored + "\n" : "");
    TIniFile ini(dir.file("a.ini"));
    EXPECT_EQ(ini.ReadBool("S", "B", c.defaultValue), c.expected)
        << (c.stored ? c.stored : "(absent)");
}

// 0 is false, while 1, 2 and -1 are true. A text that is no number yields the default, which is
// why the word false is tried with both defaults: it comes back true when the default is true.
INSTANTIATE_TEST_SUITE_P(Table, BoolRules,
                         ::testing::Values(BoolCase{"0", true, false}, BoolCase{"2", false, true},
                                           BoolCase{"-1", false, true},
                                           BoolCase{"false", true, true},
                                           BoolCase{"false", false, false},
                                           BoolCase{"1", false, true}, BoolCase{"", true, true},
                                           BoolCase{nullptr, true, true},
                                           BoolCase{nullptr, false, false}));

// ---- writing ---------------------------------------------------------------------------------

TEST(IniFile, FreshFileFollowsTheOrderOfWrites) {
    TempDir dir;
    TIniFile ini(dir.file("a.ini"));
    ini.WriteString("Uno", "a", "1");
    ini.WriteInteger("Due", "b", -42);
    ini.WriteBool("Due", "c", true);
    ini.WriteBool("Tre", "d", false);
    // Uno already has a section, so e joins it behind a instead of landing at the end of the file.
    ini.WriteString("Uno", "e", "5");
    EXPECT_EQ(readFile(dir.file("a.ini")), "[Uno]\na=1\ne=5\n[Due]\nb=-42\nc=1\n[Tre]\nd=0\n");
}

// One row is a single write: the file before it and the exact bytes it must leave.
struct EditCase {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class WriteRules : public ::testing::TestWithParam<EditCase> {};

TEST_P(WriteRules, FileAfterOneWrite) {
    const EditCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("a.ini"), c.before);
    TIniFile ini(dir.file("a.ini"));
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(readFile(dir.file("a.ini")), c.after) << c.what;
}

// A replaced value leaves the rest of its line alone, and a new key goes behind the last key of
// its section, ahead of blank lines. A Windows-1252 file stays so while it can: à is stored as E0.
// Łódź has letters that set lacks, so the whole file turns into UTF-8, E8 becoming è. In the last
// row C3 A8 was read as Ã¨ because of the lone E8. With E8 gone those two bytes would read as è,
// so the file is stored as UTF-8 to keep Ã¨.
const EditCase kEditCases[] = {
    {"replace in place, rest untouched", "; mine\n[S]\nk=1\nj=2\n", "S", "k", "9",
     "; mine\n[S]\nk=9\nj=2\n"},
    {"keeps the key's spelling and blanks", "[s]\n  KEY =  old\n", "S", "key", "new",
     "[s]\n  KEY =  new\n"},
    {"first duplicate is the one rewritten", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
    {"new key at the end of its section", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
    {"new key in an empty section", "[A]\n[B]\n", "A", "z", "3", "[A]\nz=3\n[B]\n"},
    {"new section at the end", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
    {"last line without end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
    // A lone CR ends no line for the reader: what follows it must start on a line of its own.
    {"last line ending in a lone CR, new key", "[A]\nx=1\r", "A", "y", "2", "[A]\nx=1\r\ny=2\n"},
    {"last line ending in a lone CR, new section", "[A]\nx=1\r", "B", "y", "2",
     "[A]\nx=1\r\n[B]\ny=2\n"},
    {"CRLF file stays CRLF", "[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
    {"byte order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "è", "\xEF\xBB\xBF[A]\nx=è\n"},
    {"Windows-1252 file stays Windows-1252", "[A]\nx=\xE8\ny=1\n", "A", "y", "à",
     "[A]\nx=\xE8\ny=\xE0\n"},
    {"a character Windows-1252 lacks turns the file into UTF-8", "[A]\nx=\xE8\ny=1\n", "A", "y",
     "Łódź", "[A]\nx=è\ny=Łódź\n"},
    {"what is left would read as UTF-8: stored as UTF-8", "[A]\nx=\xC3\xA8\ny=\xE8\n", "A", "y",
     "e", "[A]\nx=Ã¨\ny=e\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, WriteRules, ::testing::ValuesIn(kEditCases));

TEST(IniFile, AwkwardValuesReadBackUnchanged) {
    const std::string v2047(2047, 'z');
    // Several of these would be altered if stored bare, since reading trims outer blanks and
    // removes an outer pair of quotes. A write has to store them in a form that a read turns back
    // into the same text.
    const std::vector<std::string> values = {
        "",         " ",
        "  lead",   "trail  ",
        "\tab\t",   "\"quoted\"",
        "'single'", "\"",
        "'",        "\"a",
        "a\"",      "a \"b\" c",
        "\" x '",   "=",
        "a=b",      "k=v",
        ";",        "; not a comment",
        "[x]",      "[S]",
        "è à ù €",  "Łódź 日本 🙂",
        "00",       "abc",
        "\"\"",     "\" spaced \"",
        v2047,
    };
    TempDir dir;
    TIniFile ini(dir.file("a.ini"));
    for (std::size_t i = 0; i < values.size(); ++i)
        ini.WriteString("S", "k" + std::to_string(i), values[i]);
    ini.WriteString("S", "long", v2047 + "!");
    // A second object reads the keys, so nothing remembered by the writing one can help.
    TIniFile again(dir.file("a.ini"));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(again.ReadString("S", "k" + std::to_string(i), "<missing>"), values[i])
            << "value #" << i << " [" << values[i] << "]";
    // 2048 characters are stored whole but read back by the 2047-character rule.
    EXPECT_EQ(again.ReadString("S", "long", ""), v2047);
    EXPECT_NE(readFile(dir.file("a.ini")).find(v2047 + "!"), std::string::npos);
}

TEST(IniFile, WindowsFileReadAndWrittenBackKeepsItsBytes) {
    // As saved on Windows: CRLF, Windows-1252 ("è" is 0xE8), a comment and a foreign section.
    const std::string original = "; salvato\r\n"
                                 "[Immagine iniziale]\r\n"
                                 "Cartelladilavoro=C:\\Foto\\Citt\xE8\r\n"
                                 "Nome=img.jpg\r\n"
                                 "[Altro]\r\n"
                                 "Chiave = valore \xE8 \r\n";
    TempDir dir;
    writeFile(dir.file("c.ini"), original);
    TIniFile ini(dir.file("c.ini"));
    const std::string folder = ini.ReadString("Immagine iniziale", "Cartelladilavoro", "");
    EXPECT_EQ(folder, "C:\\Foto\\Cittè");
    // Writing back the value just read must not change a byte: è is stored as E8 again, and the
    // blanks around = in the foreign section stay.
    ini.WriteString("Immagine iniziale", "Cartelladilavoro", folder);
    EXPECT_EQ(readFile(dir.file("c.ini")), original);
    ini.WriteString("Immagine iniziale", "Nome", "è.jpg");
    EXPECT_EQ(readFile(dir.file("c.ini")), "; salvato\r\n"
                                           "[Immagine iniziale]\r\n"
                                           "Cartelladilavoro=C:\\Foto\\Citt\xE8\r\n"
                                           "Nome=\xE8.jpg\r\n"
                                           "[Altro]\r\n"
                                           "Chiave = valore \xE8 \r\n");
}

TEST(IniFile, EachCallSeesTheFileAsItIsNow) {
    TempDir dir;
    TIniFile a(dir.file("a.ini"));
    TIniFile b(dir.file("a.ini"));
    a.WriteString("S", "k", "1");
    EXPECT_EQ(b.ReadString("S", "k", ""), "1");
    // The file changes behind both objects. The next read must give 2, and the next write must add
    // j to this text; a copy kept from the first write would put k=1 back.
    writeFile(dir.file("a.ini"), "[S]\nk=2\n");
    EXPECT_EQ(a.ReadString("S", "k", ""), "2");
    b.WriteString("S", "j", "3");
    EXPECT_EQ(readFile(dir.file("a.ini")), "[S]\nk=2\nj=3\n");
}

TEST(IniFile, PermissionBitsSurviveAReplace) {
    TempDir dir;
    writeFile(dir.file("a.ini"), "[S]\nk=1\n");
    ::chmod(dir.file("a.ini").c_str(), 0640);
    TIniFile ini(dir.file("a.ini"));
    ini.WriteString("S", "k", "2");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a.ini").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. A replacement file begins with
    // a mode of its own, so the old 0640 has to be carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(IniFile, SymlinkedFileIsReplacedBehindTheLink) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    writeFile(dir.file("real/a.ini"), "[S]\nk=1\n");
    std::filesystem::create_symlink("real/a.ini", dir.file("link.ini"));
    TIniFile ini(dir.file("link.ini"));
    ini.WriteString("S", "k", "2");
    // Renaming a new file onto the link's own name would leave a regular file here and the old
    // content in the target.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(readFile(dir.file("real/a.ini")), "[S]\nk=2\n");
}

TEST(IniFile, DanglingLinkGetsItsTargetCreatedAndStaysALink) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    std::filesystem::create_symlink("real/a.ini", dir.file("link.ini"));
    TIniFile ini(dir.file("link.ini"));
    ini.WriteString("S", "k", "1");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(readFile(dir.file("real/a.ini")), "[S]\nk=1\n");
    EXPECT_EQ(namesIn(dir.file("real")), std::vector<std::string>{"a.ini"});
}

// ---- many keys at once -----------------------------------------------------------------------

struct ManyCase {
    const char* what;
    std::string before;
    std::vector<IniValue> values;
    std::string after; // what the same writes one by one give
};

class WriteManyRules : public ::testing::TestWithParam<ManyCase> {};

TEST_P(WriteManyRules, EachKeyIsPlacedAsItsOwnWriteWouldPlaceIt) {
    const ManyCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("a.ini"), c.before);
    TIniFile ini(dir.file("a.ini"));
    ini.WriteValues(c.values);
    EXPECT_EQ(readFile(dir.file("a.ini")), c.after) << c.what;
}

// A write sees what the earlier ones left: N finds the n just added and rewrites it, keeping its
// spelling. In the lone CR row [B] is added while the file has no complete line end and gets LF;
// [C] then finds CR LF first and follows it. The UTF-16 rows pass a length because a char pointer
// would stop at the first zero byte: 2 bytes of mark, 8 for [A] and its line end and 8 for x=1
// make 18, and y=2 brings 26. The pair D83D DE42 is 🙂.
const ManyCase kManyCases[] = {
    {"in place, new keys in order, new sections in order",
     "; c\n[A]\nx=1\n\n[B]\ny=2\n",
     {{"A", "x", "9"}, {"A", "n", "1"}, {"C", "z", "3"}, {"A", "m", "2"}, {"D", "w", "4"}},
     "; c\n[A]\nx=9\nn=1\nm=2\n\n[B]\ny=2\n[C]\nz=3\n[D]\nw=4\n"},
    {"a key written twice: the second value, one line",
     "[A]\nx=1\n",
     {{"A", "x", "2"},
      {"A", "n", "a"},
      {"a", "N", "b"},
      {"B", "k", "c"},
      {"b", "K", "d"},
      {"A", "x", "3"}},
     "[A]\nx=3\nn=b\n[B]\nk=d\n"},
    {"keys for an existing section go before the sections added",
     "[A]\nx=1",
     {{"B", "y", "2"}, {"A", "z", "3"}},
     "[A]\nx=1\nz=3\n[B]\ny=2\n"},
    {"the first of duplicate sections takes the new key",
     "[A]\nx=1\n[B]\n[a]\nx=2\n",
     {{"A", "n", "1"}, {"A", "x", "0"}},
     "[A]\nx=0\nn=1\n[B]\n[a]\nx=2\n"},
    // A lone CR at the end, the first line end of the file: once completed to CRLF it decides
    // the line ends of what the later writes add.
    {"lone CR completed, later keys in CRLF",
     "x=1\r",
     {{"B", "y", "2"}, {"C", "z", "3"}},
     "x=1\r\n[B]\ny=2\n[C]\r\nz=3\r\n"},
    {"Windows-1252 stays while every key fits it",
     "[A]\nx=\xE8\n",
     {{"A", "y", "à"}, {"A", "x", "ù"}},
     "[A]\nx=\xF9\ny=\xE0\n"},
    {"a later key Windows-1252 lacks turns the earlier ones into UTF-8 too",
     "[A]\nx=\xE8\n",
     {{"A", "y", "à"}, {"B", "z", "Łódź"}},
     "[A]\nx=è\ny=à\n[B]\nz=Łódź\n"},
    // Once the only byte that made it Windows-1252 is replaced, the file is UTF-8 for the keys
    // after it: "à" goes in as UTF-8, and the older "\xC3\xA8" (read as "Ã¨") turns into
    // its UTF-8 form.
    {"the last Windows-1252 byte gone: UTF-8 from then on",
     "[A]\nx=\xC3\xA8\ny=\xE8\n",
     {{"A", "y", "e"}, {"A", "z", "à"}},
     "[A]\nx=Ã¨\ny=e\nz=à\n"},
    {"UTF-16 little endian stays so",
     std::string("\xFF\xFE[\0A\0]\0\n\0x\0=\0"
                 "1\0\n\0",
                 18),
     {{"A", "x", "è"}, {"A", "y", "2"}},
     std::string("\xFF\xFE[\0A\0]\0\n\0x\0=\0\xE8\0\n\0y\0=\0"
                 "2\0\n\0",
                 26)},
    {"UTF-16 big endian stays so",
     std::string("\xFE\xFF\0[\0A\0]\0\n", 10),
     {{"A", "k", "🙂"}},
     std::string("\xFE\xFF\0[\0A\0]\0\n\0k\0=\xD8\x3D\xDE\x42\0\n", 20)},
    {"UTF-16 cut in the middle of a unit keeps its last byte",
     std::string("\xFF\xFE[\0A\0]\0\n\0!", 11),
     {{"A", "k", "1"}},
     std::string("\xFF\xFE[\0A\0]\0\n\0k\0=\0"
                 "1\0\n\0!",
                 19)},
};

INSTANTIATE_TEST_SUITE_P(Table, WriteManyRules, ::testing::ValuesIn(kManyCases));

TEST(IniFile, AnUnstorableValueAmongManyWritesNothing) {
    TempDir dir;
    const std::string before = "[S]\nk=1\n";
    writeFile(dir.file("a.ini"), before);
    TIniFile ini(dir.file("a.ini"));
    try {
        // The bad value is the third of four, so two good ones come before it. None of them may
        // reach the file, nor may T appear as a new section.
        ini.WriteValues({{"S", "k", "2"}, {"S", "j", "3"}, {"T", "bad", "a\rb"}, {"U", "u", "4"}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.file("a.ini") +
                                             ". The value of bad in [T] holds a line break");
    }
    EXPECT_EQ(readFile(dir.file("a.ini")), before);
    // The folder's names show that the refused save left no temporary file either.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.ini"});
}

// ---- UTF-16 ----------------------------------------------------------------------------------

struct WideReadCase {
    const char* what;
    // A std::string, since UTF-16 text is full of zero bytes that would end a C string.
    std::string file;
    const char* section;
    const char* key;
    const char* expected;
};

class WideReadRules : public ::testing::TestWithParam<WideReadCase> {};

TEST_P(WideReadRules, ValueAsStored) {
    const WideReadCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("a.ini"), c.file);
    EXPECT_EQ(TIniFile(dir.file("a.ini")).ReadString(c.section, c.key, "<default>"), c.expected)
        << c.what;
}

// The lengths count bytes: in the first row 2 for the mark, 6 for [S], 4 for CR LF, 4 for k= and 2
// for è, 18 in all. The pair D83D DE42 is 0x10000 + 0x3D * 0x400 + 0x242 = 0x1F642, one character.
// D83D followed by x has no second half and gives U+FFFD, whose UTF-8 form is EF BF BD. In the
// 17-byte row the last w lacks its second byte and is left out of the value.
INSTANTIATE_TEST_SUITE_P(
    Table, WideReadRules,
    ::testing::Values(
        WideReadCase{"little endian", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE8\0", 18), "s",
                     "K", "è"},
        WideReadCase{"big endian, a surrogate pair",
                     std::string("\xFE\xFF\0[\0S\0]\0\n\0k\0=\xD8\x3D\xDE\x42", 18), "S", "k",
                     "🙂"},
        WideReadCase{"half a pair reads as U+FFFD",
                     std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x3D\xD8x\0", 18), "S", "k",
                     "\xEF\xBF\xBDx"},
        WideReadCase{"a last half unit is no character",
                     std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0w", 17), "S", "k", "v"},
        WideReadCase{"byte order mark alone", std::string("\xFF\xFE", 2), "S", "k", "<default>"}));

// ---- failures --------------------------------------------------------------------------------

// The message names the file, then says why, as the system words it or naming the key.
void expectWriteError(TIniFile& ini, const std::string& section, const std::string& key,
                      const std::string& value, const std::string& reason) {
    // Error alone is caught here: an exception of another type leaves this helper and fails the
    // test in its own right.
    try {
        ini.WriteString(section, key, value);
        ADD_FAILURE() << "no error for [" << section << "] " << key;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ini.FileName() + ". " + reason);
    }
}

TEST(IniFile, ReadOnlyFileIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("CorDravelconfig.INI");
    const std::string before = "[S]\r\nk=1\r\n";
    writeFile(path, before);
    ::chmod(path.c_str(), 0444);
    TIniFile ini(path);
    expectWriteError(ini, "S", "k", "2", "Permission denied");
    expectWriteError(ini, "S", "k", "1", "Permission denied"); // even when nothing would change
    EXPECT_THROW(ini.WriteInteger("S", "n", 3), Error);
    EXPECT_THROW(ini.WriteBool("S", "b", true), Error);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"CorDravelconfig.INI"});
}

TEST(IniFile, PathThatCannotBeMadeFails) {
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    TIniFile underFile(dir.file("plain/a.ini"));
    expectWriteError(underFile, "S", "k", "v", "Not a directory");
    TIniFile noFolder(dir.file("missing/a.ini"));
    expectWriteError(noFolder, "S", "k", "v", "No such file or directory");
    EXPECT_EQ(readFile(dir.file("plain")), "x");
    // A write may create the file but not the folder it should be in: missing must not appear.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"plain"});
}

TEST(IniFile, FolderInPlaceOfFileFails) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("a.ini"));
    TIniFile ini(dir.file("a.ini"));
    expectWriteError(ini, "S", "k", "v", "Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a.ini")));
}

// A pipe in the file's place reads as no file and refuses writes, at once: opening it the
// ordinary way would wait for a writer forever. Run in a child with an alarm, so a regression
// fails instead of hanging the suite.
TEST(IniFile, PipeInPlaceOfFileNeitherHangsNorIsReplaced) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends through _exit, so it runs no destructors and no test framework code: the
    // TempDir belongs to the parent, which still needs the folder afterwards.
    if (child == 0) {
        ::alarm(20);
        TIniFile ini(path);
        if (ini.ReadString("S", "k", "d") != "d" || ini.ReadInteger("S", "k", 50) != 50) ::_exit(1);
        try {
            ini.WriteString("S", "k", "v");
        } catch (const Error& e) {
            ::_exit(std::string(e.what()) == "Unable to write to " + path + ". Not a regular file"
                        ? 0
                        : 3);
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_TRUE(reapWithin(child, &status, kPatienceMs)) << "the child did not end";
    // The alarm's signal kills a hanging child, which then has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung and was ended by its alarm";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read not as missing, 2: no write error, 3: message";
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.ini"});
}

// Writes one key in a child process, as the unprivileged user 65534 when `dropRoot`. Returns
// the child's verdict: 0 the write failed with "Unable to write to <path>. Permission denied",
// 1 it succeeded,
// 2 root could not be given up, 3 another message.
int writeInChild(const std::string& path, bool dropRoot) {
    // The write gets a process of its own because giving up root cannot be undone: the test
    // program itself must stay root for its clean-up and the tests that follow.
    const pid_t child = ::fork();
    // -1 stands for no verdict: fork failed, the child overran its time, or a signal ended it. It
    // matches none of the child's codes, so a caller that expects 0 fails.
    if (child < 0) return -1;
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (dropRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        try {
            TIniFile ini(path);
            ini.WriteString("S", "k", "2");
        } catch (const Error& e) {
            ::_exit(std::string(e.what()) == "Unable to write to " + path + ". Permission denied"
                        ? 0
                        : 3);
        }
        ::_exit(1);
    }
    int status = 0;
    if (!reapWithin(child, &status, kPatienceMs) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What an ordinary user meets in a folder without write permission. Root writes anywhere, so
// under root the attempt is made by a child that has given root up.
TEST(IniFile, UnwritableFolderFails) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    writeFile(path, "[S]\nk=1\n");
    ::chmod(path.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0555);
    const bool root = ::geteuid() == 0;
    if (root) {
        // User 65534 becomes the folder's owner, but mode 0555 gives the owner no write bit
        // either, so the child cannot create a file in it.
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(writeInChild(path, root), 0)
        << "1: no error, 2: could not drop root, 3: other message";
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readFile(path), "[S]\nk=1\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.ini"});
}

// A folder the user may write, holding another user's file that only its owner may write: a
// rename would replace it, so the file's own permission must refuse the write. It needs a
// second user, so the test runs under root, the writer being a child that gave root up.
TEST(IniFile, AnotherUsersFileInAWritableFolderIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    TempDir dir;
    const std::string path = dir.file("a.ini");
    const std::string before = "[S]\nk=1\n";
    writeFile(path, before);
    ::chmod(path.c_str(), 0644); // root's own file, writable by root alone
    // The folder now belongs to the child's user and is writable for it; just the file's owner and
    // its mode 0644 stand in the way.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(writeInChild(path, true), 0)
        << "1: no error, 2: could not drop root, 3: other message";
    EXPECT_EQ(readFile(path), before);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Replacing by rename would leave a file owned by 65534, even with the same content.
    EXPECT_EQ(st.st_uid, 0u) << "the file was replaced by one of the other user";
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.ini"});
}

TEST(IniFile, TextALineCannotHoldIsRefused) {
    // One row is one write with one faulty part; reason is the message after the file name.
    struct Bad {
        const char* section;
        const char* key;
        std::string value;
        const char* reason;
    };
    // A line feed or a lone CR in a value is refused, and so is a NUL; its row gives the length 5,
    // since the literal would otherwise end after nul. Names are checked too: a=b=v would read
    // back as key a with value b=v, and ;k=v as a comment. A rejected key name is quoted as given,
    // blanks included, while the good name k is shown without the blanks around it.
    const Bad cases[] = {
        {"S", "k", "two\nlines", "The value of k in [S] holds a line break"},
        {"S", "k", "cr\rhere", "The value of k in [S] holds a line break"},
        {"S", " k ", "crlf\r\n", "The value of k in [S] holds a line break"},
        {"S", "k", std::string("nul\0x", 5), "The value of k in [S] holds a NUL character"},
        {"S", "k", "bad \xFF utf8", "The value of k in [S] is not UTF-8 text"},
        {"S", "a=b", "v", "The key name \"a=b\" in [S] cannot be stored"},
        {"S", ";k", "v", "The key name \";k\" in [S] cannot be stored"},
        {"S", "[k", "v", "The key name \"[k\" in [S] cannot be stored"},
        {"S", "", "v", "The key name \"\" in [S] cannot be stored"},
        {"S", "  ", "v", "The key name \"  \" in [S] cannot be stored"},
        {"S", "k\n", "v", "The key name \"k\n\" in [S] cannot be stored"},
        {"a]b", "k", "v", "The section name \"a]b\" cannot be stored"},
        {"", "k", "v", "The section name \"\" cannot be stored"},
        {"S\n", "k", "v", "The section name \"S\n\" cannot be stored"},
    };
    TempDir dir;
    const std::string before = "[S]\nk=1\n";
    writeFile(dir.file("a.ini"), before);
    TIniFile ini(dir.file("a.ini"));
    for (const Bad& b : cases)
        expectWriteError(ini, b.section, b.key, b.value, b.reason);
    EXPECT_EQ(readFile(dir.file("a.ini")), before);
}

TEST(IniFile, LeftoverOfAKilledWriterIsRemovedByTheNextWrite) {
    // A killed writer's temporary file sits in a writer slot, which the next write checks by
    // name; one of the random shape earlier versions left waits for the start-up's listing.
    TempDir dir;
    writeFile(dir.file("a.ini"), "[S]\nk=1\n");
    // Of the temporary files set up here, this one alone has both this file's name and a slot
    // ending, so it alone goes with the next write.
    writeFile(dir.file(".a.ini.tmp-writer00"), "[S]\nk=half");
    writeFile(dir.file(".a.ini.tmp-Ab12Cd"), "[S]\nk=half, earlier version");
    writeFile(dir.file(".a.ini.tmp-notours"), "other"); // not a name any writer makes
    writeFile(dir.file(".b.ini.tmp-Ab12Cd"), "other file's");
    writeFile(dir.file(".b.ini.tmp-writer00"), "other file's too");
    TIniFile ini(dir.file("a.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
    ini.WriteString("S", "k", "2");
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{".a.ini.tmp-Ab12Cd", ".a.ini.tmp-notours",
                                        ".b.ini.tmp-Ab12Cd", ".b.ini.tmp-writer00", "a.ini"}));

    // What goes now is .a.ini.tmp-Ab12Cd, with six characters after the dash, and the result
    // counts the files removed. notours has seven characters, and the .b.ini files belong to
    // another settings file.
    EXPECT_EQ(removeIniLeftovers(dir.file("a.ini")), 1);
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{".a.ini.tmp-notours", ".b.ini.tmp-Ab12Cd",
                                        ".b.ini.tmp-writer00", "a.ini"}));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "2");
}

TEST(IniFile, StartUpCleanUpWaitsForAWriterOfTheEarlierShape) {
    // Writers of earlier versions held the folder's lock, not their file's: while one holds it
    // its temporary file may be live, so the clean-up waits for the lock to go.
    TempDir dir;
    writeFile(dir.file("a.ini"), "[S]\nk=1\n");
    writeFile(dir.file(".a.ini.tmp-Zz9Yy8"), "being written");
    // flock needs a descriptor, so the folder is opened like a file; O_DIRECTORY makes the open
    // fail if the path is anything else.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The lock belongs to this open of the folder, not to the process, so a cleaner in the same
    // process that opens the folder itself still has to wait.
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    int removed = -1;
    std::thread cleaner([&] { removed = removeIniLeftovers(dir.file("a.ini")); });
    // The system's own table shows the cleaner waiting for the folder's lock; then the writer
    // renames its file into place and lets go.
    struct stat folderStat {};
    ASSERT_EQ(::fstat(folder, &folderStat), 0);
    // A line of /proc/locks gives the file as major:minor:inode followed by a blank. With the
    // colon and the blank around it, inode 123 does not match 1234 or 5123.
    const std::string waiting = ":" + std::to_string(folderStat.st_ino) + " ";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string locks = readFile("/proc/locks");
        bool blocked = false;
        // Lines of waiting lock requests hold an arrow, so the search takes the text from such an
        // arrow to the end of its line and looks there for the folder's inode. Looking for the
        // inode alone would also match the lock that this test holds.
        for (std::size_t at = locks.find("->"); at != std::string::npos;
             at = locks.find("->", at + 2))
            blocked = blocked || locks.substr(at, locks.find('\n', at) - at).find(waiting) !=
                                     std::string::npos;
        if (blocked) break;
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the cleaner never waited";
        std::this_thread::yield();
    }
    EXPECT_EQ(removed, -1);
    // Renamed while the lock is still held. When the cleaner gets its turn the temporary name is
    // gone, hence the count of 0, and the finished content has taken the place of k=1.
    ASSERT_EQ(::rename(dir.file(".a.ini.tmp-Zz9Yy8").c_str(), dir.file("a.ini").c_str()), 0);
    ::close(folder);
    // Joining before the count is read makes the thread's assignment visible here.
    cleaner.join();
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(readFile(dir.file("a.ini")), "being written");
}

} // namespace
} // namespace cd
