#include "cycle/SizeCheck.h"

#include "imaging/Raster.h"
#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"

namespace cd {

namespace {

bool holdable(long long w, long long h) {
    return w > 0 && h > 0 && w * h <= kMaxPixels;
}

[[noreturn]] void refuse(const char* what, long long w, long long h) {
    throw Error(std::string(what) + intToStr(w) + " x " + intToStr(h));
}

} // namespace

bool cutOutSizeAccepted(int w, int h, const SourceRect& source) {
    if (!holdable(w, h)) return false;
    // An odd size makes the rectangle a pixel larger (or smaller: a 1-pixel cut-out may have an
    // empty rectangle, and stays white) than the cut-out.
    const long long sw = static_cast<long long>(source.right) - source.left;
    const long long sh = static_cast<long long>(source.bottom) - source.top;
    return sw * sh <= kMaxPixels;
}

void checkCutOutSize(int w, int h, const SourceRect& source) {
    if (!cutOutSizeAccepted(w, h, source)) refuse("Dimensione del ritaglio non valida: ", w, h);
}

bool finalSizeAccepted(int w, int h) {
    // JPEG itself holds no side beyond 65500 pixels; better said now than by the encoder after
    // the monitor has already taken the image.
    return holdable(w, h) && w <= kMaxFinalSide && h <= kMaxFinalSide;
}

void checkFinalSize(int w, int h) {
    if (!finalSizeAccepted(w, h)) refuse("Dimensione finale non valida: ", w, h);
}

} // namespace cd
