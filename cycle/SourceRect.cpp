#include "cycle/SourceRect.h"

#include "platform/sys/Arith.h"

#include <cmath>
#include <limits>

namespace cd {

SourceRect sourceRect(int cx, int cy, int w, int h) {
    // Every value here is an integer or an integer and a half, all well inside the 64-bit
    // mantissa, so the sums are exact and only the rounding decides.
    const Extended halfW = static_cast<Extended>(w) / 2;
    const Extended halfH = static_cast<Extended>(h) / 2;
    SourceRect r;
    r.left = roundHalfEven(static_cast<Extended>(cx) - halfW);
    r.top = roundHalfEven(static_cast<Extended>(cy) - halfH);
    r.right = roundHalfEven(static_cast<Extended>(cx) + halfW);
    r.bottom = roundHalfEven(static_cast<Extended>(cy) + halfH);
    return r;
}

} // namespace cd

namespace cd {

std::optional<SourceRect> trySourceRect(int cx, int cy, int w, int h) {
    const Extended halfW = static_cast<Extended>(w) / 2;
    const Extended halfH = static_cast<Extended>(h) / 2;
    const auto fits = [](Extended edge) {
        // The default rounding mode sends halves to the even neighbour, as sourceRect does.
        const Extended rounded = std::nearbyint(edge);
        return rounded >= std::numeric_limits<int>::min() &&
               rounded <= std::numeric_limits<int>::max();
    };
    if (!fits(cx - halfW) || !fits(cx + halfW) || !fits(cy - halfH) || !fits(cy + halfH))
        return std::nullopt;
    return sourceRect(cx, cy, w, h);
}

} // namespace cd
