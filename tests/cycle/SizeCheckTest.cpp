/*
 * Checks which image sizes are accepted and the exact text of each refusal. A table runs every
 * size through the cut-out check, the final-image check and the yes-or-no form of the cut-out
 * check, which must agree with the throwing one. A separate test covers the pixel limit, which
 * counts the source rectangle and not the typed size.
 */
#include "cycle/SizeCheck.h"

#include "platform/sys/Error.h"

#include <gtest/gtest.h>

#include <ostream>

namespace cd {
namespace {

// An empty result stands for "no error"; exceptions other than Error pass through and fail the
// test.
template <typename F> std::string errorOf(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

struct SizeCase {
    int w, h;
    const char* cutOutError;
    const char* finalError;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
    return os << c.w << "x" << c.h;
}

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, RefusedUnlessPositiveAndHoldable) {
    const SizeCase& c = GetParam();
    // The rectangle is centred on (0, 0). For 1 x 1 both edges round to 0 and it is empty, yet the
    // size is accepted.
    EXPECT_EQ(errorOf([&] { checkCutOutSize(c.w, c.h, sourceRect(0, 0, c.w, c.h)); }),
              c.cutOutError);
    EXPECT_EQ(errorOf([&] { checkFinalSize(c.w, c.h); }), c.finalError);
    EXPECT_EQ(cutOutSizeAccepted(c.w, c.h, sourceRect(0, 0, c.w, c.h)),
              std::string(c.cutOutError).empty());
}

// 65501 x 10 is only 655010 pixels, so its side alone refuses it. 65500 x 65500 is 4290250000
// pixels, more than a signed 32-bit product can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sizes,
    ::testing::Values(SizeCase{1, 1, "", ""}, SizeCase{640, 480, "", ""},
                      SizeCase{0, 480, "Dimensione del ritaglio non valida: 0 x 480",
                               "Dimensione finale non valida: 0 x 480"},
                      SizeCase{640, -1, "Dimensione del ritaglio non valida: 640 x -1",
                               "Dimensione finale non valida: 640 x -1"},
                      SizeCase{-5, -5, "Dimensione del ritaglio non valida: -5 x -5",
                               "Dimensione finale non valida: -5 x -5"},
                      // A cut-out may be wider than JPEG allows; the final image may not.
                      SizeCase{65501, 10, "", "Dimensione finale non valida: 65501 x 10"},
                      SizeCase{65500, 65500, "Dimensione del ritaglio non valida: 65500 x 65500",
                               "Dimensione finale non valida: 65500 x 65500"},
                      SizeCase{25000, 10000, "", ""}));

TEST(SizeCheck, OneRowMoreInTheSourceRectangleCounts) {
    // 250000000 pixels exactly is allowed, but an odd height can make the rectangle a row more.
    EXPECT_EQ(errorOf([] { checkCutOutSize(25000, 10000, {0, 0, 25000, 10000}); }), "");
    EXPECT_TRUE(cutOutSizeAccepted(25000, 10000, {0, 0, 25000, 10000}));
    // 25000 x 10001 is 250025000 pixels, 25000 too many. The message still names the size asked
    // for, not the rectangle's.
    EXPECT_FALSE(cutOutSizeAccepted(25000, 10000, {0, 0, 25000, 10001}));
    EXPECT_EQ(errorOf([] {
                  checkCutOutSize(25000, 10000, {0, 0, 25000, 10001});
              }),
              "Dimensione del ritaglio non valida: 25000 x 10000");
}

} // namespace
} // namespace cd
