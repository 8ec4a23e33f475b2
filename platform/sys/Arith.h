#pragma once

namespace cd {

// Extended precision: the x87 80-bit format (64-bit mantissa) on x86-64.
using Extended = long double;

// a / b in extended precision. Division by zero fails with "Floating point division by zero",
// 0 / 0 (and any other invalid operation) with "Invalid floating point operation": never an
// infinity or a NaN.
Extended fdiv(Extended a, Extended b);

// N(x): nearest integer, an exact half to the even neighbour. A value outside the 32-bit range
// fails with "Invalid floating point operation".
int roundHalfEven(Extended x);

// Integer division truncating toward zero; a zero divisor fails with "Division by zero".
int idiv(long long a, long long b);

} // namespace cd
