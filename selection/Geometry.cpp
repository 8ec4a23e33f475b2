/*
 * Maps photo and preview coordinates with stateless functions; their integer products go through
 * mul32, and fractional results are rounded once, on return.
 */
#include "selection/Geometry.h"

#include "platform/sys/Arith.h"

#include <cstdint>

namespace cd {

int mul32(int a, int b) {
    // Signed overflow would be undefined; unsigned wraps, so 65536 x 65536 gives 0.
    const auto product = static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b);
    return static_cast<std::int32_t>(product);
}

int previewWidthFor(int photoWidth, int photoHeight, int previewHeight) {
    return idiv(mul32(photoWidth, previewHeight), photoHeight);
}

int centreFromPointer(int source, int preview, int offset) {
    return roundHalfEven(fdiv(source, preview) * static_cast<Extended>(offset));
}

int startAroundPointer(int pointer, int extent) {
    // Pointers 10 and 11 with extent 5 give 7.5 and 8.5, both rounded to 8.
    return roundHalfEven(static_cast<Extended>(pointer) - fdiv(extent, 2));
}

int startAroundCentre(int centre, int preview, int source, int origin, int extent) {
    // Kept unrounded: 1.5 + 10 - 2.5 is 9, but rounding 1.5 first would end at 10.
    const Extended q = fdiv(mul32(centre, preview), source);
    return roundHalfEven(q + static_cast<Extended>(origin) - fdiv(extent, 2));
}

int cutOutHeight(int cutWidth, int finalHeight, int finalWidth) {
    return roundHalfEven(fdiv(mul32(cutWidth, finalHeight), finalWidth));
}

int previewExtent(int cut, int preview, int source) {
    return roundHalfEven(static_cast<Extended>(cut) * fdiv(preview, source));
}

} // namespace cd
