#include "imaging/RasterOps.h"

#include "platform/sys/Arith.h"
#include "platform/sys/Error.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace cd {

namespace {

void requireSize(int w, int h) {
    if (w < 0 || h < 0)
        throw Error("Invalid image size " + std::to_string(w) + " x " + std::to_string(h));
}

// The source rows (or columns) [first, last] that feed output row i when n source rows meet
// `out` output rows; first > last when there are none.
std::pair<int, int> sourceSpan(int out, int n, int i) {
    if (n == 0) return {0, -1};
    if (n >= out) return i < out - 1 ? std::pair{i, i} : std::pair{out - 1, n - 1};
    return i < n ? std::pair{i, i} : std::pair{n - 1, n - 1};
}

} // namespace

Raster copyToCutOut(Raster source, int cutW, int cutH) {
    requireSize(cutW, cutH);
    if (source.width() == cutW && source.height() == cutH) return source;
    Raster out = Raster::white(cutW, cutH);
    if (out.empty()) return out;
    const int rw = source.width();
    const int rh = source.height();
    // Columns below this index map one to one; the rest come from sourceSpan.
    const int direct = rw >= cutW ? cutW - 1 : rw;
    // The cut-out starts white (all bits set), so ANDing every contributing source pixel in
    // gives the copy for one contributor and the AND for several.
    for (int y = 0; y < cutH; ++y) {
        const auto [r0, r1] = sourceSpan(cutH, rh, y);
        unsigned char* dst = out.row(y);
        for (int r = r0; r <= r1; ++r) {
            const unsigned char* src = source.row(r);
            for (std::size_t i = 0; i < static_cast<std::size_t>(direct) * 3; ++i)
                dst[i] &= src[i];
            for (int x = direct; x < cutW; ++x) {
                const auto [c0, c1] = sourceSpan(cutW, rw, x);
                for (int c = c0; c <= c1; ++c)
                    for (int k = 0; k < 3; ++k)
                        dst[x * 3 + k] &= src[c * 3 + k];
            }
        }
    }
    return out;
}

Raster stretchNearest(const Raster& source, int dstW, int dstH) {
    requireSize(dstW, dstH);
    if (source.empty()) return Raster::white(dstW, dstH);
    // Every pixel is written below.
    Raster out = Raster::unfilled(dstW, dstH);
    if (out.empty()) return out;
    std::vector<std::size_t> column(static_cast<std::size_t>(dstW));
    for (int x = 0; x < dstW; ++x)
        column[x] = static_cast<std::size_t>(static_cast<long long>(x) * source.width() / dstW) * 3;
    // A pixel is copied as four bytes, one load and one store instead of two of each, the fourth
    // overwritten by the next pixel: so for every pixel but the last of its row, and only where
    // its source pixel is not the last of its row either (the columns only grow, so those
    // pixels come first).
    int wide = 0;
    while (wide < dstW - 1 && column[wide] + 4 <= source.stride())
        ++wide;
    int lastSourceRow = -1;
    for (int y = 0; y < dstH; ++y) {
        const int sy = static_cast<int>(static_cast<long long>(y) * source.height() / dstH);
        unsigned char* dst = out.row(y);
        if (sy == lastSourceRow) {
            std::memcpy(dst, out.row(y - 1), out.stride());
            continue;
        }
        const unsigned char* src = source.row(sy);
        // The next source row asked for now, while this one is copied: the pixels are picked
        // out of it too sparsely for the processor to see the rows coming on its own.
        if (y + 1 < dstH) {
            const int next =
                static_cast<int>(static_cast<long long>(y + 1) * source.height() / dstH);
            if (next != sy)
                for (std::size_t at = 0; at < source.stride(); at += 64)
                    __builtin_prefetch(source.row(next) + at);
        }
        int x = 0;
        for (; x < wide; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, src + column[x], 4);
            std::memcpy(dst + static_cast<std::size_t>(x) * 3, &pixel, 4);
        }
        for (; x < dstW; ++x)
            std::memcpy(dst + static_cast<std::size_t>(x) * 3, src + column[x], 3);
        lastSourceRow = sy;
    }
    return out;
}

PictureFit fitPicture(int w, int h, int areaW, int areaH) {
    if (w <= 0 || h <= 0) return {};
    PictureFit fit;
    if (w <= areaW && h <= areaH) {
        fit.width = w;
        fit.height = h;
    } else {
        const double ratio = static_cast<double>(w) / h;
        const Extended a = ratio;
        const auto truncated = [](Extended v) { return static_cast<int>(std::trunc(v)); };
        if (w > h) {
            fit.width = areaW;
            fit.height = truncated(areaW / a);
            if (fit.height > areaH) {
                fit.height = areaH;
                fit.width = truncated(areaH * a);
            }
        } else {
            fit.height = areaH;
            fit.width = truncated(areaH * a);
            if (fit.width > areaW) {
                fit.width = areaW;
                fit.height = truncated(areaW / a);
            }
        }
    }
    fit.left = (areaW - fit.width) / 2;
    fit.top = (areaH - fit.height) / 2;
    return fit;
}

} // namespace cd
