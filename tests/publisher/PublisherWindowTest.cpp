#include "publisher/PublisherProcess.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace cd {
namespace {

using test::Bytes;
using test::bytesOf;
using test::namesIn;
using test::PublisherProcess;
using test::TempDir;
using test::writeFile;

std::string settingsText(const std::string& work, const std::string& out, bool withTime) {
    return "[Immagine iniziale]\nCartelladilavoro=" + work +
           "\nNome=00\n"
           "[Selezione]\nX=210\nY=140\nLarghezza=170\nAltezza=110\n"
           "[Immagine finale]\nLarghezza=300\nAltezza=190\nCartella=" +
           out + "\nNome=cam\nTestosuimm=Camera 1\nOrasuimm=" + (withTime ? "1" : "0") +
           "\n[Automatico]\nTempo=60\n";
}

// The one file of `folder` other than cam.jpg.
std::string sequenceName(const std::string& folder) {
    for (const std::string& name : namesIn(folder))
        if (name != "cam.jpg") return name;
    return "";
}

// In the locale and time zone the window runs in here.
std::vector<std::string> windowsEnvironment() {
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", "LANG="};
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    return env;
}

// The window's files for the same settings, with "Salva seq." ticked, its clock at `t`.
void publishFromTheWindow(const std::string& work, const std::string& out, bool withTime,
                          std::time_t t) {
    test::FormFixture f(false, t);
    writeFile(f.cwd.file("CorDravelconfig.INI"), settingsText(work, out, withTime));
    f.create();
    f.form1->CheckBox2->SetChecked(true);
    ASSERT_EQ(test::clickAggiorna(f), std::vector<std::string>{});
}

// The same settings file and photo, published by the program without a window and by the
// window's "Aggiorna" with "Salva seq." ticked, both with the wall clock at the same moment:
// the same bytes under the same names, the stamp's time and the copy's name included.
TEST(PublisherAndWindow, PublishTheSameBytes) {
    const std::time_t moment = 1766417405; // 2025-12-22 15:30:05 UTC
    for (const bool withTime : {false, true}) {
        TempDir job, work, outPublisher, outWindow;
        const Bytes photo = test::makeJpeg(640, 480);
        writeFile(work.file("a.jpg"), std::string(photo.begin(), photo.end()));
        writeFile(job.file("CorDravelconfig.INI"),
                  settingsText(work.path(), outPublisher.path(), withTime));

        PublisherProcess publisher({std::to_string(moment), "--once", "--sequence"}, job.path(),
                                   windowsEnvironment(), CD_STILL_CLOCK_PUBLISHER);
        ASSERT_EQ(publisher.wait(), 0) << publisher.err();
        const std::string sequence = sequenceName(outPublisher.path());
        ASSERT_FALSE(sequence.empty());

        publishFromTheWindow(work.path(), outWindow.path(), withTime, moment);
        EXPECT_EQ(namesIn(outWindow.path()), namesIn(outPublisher.path())) << "time " << withTime;
        EXPECT_EQ(bytesOf(outWindow.file("cam.jpg")), bytesOf(outPublisher.file("cam.jpg")))
            << "time " << withTime;
        EXPECT_EQ(bytesOf(outWindow.file(sequence)), bytesOf(outPublisher.file(sequence)))
            << "time " << withTime;
    }
}

// The shipped program itself, on the real clock, with a stamp that shows no time: the final
// file is the window's byte for byte, whatever second each ran in, and the copy beside it holds
// the same bytes.
TEST(PublisherAndWindow, TheShippedProgramPublishesTheWindowsFinalFile) {
    TempDir job, work, outPublisher, outWindow;
    const Bytes photo = test::makeJpeg(640, 480);
    writeFile(work.file("a.jpg"), std::string(photo.begin(), photo.end()));
    writeFile(job.file("CorDravelconfig.INI"),
              settingsText(work.path(), outPublisher.path(), false));

    PublisherProcess publisher({"--once", "--sequence"}, job.path(), windowsEnvironment());
    ASSERT_EQ(publisher.wait(), 0) << publisher.err();
    const std::string sequence = sequenceName(outPublisher.path());
    ASSERT_EQ(namesIn(outPublisher.path()).size(), 2u);
    EXPECT_EQ(sequence.rfind("cam_", 0), 0u) << sequence;

    publishFromTheWindow(work.path(), outWindow.path(), false, 1766417405);
    EXPECT_EQ(bytesOf(outPublisher.file("cam.jpg")), bytesOf(outWindow.file("cam.jpg")));
    EXPECT_EQ(bytesOf(outPublisher.file(sequence)), bytesOf(outPublisher.file("cam.jpg")));
}

} // namespace
} // namespace cd
