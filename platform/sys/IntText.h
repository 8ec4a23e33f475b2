#pragma once

#include <optional>
#include <string>

namespace cd {

// The one rule by which every integer is taken from a text: leading spaces, one optional sign,
// then decimal digits or hex digits after "$", "x", "X", "0x" or "0X"; nothing after the digits.
// Decimal must fit in 32 bits signed; hex must fit in 32 bits and wraps to negative above
// 0x7FFFFFFF.
std::optional<int> tryStrToInt(const std::string& text);

// As tryStrToInt, failing with "'%s' is not a valid integer value".
int strToInt(const std::string& text);

std::string intToStr(long long value);

} // namespace cd
