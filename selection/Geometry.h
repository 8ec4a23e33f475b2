#pragma once

namespace cd {

// The mapping between preview pixels (the main window's client area, where the stretched photo
// lies) and photo pixels. Each function is one step of the handlers, in their exact order of
// operations: integer products in wrapping 32-bit arithmetic, every division and all that
// follows it in extended precision, one rounding at the end, an exact half to the even
// neighbour. Division by zero and out-of-range results fail with cd::Error, as in fdiv and
// roundHalfEven.

// Signed 32-bit product, wrapping on overflow as the machine's integer multiply does.
int mul32(int a, int b);

// The preview's width for a photo: (photo width x preview height) div photo height, the
// remainder dropped; a photo height of 0 fails with "Division by zero".
int previewWidthFor(int photoWidth, int photoHeight, int previewHeight);

// A centre coordinate from a pointer offset from the preview origin:
// N((source / preview) x offset), the quotient first.
int centreFromPointer(int source, int preview, int offset);

// The rectangle's left (top) edge centred on a pointer coordinate: N(pointer - extent / 2).
int startAroundPointer(int pointer, int extent);

// The rectangle's left (top) edge centred on a centre coordinate:
// N((centre x preview) / source + origin - extent / 2), the integer product first.
int startAroundCentre(int centre, int preview, int source, int origin, int extent);

// The cut-out height with the final image's proportions:
// N((cut-out width x final height) / final width), the integer product first.
int cutOutHeight(int cutWidth, int finalHeight, int finalWidth);

// A cut-out extent shown on the preview: N(cut x (preview / source)), the quotient first.
int previewExtent(int cut, int preview, int source);

} // namespace cd
