/*
 * Checks the basic conversions: text to int, error messages to the text of an error box, extended
 * values to int, and division with its errors. Most tests walk through a table of inputs and
 * expected results. The throwing and the non-throwing integer conversion share one table, so they
 * cannot drift apart. Exact message texts are compared because they are part of what is promised.
 */
#include "platform/sys/Arith.h"
#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace cd {
namespace {

// No value means that the text must be refused.
struct IntCase {
    const char* text;
    std::optional<int> value;
};

// Leading blanks are skipped (a tab is not), then comes at most one sign, then decimal digits or a
// hex prefix with digits; nothing may follow. Decimal numbers must lie in the int range, while hex
// ones may use all 32 bits as a pattern: $FFFFFFFF is -1, and nine digits as in $100000000 are too
// many.
TEST(IntText, FollowsTheOneConversionRule) {
    const IntCase cases[] = {
        {"0", 0},
        {"00", 0},
        {"42", 42},
        {" 7", 7},
        {"   -12", -12},
        {"+5", 5},
        {"$A", 10},
        {"$a", 10},
        {"x1F", 31},
        {"X1f", 31},
        {"0xff", 255},
        {"0XFF", 255},
        {"-$80000000", INT32_MIN},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"-$1", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // failures
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$100000000", std::nullopt},
        {"FFFFFFFF", std::nullopt}, // hex needs its prefix
        {"7 ", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"\t7", std::nullopt},
        {"- 7", std::nullopt},
        {"$ A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tryStrToInt(c.text), c.value);
        if (c.value) {
            EXPECT_EQ(strToInt(c.text), *c.value);
        } else {
            try {
                strToInt(c.text);
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                // The message quotes the text as it was given, blanks included.
                EXPECT_EQ(std::string(e.what()),
                          "'" + std::string(c.text) + "' is not a valid integer value");
            }
        }
    }
}

// The last byte decides, compared with the full stop (0x2E): "/" is 0x2F and gets one, "-" is 0x2D
// and does not. The last byte of "à" in UTF-8 is 0xA0, which must count as above the full stop and
// not as a negative char.
TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCharactersAboveTheFullStop) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Division by zero", "Division by zero."},
        {"JPEG error #53", "JPEG error #53."},
        {"'' is not a valid integer value", "'' is not a valid integer value."},
        {"ends with a stop.", "ends with a stop."},
        {"ends with a blank ", "ends with a blank "},
        {"ends with (paren)", "ends with (paren)"},
        {"ends with!", "ends with!"},
        {"ends with \"quote\"", "ends with \"quote\""},
        {"ends with '", "ends with '"},
        {"ends with /", "ends with /."},
        {"ends with :", "ends with :."},
        {"ends with -", "ends with -"},
        {"ends with ,", "ends with ,"},
        {"città", "città."},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(errorBoxText(message), text) << message;
}

// The reason is the system's text for the errno value, put behind the quoted path.
TEST(SystemErrors, CarryThePathAndTheReasonWithoutTrailingStops) {
    EXPECT_EQ(std::string(cannotOpenFile("/a/b.jpg", ENOENT).what()),
              "Cannot open file \"/a/b.jpg\". No such file or directory");
    EXPECT_EQ(std::string(cannotCreateFile("/x/y.jpg", EACCES).what()),
              "Cannot create file \"/x/y.jpg\". Permission denied");
}

// Only exact halves go to the even side: 2.5 would give 2, as 2.4999 does, but 2.5001 gives 3.
// Negative values mirror this, so -1.5 gives -2 and -2.5 gives -2.
TEST(Rounding, HalvesGoToTheEvenNeighbour) {
    const std::pair<Extended, int> cases[] = {
        {408.5L, 408}, {409.5L, 410}, {0.5L, 0},    {1.5L, 2},     {-0.5L, 0},     {-1.5L, -2},
        {-2.5L, -2},   {2.4999L, 2},  {2.5001L, 3}, {-11.2L, -11}, {235.06L, 235},
    };
    for (const auto& [x, n] : cases)
        EXPECT_EQ(roundHalfEven(x), n) << static_cast<double>(x);
}

TEST(Rounding, UsesExtendedPrecisionInTheGivenOrder) {
    // (640 / 598) * 299 is exactly 320 in real numbers; in extended precision it rounds to 320.
    EXPECT_EQ(roundHalfEven(fdiv(640, 598) * 299), 320);
    // 480 / 449 * 224 is about 239.47, clear of any half.
    EXPECT_EQ(roundHalfEven(fdiv(480, 449) * 224), 239);
    // 240 * (449 / 480) = 224.5 -> 224
    EXPECT_EQ(roundHalfEven(240 * fdiv(449, 480)), 224);
}

TEST(Rounding, OutOfRangeAndNonFiniteFail) {
    EXPECT_THROW(roundHalfEven(3e9L), Error);
    EXPECT_THROW(roundHalfEven(-3e9L), Error);
    // The range applies to the rounded result: this value is above the largest int but rounds down
    // to it.
    EXPECT_EQ(roundHalfEven(2147483647.4L), 2147483647);
}

TEST(Division, RaisesTheArithmeticErrors) {
    // Runs `f`, drops its result and returns the error's text, so a division that fails to throw
    // shows up as "no error".
    auto message = [](auto f) {
        try {
            f();
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // Dividing by zero has its own message, whatever the sign; only zero by zero is an invalid
    // operation. Integer division words it differently again.
    EXPECT_EQ(message([] { fdiv(1, 0); }), "Floating point division by zero");
    EXPECT_EQ(message([] { fdiv(-1, 0); }), "Floating point division by zero");
    EXPECT_EQ(message([] { fdiv(0, 0); }), "Invalid floating point operation");
    EXPECT_EQ(message([] { idiv(5, 0); }), "Division by zero");
    EXPECT_EQ(idiv(287360, 480), 598);
    // The quotient is cut toward zero: -3.5 gives -3, where a floor would give -4.
    EXPECT_EQ(idiv(-7, 2), -3);
    // A quarter is exact in binary, so it can be compared without a tolerance.
    EXPECT_EQ(fdiv(1, 4), 0.25L);
}

} // namespace
} // namespace cd
