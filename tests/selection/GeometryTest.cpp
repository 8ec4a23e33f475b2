// The preview/photo mapping step by step, with the worked numbers of a 640 x 480 photo on a
// 598 x 449 preview, final size 640 x 480 and a 161 x 105 rectangle; and the photo loading
// helpers of "Carica" on real files.
#include "selection/Geometry.h"
#include "platform/sys/Error.h"
#include "selection/PreviewLoad.h"
#include "support/JpegFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {
namespace {

using test::TempDir;

// Copies the message into a string because the caught exception ends with the handler. Only Error
// is caught, so an exception of another type passes through and the test fails on it.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// One row of the worked example. The calculation is held as a callable, not as a finished result,
// so it runs inside its own test and a throw is charged to that row alone.
struct Step {
    const char* name;
    // Lets the test framework print a row by its name, since a std::function has no readable form
    // of its own.
    friend void PrintTo(const Step& v, std::ostream* os) { *os << v.name; }
    std::function<int()> compute;
    int want;
};

class GeometryStepTest : public ::testing::TestWithParam<Step> {};

TEST_P(GeometryStepTest, GivesTheWorkedValue) {
    EXPECT_EQ(GetParam().compute(), GetParam().want);
}

// The result becomes part of the test's name, so row names must be unique and hold only letters,
// digits or underscores.
std::string stepName(const ::testing::TestParamInfo<Step>& p) {
    return p.param.name;
}

// Widths truncate: 3000 * 449 / 2000 = 673.5 gives 673. The other steps round to nearest, halves
// to even: 489 - 161 / 2 = 408.5 gives 408, but 490 gives 409.5 and so 410. The two routes to a
// top edge can differ by a pixel: the pointer gives 288 - 52.5 = 235.5, so 236, while the already
// rounded centre gives 239 * 449 / 480 + 64 - 52.5 = 235.07, so 235. ShapeHeight240 is 224.5, so
// 224, and ShapeTop240 then starts from that rounded height: 223.57 + 64 - 112 = 175.57, so 176.
INSTANTIATE_TEST_SUITE_P(
    Examples, GeometryStepTest,
    ::testing::Values(
        // Preview widths: the remainder dropped, never rounded.
        Step{"Width640x480", [] { return previewWidthFor(640, 480, 449); }, 598},
        Step{"Width800x600", [] { return previewWidthFor(800, 600, 449); }, 598},
        Step{"Width1024x768", [] { return previewWidthFor(1024, 768, 449); }, 598},
        Step{"Width3000x2000", [] { return previewWidthFor(3000, 2000, 449); }, 673},
        Step{"Width1280x720", [] { return previewWidthFor(1280, 720, 449); }, 798},
        Step{"Width1920x1080", [] { return previewWidthFor(1920, 1080, 449); }, 798},
        Step{"Width480x640", [] { return previewWidthFor(480, 640, 449); }, 336},
        // Click at (489, 288).
        Step{"CentreX", [] { return centreFromPointer(640, 598, 489 - 190); }, 320},
        Step{"CentreY", [] { return centreFromPointer(480, 449, 288 - 64); }, 239},
        Step{"LeftAroundPointerHalfDown", [] { return startAroundPointer(489, 161); }, 408},
        Step{"LeftAroundPointerHalfUp", [] { return startAroundPointer(490, 161); }, 410},
        Step{"TopAroundPointer", [] { return startAroundPointer(288, 105); }, 236},
        // First and last column and row of the preview.
        Step{"FirstColumn", [] { return centreFromPointer(640, 598, 0); }, 0},
        Step{"LastColumn", [] { return centreFromPointer(640, 598, 787 - 190); }, 639},
        Step{"LastRow", [] { return centreFromPointer(480, 449, 512 - 64); }, 479},
        Step{"LeftOfPreview", [] { return centreFromPointer(640, 598, 180 - 190); }, -11},
        // The same centre placed from the fields.
        Step{"LeftAroundCentre", [] { return startAroundCentre(320, 598, 640, 190, 161); }, 408},
        Step{"TopAroundCentre", [] { return startAroundCentre(239, 449, 480, 64, 105); }, 235},
        // Cut-out width 320 at centre (320, 239).
        Step{"Height320", [] { return cutOutHeight(320, 480, 640); }, 240},
        Step{"ShapeWidth320", [] { return previewExtent(320, 598, 640); }, 299},
        Step{"ShapeLeft320", [] { return startAroundCentre(320, 598, 640, 190, 299); }, 340},
        Step{"ShapeHeight240", [] { return previewExtent(240, 449, 480); }, 224},
        Step{"ShapeTop240", [] { return startAroundCentre(239, 449, 480, 64, 224); }, 176},
        Step{"Height646HalfDown", [] { return cutOutHeight(646, 480, 640); }, 484},
        Step{"Height642HalfUp", [] { return cutOutHeight(642, 480, 640); }, 482},
        Step{"Height101", [] { return cutOutHeight(101, 480, 640); }, 76},
        // Negative values are not clamped; halves still go to even.
        Step{"NegativeCut", [] { return cutOutHeight(-646, 480, 640); }, -484},
        Step{"NegativeCentre", [] { return startAroundCentre(-5, 598, 640, 190, 161); }, 105}),
    stepName);

// The integer product wraps like the machine's 32-bit multiply before the division sees it.
TEST(GeometryArithmetic, ProductsWrapAt32Bits) {
    EXPECT_EQ(mul32(65536, 65536), 0);
    // 2 * (2^31 - 1) is 2^32 - 2, whose low 32 bits read as a signed number are -2.
    EXPECT_EQ(mul32(INT_MAX, 2), -2);
    EXPECT_EQ(mul32(-3, 7), -21);
    // 2^31 / 1 + 0 - 0: the wrapped product is -2^31.
    EXPECT_EQ(startAroundCentre(65536, 32768, 1, 0, 0), INT_MIN);
}

// A call that must throw, with the exact text expected from it.
struct Failure {
    const char* name;
    friend void PrintTo(const Failure& v, std::ostream* os) { *os << v.name; }
    std::function<void()> run;
    const char* message;
};

class GeometryFailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(GeometryFailureTest, FailsWithThePlatformMessage) {
    EXPECT_EQ(errorOf(GetParam().run), GetParam().message);
}

std::string failureName(const ::testing::TestParamInfo<Failure>& p) {
    return p.param.name;
}

// The message tells which arithmetic failed. The photo width is an integer division, hence the
// plain text. The others divide in floating point, where 320 * 480 / 0 is a division by zero but 0
// / 0 is an invalid operation. BeyondIntegerRange expects INT_MAX * 2 / 1 = 4294967294 to be
// refused as too large for an int; a product wrapped to 32 bits would be -2 and raise nothing.
INSTANTIATE_TEST_SUITE_P(
    Errors, GeometryFailureTest,
    ::testing::Values(Failure{"EmptyPhotoWidth", [] { previewWidthFor(0, 0, 449); },
                              "Division by zero"},
                      Failure{"FinalWidthZero", [] { cutOutHeight(320, 480, 0); },
                              "Floating point division by zero"},
                      Failure{"BothFinalSidesZero", [] { cutOutHeight(320, 0, 0); },
                              "Invalid floating point operation"},
                      Failure{"ZeroPreviewWidth", [] { centreFromPointer(640, 0, 10); },
                              "Floating point division by zero"},
                      Failure{"BeyondIntegerRange", [] { centreFromPointer(INT_MAX, 1, 2); },
                              "Invalid floating point operation"}),
    failureName);

// --- The existence test ------------------------------------------------------------------------

TEST(PhotoExists, RegularFilesOnlyWithAFileDate) {
    TempDir dir;
    const std::string photo = dir.file("a.jpg");
    test::writeFile(photo, "x");
    EXPECT_TRUE(photoExists(photo));
    EXPECT_FALSE(photoExists(dir.file("missing.jpg")));
    EXPECT_FALSE(photoExists(dir.file("nofolder/a.jpg")));
    // A folder is there on disk but is no photo, with or without the trailing slash.
    EXPECT_FALSE(photoExists(dir.path()));
    EXPECT_FALSE(photoExists(dir.path() + "/"));
    // A C call would stop at the embedded zero and find a.jpg, so the whole string has to be
    // judged, not just the part before the zero.
    EXPECT_FALSE(photoExists(photo + std::string(1, '\0') + "junk"));

    // Links are followed: the answer depends on the target, so a link to a regular file counts and
    // a dangling one does not.
    ASSERT_EQ(::symlink(photo.c_str(), dir.file("link.jpg").c_str()), 0);
    EXPECT_TRUE(photoExists(dir.file("link.jpg")));
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling.jpg").c_str()), 0);
    EXPECT_FALSE(photoExists(dir.file("dangling.jpg")));
}

TEST(PhotoExists, LastWriteTimeMustFitAFileDate) {
    TempDir dir;
    const std::string photo = dir.file("a.jpg");
    test::writeFile(photo, "x");
    struct Case {
        long long seconds;
        bool exists;
    };
    // 1975, mid-1980, 2100, 2110 (local time; the margins keep clear of any time zone).
    for (const Case c : {Case{157766400, false}, Case{331344000, true}, Case{4102444800, true},
                         Case{4417977600, false}}) {
        test::setMtime(photo, c.seconds);
        // The seconds are printed on failure because all four dates share this one check.
        EXPECT_EQ(photoExists(photo), c.exists) << c.seconds;
    }
}

// --- Reading the photo -----------------------------------------------------------------------

TEST(LoadPreviewPhoto, ReadsTheHeaderOnly) {
    TempDir dir;
    test::writeJpeg(dir.file("p.jpg"), 640, 480);
    const auto picture = loadPreviewPhoto(dir.file("p.jpg"));
    // Stops the test here on null, since the next lines dereference the picture.
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 640);
    EXPECT_EQ(picture->height(), 480);
    // The size comes from the header, yet the picture holds as many bytes as the complete file.
    EXPECT_EQ(picture->bytes()->size(), test::makeJpeg(640, 480).size());
}

TEST(LoadPreviewPhoto, EmptyFileGivesNoSize) {
    TempDir dir;
    test::writeFile(dir.file("e.jpg"), "");
    const auto picture = loadPreviewPhoto(dir.file("e.jpg"));
    EXPECT_EQ(picture->width(), 0);
    EXPECT_EQ(picture->height(), 0);
}

TEST(LoadPreviewPhoto, BadFilesFailWithTheirMessage) {
    TempDir dir;
    test::writeFile(dir.file("text.jpg"), "not a photo at all\n");
    const std::vector<unsigned char> good = test::makeJpeg(64, 48);
    // Keeps only the first 40 bytes, so the file starts as a proper JPEG and then breaks off. It
    // must fail with a different number from the text file, which is no JPEG from its first byte.
    test::writeFile(dir.file("cut.jpg"), std::string(good.begin(), good.begin() + 40));
    EXPECT_EQ(errorOf([&] { loadPreviewPhoto(dir.file("text.jpg")); }), "JPEG error #53");
    EXPECT_EQ(errorOf([&] { loadPreviewPhoto(dir.file("cut.jpg")); }), "JPEG error #51");
    const std::string missing = dir.file("missing.jpg");
    EXPECT_EQ(errorOf([&] { loadPreviewPhoto(missing); }), cannotOpenFile(missing, ENOENT).what());
}

// A photo still being written by another program is refused, not read half-way.
TEST(LoadPreviewPhoto, RefusesAFileOpenForWriting) {
    TempDir dir;
    const std::string photo = dir.file("busy.jpg");
    test::writeJpeg(photo, 64, 48);
    {
        // The probe must come before the writer is opened, because a read lease is refused while
        // the file is open for writing and the test would then always skip. The descriptor is
        // read-only, as a read lease requires.
        const int probe = ::open(photo.c_str(), O_RDONLY);
        ASSERT_GE(probe, 0);
        const bool leases = ::fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
        // A lease left in place would conflict with the write open below.
        if (leases) ::fcntl(probe, F_SETLEASE, F_UNLCK);
        ::close(probe);
        if (!leases) GTEST_SKIP() << "this file system grants no leases";
    }
    const int writer = ::open(photo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The writer is still open here, and the error must be the one for EAGAIN, not for a missing
    // or damaged file.
    EXPECT_EQ(errorOf([&] { loadPreviewPhoto(photo); }), cannotOpenFile(photo, EAGAIN).what());
    ::close(writer);
    // The same file loads once the writer is closed, which shows that the open descriptor caused
    // the refusal and not the contents.
    EXPECT_EQ(loadPreviewPhoto(photo)->width(), 64);
}

} // namespace
} // namespace cd
