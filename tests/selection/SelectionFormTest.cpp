// "Carica" and the selection handlers on the real main window with fake services. Mouse
// gestures and keystrokes are delivered to the window as the platform delivers them, so the
// stacking of the rectangle over the preview, the disabled preview and the mouse grab all
// take part; the pointer seam says where the pointer is when a handler asks.
#include "platform/sys/Error.h"
#include "platform/widgets/Picture.h"
#include "support/FormFixture.h"
#include "support/JpegFactory.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace cd {
namespace {

using test::FormFixture;
using test::TempDir;

const char* const kWarning = "File non trovato! Controllare la cartella di lavoro.";

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        form().show();
        // The worked examples' state: final size 640 x 480, rectangle 161 x 105 at its design
        // place, no photo yet (so none of these writes moves anything).
        form().Edit10->SetText("640");
        form().Edit11->SetText("480");
        form().Edit6->SetText("640");
        form().Edit7->SetText("480");
        form().SpinEdit1->SetValue(50);
        form().SpinEdit2->SetValue(50);
        form().Shape1->setGeometry(192, 64, 161, 105);
        form().Edit1->SetText(photos.path());
    }

    TForm1& form() { return *f.form1; }

    // A photo of w x h in the working folder, loaded with "Carica".
    void load(int w, int h, const std::string& name = "photo.jpg") {
        test::writeJpeg(photos.file(name), w, h);
        form().Edit2->SetText(name);
        form().Button3->click();
    }

    void mouse(QEvent::Type type, QPoint client, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF global = form().mapToGlobal(QPointF(client));
        QMouseEvent event(type, QPointF(client), QPointF(client), global, button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(form().windowHandle(), &event);
    }

    // Press at one place, move the pointer, release at another.
    void drag(QPoint press, QPoint release, Qt::MouseButton button = Qt::LeftButton) {
        f.pointer.pos = form().mapToGlobal(press);
        mouse(QEvent::MouseButtonPress, press, button, button);
        f.pointer.pos = form().mapToGlobal(release);
        mouse(QEvent::MouseButtonRelease, release, button, Qt::NoButton);
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton) { drag(at, at, button); }

    // Replaces the field's text keystroke by keystroke, as a user would.
    static void type(QWidget* field, const std::string& text) {
        QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        QCoreApplication::sendEvent(field, &selectAll);
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &erase);
        for (char c : text) {
            const QString s(QChar::fromLatin1(c));
            QKeyEvent key(QEvent::KeyPress, s.toUpper().at(0).unicode(), Qt::NoModifier, s);
            QCoreApplication::sendEvent(field, &key);
        }
    }

    // Its signed bounds, as the geometry computes them.
    QRect shape() { return form().Shape1->Bounds(); }
    std::string centre() { return form().SpinEdit1->Text() + "," + form().SpinEdit2->Text(); }

    FormFixture f;
    TempDir photos;
};

// --- Carica --------------------------------------------------------------------------------------

struct PhotoSize {
    const char* name;
    friend void PrintTo(const PhotoSize& v, std::ostream* os) { *os << v.name; }
    int w, h;
    int previewWidth;
};

class CaricaWidthTest : public SelectionTest, public ::testing::WithParamInterface<PhotoSize> {};

TEST_P(CaricaWidthTest, PreviewTakesThePhotosProportions) {
    const PhotoSize& p = GetParam();
    load(p.w, p.h);
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(form().Image1->geometry(), QRect(190, 64, p.previewWidth, 449));
    EXPECT_EQ(form().Label9->Caption(), std::to_string(p.w));
    EXPECT_EQ(form().Label10->Caption(), std::to_string(p.h));
    EXPECT_TRUE(form().Image1->isEnabled());
    ASSERT_NE(form().Image1->Picture(), nullptr);
    EXPECT_EQ(form().Image1->Picture()->width(), p.w);
    // Loading moves neither the centre nor the rectangle.
    EXPECT_EQ(centre(), "50,50");
    EXPECT_EQ(shape(), QRect(192, 64, 161, 105));

    form().Button3->click();
    EXPECT_EQ(form().Image1->width(), p.previewWidth);
}

std::string sizeName(const ::testing::TestParamInfo<PhotoSize>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaricaWidthTest,
                         ::testing::Values(PhotoSize{"P640x480", 640, 480, 598},
                                           PhotoSize{"P800x600", 800, 600, 598},
                                           PhotoSize{"P1024x768", 1024, 768, 598},
                                           PhotoSize{"P3000x2000", 3000, 2000, 673},
                                           PhotoSize{"P1280x720", 1280, 720, 798},
                                           PhotoSize{"P1920x1080", 1920, 1080, 798},
                                           PhotoSize{"Portrait480x640", 480, 640, 336}),
                         sizeName);

// The photo is decoded when the preview paints, stretched over the preview's new bounds.
TEST_F(SelectionTest, PreviewPaintsThePhoto) {
    load(640, 480);
    const QImage shot = form().grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage want =
        form().Image1->Picture()->render(598, 449).convertToFormat(QImage::Format_RGB32);
    for (QPoint at : {QPoint(5, 5), QPoint(300, 20), QPoint(500, 400), QPoint(597, 448)})
        EXPECT_EQ(shot.pixel(QPoint(190, 64) + at), want.pixel(at)) << at.x() << "," << at.y();
}

// A whole header is all "Carica" reads; what the data hold counts only when the preview paints,
// and there the decoder's warnings are ignored and a decoder that gives up leaves a blank view.
TEST_F(SelectionTest, DamagedDataAfterAWholeHeaderLoadsWithoutAMessage) {
    std::vector<unsigned char> photo = test::makeJpeg(640, 480);
    const std::vector<unsigned char> whole = photo;
    // The start of the scan data: behind the SOS marker and its segment.
    std::size_t scan = 2;
    while (!(photo[scan] == 0xFF && photo[scan + 1] == 0xDA))
        scan += 2 + (photo[scan + 2] << 8 | photo[scan + 3]);
    scan += 2 + (photo[scan + 2] << 8 | photo[scan + 3]);

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> scrambled = whole;
    for (std::size_t i = scan; i + 2 < scrambled.size(); ++i)
        scrambled[i] = static_cast<unsigned char>(i * 37 % 251);
    const Case cases[] = {
        {"cut short", std::vector<unsigned char>(whole.begin(), whole.begin() + scan + 2000)},
        {"scrambled", scrambled},
        {"no data at all", std::vector<unsigned char>(whole.begin(), whole.begin() + scan)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "damaged" + std::to_string(n++) + ".jpg";
        test::writeFile(photos.file(name), std::string(c.bytes.begin(), c.bytes.end()));
        form().Edit2->SetText(name);
        form().Button3->click();
        EXPECT_TRUE(f.errors().empty());
        EXPECT_EQ(form().Image1->width(), 598);
        EXPECT_EQ(form().Label9->Caption(), "640");
        EXPECT_EQ(form().Label10->Caption(), "480");
        EXPECT_TRUE(form().Image1->isEnabled());
        const QImage shot = form().grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage want =
            form().Image1->Picture()->render(598, 449).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(want.size(), QSize(598, 449));
        for (QPoint at : {QPoint(5, 5), QPoint(300, 200), QPoint(597, 448)})
            EXPECT_EQ(shot.pixel(QPoint(190, 64) + at), want.pixel(at)) << at.x() << "," << at.y();
    }
}

struct Missing {
    const char* name;
    friend void PrintTo(const Missing& v, std::ostream* os) { *os << v.name; }
    std::function<void(TempDir&, TForm1&)> arrange;
};

class CaricaMissingTest : public SelectionTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(CaricaMissingTest, WarnsAndChangesNothing) {
    load(640, 480, "before.jpg");
    GetParam().arrange(photos, form());
    const auto picture = form().Image1->Picture();
    f.dialogs.messageAnswers = {mrCancel};

    form().Button3->click();

    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].kind, "message");
    EXPECT_EQ(f.dialogs.shown[0].text, kWarning);
    EXPECT_EQ(f.dialogs.shown[0].title, "Warning");
    EXPECT_EQ(f.dialogs.shown[0].buttons, MsgDlgButtons::OkCancel);
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(form().Image1->Picture(), picture);
    EXPECT_EQ(form().Image1->width(), 598);
    EXPECT_EQ(form().Label9->Caption(), "640");
}

std::string missingName(const ::testing::TestParamInfo<Missing>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaricaMissingTest,
    ::testing::Values(Missing{"MissingFile",
                              [](TempDir&, TForm1& f1) { f1.Edit2->SetText("none.jpg"); }},
                      Missing{"MissingFolder",
                              [](TempDir& d, TForm1& f1) {
                                  f1.Edit1->SetText(d.file("nofolder"));
                                  f1.Edit2->SetText("before.jpg");
                              }},
                      Missing{"EmptyName", [](TempDir&, TForm1& f1) { f1.Edit2->SetText(""); }},
                      Missing{"FolderName",
                              [](TempDir& d, TForm1& f1) {
                                  ASSERT_EQ(::mkdir(d.file("sub.jpg").c_str(), 0755), 0);
                                  f1.Edit2->SetText("sub.jpg");
                              }},
                      Missing{"NoFileDate",
                              [](TempDir& d, TForm1& f1) {
                                  test::writeJpeg(d.file("old.jpg"), 80, 60);
                                  test::setMtime(d.file("old.jpg"), 157766400); // 1975
                                  f1.Edit2->SetText("old.jpg");
                              }}),
    missingName);

struct BadPhoto {
    const char* name;
    friend void PrintTo(const BadPhoto& v, std::ostream* os) { *os << v.name; }
    std::function<void(const std::string& path)> write;
    std::string message; // empty: "Cannot open file" for the path, computed in the test
};

class CaricaErrorTest : public SelectionTest, public ::testing::WithParamInterface<BadPhoto> {};

TEST_P(CaricaErrorTest, ReportsAndKeepsThePreviousPhoto) {
    load(640, 480, "before.jpg");
    const auto picture = form().Image1->Picture();
    const std::string path = photos.file("bad.jpg");
    GetParam().write(path);
    form().Edit2->SetText("bad.jpg");

    form().Button3->click();

    EXPECT_EQ(f.errors(), std::vector<std::string>{GetParam().message});
    EXPECT_EQ(form().Image1->Picture(), picture);
    EXPECT_EQ(form().Image1->geometry(), QRect(190, 64, 598, 449));
    EXPECT_EQ(form().Label9->Caption(), "640");
    EXPECT_EQ(form().Label10->Caption(), "480");
    EXPECT_TRUE(form().Image1->isEnabled());
}

std::string badName(const ::testing::TestParamInfo<BadPhoto>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaricaErrorTest,
    ::testing::Values(BadPhoto{"TextFile",
                               [](const std::string& p) { test::writeFile(p, "hello\n"); },
                               "JPEG error #53."},
                      BadPhoto{"HeaderCutShort",
                               [](const std::string& p) {
                                   const auto good = test::makeJpeg(64, 48);
                                   test::writeFile(p, std::string(good.begin(), good.begin() + 40));
                               },
                               "JPEG error #51."},
                      BadPhoto{"EmptyFile", [](const std::string& p) { test::writeFile(p, ""); },
                               "Division by zero."}),
    badName);

TEST_F(SelectionTest, CaricaRefusesAPhotoBeingWritten) {
    load(640, 480, "before.jpg");
    const std::string path = photos.file("busy.jpg");
    test::writeJpeg(path, 800, 450);
    const int writer = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    form().Edit2->SetText("busy.jpg");
    form().Button3->click();
    ::close(writer);
    const std::vector<std::string> errors = f.errors();
    if (errors.empty()) GTEST_SKIP() << "this file system grants no leases";
    EXPECT_EQ(errors, std::vector<std::string>{errorBoxText(cannotOpenFile(path, EAGAIN).what())});
    EXPECT_EQ(form().Label9->Caption(), "640");
    EXPECT_EQ(form().Image1->width(), 598);
}

TEST_F(SelectionTest, CaricaFirstLoadErrorLeavesThePreviewOff) {
    test::writeFile(photos.file("bad.jpg"), "hello\n");
    form().Edit2->SetText("bad.jpg");
    form().Button3->click();
    EXPECT_EQ(f.errors(), std::vector<std::string>{"JPEG error #53."});
    EXPECT_FALSE(form().Image1->isEnabled());
    EXPECT_EQ(form().Image1->Picture(), nullptr);
    EXPECT_EQ(form().Image1->width(), 689);
    EXPECT_EQ(form().Label9->Caption(), "");
}

// --- Clicks ------------------------------------------------------------------------------------

struct ClickCase {
    const char* name;
    friend void PrintTo(const ClickCase& v, std::ostream* os) { *os << v.name; }
    QPoint press;
    QPoint release;
    Qt::MouseButton button;
    const char* centre;
    QPoint shapeAt;
};

class ClickTest : public SelectionTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickTest, SetsTheCentreAndCentresTheRectangleOnThePointer) {
    const ClickCase& c = GetParam();
    load(640, 480);
    drag(c.press, c.release, c.button);
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(centre(), c.centre);
    EXPECT_EQ(shape(), QRect(c.shapeAt, QSize(161, 105)));
}

std::string clickName(const ::testing::TestParamInfo<ClickCase>& p) {
    return p.param.name;
}

// The design rectangle covers 192..352 x 64..168; the preview 190..787 x 64..512.
INSTANTIATE_TEST_SUITE_P(
    Examples, ClickTest,
    ::testing::Values(
        ClickCase{"OnPreview", {489, 288}, {489, 288}, Qt::LeftButton, "320,239", {408, 236}},
        ClickCase{"HalfUpToEven", {490, 288}, {490, 288}, Qt::LeftButton, "321,239", {410, 236}},
        ClickCase{"FirstColumn", {190, 300}, {190, 300}, Qt::LeftButton, "0,252", {110, 248}},
        ClickCase{"LastColumn", {787, 300}, {787, 300}, Qt::LeftButton, "639,252", {706, 248}},
        ClickCase{"LastRow", {500, 512}, {500, 512}, Qt::LeftButton, "332,479", {420, 460}},
        ClickCase{"ReleaseOnRectangle", {250, 100}, {250, 100}, Qt::LeftButton, "64,38", {170, 48}},
        ClickCase{"RightOnRectangle", {250, 100}, {250, 100}, Qt::RightButton, "64,38", {170, 48}},
        ClickCase{
            "MiddleOnRectangle", {250, 100}, {250, 100}, Qt::MiddleButton, "64,38", {170, 48}},
        ClickCase{"HeldByRectangleReleasedLeftOfPreview",
                  {250, 100},
                  {180, 100},
                  Qt::LeftButton,
                  "-11,38",
                  {100, 48}},
        ClickCase{"PressOnPreviewReleaseOverRectangle",
                  {400, 300},
                  {250, 100},
                  Qt::LeftButton,
                  "64,38",
                  {170, 48}}),
    clickName);

TEST_F(SelectionTest, GesturesThatDoNothing) {
    load(640, 480);
    click({489, 288}, Qt::RightButton);            // right click on the preview
    drag({489, 288}, {850, 300});                  // released off the preview
    drag({250, 100}, {180, 100}, Qt::RightButton); // right button held by the rectangle
    EXPECT_EQ(centre(), "50,50");
    EXPECT_EQ(shape(), QRect(192, 64, 161, 105));
    EXPECT_TRUE(f.errors().empty());
}

// Inside the centre writes BevelPos places the rectangle from the fields (the new x with the
// old y, then both); the last two steps then centre it on the pointer.
TEST_F(SelectionTest, ClickNestsBevelPosInsideTheCentreWrites) {
    load(640, 480);
    std::vector<QPoint> moves;
    struct Recorder : QObject {
        std::vector<QPoint>* out;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Move) out->push_back(static_cast<QWidget*>(o)->pos());
            return false;
        }
    } recorder;
    recorder.out = &moves;
    form().Shape1->installEventFilter(&recorder);
    click({489, 288});
    form().Shape1->removeEventFilter(&recorder);
    EXPECT_EQ(moves, (std::vector<QPoint>{{408, 64}, {408, 58}, {408, 235}, {408, 236}}));

    // The next change of a centre field puts it where the fields say: one pixel up.
    form().SpinEdit1->SetValue(321);
    form().SpinEdit1->SetValue(320);
    EXPECT_EQ(shape().topLeft(), QPoint(408, 235));
}

// The centre comes from where the pointer is when the handler runs, not from the event.
TEST_F(SelectionTest, ClickReadsThePointerWhenTheHandlerRuns) {
    load(640, 480);
    f.pointer.pos = form().mapToGlobal(QPoint(489, 288));
    mouse(QEvent::MouseButtonPress, {600, 400}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {600, 400}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(centre(), "320,239");
    EXPECT_EQ(shape().topLeft(), QPoint(408, 236));
}

TEST_F(SelectionTest, BeforeAnyPhoto) {
    click({489, 288}); // the disabled preview takes no click
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(centre(), "50,50");

    type(form().Edit6, "320");
    type(form().SpinEdit1, "300");
    EXPECT_EQ(form().Edit7->Text(), "480");
    EXPECT_EQ(shape(), QRect(192, 64, 161, 105));
    EXPECT_TRUE(f.errors().empty());

    // A release on the rectangle converts the empty width label.
    click({250, 100});
    EXPECT_EQ(f.errors(), std::vector<std::string>{"'' is not a valid integer value."});
    EXPECT_EQ(form().SpinEdit1->Text(), "300");
    EXPECT_EQ(form().SpinEdit2->Text(), "50");
    EXPECT_EQ(shape(), QRect(192, 64, 161, 105));
}

// --- Centre fields -------------------------------------------------------------------------------

TEST_F(SelectionTest, TypingACentreMovesTheRectangleAtEachChange) {
    load(640, 480);
    form().SpinEdit2->SetValue(239);
    type(form().SpinEdit1, "320");
    EXPECT_EQ(shape(), QRect(408, 235, 161, 105));
    type(form().SpinEdit1, "32");
    EXPECT_EQ(shape().left(), 139); // N(29.9 + 190 - 80.5)
    // Text that is no integer reads as 0, silently.
    form().SpinEdit1->SetText("abc");
    EXPECT_EQ(shape().left(), 110); // N(190 - 80.5), 109.5 to even
    EXPECT_TRUE(f.errors().empty());
}

// Each keystroke that changes the field's text moves the rectangle there and then: 3, 32, 320.
TEST_F(SelectionTest, EachKeystrokeInACentreFieldMovesTheRectangle) {
    load(640, 480);
    form().SpinEdit2->SetValue(239);
    type(form().SpinEdit1, "");
    EXPECT_EQ(shape().left(), 110); // empty reads as 0: N(190 - 80.5), 109.5 to even
    std::vector<int> lefts;
    for (char c : std::string("320")) {
        const QString s(QChar::fromLatin1(c));
        QKeyEvent key(QEvent::KeyPress, s.at(0).unicode(), Qt::NoModifier, s);
        QCoreApplication::sendEvent(form().SpinEdit1, &key);
        lefts.push_back(shape().left());
    }
    // N(2.803... + 109.5), N(29.9 + 109.5), N(299 + 109.5) with 408.5 to even.
    EXPECT_EQ(lefts, (std::vector<int>{112, 139, 408}));
    type(form().SpinEdit2, "2");
    EXPECT_EQ(shape().top(), 13); // N(1.87... + 64 - 52.5)
    EXPECT_TRUE(f.errors().empty());
}

// --- Cut-out width -----------------------------------------------------------------------------

struct WidthCase {
    const char* name;
    friend void PrintTo(const WidthCase& v, std::ostream* os) { *os << v.name; }
    const char* width;
    const char* height;
    QRect shape;
};

class CutWidthTest : public SelectionTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(CutWidthTest, DerivesHeightAndResizesTheRectangle) {
    load(640, 480);
    form().SpinEdit1->SetValue(320);
    form().SpinEdit2->SetValue(239);
    type(form().Edit6, GetParam().width);
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(form().Edit7->Text(), GetParam().height);
    EXPECT_EQ(shape(), GetParam().shape);
}

std::string widthName(const ::testing::TestParamInfo<WidthCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Examples, CutWidthTest,
                         ::testing::Values(WidthCase{"W320", "320", "240", {340, 176, 299, 224}},
                                           WidthCase{"W646", "646", "484", {187, 61, 604, 453}},
                                           WidthCase{"W642", "642", "482", {189, 62, 600, 451}},
                                           WidthCase{"W101", "101", "76", {442, 252, 94, 71}}),
                         widthName);

// A negative cut-out width keeps its sign all through: N(-93.4375) = -93 wide, at
// N(299 + 190 + 46.5) = 536 (535.5 to even); N(-70.15...) = -70 high, at N(223.56... + 64 + 35)
// = 323. Typed, its lone "-" would first report the conversion error.
TEST_F(SelectionTest, ANegativeCutOutWidthGivesARectangleOfNegativeSize) {
    load(640, 480);
    form().SpinEdit1->SetValue(320);
    form().SpinEdit2->SetValue(239);
    form().Edit6->SetText("-100");
    EXPECT_TRUE(f.errors().empty());
    EXPECT_EQ(form().Edit7->Text(), "-75");
    EXPECT_EQ(shape(), QRect(536, 323, -93, -70));
    EXPECT_EQ(form().Shape1->geometry(), QRect(536, 323, 0, 0));
}

// A rectangle of negative size from a hand-edited file stands as stored, covers nothing, and a
// save writes it back exactly.
TEST(SignedRectangle, ANegativeStoredSizeComesBackExactly) {
    FormFixture f(false);
    test::writeFile(f.cwd.file("CorDravelconfig.INI"),
                    "[Selezione]\nRiquadroL=-5\nRiquadroA=-7\nRiquadroTop=100\nRiquadroLeft=300\n");
    f.create();
    TForm1& form = *f.form1;
    EXPECT_EQ(form.Shape1->Bounds(), QRect(300, 100, -5, -7));
    EXPECT_EQ(form.Shape1->geometry(), QRect(300, 100, 0, 0));
    form.BitBtn1->click();
    ASSERT_TRUE(f.errors().empty());
    const std::string text = test::readFile(f.cwd.file("CorDravelconfig.INI"));
    EXPECT_NE(text.find("RiquadroL=-5\nRiquadroA=-7\nRiquadroTop=100\nRiquadroLeft=300\n"),
              std::string::npos)
        << text;
}

struct NoChange {
    const char* name;
    friend void PrintTo(const NoChange& v, std::ostream* os) { *os << v.name; }
    const char* edit6;
    const char* edit10;
    const char* edit11;
    const char* error; // nullptr: silently ignored
};

class CutWidthNoChangeTest : public SelectionTest,
                             public ::testing::WithParamInterface<NoChange> {};

TEST_P(CutWidthNoChangeTest, LeavesHeightAndRectangle) {
    const NoChange& c = GetParam();
    load(640, 480);
    form().Edit10->SetText(c.edit10);
    form().Edit11->SetText(c.edit11);
    form().Edit6->setText("1"); // a starting text that the edit below changes
    form().Edit6->setText(c.edit6);
    const QRect before = shape();
    // As a user edit: the handler runs through the dispatcher, errors go to the box.
    emit form().Edit6->textEdited(form().Edit6->text());
    EXPECT_EQ(form().Edit7->Text(), "480");
    EXPECT_EQ(shape(), before);
    if (c.error)
        EXPECT_EQ(f.errors(), std::vector<std::string>{c.error});
    else
        EXPECT_TRUE(f.errors().empty());
}

std::string noChangeName(const ::testing::TestParamInfo<NoChange>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutWidthNoChangeTest,
    ::testing::Values(
        NoChange{"Empty", "", "640", "480", nullptr}, NoChange{"Zero", "0", "640", "480", nullptr},
        NoChange{"ZeroHex", "$0", "640", "480", nullptr},
        NoChange{"FinalWidthZero", "320", "0", "480", "Floating point division by zero."},
        NoChange{"BothZero", "320", "0", "0", "Invalid floating point operation."},
        NoChange{"Letter", "a", "640", "480", "'a' is not a valid integer value."},
        NoChange{"LoneMinus", "-", "640", "480", "'-' is not a valid integer value."},
        NoChange{"TrailingBlank", "320 ", "640", "480", "'320 ' is not a valid integer value."},
        NoChange{"FinalWidthText", "320", "x", "480", "'x' is not a valid integer value."},
        NoChange{"FinalHeightText", "320", "640", "", "'' is not a valid integer value."},
        // The conversions run width, final height, final width: the first bad one is named.
        NoChange{"FinalHeightBeforeFinalWidth", "320", "x", "y",
                 "'y' is not a valid integer value."},
        NoChange{"CutWidthBeforeFinalSize", "w", "x", "y", "'w' is not a valid integer value."},
        NoChange{"TextBeforeZeroFinalWidth", "320", "0", "y", "'y' is not a valid integer value."}),
    noChangeName);

// Typing 0 or emptying the field is ignored; the value before stays in force.
TEST_F(SelectionTest, TypingZeroOrEmptyKeepsTheLastCutOut) {
    load(640, 480);
    form().SpinEdit1->SetValue(320);
    form().SpinEdit2->SetValue(239);
    type(form().Edit6, "320");
    type(form().Edit6, "0");
    type(form().Edit6, "");
    EXPECT_EQ(form().Edit7->Text(), "240");
    EXPECT_EQ(shape(), QRect(340, 176, 299, 224));
    EXPECT_TRUE(f.errors().empty());
}

// Changing the final size alone recomputes nothing; the next width change does.
TEST_F(SelectionTest, FinalSizeCountsAtTheNextWidthChange) {
    load(640, 480);
    type(form().Edit11, "320");
    EXPECT_EQ(form().Edit7->Text(), "480");
    type(form().Edit6, "320");
    EXPECT_EQ(form().Edit7->Text(), "160");
}

} // namespace
} // namespace cd
