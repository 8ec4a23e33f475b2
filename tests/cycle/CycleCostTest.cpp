// What a cycle leaves undone: a skipped run opens no photo, and the preview is decoded only for
// a window that shows it.

#include "platform/widgets/Picture.h"
#include "support/CycleSettings.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::clickAggiorna;
using test::CycleSettings;
using test::FormFixture;
using test::readFile;
using test::setMtime;
using test::TempDir;
using test::typeInto;
using test::writeFile;

// The main window set up to publish a 64 x 48 cut-out of a 200 x 150 photo at 128 x 96.
class CycleCost : public ::testing::Test {
protected:
    void SetUp() override {
        typeInto(*f.form1, cycle);
        ASSERT_TRUE(f.errors().empty());
    }

    std::vector<std::string> aggiorna() { return clickAggiorna(f); }

    const JpegPicture* preview() const {
        return dynamic_cast<const JpegPicture*>(f.form1->Image1->Picture().get());
    }
    // Whether the preview's photo holds its decode for the view's present size.
    bool decodedForView() const {
        const TImage& view = *f.form1->Image1;
        return preview()->photo().decodedScale() ==
               PreviewPhoto::scaleFor(preview()->width(), preview()->height(), view.width(),
                                      view.height());
    }

    FormFixture f;
    TempDir work;
    TempDir out;
    const CycleSettings cycle{.workFolder = work.path(), .outFolder = out.path()};
};

TEST_F(CycleCost, ASkippedRunOpensNoPhoto) {
    const std::string a = work.file("a.jpg");
    test::writeJpeg(a, 200, 150);
    setMtime(a, 1700000000, 123456789);
    ASSERT_TRUE(aggiorna().empty());
    ASSERT_EQ(f.shell.scripts.size(), 1u);

    // Same name, size and write time, but no longer a JPEG: only a run that reads it fails.
    writeFile(a, std::string(readFile(a).size(), 'x'));
    setMtime(a, 1700000000, 123456789);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(f.form1->Label4->Caption(), "Pronto");
    EXPECT_EQ(f.shell.scripts.size(), 1u);

    setMtime(a, 1700000000, 123456790);
    EXPECT_EQ(aggiorna(), std::vector<std::string>{"JPEG error #53."});
}

enum class Window { NeverShown, Minimised, Shown };

std::ostream& operator<<(std::ostream& os, Window w) {
    return os << (w == Window::NeverShown  ? "never shown"
                  : w == Window::Minimised ? "minimised"
                                           : "shown");
}

class PreviewDecode : public CycleCost, public ::testing::WithParamInterface<Window> {};

TEST_P(PreviewDecode, OnlyAPreviewOnScreenIsDecodedAndTheFileIsTheSame) {
    test::writeJpeg(work.file("a.jpg"), 200, 150);
    // The same cycle in a window nobody looks at gives the bytes to compare with.
    std::string expected;
    {
        FormFixture other;
        CycleSettings ref = cycle;
        ref.name = "ref";
        typeInto(*other.form1, ref);
        other.form1->BitBtn4->click();
        ASSERT_TRUE(other.errors().empty());
        expected = readFile(out.file("ref.jpg"));
    }

    TForm1& w = *f.form1;
    if (GetParam() != Window::NeverShown) w.show();
    if (GetParam() == Window::Minimised) w.SetWindowState(TForm::WindowState::Minimized);
    ASSERT_TRUE(aggiorna().empty());
    EXPECT_EQ(readFile(out.file("cam.jpg")), expected);
    ASSERT_TRUE(preview());
    if (GetParam() == Window::Shown) {
        // Made during the cycle, for the size the paint asks for.
        EXPECT_TRUE(decodedForView());
    } else {
        // Whatever the event loop delivers meanwhile, a window off screen decodes nothing.
        QApplication::processEvents();
        QApplication::sendPostedEvents();
        EXPECT_EQ(preview()->photo().decodedScale(), 0);
    }

    // Shown at last, it is drawn as a paint alone would have drawn it.
    w.show();
    w.SetWindowState(TForm::WindowState::Normal);
    const QImage drawn = w.Image1->grab().toImage();
    EXPECT_EQ(preview()->renderedSize(), w.Image1->size());
    const auto fresh = JpegPicture::fromBytes(preview()->bytes());
    EXPECT_EQ(drawn.convertToFormat(QImage::Format_RGB888),
              fresh->render(w.Image1->width(), w.Image1->height())
                  .convertToFormat(QImage::Format_RGB888));
}

INSTANTIATE_TEST_SUITE_P(States, PreviewDecode,
                         ::testing::Values(Window::NeverShown, Window::Minimised, Window::Shown));

// With the preview on screen its decode runs on beside the rest of the run: when the upload
// script starts, the final file is in place and the preview's rendering has not been waited
// for; the paint waits for it and draws what a paint alone would have drawn.
TEST_F(CycleCost, ThePreviewsDecodeNeverDelaysTheFinalFile) {
    TForm1& w = *f.form1;
    w.show();
    test::writeJpeg(work.file("a.jpg"), 200, 150);
    bool finalInPlace = false;
    bool previewPending = false;
    f.shell.onScript = [&] {
        struct stat st {};
        finalInPlace = stat(out.file("cam.jpg").c_str(), &st) == 0;
        previewPending = preview() && preview()->photo().decodingAhead();
    };
    ASSERT_TRUE(aggiorna().empty());
    EXPECT_TRUE(finalInPlace);
    EXPECT_TRUE(previewPending);

    const QImage drawn = w.Image1->grab().toImage();
    ASSERT_TRUE(preview());
    EXPECT_FALSE(preview()->photo().decodingAhead());
    EXPECT_EQ(preview()->renderedSize(), w.Image1->size());
    const auto fresh = JpegPicture::fromBytes(preview()->bytes());
    EXPECT_EQ(drawn.convertToFormat(QImage::Format_RGB888),
              fresh->render(w.Image1->width(), w.Image1->height())
                  .convertToFormat(QImage::Format_RGB888));
}

// A photo whose header reads well and whose decoding fails at its start (no quantisation
// tables).
std::string undecodablePhoto() {
    const std::vector<unsigned char> j = test::withoutQuantTables(test::makeJpeg(200, 150));
    return {j.begin(), j.end()};
}

// The preview's decode on its second thread is joined before the error leaves the handler: the
// failure is the one the photo or the field gives, once, and the next run works.
TEST_F(CycleCost, AFailingRunWithThePreviewOnScreenEndsAsWithoutIt) {
    TForm1& w = *f.form1;
    w.show();
    test::writeJpeg(work.file("a.jpg"), 160, 120);
    setMtime(work.file("a.jpg"), 1700000000);
    ASSERT_TRUE(aggiorna().empty());
    const PicturePtr first = w.Image1->Picture();

    writeFile(work.file("b.jpg"), undecodablePhoto());
    setMtime(work.file("b.jpg"), 1700000010);
    EXPECT_EQ(aggiorna(), std::vector<std::string>{"JPEG error #52."});
    EXPECT_EQ(w.Image1->Picture(), first);

    test::writeJpeg(work.file("c.jpg"), 240, 180);
    setMtime(work.file("c.jpg"), 1700000020);
    w.Edit6->blockSignals(true);
    auto onChange = std::move(w.Edit6->OnChange);
    w.Edit6->OnChange = nullptr;
    w.Edit6->SetText("6x");
    EXPECT_EQ(aggiorna(), std::vector<std::string>{"'6x' is not a valid integer value."});
    ASSERT_TRUE(preview());
    EXPECT_EQ(preview()->width(), 240);
    EXPECT_TRUE(decodedForView());

    w.Edit6->SetText("64");
    w.Edit6->OnChange = std::move(onChange);
    w.Edit6->blockSignals(false);
    setMtime(work.file("c.jpg"), 1700000030);
    EXPECT_TRUE(aggiorna().empty());
    EXPECT_EQ(w.Label4->Caption(), "Pronto");
}

} // namespace
} // namespace cd
