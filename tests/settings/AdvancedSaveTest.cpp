#include "settings/Advanced.h"

#include "support/FormFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cd {
namespace {

using test::FormFixture;
using test::readFile;
using test::writeFile;

// The bytes of the [Avanzate] section as they stand in the file: its header line up to the
// next section header or the end.
std::string advancedBlock(const std::string& file) {
    const std::size_t from = file.find("[Avanzate]");
    if (from == std::string::npos) return "<none>";
    std::size_t to = from;
    do {
        to = file.find('\n', to);
        if (to == std::string::npos) return file.substr(from);
        ++to;
    } while (to < file.size() && file[to] != '[');
    return file.substr(from, to - from);
}

struct SaveCase {
    const char* what;
    const char* file;
};

std::ostream& operator<<(std::ostream& os, const SaveCase& c) {
    return os << c.what;
}

class AdvancedKeptBySave : public ::testing::TestWithParam<SaveCase> {};

// "Salva impostazioni" writes the window's keys and leaves the section exactly as it was, also
// where its keys share names with the window's and where it comes before the window's sections.
TEST_P(AdvancedKeptBySave, SectionUnchanged) {
    const SaveCase& c = GetParam();
    FormFixture f(false);
    const std::string ini = f.cwd.file("CorDravelconfig.INI");
    writeFile(ini, c.file);
    const AdvancedSettings before = loadAdvancedSettings(ini);
    f.create();
    f.form1->Edit3->SetText("15");
    f.form1->Edit9->SetText("webcam");
    f.form1->BitBtn1->click();
    ASSERT_TRUE(f.errors().empty());

    const std::string after = readFile(ini);
    EXPECT_EQ(advancedBlock(after), advancedBlock(c.file));
    EXPECT_EQ(loadAdvancedSettings(ini), before);
    EXPECT_NE(after.find("Tempo=15"), std::string::npos) << "the window's keys are saved";
    EXPECT_NE(after.find("Nome=webcam"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvancedKeptBySave,
    ::testing::Values(
        SaveCase{"at the end, with comments and blanks",
                 "[Automatico]\nTempo=60\n[Avanzate]\n; avvisi\nAllarme = allarme.sh \n"
                 "AllarmeMinuti=30\n\nSpazioMinimoMB=0\n"},
        SaveCase{"alone in the file: the window's sections come after it",
                 "[Avanzate]\nAllarmeMinuti=5\nArchivioGiorni=abc\n"},
        SaveCase{"between sections, keys named like the window's, CRLF",
                 "[Immagine finale]\r\nNome=prima\r\n[Avanzate]\r\nNome=non mio\r\n"
                 "Tempo=99\r\nAllarme=\"/opt/a b/allarme\"\r\n[Automatico]\r\nTempo=60\r\n"}));

} // namespace
} // namespace cd
