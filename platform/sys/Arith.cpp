/*
 * Division and rounding that test their operands first and throw Error for a zero divisor or an
 * invalid operation.
 */
#include "platform/sys/Arith.h"

#include "platform/sys/Error.h"

#include <climits>
#include <cmath>

namespace cd {

Extended fdiv(Extended a, Extended b) {
    if (std::isnan(a) || std::isnan(b) || (b == 0 && a == 0) || (std::isinf(a) && std::isinf(b)))
        throw Error("Invalid floating point operation");
    if (b == 0) throw Error("Floating point division by zero");
    return a / b;
}

int roundHalfEven(Extended x) {
    if (!std::isfinite(x)) throw Error("Invalid floating point operation");
    Extended r = std::floor(x);
    const Extended diff = x - r;
    // -2.5 floors to -3 with diff 0.5; -3 is odd, so r becomes -2. 2.5 floors to 2, which is even
    // and stays.
    if (diff > 0.5L || (diff == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1;
    // Tested after rounding, so 2147483647.4 still fits.
    if (r < static_cast<Extended>(INT_MIN) || r > static_cast<Extended>(INT_MAX))
        throw Error("Invalid floating point operation");
    return static_cast<int>(r);
}

int idiv(long long a, long long b) {
    if (b == 0) throw Error("Division by zero");
    return static_cast<int>(a / b);
}

} // namespace cd
