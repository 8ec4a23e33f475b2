// The preview and the selection rectangle on their own: what they paint into the window and
// which mouse gestures reach which of them. Events are delivered to the window the way the
// platform delivers them, so Qt's own stacking, disabled-widget and mouse-grab rules apply.
#include "imaging/RasterOps.h"
#include "platform/sys/Error.h"
#include "platform/sys/ErrorReporter.h"
#include "platform/sys/VirtualEventLoop.h"
#include "platform/widgets/Form.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/Picture.h"
#include "platform/widgets/Shape.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using cd::TImage;
using cd::TShape;

// A picture whose every pixel is known; red never reaches 255, so a forced red shows.
int gradR(int x, int) {
    return (x * 3) % 250;
}
int gradG(int, int y) {
    return (y * 5) % 256;
}
int gradB(int x, int y) {
    // Blue depends on both axes with different weights, so a swapped x and y shows: (1, 0) gives 1
    // and (0, 1) gives 2.
    return (x + 2 * y) % 256;
}

// Paints the gradient directly at the size asked for instead of scaling a 64 x 48 original. The
// colour at any point of a view can therefore be computed from its distance to the view's corner,
// without knowing how scaling rounds.
class GradientPicture : public cd::Picture {
public:
    int width() const override { return 64; }
    int height() const override { return 48; }
    QImage render(int w, int h) const override {
        requests.emplace_back(w, h);
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb(gradR(x, y), gradG(x, y), gradB(x, y)));
        return img;
    }
    // The sizes asked for, oldest first; mutable because render is const and still has to note
    // each call.
    mutable std::vector<QSize> requests;
};

// The names go straight into test names, so they have to be unique within a suite and free of
// blanks.
template <class T> std::string paramName(const ::testing::TestParamInfo<T>& p) {
    return p.param.name;
}

const QColor kWindowBackground(40, 50, 60);

// A 200 x 150 window with a preview and a shape above it. The window owns both widgets and deletes
// them, so the two pointers must not be deleted here. The loop, reporter and dispatcher are
// declared before the window and so outlive the widgets that use them.
struct Harness {
    cd::VirtualEventLoop loop;
    std::vector<std::string> boxes;
    cd::ErrorReporter errors{loop, [this](const std::string& text) { boxes.push_back(text); }};
    cd::Dispatcher dispatch{errors};
    QWidget top;
    TImage* image;
    TShape* shape;

    Harness(QRect imageBounds, QRect shapeBounds) {
        QPalette pal = top.palette();
        pal.setColor(QPalette::Window, kWindowBackground);
        top.setPalette(pal);
        // Fills the window with the palette's colour, so the pixels around the widgets are known
        // as well.
        top.setAutoFillBackground(true);
        top.resize(200, 150);
        image = new TImage(&top, dispatch, TImage::Fit::Stretch);
        image->setGeometry(imageBounds);
        // Created after the preview, because Qt stacks a later sibling above an earlier one; the
        // other way round the preview would cover the outline.
        shape = new TShape(&top, dispatch);
        shape->setGeometry(shapeBounds);
    }

    // grab paints the widgets into a pixmap even if the window was never shown. The fixed format
    // makes the pixels comparable with qRgb values.
    QImage screenshot() { return top.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// --- Look --------------------------------------------------------------------------------------

struct ShapeLook {
    const char* name;
    friend void PrintTo(const ShapeLook& v, std::ostream* os) { *os << v.name; }
    QRect bounds;
};

class ShapeLookTest : public ::testing::TestWithParam<ShapeLook> {};

// The outline forces red to 255 over the outer two pixels of each edge and keeps green and
// blue; the interior and everything around the shape stay as the preview and the window drew
// them, also where the shape reaches past the preview.
TEST_P(ShapeLookTest, OutlineForcesRedInsideTransparent) {
    const QRect imageBounds(10, 10, 100, 80);
    Harness h(imageBounds, GetParam().bounds);
    auto picture = std::make_shared<GradientPicture>();
    h.image->SetPicture(picture);

    // The same window is taken first without and then with the shape, so whatever lies beneath is
    // measured and needs no formula. Hiding it explicitly keeps it out of the first picture.
    h.shape->hide();
    const QImage base = h.screenshot();
    h.shape->show();
    const QImage shot = h.screenshot();
    ASSERT_EQ(base.size(), shot.size());

    const QRect s = GetParam().bounds;
    int outline = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb under = base.pixel(x, y);
            const QRgb got = shot.pixel(x, y);
            const bool inShape = s.contains(x, y);
            // QRect's right and bottom are the last pixels inside, so "> right - 2" takes two
            // columns. A shape at 30 with width 50 ends at 79, and its outline covers columns 30,
            // 31, 78 and 79.
            const bool onEdge = inShape && (x < s.left() + 2 || x > s.right() - 2 ||
                                            y < s.top() + 2 || y > s.bottom() - 2);
            if (onEdge) {
                ++outline;
                ASSERT_EQ(got, qRgb(255, qGreen(under), qBlue(under))) << x << "," << y;
            } else {
                ASSERT_EQ(got, under) << x << "," << y;
            }
        }
    }
    // Fails if the loops never met an outline pixel, in which case the comparison would have shown
    // nothing about the frame.
    EXPECT_GT(outline, 0);
}

// FourPixels has no interior: its edges take columns 40 and 41 from the left, 42 and 43 from the
// right. ThinnerThanPen is smaller still and is outline throughout. PastPreviewEdge runs to column
// 129 while the preview ends at 109, so its frame lies on both picture and bare window.
INSTANTIATE_TEST_SUITE_P(Bounds, ShapeLookTest,
                         ::testing::Values(ShapeLook{"OverPreview", QRect(30, 20, 50, 40)},
                                           ShapeLook{"PastPreviewEdge", QRect(50, 30, 80, 40)},
                                           ShapeLook{"OnlyOverWindow", QRect(120, 95, 30, 20)},
                                           ShapeLook{"FourPixels", QRect(40, 40, 4, 4)},
                                           ShapeLook{"ThinnerThanPen", QRect(40, 40, 3, 1)}),
                         paramName<ShapeLook>);

// The same mix in the window's own backing store, after the shape moved over a shown window:
// Qt repaints what lay beneath first, so the frame never leaves traces or doubles up.
TEST(ShapeLookOnScreen, MovedShapeRepaintsCleanly) {
    const QRect imageBounds(10, 10, 100, 80);
    Harness h(imageBounds, QRect(20, 20, 40, 30));
    h.image->SetPicture(std::make_shared<GradientPicture>());
    h.top.show();
    // Lets the window paint the shape at its first place; without that there would be no old frame
    // to leave traces.
    QCoreApplication::processEvents();
    // Overlaps the old place, 20..59 by 20..49, so some pixels of the old frame end up inside the
    // new shape and some outside it.
    const QRect moved(35, 28, 41, 31);
    h.shape->setGeometry(moved);
    h.top.repaint();
    QCoreApplication::processEvents();
    // Reads the pixels of the shown window. Harness::screenshot would paint everything afresh and
    // could not show a trace left from before the move.
    const QImage shot =
        h.top.screen()->grabWindow(h.top.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_GE(shot.width(), 200);
    // Covers the preview, 10..109 by 10..89, with some window around it, and so both places of the
    // shape.
    for (int y = 5; y < 100; ++y) {
        for (int x = 5; x < 120; ++x) {
            // Computed from the gradient, which starts at the view's corner: window point (10, 10)
            // is picture point (0, 0). A red forced twice or left behind therefore differs from
            // the value wanted.
            QRgb under =
                imageBounds.contains(x, y)
                    ? qRgb(gradR(x - 10, y - 10), gradG(x - 10, y - 10), gradB(x - 10, y - 10))
                    : kWindowBackground.rgb();
            const bool onEdge =
                moved.contains(x, y) && (x < moved.left() + 2 || x > moved.right() - 2 ||
                                         y < moved.top() + 2 || y > moved.bottom() - 2);
            if (onEdge) under = qRgb(255, qGreen(under), qBlue(under));
            ASSERT_EQ(shot.pixel(x, y), under) << x << "," << y;
        }
    }
}

TEST(ImageViewLook, StretchDrawsThePictureAtTheViewSizeFromTheCorner) {
    const QRect imageBounds(10, 10, 100, 80);
    // An empty rectangle gives the shape no pixels, so the preview is seen alone.
    Harness h(imageBounds, QRect(0, 0, 0, 0));
    auto picture = std::make_shared<GradientPicture>();
    h.image->SetPicture(picture);
    const QImage shot = h.screenshot();

    ASSERT_FALSE(picture->requests.empty());
    // The view has to ask for its own size and not for the picture's 64 x 48.
    EXPECT_EQ(picture->requests.back(), QSize(100, 80));
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb want =
                imageBounds.contains(x, y)
                    ? qRgb(gradR(x - 10, y - 10), gradG(x - 10, y - 10), gradB(x - 10, y - 10))
                    : kWindowBackground.rgb();
            ASSERT_EQ(shot.pixel(x, y), want) << x << "," << y;
        }
    }
}

TEST(ImageViewLook, WithoutPictureTheWindowShowsThrough) {
    Harness h(QRect(10, 10, 100, 80), QRect(0, 0, 0, 0));
    const QImage shot = h.screenshot();
    // One point well inside the view and its very first pixel, so neither a filled area nor a
    // border may have been drawn.
    EXPECT_EQ(shot.pixel(50, 50), kWindowBackground.rgb());
    EXPECT_EQ(shot.pixel(10, 10), kWindowBackground.rgb());
}

// A picture size and the rectangle it should cover, counted from the view's corner and not the
// window's.
struct FitCase {
    const char* name;
    friend void PrintTo(const FitCase& v, std::ostream* os) { *os << v.name; }
    int w, h;
    QRect drawn; // inside the 337 x 233 area
};

class ImageViewFitTest : public ::testing::TestWithParam<FitCase> {};

// The monitor's view: the picture at its own size or shrunk by dropping rows and columns,
// centred; the margins show the window's background.
TEST_P(ImageViewFitTest, CentredProportionalNearest) {
    const FitCase& c = GetParam();
    // The harness's own two widgets get no area; the view under test is a third one, made below
    // with the other fit.
    Harness h(QRect(0, 0, 0, 0), QRect(0, 0, 0, 0));
    // The view reaches to 357 x 289, beyond the harness's 200 x 150 window, and would be cut off
    // in the screenshot.
    h.top.resize(400, 300);
    const QPoint origin(20, 56);
    auto* view = new TImage(&h.top, h.dispatch, TImage::Fit::CenterProportional);
    view->setGeometry(QRect(origin, QSize(337, 233)));
    cd::Raster raster = cd::Raster::white(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            unsigned char* px = raster.pixel(x, y);
            // Neighbouring columns always differ in the first channel and neighbouring rows in the
            // second, so dropping the wrong one or being off by one shows.
            px[0] = static_cast<unsigned char>(x % 251);
            px[1] = static_cast<unsigned char>(y % 241);
            px[2] = static_cast<unsigned char>((x * 7 + y * 3) % 256);
        }
    // The reference for which rows and columns are dropped. It has to be made before the next
    // statement moves raster away.
    const cd::Raster want = cd::stretchNearest(raster, c.drawn.width(), c.drawn.height());
    view->SetPicture(std::make_shared<cd::RasterPicture>(std::move(raster)));
    const QImage shot = h.screenshot();
    for (int y = 0; y < 233; ++y) {
        for (int x = 0; x < 337; ++x) {
            QRgb expected = kWindowBackground.rgb();
            if (c.drawn.contains(x, y)) {
                const unsigned char* px = want.pixel(x - c.drawn.left(), y - c.drawn.top());
                expected = qRgb(px[0], px[1], px[2]);
            }
            ASSERT_EQ(shot.pixel(origin.x() + x, origin.y() + y), expected) << x << "," << y;
        }
    }
}

// The tighter side sets the scale, and sizes and margins are rounded down. For 640 x 480 the
// height of 233 decides: 640 * 233 / 480 gives 310, and half of the 27 columns left gives 13. For
// 400 x 100 the width decides: 100 * 337 / 400 gives 84, with 74 rows above. The 200 x 150 picture
// fits already and is not enlarged, only centred at 68 and 41.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageViewFitTest,
    ::testing::Values(FitCase{"Shrunk640x480", 640, 480, QRect(13, 0, 310, 233)},
                      FitCase{"Wide400x100", 400, 100, QRect(0, 74, 337, 84)},
                      FitCase{"Portrait480x640", 480, 640, QRect(81, 0, 174, 233)},
                      FitCase{"Unscaled200x150", 200, 150, QRect(68, 41, 200, 150)}),
    paramName<FitCase>);

// --- Mouse -------------------------------------------------------------------------------------

// Image 20..139 x 20..109; shape 60..159 x 40..89, reaching past the image on the right.
const QRect kImage(20, 20, 120, 90);
const QRect kShape(60, 40, 100, 50);
// This point lies on the shape with the preview beneath it; the next three lie on the shape alone,
// on the preview alone and on neither.
const QPoint kInShape(80, 60);
const QPoint kShapePastImage(150, 60);
const QPoint kOnImage(30, 100);
const QPoint kOutside(180, 130);

// Sends to the native window and not to a widget, so that Qt chooses the receiver. The point is in
// window coordinates. buttons is the state after the event, so a press includes its own button and
// a release does not. The window has to be shown first, since windowHandle is null until then.
void sendMouse(QWidget& top, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers shift) {
    QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(top.mapToGlobal(at)), button, buttons,
                      shift);
    QCoreApplication::sendEvent(top.windowHandle(), &event);
}

// A press and a release with no move between them, for one button alone: the release leaves
// nothing held.
void gesture(QWidget& top, QPoint press, QPoint release, Qt::MouseButton button,
             Qt::KeyboardModifiers shift = Qt::NoModifier) {
    sendMouse(top, QEvent::MouseButtonPress, press, button, button, shift);
    sendMouse(top, QEvent::MouseButtonRelease, release, button, Qt::NoButton, shift);
}

// One press and release together with what should come of it: the number of OnMouseUp calls on the
// shape and of OnClick calls on the preview.
struct Gesture {
    const char* name;
    friend void PrintTo(const Gesture& v, std::ostream* os) { *os << v.name; }
    QPoint press;
    QPoint release;
    Qt::MouseButton button;
    bool imageEnabled;
    int shapeUps;
    int clicks;
};

class MouseDeliveryTest : public ::testing::TestWithParam<Gesture> {};

TEST_P(MouseDeliveryTest, ReachesTheRightControl) {
    const Gesture& g = GetParam();
    Harness h(kImage, kShape);
    h.image->setEnabled(g.imageEnabled);
    int clicks = 0;
    int ups = 0;
    Qt::MouseButton upButton = Qt::NoButton;
    Qt::KeyboardModifiers upShift;
    QPoint upAt;
    h.image->OnClick = [&] { ++clicks; };
    h.shape->OnMouseUp = [&](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        ++ups;
        upButton = b;
        upShift = s;
        upAt = QPoint(x, y);
    };
    h.top.show();
    ASSERT_NE(h.top.windowHandle(), nullptr);
    // Sends the release of a button other than the left to the widget under the pointer. Under
    // Qt's own rule it would go to the widget that took the press.
    cd::deliverReleasesUnderPointer(&h.top);

    // Shift is held throughout, to show that the modifiers reach the handler.
    gesture(h.top, g.press, g.release, g.button, Qt::ShiftModifier);

    EXPECT_EQ(ups, g.shapeUps);
    EXPECT_EQ(clicks, g.clicks);
    if (ups > 0) {
        EXPECT_EQ(upButton, g.button);
        EXPECT_EQ(upShift, Qt::ShiftModifier);
        // The position is relative to the shape even when the button was released elsewhere, so it
        // can be negative: (5, 60) in the window arrives as (-55, 20).
        EXPECT_EQ(upAt, g.release - kShape.topLeft());
    }
    EXPECT_TRUE(h.boxes.empty());
}

// With the left button the press decides who gets the release. The preview clicks if the release
// falls within its own bounds, so (80, 60) counts although the shape covers it, while (180, 130)
// does not. With the other buttons only the place of the release matters. A disabled preview gives
// no clicks itself but does not keep the shape from getting its releases.
INSTANTIATE_TEST_SUITE_P(
    Gestures, MouseDeliveryTest,
    ::testing::Values(
        Gesture{"LeftOnShape", kInShape, kInShape, Qt::LeftButton, true, 1, 0},
        Gesture{"RightOnShape", kInShape, kInShape, Qt::RightButton, true, 1, 0},
        Gesture{"MiddleOnShape", kInShape, kInShape, Qt::MiddleButton, true, 1, 0},
        Gesture{"LeftOnShapePastPreview", kShapePastImage, kShapePastImage, Qt::LeftButton, true, 1,
                0},
        Gesture{"LeftHeldByShapeReleasedOutside", kInShape, kOutside, Qt::LeftButton, true, 1, 0},
        Gesture{"LeftHeldByShapeReleasedLeftOfIt", kInShape, QPoint(5, 60), Qt::LeftButton, true, 1,
                0},
        Gesture{"RightOnShapeReleasedOutside", kInShape, kOutside, Qt::RightButton, true, 0, 0},
        Gesture{"RightOnShapeReleasedOnPreview", kInShape, kOnImage, Qt::RightButton, true, 0, 0},
        // Only the left button holds the mouse: other releases go where the pointer is.
        Gesture{"RightFromPreviewReleasedOnShape", kOnImage, kInShape, Qt::RightButton, true, 1, 0},
        Gesture{"MiddleFromWindowReleasedOnShape", kOutside, kInShape, Qt::MiddleButton, true, 1,
                0},
        Gesture{"RightFromDisabledPreviewReleasedOnShape", kOnImage, kShapePastImage,
                Qt::RightButton, false, 1, 0},
        Gesture{"LeftOnPreview", kOnImage, kOnImage, Qt::LeftButton, true, 0, 1},
        Gesture{"LeftFromPreviewReleasedOnShape", kOnImage, kInShape, Qt::LeftButton, true, 0, 1},
        Gesture{"LeftFromPreviewReleasedOutside", kOnImage, kOutside, Qt::LeftButton, true, 0, 0},
        Gesture{"RightOnPreview", kOnImage, kOnImage, Qt::RightButton, true, 0, 0},
        Gesture{"LeftOnDisabledPreview", kOnImage, kOnImage, Qt::LeftButton, false, 0, 0},
        Gesture{"LeftOnShapeOverDisabledPreview", kInShape, kInShape, Qt::LeftButton, false, 1, 0},
        Gesture{"LeftFromWindowReleasedOnShape", kOutside, kInShape, Qt::LeftButton, true, 0, 0},
        Gesture{"LeftFromDisabledPreviewReleasedOnShape", kOnImage, kInShape, Qt::LeftButton, false,
                0, 0}),
    paramName<Gesture>);

TEST(MouseDelivery, LeftPressHeldWhileAnotherButtonComesAndGoes) {
    Harness h(kImage, kShape);
    int ups = 0;
    h.shape->OnMouseUp = [&](Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++ups; };
    h.top.show();
    // Runs on Qt's own delivery, without deliverReleasesUnderPointer. From here on the shape holds
    // the mouse until no button is down.
    sendMouse(h.top, QEvent::MouseButtonPress, kInShape, Qt::LeftButton, Qt::LeftButton, {});
    sendMouse(h.top, QEvent::MouseButtonPress, kOutside, Qt::RightButton,
              Qt::LeftButton | Qt::RightButton, {});
    // The left button is still in the state, so the hold goes on, and the right button's release
    // must not be taken for the end of the gesture.
    sendMouse(h.top, QEvent::MouseButtonRelease, kOutside, Qt::RightButton, Qt::LeftButton, {});
    EXPECT_EQ(ups, 0);
    // Now no button is held, and the shape gets its one release although the pointer is outside
    // it.
    sendMouse(h.top, QEvent::MouseButtonRelease, kOutside, Qt::LeftButton, Qt::NoButton, {});
    EXPECT_EQ(ups, 1);
}

// After a release that went to the control under the pointer, Qt has forgotten the press: the
// next left click lands where it falls.
TEST(MouseDelivery, AfterAReleaseUnderThePointerTheNextClickLandsWhereItFalls) {
    Harness h(kImage, kShape);
    int ups = 0;
    int clicks = 0;
    h.image->OnClick = [&] { ++clicks; };
    h.shape->OnMouseUp = [&](Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++ups; };
    h.top.show();
    cd::deliverReleasesUnderPointer(&h.top);
    // Pressed on the preview and released on the shape: the first of the releases counted in ups.
    gesture(h.top, kOnImage, kInShape, Qt::RightButton);
    EXPECT_EQ(ups, 1);
    gesture(h.top, kOnImage, kOnImage, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    gesture(h.top, kInShape, kInShape, Qt::LeftButton);
    // The right release from before and this left click make two; the preview's count stays at
    // one, so the click on the shape did not reach it as well.
    EXPECT_EQ(ups, 2);
    EXPECT_EQ(clicks, 1);
}

// A failing handler is reported through the one dispatcher; nothing reaches Qt.
TEST(MouseDelivery, HandlerErrorsGoToTheErrorBox) {
    Harness h(kImage, kShape);
    // Qt does not support exceptions passing through its event delivery, so an error from a
    // handler has to be caught before it gets back to sendEvent.
    h.image->OnClick = [] { throw cd::Error("image failed"); };
    h.shape->OnMouseUp = [](Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
        throw cd::Error("shape failed");
    };
    h.top.show();
    gesture(h.top, kOnImage, kOnImage, Qt::LeftButton);
    gesture(h.top, kInShape, kInShape, Qt::RightButton);
    // The reporter works through the loop, so the loop gets its turn before boxes is read. The
    // texts arrive in the order of the errors, each with a full stop added.
    h.loop.runPending();
    EXPECT_EQ(h.boxes, (std::vector<std::string>{"image failed.", "shape failed."}));
}

} // namespace
