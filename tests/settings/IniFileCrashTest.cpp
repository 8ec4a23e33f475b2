// A save cut short must never cost the settings: a writer killed at any moment leaves the old
// file or the new one, complete, and its temporary file goes with the next write. Writing key
// by key, the keys saved before the kill are new and the rest old; a save of all keys at once
// leaves all of them old or all of them new.
#include "settings/IniFile.h"

#include "support/KillLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace cd {
namespace {

constexpr int kKeys = 17;
constexpr int kKills = 200;

std::string sectionOf(int k) {
    return k < 6 ? "Prima" : k < 12 ? "Seconda" : "Terza";
}
std::string keyOf(int k) {
    return "Chiave" + std::to_string(k);
}

// Lengths vary with the round, so a file cut short cannot pass for a whole one.
std::string valueOf(long round, int k) {
    return "r" + std::to_string(round) + "-k" + std::to_string(k) + "-" +
           std::string(static_cast<std::size_t>((round * 7 + k) % 90), 'x');
}

std::optional<long> roundOf(const std::string& value, int k) {
    long round = 0;
    int key = -1;
    int used = 0;
    if (std::sscanf(value.c_str(), "r%ld-k%d-%n", &round, &key, &used) != 2 || key != k)
        return std::nullopt;
    if (value != valueOf(round, k)) return std::nullopt;
    return round;
}

// The exact text this sequence of writes gives for the given rounds and kill count.
std::string expectedText(const std::vector<long>& rounds, int kills) {
    std::string text;
    std::string current;
    for (int k = 0; k < kKeys; ++k) {
        if (sectionOf(k) != current) {
            current = sectionOf(k);
            text += "[" + current + "]\n";
        }
        text += keyOf(k) + "=" + valueOf(rounds[static_cast<std::size_t>(k)], k) + "\n";
    }
    return text + "[Controllo]\nUccisioni=" + std::to_string(kills) + "\n";
}

// Each writer's rounds start past the rounds any writer before it could have reached.
long firstRoundOf(int kill) {
    return kill * 1000000L;
}

int leftovers(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".s.ini.tmp-", 0) == 0) ++n;
    return n;
}

enum class Saves { KeyByKey, AllAtOnce };

// Saves every key, round after round, until killed; calls `ready` after its first write.
void saveForever(const std::string& path, long firstRound, Saves saves,
                 const std::function<void()>& ready) {
    TIniFile ini(path);
    for (long round = firstRound;; ++round) {
        if (saves == Saves::AllAtOnce) {
            std::vector<IniValue> values;
            for (int k = 0; k < kKeys; ++k)
                values.push_back({sectionOf(k), keyOf(k), valueOf(round, k)});
            ini.WriteValues(values);
            if (round == firstRound) ready();
            continue;
        }
        for (int k = 0; k < kKeys; ++k) {
            ini.WriteString(sectionOf(k), keyOf(k), valueOf(round, k));
            if (round == firstRound && k == 0) ready();
        }
    }
}

void PrintTo(Saves s, std::ostream* os) {
    *os << (s == Saves::KeyByKey ? "KeyByKey" : "AllAtOnce");
}

class IniFileCrash : public ::testing::TestWithParam<Saves> {};

TEST_P(IniFileCrash, WriterKilledAtRandomMomentsLeavesACompleteFile) {
    const Saves saves = GetParam();
    test::TempDir dir;
    const std::string path = dir.file("s.ini");
    {
        TIniFile ini(path);
        for (int k = 0; k < kKeys; ++k)
            ini.WriteString(sectionOf(k), keyOf(k), valueOf(0, k));
        ini.WriteInteger("Controllo", "Uccisioni", 0);
    }
    std::vector<long> previous(kKeys, 0);

    int cutMidWrite = 0;
    test::KillLoop loop;
    loop.childIs = "the writer";
    loop.kills = kKills;
    loop.maxReadsBeforeKill = 60;
    loop.child = [&](int kill, const std::function<void()>& ready) {
        saveForever(path, firstRoundOf(kill), saves, ready);
    };
    // The moment of the kill is a random number of whole reads of the file, each of which must
    // find it complete: the writer never touches the last section, so a file cut short or half
    // replaced would not end with it.
    loop.read = [&](int kill) -> std::string {
        const std::string tail = "[Controllo]\nUccisioni=" + std::to_string(kill - 1) + "\n";
        const std::string text = test::readFile(path);
        return text.size() >= tail.size() &&
                       text.compare(text.size() - tail.size(), tail.size(), tail) == 0
                   ? ""
                   : "the file incomplete";
    };
    loop.afterKill = [&](int kill) {
        const long firstRound = firstRoundOf(kill);
        // Every key holds the value of the previous check or one this writer wrote, and the
        // keys of one round form a prefix in saving order.
        TIniFile ini(path);
        std::vector<long> rounds(kKeys);
        for (int k = 0; k < kKeys; ++k) {
            const auto r = roundOf(ini.ReadString(sectionOf(k), keyOf(k), ""), k);
            ASSERT_TRUE(r) << "key " << k << " lost or garbled at kill " << kill;
            const auto idx = static_cast<std::size_t>(k);
            ASSERT_TRUE(*r == previous[idx] || *r >= firstRound)
                << "key " << k << " holds a value nobody wrote at kill " << kill;
            if (k > 0 && saves == Saves::KeyByKey) {
                ASSERT_LE(*r, rounds[idx - 1]) << "keys saved out of order at kill " << kill;
            }
            if (k > 0 && saves == Saves::AllAtOnce) {
                ASSERT_EQ(*r, rounds[idx - 1]) << "a save left half done at kill " << kill;
            }
            rounds[idx] = *r;
        }
        ASSERT_GE(rounds[0], firstRound);
        ASSERT_EQ(test::readFile(path), expectedText(rounds, kill - 1))
            << "file not exactly as a sequence of whole writes leaves it, kill " << kill;

        const int left = leftovers(dir.path());
        ASSERT_LE(left, 1) << "more than the killed writer's own temporary file";
        cutMidWrite += left;
        ini.WriteInteger("Controllo", "Uccisioni", kill);
        ASSERT_EQ(leftovers(dir.path()), 0) << "the next write did not clean up, kill " << kill;
        previous = rounds;
    };
    long long ms = 0;
    ASSERT_NO_FATAL_FAILURE(ms = test::runKillLoop(loop));
    RecordProperty("kills", kKills);
    RecordProperty("cut_mid_write", cutMidWrite);
    RecordProperty("milliseconds", static_cast<int>(ms));
    std::printf("%d kills in %lld ms; %d of them between creating and renaming a temporary file\n",
                kKills, ms, cutMidWrite);
}

INSTANTIATE_TEST_SUITE_P(Saves, IniFileCrash, ::testing::Values(Saves::KeyByKey, Saves::AllAtOnce),
                         [](const ::testing::TestParamInfo<Saves>& p) {
                             return p.param == Saves::KeyByKey ? "KeyByKey" : "AllAtOnce";
                         });

} // namespace
} // namespace cd
