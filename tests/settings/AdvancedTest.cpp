#include "settings/Advanced.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cd {
namespace {

using test::TempDir;
using test::writeFile;

struct AdvancedCase {
    const char* what;
    const char* file; // nullptr: no settings file
    AdvancedSettings expected;
};

std::ostream& operator<<(std::ostream& os, const AdvancedCase& c) {
    return os << c.what;
}

// The folder the settings file is in stands for "D" in the expected alert command.
const char* const kDir = "<settings folder>";

AdvancedSettings with(const std::string& command, std::int64_t staleS,
                      std::optional<std::int64_t> mib, int days,
                      std::vector<AdvancedSettings::Ignored> ignored = {}) {
    AdvancedSettings a;
    a.alarmCommand = command;
    a.staleAfterSeconds = staleS;
    a.minFreeMiB = mib;
    a.archiveDays = days;
    a.ignored = std::move(ignored);
    return a;
}

class AdvancedLoad : public ::testing::TestWithParam<AdvancedCase> {};

TEST_P(AdvancedLoad, ReadsTheSection) {
    const AdvancedCase& c = GetParam();
    TempDir dir;
    const std::string ini = dir.file("CorDravelconfig.INI");
    if (c.file) writeFile(ini, c.file);
    AdvancedSettings expected = c.expected;
    if (expected.alarmCommand.starts_with(kDir))
        expected.alarmCommand.replace(0, std::string(kDir).size(), dir.path());
    EXPECT_EQ(loadAdvancedSettings(ini), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvancedLoad,
    ::testing::Values(
        AdvancedCase{"no file", nullptr, with("", 0, std::nullopt, 0)},
        AdvancedCase{"no section", "[Automatico]\nTempo=60\n", with("", 0, std::nullopt, 0)},
        AdvancedCase{"every key",
                     "[Automatico]\nTempo=60\n[Avanzate]\nAllarme=allarme.sh\nAllarmeMinuti=30\n"
                     "SpazioMinimoMB=500\nArchivioGiorni=7\n",
                     with("<settings folder>/allarme.sh", 1800, 500, 7)},
        AdvancedCase{"names without regard to case", "[AVANZATE]\nallarmeminuti=2\n",
                     with("", 120, std::nullopt, 0)},
        AdvancedCase{"absolute command", "[Avanzate]\nAllarme=/usr/local/bin/avvisa\n",
                     with("/usr/local/bin/avvisa", 0, std::nullopt, 0)},
        AdvancedCase{"command in a subfolder, with a blank",
                     "[Avanzate]\nAllarme=script/il mio allarme.sh\n",
                     with("<settings folder>/script/il mio allarme.sh", 0, std::nullopt, 0)},
        AdvancedCase{"command only blanks", "[Avanzate]\nAllarme=   \n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{"zero floor is off, not the default", "[Avanzate]\nSpazioMinimoMB=0\n",
                     with("", 0, 0, 0)},
        AdvancedCase{"empty values are unset",
                     "[Avanzate]\nAllarmeMinuti=\nSpazioMinimoMB=\nArchivioGiorni=\n",
                     with("", 0, std::nullopt, 0)},
        AdvancedCase{"the largest minutes do not overflow",
                     "[Avanzate]\nAllarmeMinuti=2147483647\n",
                     with("", std::int64_t{2147483647} * 60, std::nullopt, 0)},
        AdvancedCase{"hex as every integer of the file", "[Avanzate]\nArchivioGiorni=$1E\n",
                     with("", 0, std::nullopt, 30)},
        AdvancedCase{"bad values are not used and are listed",
                     "[Avanzate]\nAllarmeMinuti=mezz'ora\nSpazioMinimoMB=-1\n"
                     "ArchivioGiorni=99999999999\n",
                     with("", 0, std::nullopt, 0,
                          {{"AllarmeMinuti", "mezz'ora"},
                           {"SpazioMinimoMB", "-1"},
                           {"ArchivioGiorni", "99999999999"}})},
        AdvancedCase{"a bad value leaves the others",
                     "[Avanzate]\nAllarmeMinuti=-5\nArchivioGiorni=3\n",
                     with("", 0, std::nullopt, 3, {{"AllarmeMinuti", "-5"}})},
        AdvancedCase{"keys of other sections do not count",
                     "[Automatico]\nAllarmeMinuti=5\nAllarme=x.sh\n[Avanzate]\n",
                     with("", 0, std::nullopt, 0)}));

} // namespace
} // namespace cd
