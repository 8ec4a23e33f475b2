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

// The same settings file and photo, published by the program without a window and by the
// window's "Aggiorna" with "Salva seq." ticked: the same bytes under the same names.
TEST(PublisherAndWindow, PublishTheSameBytes) {
    for (const bool withTime : {false, true}) {
        TempDir job, work, outPublisher, outWindow;
        const Bytes photo = test::makeJpeg(640, 480);
        writeFile(work.file("a.jpg"), std::string(photo.begin(), photo.end()));
        writeFile(job.file("CorDravelconfig.INI"),
                  settingsText(work.path(), outPublisher.path(), withTime));

        // In the locale and time zone the window runs in here.
        const char* tz = std::getenv("TZ");
        std::vector<std::string> env = {"LC_ALL=C.UTF-8", "LANG=", std::string("TZ=") + (tz ? tz : "")};
        if (!tz) env.pop_back();
        const std::time_t before = std::time(nullptr);
        PublisherProcess publisher({"--once", "--sequence"}, job.path(), env);
        ASSERT_EQ(publisher.wait(), 0) << publisher.err();
        const std::time_t after = std::time(nullptr);
        const std::string sequence = sequenceName(outPublisher.path());
        ASSERT_FALSE(sequence.empty());

        // The window's clock at each second the publisher may have stamped, until the sequence
        // names agree: the stamp's time is then the same too.
        bool matched = false;
        for (std::time_t t = before; t <= after && !matched; ++t) {
            TempDir out;
            test::FormFixture f(false, t);
            writeFile(f.cwd.file("CorDravelconfig.INI"),
                      settingsText(work.path(), out.path(), withTime));
            f.create();
            f.form1->CheckBox2->SetChecked(true);
            ASSERT_EQ(test::clickAggiorna(f), std::vector<std::string>{});
            if (sequenceName(out.path()) != sequence) continue;
            matched = true;
            EXPECT_EQ(bytesOf(out.file("cam.jpg")), bytesOf(outPublisher.file("cam.jpg")))
                << "time " << withTime;
            EXPECT_EQ(bytesOf(out.file(sequence)), bytesOf(outPublisher.file(sequence)));
            EXPECT_EQ(namesIn(out.path()), namesIn(outPublisher.path()));
        }
        EXPECT_TRUE(matched) << "no second gave the publisher's name " << sequence;
    }
}

} // namespace
} // namespace cd
