#include "publisher/PublisherProcess.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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

// A destination in a folder of the machine (a mounted web root): its public copy's path.
std::string fileDestination(const std::string& folder) {
    return "file://" + folder + "/";
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The window's uploads run on a thread of their own and end through its loop: delivered until
// none is in flight or waiting. A bound on a copy within this machine, not a timing assertion.
bool awaitUploads(test::FormFixture& f) {
    Uploader& uploads = f.form1->runReporter().uploader();
    for (int i = 0; i < 400 && !uploads.idle(); ++i)
        f.loop.awaitDescriptors(25);
    return uploads.idle();
}

std::string withDestinations(const std::string& settings, const std::vector<std::string>& urls) {
    std::string text = settings + "[Avanzate]\n";
    for (std::size_t i = 0; i < urls.size(); ++i)
        text += "Destinazione" + std::to_string(i + 1) + "=" + urls[i] + "\n";
    return text;
}

// The same settings and photo, each front end with a destination of its own, at one moment:
// the public copies are the same bytes, and those of the final file.
TEST(PublisherAndWindow, UploadTheSameBytes) {
    const std::time_t moment = 1766417405;
    TempDir job, work, outPublisher, outWindow, toPublisher, toWindow;
    const Bytes photo = test::makeJpeg(640, 480);
    writeFile(work.file("a.jpg"), std::string(photo.begin(), photo.end()));
    writeFile(job.file("CorDravelconfig.INI"),
              withDestinations(settingsText(work.path(), outPublisher.path(), true),
                               {fileDestination(toPublisher.path())}));
    PublisherProcess publisher({std::to_string(moment), "--once"}, job.path(), windowsEnvironment(),
                               CD_STILL_CLOCK_PUBLISHER);
    ASSERT_EQ(publisher.wait(), 0) << publisher.err();

    test::FormFixture f(false, moment);
    writeFile(f.cwd.file("CorDravelconfig.INI"),
              withDestinations(settingsText(work.path(), outWindow.path(), true),
                               {fileDestination(toWindow.path())}));
    f.create();
    ASSERT_EQ(test::clickAggiorna(f), std::vector<std::string>{});
    ASSERT_TRUE(awaitUploads(f));

    const Bytes sent = bytesOf(toPublisher.file("cam.jpg"));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent, bytesOf(outPublisher.file("cam.jpg")));
    EXPECT_EQ(bytesOf(toWindow.file("cam.jpg")), sent);
}

// The publisher reaches one destination of two; the other's folder is missing. Once it is
// there, the window started on the same job and folder at the same moment sends the image to
// the destination that missed it, and not again to the one that has it (the record kept
// beside the journal says which).
TEST(PublisherAndWindow, ARestartSendsWhatADestinationMissed) {
    const std::time_t moment = 1766417405;
    TempDir work, out, reached, missed;
    const std::string missedFolder = missed.file("www");
    const Bytes photo = test::makeJpeg(640, 480);
    writeFile(work.file("a.jpg"), std::string(photo.begin(), photo.end()));
    test::FormFixture f(false, moment);
    writeFile(f.cwd.file("CorDravelconfig.INI"),
              withDestinations(settingsText(work.path(), out.path(), false),
                               {fileDestination(reached.path()), fileDestination(missedFolder)}));

    PublisherProcess publisher({std::to_string(moment), "--once"}, f.cwd.path(),
                               windowsEnvironment(), CD_STILL_CLOCK_PUBLISHER);
    ASSERT_EQ(publisher.wait(), 3) << publisher.err();
    const ino_t first = inodeOf(reached.file("cam.jpg"));
    ASSERT_NE(first, 0u) << publisher.err();

    ASSERT_EQ(::mkdir(missedFolder.c_str(), 0755), 0);
    f.create();
    ASSERT_EQ(test::clickAggiorna(f), std::vector<std::string>{});
    ASSERT_TRUE(awaitUploads(f));
    EXPECT_EQ(bytesOf(missedFolder + "/cam.jpg"), bytesOf(out.file("cam.jpg")));
    EXPECT_EQ(bytesOf(reached.file("cam.jpg")), bytesOf(out.file("cam.jpg")));
    EXPECT_EQ(inodeOf(reached.file("cam.jpg")), first)
        << "sent again\n"
        << test::readFile(f.cwd.file("CorDravel.log"));
}

} // namespace
} // namespace cd
