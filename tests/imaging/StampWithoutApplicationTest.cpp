// The stamp in a process that never made a GUI application (its main is gtest's own): the font
// database is not there, which Qt would abort on; the stamp says so instead.
#include "imaging/Stamp.h"

#include "platform/sys/Error.h"

#include <gtest/gtest.h>

namespace cd {
namespace {

TEST(StampWithoutApplication, FailsWithAnErrorAndLeavesTheImageAsItWas) {
    Raster image = Raster::white(40, 40);
    const Raster before = image;
    EXPECT_THROW(drawStamp(image, "Cam"), Error);
    EXPECT_EQ(image, before);
    EXPECT_THROW(stampBox(40, "Cam"), Error);
}

// An empty text needs no font: nothing to draw, a box of no width.
TEST(StampWithoutApplication, AnEmptyTextNeedsNoFont) {
    Raster image = Raster::white(40, 40);
    EXPECT_NO_THROW(drawStamp(image, ""));
    EXPECT_EQ(image, Raster::white(40, 40));
    EXPECT_EQ(stampBox(40, ""), (PixelRect{10, 10, 10, 23}));
}

} // namespace
} // namespace cd
