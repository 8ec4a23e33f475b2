#include "processes/UploadStep.h"

#include "platform/sys/VirtualEventLoop.h"
#include "processes/UploadScript.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::TempDir;
using test::writeFile;

struct Recorded final : ScriptRunner {
    void runScript(const std::string& script, const std::string& workingDir) override {
        runs.emplace_back(script, workingDir);
    }
    std::vector<std::pair<std::string, std::string>> runs;
};

// What each start hands on: the first folder's script, in that folder; nothing without one.
TEST(UploadStep, HandsOnTheFirstFoldersScriptToRunInItsFolder) {
    struct Case {
        const char* name;
        const char* first;  // "script", "folder" (a folder of that name) or "" (none)
        const char* second; // likewise
        const char* runs;   // "first", "second" or "" (nothing)
    } cases[] = {
        {"both", "script", "script", "first"},
        {"first only", "script", "", "first"},
        {"second only", "", "script", "second"},
        {"neither", "", "", ""},
        {"a folder of that name, then a script", "folder", "script", "second"},
        {"a folder of that name alone", "folder", "", ""},
    };
    for (const Case& c : cases) {
        TempDir first, second;
        for (auto [dir, what] : {std::pair{&first, c.first}, std::pair{&second, c.second}}) {
            if (std::string(what) == "script") writeFile(dir->file(kUploadScriptName), "true\n");
            if (std::string(what) == "folder") mkdir(dir->file(kUploadScriptName).c_str(), 0755);
        }
        Recorded runner;
        UploadStep step(runner, {first.path(), second.path()});
        step.start();
        const std::string runs = c.runs;
        if (runs.empty()) {
            EXPECT_TRUE(runner.runs.empty()) << c.name;
            EXPECT_FALSE(step.script()) << c.name;
            continue;
        }
        const TempDir& dir = runs == "first" ? first : second;
        ASSERT_EQ(runner.runs.size(), 1u) << c.name;
        EXPECT_EQ(runner.runs[0].first, dir.file(kUploadScriptName)) << c.name;
        EXPECT_EQ(runner.runs[0].second, dir.path()) << c.name;
        EXPECT_EQ(step.script().value_or(""), dir.file(kUploadScriptName)) << c.name;
    }
}

// Through the real supervision: a missing script or a folder of that name starts nothing.
TEST(UploadStep, NothingIsStartedWithoutARegularScript) {
    VirtualEventLoop loop;
    SupervisedScripts scripts(loop, std::nullopt);
    TempDir missing, folder;
    mkdir(folder.file(kUploadScriptName).c_str(), 0755);
    for (const TempDir* dir : {&missing, &folder}) {
        UploadStep step(scripts, {dir->path()});
        step.start();
        EXPECT_FALSE(scripts.running());
    }
    errno = 0;
    EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << "no child started";
}

} // namespace
} // namespace cd
