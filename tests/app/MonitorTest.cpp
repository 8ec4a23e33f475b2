/*
 * Checks the monitor window, form2: its layout and colours, the clock in its caption, its
 * placement, and how it takes turns on screen with the main window, form1. FormFixture holds both
 * forms and the loop that drives the clock. The MonitorShowing tests show form1 first and click
 * its BitBtn5, which opens form2 and minimises form1; dismissing form2 by button, key or title bar
 * hides it and restores form1. Colours and picture fit are read from pixels of grabbed images, so
 * they cover what is painted and not just the properties. The placement arithmetic is checked
 * through static functions that need no form.
 */
#include "platform/sys/Clock.h"
#include "platform/widgets/Picture.h"
#include "platform/widgets/Style.h"
#include "support/FormFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace cd {
namespace {

using test::FormFixture;

struct ControlRow {
    // Looked up as the Qt object name, so it must match the control's objectName exactly.
    const char* name;
    int left, top, width, height;
    // An empty string is still compared and demands an empty caption; only nullptr skips the
    // check.
    const char* caption; // nullptr: not checked
};

// The rectangles overlap on purpose of the test: Label1 covers columns 0 to 216 and Label2 starts
// at 216, while Label2 ends at 264, where BitBtn1 begins. Image1 ends at 56 + 233 = 289, the
// height of the window.
const ControlRow kControls[] = {
    {"Label1", 0, 8, 217, 16, "Pronto"},  {"Label2", 216, 8, 49, 16, ""},
    {"Label3", 0, 32, 337, 16, ""},       {"BitBtn1", 264, 0, 73, 25, "Chiudi"},
    {"Image1", 0, 56, 337, 233, nullptr},
};

TEST(Monitor, ControlsWhereTheyBelong) {
    FormFixture f;
    for (const ControlRow& row : kControls) {
        auto* w = f.form2->findChild<QWidget*>(QString::fromLatin1(row.name));
        // Fatal, because the lines below dereference the control.
        ASSERT_NE(w, nullptr) << row.name;
        EXPECT_EQ(w->geometry(), QRect(row.left, row.top, row.width, row.height)) << row.name;
        if (row.caption) {
            // A row with a caption must name a label or a button: whatever is not a QLabel is
            // taken for a QAbstractButton without a further check.
            const QString text = qobject_cast<QLabel*>(w)
                                     ? qobject_cast<QLabel*>(w)->text()
                                     : qobject_cast<QAbstractButton*>(w)->text();
            EXPECT_EQ(text.toStdString(), row.caption) << row.name;
        }
    }
    // The button lies above the label it overlaps.
    const QWidget* top = f.form2->childAt(264, 10);
    EXPECT_TRUE(top == f.form2->BitBtn1 || f.form2->BitBtn1->isAncestorOf(top));
}

TEST(Monitor, LabelsLookAlikeCreamBoldAndCentred) {
    FormFixture f;
    for (TLabel* label : {f.form2->Label1, f.form2->Label2, f.form2->Label3}) {
        const std::string name = label->objectName().toStdString();
        EXPECT_EQ(label->font().pixelSize(), 14) << name;
        EXPECT_TRUE(label->font().bold()) << name;
        EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignTop) << name;
        EXPECT_FALSE(label->wordWrap()) << name;
        EXPECT_TRUE(label->autoFillBackground()) << name;
        EXPECT_EQ(label->palette().color(label->backgroundRole()), QColor(255, 251, 240)) << name;
        EXPECT_EQ(label->palette().color(label->foregroundRole()), colors::clGradientActiveCaption)
            << name;
    }
    EXPECT_EQ(f.form2->BitBtn1->font().pixelSize(), 11);

    // As drawn: cream where the labels lie, button face around them and beside the picture.
    f.form2->Label3->SetCaption("Ultimo aggiornamento : 10:00:00");
    // RGB32 makes each pixel opaque, so it can be compared directly with a qRgb value. The grab
    // works although the window has not been shown.
    const QImage shot = f.form2->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb cream = qRgb(255, 251, 240);
    const QRgb face = qRgb(0xD4, 0xD0, 0xC8);
    EXPECT_EQ(shot.pixel(1, 9), cream);    // Label1
    EXPECT_EQ(shot.pixel(216, 23), cream); // Label2 over Label1's last column
    EXPECT_EQ(shot.pixel(2, 33), cream);   // Label3
    // The bottom right pixel of Label3: 0 + 337 - 1 and 32 + 16 - 1.
    EXPECT_EQ(shot.pixel(336, 47), cream);
    EXPECT_EQ(shot.pixel(5, 4), face);   // above the first row of labels
    EXPECT_EQ(shot.pixel(5, 28), face);  // between the rows
    EXPECT_EQ(shot.pixel(5, 52), face);  // between Label3 and the picture
    EXPECT_EQ(shot.pixel(5, 200), face); // the empty image area
    // Label3's text is centred on one line at the top of its rectangle.
    int first = -1, last = -1;
    // Any pixel in Label3's rectangle that is not pure cream counts as text, including the
    // softened edges of the letters. This relies on the caption set above; with no text, first
    // stays -1.
    for (int y = 32; y < 48; ++y)
        for (int x = 0; x < 337; ++x)
            if (shot.pixel(x, y) != cream) {
                if (first < 0 || x < first) first = x;
                last = std::max(last, x);
            }
    ASSERT_GE(first, 0);
    // Equal margins on columns 0 to 336 give first + last = 336, for example 60 and 276. A
    // difference of 3 in the sum lets the text sit up to one and a half pixels off centre.
    EXPECT_LE(std::abs((first + last) - 336), 3) << first << ".." << last;
}

TEST(Monitor, RightAfterStartUp) {
    FormFixture f;
    EXPECT_FALSE(f.form2->isVisible());
    EXPECT_EQ(f.form2->Caption(), "Corvane Dravel - Monitor");
    EXPECT_EQ(f.form2->Label1->Caption(), "Pronto");
    EXPECT_EQ(f.form2->Label2->Caption(), "");
    EXPECT_EQ(f.form2->Label3->Caption(), "");
    EXPECT_FALSE(f.form2->Image1->Picture());
    EXPECT_EQ(f.form2->size(), QSize(337, 289));
    // Only close in the title bar, and no taskbar entry of its own.
    const Qt::WindowFlags flags = f.form2->windowFlags();
    // Qt's window types share bits, so the type is masked out and compared whole; testing for
    // Qt::Tool with a plain AND would also match other types.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST(Monitor, SizeCannotBeChanged) {
    FormFixture f;
    // QWidget bounds a resize by its minimum and maximum size, so equal limits undo this request
    // and also stop the user from dragging the border.
    f.form2->resize(500, 400);
    EXPECT_EQ(f.form2->size(), QSize(337, 289));
    EXPECT_EQ(f.form2->minimumSize(), f.form2->maximumSize());
}

TEST(Monitor, ClockTicksEverySecondEvenHidden) {
    FormFixture f;
    // The form is never shown here, so the caption can only change if the tick does not depend on
    // visibility. The expected time is taken from the same loop that was advanced.
    f.loop.advance(1000);
    EXPECT_EQ(f.form2->Caption(), "Corvane Dravel - Monitor -  Ora: " + longTime(f.loop));
    f.loop.advance(5000);
    EXPECT_EQ(f.form2->Caption(), "Corvane Dravel - Monitor -  Ora: " + longTime(f.loop));
    // Guards the two spaces before "Ora" in the expected text; losing one would make the length
    // 32.
    EXPECT_EQ(std::string("Corvane Dravel - Monitor -  Ora: ").size(), 33u);
}

struct PositionCase {
    QSize desktop, window;
    QPoint expected;
};

// Lets GoogleTest print a failing case by its desktop size instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const PositionCase& c) {
    return os << c.desktop.width() << "x" << c.desktop.height();
}

class FirstPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(FirstPosition, DesktopCentreTruncatedNeverNegative) {
    EXPECT_EQ(TForm2::firstPosition(GetParam().desktop, GetParam().window), GetParam().expected);
}

// Half the free space, rounded down: (1280 - 337) / 2 = 471 and (1024 - 289) / 2 = 367. On the
// 300x200 desktop the free space is negative and the result is held at 0, so the top left corner
// stays visible.
INSTANTIATE_TEST_SUITE_P(Cases, FirstPosition,
                         ::testing::Values(PositionCase{{1280, 1024}, {337, 289}, {471, 367}},
                                           PositionCase{{1920, 1080}, {345, 316}, {787, 382}},
                                           // Two screens side by side count as one wide desktop.
                                           PositionCase{{2560, 1024}, {337, 289}, {1111, 367}},
                                           PositionCase{{300, 200}, {337, 289}, {0, 0}},
                                           PositionCase{{338, 290}, {337, 289}, {0, 0}}));

// Both windows on screen as after start-up, the main one in its normal state.
class MonitorShowing : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on form1
    // starting out in its normal state.
    void SetUp() override {
        f.form1->show();
        ASSERT_EQ(f.form1->State(), TForm::WindowState::Normal);
    }
    void monitorButton() { f.form1->BitBtn5->click(); }
    // Brings form1 back without touching form2, which gives the tests a state with both windows
    // open.
    void restoreMain() {
        f.form1->SetWindowState(TForm::WindowState::Normal);
        ASSERT_EQ(f.form1->State(), TForm::WindowState::Normal);
    }
    FormFixture f;
};

TEST_F(MonitorShowing, MonitorShowsItCentredAndMinimisesTheMainWindow) {
    // The virtual geometry spans all screens, so the expected centre is that of the whole desktop.
    const QSize desktop = QGuiApplication::primaryScreen()->virtualGeometry().size();
    monitorButton();
    EXPECT_TRUE(f.form2->isVisible());
    // Centred by its outer size, frame included, once the platform has framed it.
    const QSize outer = f.form2->frameGeometry().size();
    // 289 is the client height. Without a frame, centring by outer size and by client size would
    // give the same place and the next check would prove less.
    EXPECT_GT(outer.height(), 289) << "the platform gave no frame";
    EXPECT_EQ(f.form2->frameGeometry().topLeft(), TForm2::firstPosition(desktop, outer));
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Minimized);
    EXPECT_TRUE(f.errors().empty());
}

TEST_F(MonitorShowing, LaterShowingsComeBackWhereTheUserLeftIt) {
    monitorButton();
    f.form2->move(40, 30);
    // Read back instead of assumed to be (40, 30), so the later comparison holds wherever the move
    // really ended.
    const QPoint moved = f.form2->pos();
    f.form2->BitBtn1->click();
    EXPECT_FALSE(f.form2->isVisible());
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Normal);
    monitorButton();
    EXPECT_TRUE(f.form2->isVisible());
    EXPECT_EQ(f.form2->pos(), moved);
}

TEST_F(MonitorShowing, MonitorWhileShownLeavesItAloneButMinimisesTheMainWindow) {
    monitorButton();
    f.form2->move(50, 60);
    // form2 stays visible, so the second click meets a window that is already open and must not
    // centre it again.
    restoreMain();
    monitorButton();
    EXPECT_EQ(f.form2->pos(), QPoint(50, 60));
    EXPECT_TRUE(f.form2->isVisible());
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Minimized);
}

TEST_F(MonitorShowing, ClosingFromTheTitleBarHidesItAndRestoresTheMainWindow) {
    monitorButton();
    EXPECT_TRUE(f.form2->close());
    EXPECT_FALSE(f.form2->isVisible());
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Normal);
    // Hidden, not gone: it comes back with what it showed.
    f.form2->Label3->SetCaption("Ultimo aggiornamento : 10:00:00");
    monitorButton();
    EXPECT_TRUE(f.form2->isVisible());
    EXPECT_EQ(f.form2->Label3->Caption(), "Ultimo aggiornamento : 10:00:00");
}

TEST_F(MonitorShowing, ChiudiWithTheMainWindowNormalLeavesItNormal) {
    monitorButton();
    restoreMain();
    f.form2->BitBtn1->click();
    EXPECT_FALSE(f.form2->isVisible());
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Normal);
    EXPECT_TRUE(f.errors().empty());
}

// WithParamInterface adds the key parameter to the existing fixture, so MonitorShowing itself can
// still be used by plain TEST_F tests.
class KeysActAsChiudi : public MonitorShowing, public ::testing::WithParamInterface<Qt::Key> {};

TEST_P(KeysActAsChiudi, HideTheMonitorAndRestoreTheMainWindow) {
    monitorButton();
    // Delivered through the application to the button, which holds the focus; what it does not
    // take goes on to the window.
    QWidget* target = f.form2->BitBtn1;
    const QString text = GetParam() == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent down(QEvent::KeyPress, GetParam(), Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    // A Qt button clicks on the release of Space, not on its press, so both halves are sent. The
    // button still exists if the press has already hidden the window, because hiding does not
    // destroy it.
    QKeyEvent up(QEvent::KeyRelease, GetParam(), Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
    EXPECT_FALSE(f.form2->isVisible());
    EXPECT_EQ(f.form1->State(), TForm::WindowState::Normal);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeysActAsChiudi,
                         ::testing::Values(Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter,
                                           Qt::Key_Space));

TEST(Monitor, OnlyTheButtonTakesTheFocus) {
    FormFixture f;
    // The search is recursive, so widgets inside the button turn up too and are left out by the
    // ancestor check.
    for (QWidget* w : f.form2->findChildren<QWidget*>()) {
        if (w != f.form2->BitBtn1 && !f.form2->BitBtn1->isAncestorOf(w)) {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
        }
    }
}

// --- The picture fit, as drawn ------------------------------------------------------------------

struct FitCase {
    int w, h;
    QRect drawn; // inside the image area
};

std::ostream& operator<<(std::ostream& os, const FitCase& c) {
    return os << c.w << "x" << c.h;
}

class MonitorFit : public ::testing::TestWithParam<FitCase> {};

// Where the red picture lands in a rendering of the image area.
QRect redBounds(const QImage& image) {
    // A null rectangle united with another yields the other, so the first red pixel sets the
    // bounds. With no red at all the result stays null and matches none of the expected places.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(255, 0, 0)) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST_P(MonitorFit, DrawsThePictureAtItsFittedPlace) {
    FormFixture f;
    const FitCase& c = GetParam();
    // One plain colour survives scaling unchanged, so redBounds can look for exact red even in a
    // shrunken picture.
    Raster red = Raster::white(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            unsigned char* p = red.pixel(x, y);
            p[0] = 255;
            p[1] = p[2] = 0;
        }
    f.form2->Image1->SetPicture(std::make_shared<const RasterPicture>(std::move(red)));
    const QImage shot = f.form2->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(337, 233));
    EXPECT_EQ(redBounds(shot), c.drawn);
    // Outside the picture, the window's own background.
    if (c.drawn.left() > 0) {
        EXPECT_EQ(shot.pixel(0, 0), qRgb(0xD4, 0xD0, 0xC8));
    }
}

// Larger pictures shrink to fit 337x233 with their proportions kept and sizes rounded down:
// 640x480 becomes 640 * 233 / 480 = 310 wide, placed at (337 - 310) / 2 = 13. Smaller ones keep
// their size: 200x150 is only centred, at (68, 41).
INSTANTIATE_TEST_SUITE_P(
    Examples, MonitorFit,
    ::testing::Values(FitCase{640, 480, {13, 0, 310, 233}}, FitCase{320, 240, {13, 0, 310, 233}},
                      FitCase{480, 640, {81, 0, 174, 233}}, FitCase{500, 500, {52, 0, 233, 233}},
                      FitCase{400, 100, {0, 74, 337, 84}}, FitCase{1280, 720, {0, 22, 337, 189}},
                      FitCase{200, 150, {68, 41, 200, 150}}, FitCase{337, 233, {0, 0, 337, 233}},
                      FitCase{338, 100, {0, 67, 337, 99}}, FitCase{1, 1, {168, 116, 1, 1}}));

TEST(Monitor, KeepsItsOwnCopyOfThePicture) {
    FormFixture f;
    Raster r = Raster::white(20, 10);
    {
        // Built from r without a move, so r still holds its pixels until it is emptied below.
        auto picture = std::make_shared<const RasterPicture>(r);
        f.form2->Image1->SetPicture(picture);
    }
    // The caller's raster and pointer are gone; the monitor still shows the picture.
    r = Raster();
    ASSERT_TRUE(f.form2->Image1->Picture());
    EXPECT_EQ(f.form2->Image1->Picture()->width(), 20);
    EXPECT_EQ(f.form2->Image1->Picture()->height(), 10);
}

} // namespace
} // namespace cd

namespace cd {
namespace {

TEST(MonitorScreens, ComesOntoTheMainWindowsScreenKeepingItsOffset) {
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    // A screen above the first has negative coordinates, so a limit at 0 would be wrong here,
    // unlike in firstPosition.
    const QRect above(0, -900, 1600, 900);
    struct Case {
        QRect frame, from, to;
        QPoint expected;
    };
    // The offset from the old screen's corner is added to the new one's, then limited so that the
    // frame fits. In the second case (1800, 900) moves to (3720, 900) and is pulled back to 1920 +
    // 1280 - 345 = 2855 and 1024 - 320 = 704.
    const Case cases[] = {
        {{100, 200, 345, 320}, left, right, {2020, 200}},  // same offset on the other screen
        {{1800, 900, 345, 320}, left, right, {2855, 704}}, // pulled back inside right and bottom
        {{2000, 50, 345, 320}, right, left, {80, 50}},
        {{10, 10, 345, 320}, left, above, {10, -890}}, // a screen above the first
        {{1700, 100, 345, 320}, left, above, {1255, -800}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm2::ontoScreen(c.frame, c.from, c.to), c.expected)
            << c.frame.x() << "," << c.frame.y();
}

} // namespace
} // namespace cd
