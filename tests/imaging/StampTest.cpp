#include "imaging/Stamp.h"
#include "imaging/Raster.h"
#include "imaging/RasterOps.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <string>

namespace cd {
namespace {

constexpr unsigned char kGrey = 128;

Raster greyRaster(int w, int h) {
    Raster r = Raster::white(w, h);
    std::fill(r.data(), r.data() + r.bytes().size(), kGrey);
    return r;
}

bool inside(const PixelRect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

enum class Px { Grey, White, Black, Other };

Px kind(const unsigned char* p) {
    if (p[0] == kGrey && p[1] == kGrey && p[2] == kGrey) return Px::Grey;
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) return Px::White;
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) return Px::Black;
    return Px::Other;
}

TEST(Stamp, FontIsTheSansSubstituteAtElevenPixels) {
    QFont font(QString::fromLatin1(kStampFontFamily));
    font.setPixelSize(kStampFontPixelSize);
    const QFontInfo info(font);
    EXPECT_EQ(info.family().toStdString(), "Liberation Sans");
    EXPECT_EQ(info.pixelSize(), 11);
    const QFontMetrics metrics(font);
    const PixelRect box = stampBox(100, "Webcam");
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 70);
    // The box is the 8-point system sans serif's cell, 13 rows (an ascent of 11 and a descent
    // of 2), not the substitute's own line height.
    EXPECT_EQ(box.bottom - box.top, 13);
    EXPECT_EQ(box.right - box.left, metrics.horizontalAdvance(QStringLiteral("Webcam")));
}

// Rows of the image that `keep` accepts somewhere along them, as [first, last].
template <class Keep> std::pair<int, int> rowSpan(const Raster& image, Keep keep) {
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (keep(image.pixel(x, y))) {
                if (first < 0) first = y;
                last = y;
            }
    return {first, last};
}

// Read off the pixels: on an image 100 rows high the cell starts at row 70 and is 13 rows high;
// capitals of 8 rows stand on the row above the baseline (11 rows below the cell's top), so
// they cover rows 73 to 80, and descenders stay inside the cell.
TEST(Stamp, TheTextSitsInTheCellWhereTheSystemFontPutsIt) {
    struct Case {
        const char* text;
        int inkFirst, inkLast;
    };
    const Case cases[] = {{"HEH", 73, 80}, {"EHT", 73, 80}, {"gjpqy", -1, 82}};
    for (const Case& c : cases) {
        Raster image = greyRaster(120, 100);
        drawStamp(image, c.text);
        const auto box = rowSpan(image, [](const unsigned char* p) { return kind(p) != Px::Grey; });
        EXPECT_EQ(box, (std::pair<int, int>{70, 82})) << c.text;
        const auto ink =
            rowSpan(image, [](const unsigned char* p) { return kind(p) == Px::Black; });
        if (c.inkFirst >= 0) {
            EXPECT_EQ(ink, (std::pair<int, int>{c.inkFirst, c.inkLast})) << c.text;
        } else {
            EXPECT_GE(ink.second, 81) << c.text << ": descenders go below the baseline";
            EXPECT_LE(ink.second, c.inkLast) << c.text;
        }
    }
}

TEST(Stamp, BlackTextOnAnOpaqueWhiteBoxAndNothingElse) {
    const std::string text = "Corvane 21/12/2024  10:15:30";
    Raster image = greyRaster(320, 120);
    drawStamp(image, text);
    const PixelRect box = stampBox(120, text);
    ASSERT_GT(box.right - box.left, 100);
    int black = 0;
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const Px k = kind(image.pixel(x, y));
            if (!inside(box, x, y)) {
                ASSERT_EQ(k, Px::Grey) << "outside the box at " << x << "," << y;
                continue;
            }
            ASSERT_TRUE(k == Px::Black || k == Px::White) << "in the box at " << x << "," << y;
            (k == Px::Black ? black : white)++;
        }
    }
    EXPECT_GT(black, 50);
    EXPECT_GT(white, black);
}

TEST(Stamp, ClippedAtTheImageEdgesNeverWrapped) {
    // Final height 20: the box starts 10 rows above the image.
    const std::string text = std::string(200, 'W');
    Raster image = greyRaster(60, 20);
    drawStamp(image, text);
    const PixelRect box = stampBox(20, text);
    EXPECT_EQ(box.top, -10);
    EXPECT_GT(box.right, 60);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            EXPECT_EQ(kind(image.pixel(x, y)) == Px::Grey, !inside(box, x, y)) << x << "," << y;
    // One line only: the box is one cell high however long the text.
    EXPECT_EQ(box.bottom - box.top, stampBox(20, "W").bottom - stampBox(20, "W").top);
}

TEST(Stamp, EmptyTextAndEmptyImageChangeNothing) {
    Raster image = greyRaster(40, 40);
    const Raster before = image;
    drawStamp(image, "");
    EXPECT_EQ(image, before);
    Raster none = Raster::white(0, 40);
    drawStamp(none, "text");
    EXPECT_TRUE(none.empty());
}

TEST(Stamp, ImageLowerThanThirtyRowsBelowTheBoxIsUntouched) {
    // Height 5: the box lies wholly above the image.
    Raster image = greyRaster(40, 5);
    const Raster before = image;
    drawStamp(image, "Corvane");
    EXPECT_EQ(image, before);
}

} // namespace
} // namespace cd
