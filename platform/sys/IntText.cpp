/*
 * Converts between integers and text. The parser takes leading spaces, one sign, an optional
 * hexadecimal prefix and then digits up to the end; strToInt turns its empty result into an Error.
 */
#include "platform/sys/IntText.h"

#include "platform/sys/Error.h"

#include <cstdint>

namespace cd {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<int> tryStrToInt(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    // The sign comes before the prefix; "$FF", "xFF" and "0xFF" all give 255.
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Empty text, or a sign or prefix without digits, is no number.
    if (i >= n) return std::nullopt;

    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int d =
            hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        // Trailing spaces fail here as well.
        if (d < 0) return std::nullopt;
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<unsigned>(d);
        // Tested after each digit, so the 64-bit sum cannot wrap however long the text is.
        if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    }

    if (hex) {
        // The bit pattern counts: eight F digits are -1, "-$80000000" is the lowest value.
        auto bits = static_cast<std::uint32_t>(magnitude);
        // Unsigned negation wraps: "-$1" becomes FFFFFFFF, which reads as -1.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    const long long value =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // Decimal text gets no such wrapping: "4294967295" passes the digit loop but fails here, while
    // "-2147483648" is accepted.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

int strToInt(const std::string& text) {
    if (auto v = tryStrToInt(text)) return *v;
    throw Error("'" + text + "' is not a valid integer value");
}

std::string intToStr(long long value) {
    return std::to_string(value);
}

} // namespace cd
