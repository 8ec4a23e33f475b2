#pragma once

#include "cycle/SourceRect.h"

namespace cd {

// The cut-out and the final image must have pixels on both sides, and no more than a raster
// may hold: a zero or negative size typed by mistake is refused before anything is written,
// and so is a size that would ask for gigabytes or, for the final image, a side JPEG cannot
// hold (above 65500). The messages name the size as it was read:
//   "Dimensione del ritaglio non valida: W x H"  (Edit6 x Edit7, or its source rectangle)
//   "Dimensione finale non valida: W x H"        (Edit10 x Edit11)
void checkCutOutSize(int w, int h, const SourceRect& source);
void checkFinalSize(int w, int h);

// Whether checkCutOutSize lets this cut-out through, asked without an error.
bool cutOutSizeAccepted(int w, int h, const SourceRect& source);
// Whether checkFinalSize lets this size through, asked without an error; kMaxFinalSide is the
// longest side it takes.
inline constexpr int kMaxFinalSide = 65500;
bool finalSizeAccepted(int w, int h);

} // namespace cd
