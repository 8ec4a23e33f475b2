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

// What each start hands on: the job folder's script, else the executable's, in its folder;
// nothing without one or when the job folder's is refused.
TEST(UploadStep, HandsOnTheScriptFoundToRunInItsFolder) {
    struct Case {
        const char* name;
        const char* job;  // "script", "open" (group-writable), "folder" (a folder of that name), ""
        const char* exe;  // likewise
        const char* runs; // "job", "exe" or "" (nothing)
    } cases[] = {
        {"both", "script", "script", "job"},
        {"the job folder's only", "script", "", "job"},
        {"beside the executable only", "", "script", "exe"},
        {"neither", "", "", ""},
        {"a folder of that name, then a script", "folder", "script", "exe"},
        {"a folder of that name alone", "folder", "", ""},
        {"the job folder's refused", "open", "script", ""},
    };
    for (const Case& c : cases) {
        TempDir job, exe;
        for (auto [dir, what] : {std::pair{&job, c.job}, std::pair{&exe, c.exe}}) {
            const std::string kind = what;
            if (kind == "script" || kind == "open")
                writeFile(dir->file(kUploadScriptName), "true\n");
            if (kind == "open") chmod(dir->file(kUploadScriptName).c_str(), 0664);
            if (kind == "folder") mkdir(dir->file(kUploadScriptName).c_str(), 0755);
        }
        Recorded runner;
        UploadStep step(runner, job.path(), exe.path());
        step.start();
        const std::string runs = c.runs;
        if (runs.empty()) {
            EXPECT_TRUE(runner.runs.empty()) << c.name;
            continue;
        }
        const TempDir& dir = runs == "job" ? job : exe;
        ASSERT_EQ(runner.runs.size(), 1u) << c.name;
        EXPECT_EQ(runner.runs[0].first, dir.file(kUploadScriptName)) << c.name;
        EXPECT_EQ(runner.runs[0].second, dir.path()) << c.name;
    }
}

// The front end hears what the step finds at its first look and when it changes, not at each
// start.
TEST(UploadStep, TellsWhatItFindsFirstAndWhenItChanges) {
    TempDir job, exe;
    Recorded runner;
    std::vector<ScriptLookup> told;
    UploadStep step(runner, job.path(), exe.path(),
                    [&](const ScriptLookup& lookup) { told.push_back(lookup); });
    const std::string own = job.file(kUploadScriptName);
    step.look();
    step.start();
    writeFile(own, "true\n");
    chmod(own.c_str(), 0666);
    step.start();
    step.start();
    chmod(own.c_str(), 0644);
    step.start();
    step.look();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], ScriptLookup{});
    EXPECT_EQ(told[1].refused, own);
    EXPECT_EQ(told[1].reason, "its group and everybody may change it (chmod go-w)");
    EXPECT_FALSE(told[1].script);
    EXPECT_EQ(told[2], (ScriptLookup{own, "", ""}));
    EXPECT_EQ(runner.runs.size(), 1u);
}

// Through the real supervision: a missing script or a folder of that name starts nothing.
TEST(UploadStep, NothingIsStartedWithoutARegularScript) {
    VirtualEventLoop loop;
    SupervisedScripts scripts(loop, std::nullopt);
    TempDir missing, folder;
    mkdir(folder.file(kUploadScriptName).c_str(), 0755);
    for (const TempDir* dir : {&missing, &folder}) {
        UploadStep step(scripts, dir->path(), dir->path());
        step.start();
        EXPECT_FALSE(scripts.running());
    }
    errno = 0;
    EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << "no child started";
}

} // namespace
} // namespace cd
