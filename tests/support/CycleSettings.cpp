/*
 * Puts a cycle's settings into the main window and works out separately the image they should
 * give, so that the two can be compared. The same CycleSettings serves both sides: typeInto fills
 * the fields from it, and expectedFinal computes from it. composedFinal only decodes the photo
 * first; expectedFinal then gets the source edges from halfOfRoundedEven and the photo pixels
 * behind each cut-out index from sourcesOf.
 */
#include "support/CycleSettings.h"

#include "imaging/Jpeg.h"
#include "imaging/RasterOps.h"
#include "imaging/Stamp.h"
#include "platform/widgets/Picture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <utility>

namespace cd::test {

void typeInto(TForm1& form, const CycleSettings& s) {
    form.Edit1->SetText(s.workFolder);
    form.Edit8->SetText(s.outFolder);
    form.Edit9->SetText(s.name);
    form.Edit10->SetText(std::to_string(s.finalWidth));
    form.Edit11->SetText(std::to_string(s.finalHeight));
    form.Edit6->SetText(std::to_string(s.cutWidth));
    // Set after the cut-out's width, whose change derives a height that would otherwise replace
    // this one.
    form.Edit7->SetText(std::to_string(s.cutHeight));
    form.SpinEdit1->SetValue(s.centreX);
    form.SpinEdit2->SetValue(s.centreY);
    form.Edit4->SetText(s.stamp);
    form.CheckBox1->SetChecked(s.stampTime);
    form.CheckBox2->SetChecked(s.sequence);
}

namespace {

// v / 2 rounded to the nearest integer, halfway to the even one.
long long halfOfRoundedEven(long long v) {
    // Division truncates towards zero, so a negative v is negated first to get the floor: -3 gives
    // -2. An odd v lies halfway between down and down + 1, and the even one wins: 5 gives 2, 7
    // gives 4.
    const long long down = v >= 0 ? v / 2 : -((-v + 1) / 2);
    if (v % 2 == 0) return down;
    return down % 2 == 0 ? down : down + 1;
}

// The source offsets (first, last; first > last for none) that cut-out index i of `cut` takes
// from a source `src` long: one for one; when the source is longer, the last index takes the
// AND of all that is left; when it is shorter, its last one is repeated.
std::pair<long long, long long> sourcesOf(long long i, long long cut, long long src) {
    // With an odd cut-out the source is one longer or shorter, as both edges round to even. Width
    // 5 round 11 spans 8 to 14, so index 4 merges offsets 4 and 5; round 10 it spans 8 to 12, so
    // index 4 repeats offset 3.
    if (src >= cut) return i < cut - 1 ? std::pair{i, i} : std::pair{cut - 1, src - 1};
    // Width 1 round 0 has both edges at 0; the empty range leaves the pixel white.
    if (src == 0) return {0, -1};
    return i < src ? std::pair{i, i} : std::pair{src - 1, src - 1};
}

} // namespace

Raster expectedFinal(const Raster& photo, const CycleSettings& s, const std::string& stamp) {
    const long long left = halfOfRoundedEven(2LL * s.centreX - s.cutWidth);
    const long long right = halfOfRoundedEven(2LL * s.centreX + s.cutWidth);
    const long long top = halfOfRoundedEven(2LL * s.centreY - s.cutHeight);
    const long long bottom = halfOfRoundedEven(2LL * s.centreY + s.cutHeight);

    Raster plainA = Raster::white(s.finalWidth, s.finalHeight);
    Raster plainB = plainA;
    std::fill(plainA.data(), plainA.data() + plainA.bytes().size(), 0);
    drawStamp(plainA, stamp);
    drawStamp(plainB, stamp);

    Raster out = Raster::white(s.finalWidth, s.finalHeight);
    for (int y = 0; y < s.finalHeight; ++y) {
        for (int x = 0; x < s.finalWidth; ++x) {
            unsigned char* p = out.pixel(x, y);
            // A pixel the stamp left alone is black in one and white in the other, so equal bytes
            // mean it was painted.
            if (std::equal(plainA.pixel(x, y), plainA.pixel(x, y) + 3, plainB.pixel(x, y))) {
                std::copy(plainA.pixel(x, y), plainA.pixel(x, y) + 3, p);
                continue;
            }
            // Rounds down: with 64 stretched to 128, x 2 and 3 both read index 1, and x 127 reads
            // 63, the last.
            const long long cx = static_cast<long long>(x) * s.cutWidth / s.finalWidth;
            const long long cy = static_cast<long long>(y) * s.cutHeight / s.finalHeight;
            const auto [x0, x1] = sourcesOf(cx, s.cutWidth, right - left);
            const auto [y0, y1] = sourcesOf(cy, s.cutHeight, bottom - top);
            for (long long sy = top + y0; sy <= top + y1; ++sy) {
                for (long long sx = left + x0; sx <= left + x1; ++sx) {
                    if (sx < 0 || sy < 0 || sx >= photo.width() || sy >= photo.height())
                        continue; // white, all ones: the AND keeps what it has
                    const unsigned char* q =
                        photo.pixel(static_cast<int>(sx), static_cast<int>(sy));
                    for (int c = 0; c < 3; ++c)
                        p[c] &= q[c];
                }
            }
        }
    }
    return out;
}

Raster composedFinal(const Bytes& photo, const CycleSettings& s, const std::string& stamp) {
    return expectedFinal(decodeJpeg(photo), s, stamp);
}

std::vector<std::string> clickAggiorna(FormFixture& f) {
    const std::size_t before = f.errors().size();
    f.form1->BitBtn4->click();
    // Copied before time moves on, so an error shown during the 6 seconds below is not returned as
    // this run's.
    auto all = f.errors();
    f.loop.advance(6000);
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

Bytes bytesOf(const std::string& path) {
    const std::string s = readFile(path);
    return {s.begin(), s.end()};
}

const Raster* monitorRaster(TForm2& form2) {
    // Null also when the picture is of another kind. The raster belongs to the picture, so the
    // pointer must not outlive it.
    const auto* p = dynamic_cast<const RasterPicture*>(form2.Image1->Picture().get());
    return p ? &p->raster() : nullptr;
}

} // namespace cd::test
