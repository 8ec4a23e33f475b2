// The integer-text rule against a model of its own. The model reads the rule the long way
// round (split the text into blanks, sign, prefix and digits, then judge the digits by their
// count and value), so it shares no code and no shortcut with the conversion it checks. The
// input is the text; its first eight bytes are also an integer for intToStr.

#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
    std::fprintf(stderr, "fuzz_inttext: %s for \"", what);
    for (unsigned char c : text)
        std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    std::fprintf(stderr, "\"\n");
    std::abort();
}

int digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d;
}

std::optional<int> model(std::string_view text) {
    // Blanks: the space character only.
    const std::size_t firstNonBlank = text.find_first_not_of(' ');
    if (firstNonBlank == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(firstNonBlank);

    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    int base = 10;
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (rest.substr(0, prefix.size()) == prefix) {
            base = 16;
            rest.remove_prefix(prefix.size());
            break;
        }
    }

    if (rest.empty()) return std::nullopt;
    for (char c : rest)
        if (digitValue(c, base) < 0) return std::nullopt;

    // Leading zeros add nothing; what is left must be short enough to fit at all.
    const std::size_t significant = rest.find_first_not_of('0');
    const std::string_view digits =
        significant == std::string_view::npos ? std::string_view() : rest.substr(significant);
    if (digits.size() > (base == 10 ? 10u : 8u)) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : digits)
        magnitude =
            magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(c, base));

    if (base == 10) {
        const long long v =
            negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
        if (v < -2147483648LL || v > 2147483647LL) return std::nullopt;
        return static_cast<int>(v);
    }
    // Hex: the 32-bit pattern, negated (in 32 bits) after a minus sign.
    long long v = magnitude >= 0x80000000ull ? static_cast<long long>(magnitude) - 0x100000000LL
                                             : static_cast<long long>(magnitude);
    if (negative) v = -v;
    if (v > 2147483647LL) v -= 0x100000000LL;
    return static_cast<int>(v);
}

std::string modelDecimal(long long value) {
    // The magnitude as unsigned, so that the lowest value has one too.
    std::uint64_t m =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
        m /= 10;
    } while (m != 0);
    return value < 0 ? "-" + digits : digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::optional<int> expected = model(text);
    if (cd::tryStrToInt(text) != expected) fault("tryStrToInt disagrees with the rule", text);
    try {
        const int got = cd::strToInt(text);
        if (!expected || got != *expected) fault("strToInt disagrees with the rule", text);
    } catch (const cd::Error& e) {
        if (expected) fault("strToInt refused a valid text", text);
        // The text may hold NUL bytes, so the message is compared by its stored length.
        const std::string message = "'" + text + "' is not a valid integer value";
        if (std::memcmp(e.what(), message.c_str(), message.size() + 1) != 0)
            fault("strToInt gave the wrong message", text);
    }

    long long n = 0;
    if (size >= sizeof n) std::memcpy(&n, data, sizeof n);
    const std::string decimal = cd::intToStr(n);
    if (decimal != modelDecimal(n)) fault("intToStr disagrees with plain decimal", decimal);
    if (model(decimal) != (n >= -2147483648LL && n <= 2147483647LL
                               ? std::optional<int>(static_cast<int>(n))
                               : std::nullopt))
        fault("intToStr does not read back", decimal);
    if (expected && cd::strToInt(cd::intToStr(*expected)) != *expected)
        fault("a value does not survive intToStr and strToInt", text);
    return 0;
}
