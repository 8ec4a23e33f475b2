#pragma once

#include "imaging/Raster.h"

namespace cd {

// The cut-out copy: puts the source rectangle's pixels (as the region decode delivered them, a
// raster of the rectangle's own size, white where the rectangle leaves the photo) onto a
// cut-out of cutW x cutH.
//  - Equal sizes: pixel for pixel (the source is handed back, no copy is made).
//  - Source larger by k in a direction: the first cut-out size - 1 rows (columns) are copied,
//    and the LAST cut-out row (column) is the bitwise AND, per channel, of the source's last
//    k + 1 rows (columns). With the usual odd sizes k is 1: the source's last row is dropped and
//    ANDed into its neighbour.
//  - Source smaller by k: the source's LAST row (column) is repeated k times; a source with no
//    rows (columns) at all leaves the cut-out white.
// Since white is all ones, ANDing with the white outside the photo keeps the photo's pixel: no
// pixel outside the photo is ever invented. Negative sizes fail with cd::Error; a zero size
// gives an empty raster.
Raster copyToCutOut(Raster source, int cutW, int cutH);

// Nearest-pixel stretch of the whole source onto a white dstW x dstH raster: output pixel
// (x, y) takes source pixel (floor(x * srcW / dstW), floor(y * srcH / dstH)); rows and columns
// are repeated or dropped, never blended, and the aspect ratio is not kept. An empty source
// leaves the output white. Negative sizes fail with cd::Error.
Raster stretchNearest(const Raster& source, int dstW, int dstH);

// Where the monitor draws a w x h picture inside its areaW x areaH image area: never enlarged,
// scaled down keeping the aspect ratio (the ratio held as a double, the products and quotients
// in extended precision and truncated), then centred with truncating halves. A picture with a
// zero side draws nothing (size 0 x 0).
struct PictureFit {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    bool operator==(const PictureFit&) const = default;
};
inline constexpr int kMonitorAreaWidth = 337;
inline constexpr int kMonitorAreaHeight = 233;
PictureFit fitPicture(int w, int h, int areaW = kMonitorAreaWidth, int areaH = kMonitorAreaHeight);

} // namespace cd
