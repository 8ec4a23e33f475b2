// Arbitrary bytes as the photo of an update cycle: header, region decode, cut-out, stretch,
// stamp and encode, in the order and with the checks of TForm1::Timer3Timer, plus the preview
// drawn at a small size. The settings come from a trailer (see PhotoInput.h), so the seed photos
// keep their bytes intact. cd::Error is what a bad photo or bad settings must give; anything
// else (a sanitizer report, another exception, a wrong result size) is a fault.

#include "cycle/SizeCheck.h"
#include "cycle/SourceRect.h"
#include "fuzz/PhotoInput.h"
#include "imaging/Jpeg.h"
#include "imaging/JpegEnd.h"
#include "imaging/RasterOps.h"
#include "imaging/Stamp.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "platform/widgets/Picture.h"
#include "support/FakeClock.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_photo: %s\n", what);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) fault(what);
}

long long maxPixels = cd::fuzz::kMaxFuzzedPhotoPixels;

long long ceilDiv(long long a, long long b) {
    return (a + b - 1) / b;
}

// Photos up to this size are also decoded whole, to hold the region decode to its promise.
constexpr long long kFullDecodePixels = 1'000'000;

// The region decode gives the very pixels a full decode has under the rectangle, white outside
// the photo, damaged data or not. A photo whose full decode fails (damage below the rectangle,
// which the region decode never reads) has nothing to compare with.
void requireSameAsFullDecode(const std::vector<unsigned char>& bytes, const cd::PixelRect& rect,
                             const cd::Raster& region) {
    cd::Raster full;
    try {
        full = cd::decodeJpeg(bytes);
    } catch (const cd::Error&) {
        return;
    }
    for (int y = 0; y < region.height(); ++y) {
        for (int x = 0; x < region.width(); ++x) {
            const long long px = rect.left + static_cast<long long>(x);
            const long long py = rect.top + static_cast<long long>(y);
            const bool inside = px >= 0 && py >= 0 && px < full.width() && py < full.height();
            static constexpr unsigned char kWhite[3] = {255, 255, 255};
            const unsigned char* want =
                inside ? full.pixel(static_cast<int>(px), static_cast<int>(py)) : kWhite;
            if (std::memcmp(region.pixel(x, y), want, 3) != 0)
                fault("region decode differs from the full decode");
        }
    }
}

void publish(const cd::fuzz::PhotoInput& in) {
    const auto bytes = std::make_shared<const std::vector<unsigned char>>(in.photo);
    const cd::JpegHeader header = cd::readJpegHeader(*bytes);
    require(header.width > 0 && header.height > 0, "header without pixels");
    const long long pixels = static_cast<long long>(header.width) * header.height;
    require(pixels <= cd::kMaxPixels, "header above the pixel limit accepted");
    if (pixels > maxPixels) return;

    const int cx = in.centreX(header.width);
    const int cy = in.centreY(header.height);

    // The decode that comes before the preview: the rectangle when the sizes will pass,
    // otherwise the smallest scale.
    cd::Raster region;
    const std::optional<cd::SourceRect> planned = cd::trySourceRect(cx, cy, in.cutW, in.cutH);
    if (planned && cd::cutOutSizeAccepted(in.cutW, in.cutH, *planned)) {
        const cd::PixelRect rect{planned->left, planned->top, planned->right, planned->bottom};
        region = cd::decodeJpegRegion(*bytes, rect);
        require(region.width() == rect.width() && region.height() == rect.height(),
                "region of the wrong size");
        if (pixels <= kFullDecodePixels) requireSameAsFullDecode(*bytes, rect, region);
    } else {
        const cd::Raster small = cd::decodeJpegScaled(*bytes, 8);
        require(small.width() == ceilDiv(header.width, 8) &&
                    small.height() == ceilDiv(header.height, 8),
                "scaled decode of the wrong size");
    }

    // The preview never fails, whatever the data.
    const cd::JpegPicture picture(std::make_shared<const cd::PreviewPhoto>(bytes, header));
    const QImage preview = picture.render(in.previewW, in.previewH);
    require(preview.width() == in.previewW && preview.height() == in.previewH,
            "preview of the wrong size");

    const cd::SourceRect source = cd::sourceRect(cx, cy, in.cutW, in.cutH);
    cd::checkCutOutSize(in.cutW, in.cutH, source);
    cd::Raster cutOut = cd::copyToCutOut(std::move(region), in.cutW, in.cutH);
    require(cutOut.width() == in.cutW && cutOut.height() == in.cutH, "cut-out of the wrong size");

    cd::checkFinalSize(in.finalW, in.finalH);
    cd::Raster finalImage = cd::stretchNearest(cutOut, in.finalW, in.finalH);
    require(finalImage.width() == in.finalW && finalImage.height() == in.finalH,
            "final image of the wrong size");

    std::string stamp = in.text;
    if (in.date) {
        const cd::test::FakeClock clock(in.time);
        stamp.append(" ").append(cd::shortDate(clock)).append("  ").append(cd::longTime(clock));
    }
    cd::drawStamp(finalImage, stamp);

    const std::vector<unsigned char> jpeg = cd::encodeJpeg(finalImage);
    // What we write must be a photo we read: same size, colour.
    const cd::JpegHeader written = cd::readJpegHeader(jpeg);
    require(written.width == in.finalW && written.height == in.finalH && !written.grey &&
                !written.progressive,
            "encoded image does not read back");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The stamp's font lives in the application's font database; the program itself never
    // ends, so neither does this one's application object.
    if (const char* bound = std::getenv("CD_FUZZ_MAX_PIXELS")) maxPixels = std::atoll(bound);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Font fallback notes for every odd stamp text would bury the fuzzer's own output.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            std::abort();
        }
    });
    static int argc = 1;
    static char name[] = "fuzz_photo";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const cd::fuzz::PhotoInput in = cd::fuzz::PhotoInput::parse(data, size);
    // The end-of-image check reads any bytes; what follows an end once found never hides it.
    if (cd::hasEndOfImage(in.photo)) {
        std::vector<unsigned char> trailed = in.photo;
        trailed.insert(trailed.end(), data, data + std::min<std::size_t>(size, 64));
        if (!cd::hasEndOfImage(trailed)) {
            std::fprintf(stderr, "fuzz_photo: a trailer hid the end of the image\n");
            std::abort();
        }
    }
    try {
        publish(in);
    } catch (const cd::Error&) {
        // A refusal with a message: what a bad photo or bad settings must get.
    }
    return 0;
}
