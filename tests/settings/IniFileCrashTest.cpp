// A save cut short must never cost the settings: a writer killed at any moment leaves the old
// file or the new one, complete, and its temporary file goes with the next write.
#include "settings/IniFile.h"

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

int leftovers(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".s.ini.tmp-", 0) == 0) ++n;
    return n;
}

// Saves every key, round after round, until killed; reports on `ready` after its first write.
[[noreturn]] void saveForever(const std::string& path, long firstRound, int ready) {
    try {
        TIniFile ini(path);
        for (long round = firstRound;; ++round) {
            for (int k = 0; k < kKeys; ++k) {
                ini.WriteString(sectionOf(k), keyOf(k), valueOf(round, k));
                if (round == firstRound && k == 0) {
                    const char byte = 1;
                    (void)!::write(ready, &byte, 1);
                    ::close(ready);
                }
            }
        }
    } catch (...) {
    }
    ::_exit(3);
}

TEST(IniFileCrash, WriterKilledAtRandomMomentsLeavesACompleteFile) {
    test::TempDir dir;
    const std::string path = dir.file("s.ini");
    {
        TIniFile ini(path);
        for (int k = 0; k < kKeys; ++k)
            ini.WriteString(sectionOf(k), keyOf(k), valueOf(0, k));
        ini.WriteInteger("Controllo", "Uccisioni", 0);
    }
    std::vector<long> previous(kKeys, 0);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> readsBeforeKill(0, 60);

    int cutMidWrite = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int kill = 1; kill <= kKills; ++kill) {
        const long firstRound = kill * 1000000L;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            saveForever(path, firstRound, fds[1]);
        }
        ::close(fds[1]);
        char byte = 0;
        const ssize_t got = ::read(fds[0], &byte, 1);
        ::close(fds[0]);
        // The moment of the kill is a random number of whole reads of the file, each of which
        // must find it complete: the writer never touches the last section, so a file cut
        // short or half replaced would not end with it.
        const std::string tail = "[Controllo]\nUccisioni=" + std::to_string(kill - 1) + "\n";
        const int reads = readsBeforeKill(rng);
        for (int i = 0; i < reads; ++i) {
            const std::string text = test::readFile(path);
            ASSERT_TRUE(text.size() >= tail.size() &&
                        text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
                << "a read found the file incomplete at kill " << kill;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1) << "the writer failed before its first save";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer stopped on its own (status " << status << ") at kill " << kill;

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
            if (k > 0) {
                ASSERT_LE(*r, rounds[idx - 1]) << "keys saved out of order at kill " << kill;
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
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    RecordProperty("kills", kKills);
    RecordProperty("cut_mid_write", cutMidWrite);
    RecordProperty("milliseconds", static_cast<int>(ms));
    std::printf("%d kills in %lld ms; %d of them between creating and renaming a temporary file\n",
                kKills, static_cast<long long>(ms), cutMidWrite);
}

} // namespace
} // namespace cd
