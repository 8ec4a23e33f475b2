#pragma once

#include <ostream>
#include <string_view>

namespace cd::test {

// A table case says which case it is by its `name` or its `what`. gtest prints a parameter it
// has no printer for as its bytes; a test file that takes these in (`using test::PrintTo;` in
// the cases' namespace) has its cases shown by that text, in the test list and in a failure.
template <class Case>
requires requires(const Case& c) {
    std::string_view(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

template <class Case>
requires requires(const Case& c) {
    std::string_view(c.what);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

} // namespace cd::test
