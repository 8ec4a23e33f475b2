#include "publish/SourceRect.h"

#include "platform/sys/Arith.h"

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
