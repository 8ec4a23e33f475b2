#include "cycle/UpdateCycle.h"

#include "cycle/SizeCheck.h"
#include "cycle/SkipRule.h"
#include "cycle/SourceRect.h"
#include "files/AtomicFile.h"
#include "files/FileNames.h"
#include "files/PhotoFile.h"
#include "imaging/Jpeg.h"
#include "imaging/JpegEnd.h"
#include "imaging/JpegPicture.h"
#include "imaging/RasterOps.h"
#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"
#include "selection/Scan.h"

#include <memory>
#include <vector>

namespace cd {

std::string stampLine(const CycleInput& in, const Clock& clock) {
    std::string stamp = in.stampText();
    if (!in.stampTime()) return stamp;
    const std::string format = in.stampTimeFormat();
    // The date and the time are two readings of the clock.
    if (format.empty()) return stamp + " " + shortDate(clock) + "  " + longTime(clock);
    return stamp + " " + formatLocalTime(clock.now(), format.c_str());
}

CycleResult UpdateCycle::run(CycleInput& in, CycleObserver& out, UploadScript& upload) {
    const auto started = std::chrono::steady_clock::now();
    CycleResult result;
    out.status("Caricamento foto in corso...");

    // A final folder that is the working folder holds our own outputs beside the photos.
    const OutputNames own(in.finalFolder(), in.finalName());
    const ScanResult scan = index_.newest(in.workFolder(), &own);
    if (scan.chosen) in.showName(scan.chosen->name);

    // The photo the run is about is the one the name field names now; the scan already knows
    // what it chose, anything else (nothing accepted, the field kept its text) is looked at
    // directly.
    result.photoName = in.photoName();
    if (scan.listedAny) {
        if (scan.chosen && scan.chosen->name == result.photoName)
            result.photo = scan.chosen;
        else
            result.photo = photoIdentity(in.workFolder(), result.photoName);
    }
    Attempt attempt(lastAttempt_, scan.listedAny, result.photoName, result.photo);
    auto skipped = [&] {
        out.status("Pronto");
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return result;
    };
    if (attempt.skips()) return skipped();

    {
        // Load: the whole file into memory, refused while another program is still writing it.
        const std::string path = in.workFolder() + "/" + in.photoName();
        PhotoFile file = readPhotoFile(path);
        if (!file.ok()) {
            if (file.busy()) attempt.end = RunEnd::PhotoBusy;
            throw cannotOpenFile(path, file.errnum);
        }
        const auto bytes =
            std::make_shared<const std::vector<unsigned char>>(std::move(file.bytes));
        result.photoHash = photoHash(*bytes);
        // No JPEG, damaged header, empty file, or a header claiming more pixels than we hold.
        const JpegHeader header = readJpegHeader(*bytes);
        // A header that reads, then data that stop before their end: a writer still at work
        // that the lease check cannot see (one that reopens the file for each piece, a copy
        // over a network share). Left, not remembered, for the next run to look at again; if
        // the photo is then still the same, its writer has gone and it goes through as the
        // decoder gives it, so a camera that never writes the end marker is published too, a
        // period late.
        if (result.photo && !hasEndOfImage(*bytes) && cutShort_ != result.photo) {
            cutShort_ = result.photo;
            attempt.end = RunEnd::PhotoBusy;
            result.cutShort = true;
            return skipped();
        }

        // The preview decodes when it is painted. When it will be, its decode (at its present
        // size, the one the paint asks for) begins now on a second thread and runs on beside
        // the rest of the run, the region decode, the cut-out, the encoding, the files and the
        // script: only the paint (or the photo's next use) waits for it, so it never delays
        // the final file. When it will not be painted, nothing is decoded for it at all.
        const auto preview = std::make_shared<const JpegPicture>(bytes, header);
        if (const std::optional<QSize> view = in.previewSize())
            preview->renderAhead(view->width(), view->height());

        // Decoding comes before the preview, so a photo the decoder gives up on leaves the
        // previous one shown. Only the rectangle is decoded, so a large photo costs the
        // cut-out's memory, not its own; the pixels are those a full decode would give. The
        // sizes are looked at here only to know what to decode: they are read and refused in
        // their proper place below. When they will be refused, the photo is still decoded
        // (small), since a photo that fails to decode is reported as such first.
        Raster region;
        const std::optional<int> plannedW = tryStrToInt(in.cutWidth());
        const std::optional<int> plannedH = tryStrToInt(in.cutHeight());
        std::optional<SourceRect> planned;
        if (plannedW && plannedH)
            planned = trySourceRect(in.centreX(), in.centreY(), *plannedW, *plannedH);
        if (planned && cutOutSizeAccepted(*plannedW, *plannedH, *planned))
            region = decodeJpegRegion(
                *bytes, PixelRect{planned->left, planned->top, planned->right, planned->bottom});
        else
            decodeJpegScaled(*bytes, 8);

        // Preview: the photo as it is, drawn at the preview's present size. A photo that
        // failed to decode above never gets here, and its picture, dropped, waits for its own
        // rendering as it goes: the previous photo stays shown.
        out.photoShown(preview, header.width, header.height);
        attempt.end = RunEnd::OtherFailure;

        const int w = strToInt(in.cutWidth());
        const int h = strToInt(in.cutHeight());
        const SourceRect source = sourceRect(in.centreX(), in.centreY(), w, h);
        const int cutW = strToInt(in.cutWidth());
        const int cutH = strToInt(in.cutHeight());
        checkCutOutSize(cutW, cutH, source);
        Raster cutOut = copyToCutOut(std::move(region), cutW, cutH);

        const int finalW = strToInt(in.finalWidth());
        const int finalH = strToInt(in.finalHeight());
        checkFinalSize(finalW, finalH);
        Raster finalImage = stretchNearest(cutOut, finalW, finalH);
        cutOut = Raster();

        drawStamp(finalImage, stampLine(in, clock_));

        // The monitor gets its own copy before anything is encoded or written.
        out.monitorImage(std::make_shared<const RasterPicture>(finalImage));

        // Encoded once, before any file is opened; both files get the very same bytes.
        const std::vector<unsigned char> jpeg = encodeJpeg(finalImage);
        finalImage = Raster();
        result.finalBytes = jpeg.size();
        result.finalPath = finalFilePath(in.finalFolder(), in.finalName());
        writeFileAtomically(result.finalPath, jpeg);
        if (in.sequenceCopy()) {
            // Two runs within a second, or in the hour that repeats when daylight saving time
            // ends, give the same name: the later copy takes the next free number instead of
            // replacing the earlier.
            const std::string copyPath =
                sequenceFilePath(in.finalFolder(), in.finalName(),
                                 in.isoCopyNames() ? kIsoCopyNames : kLocaleCopyNames, clock_);
            // Measured now that the new final file has replaced the old one: the final file
            // is never held back, the copy only when it would leave less than the floor.
            const ArchiveFloor::Decision copy = archiveFloor_.decide(
                diskSpaceOf(finalPlace(in.finalFolder(), in.finalName()).folder), jpeg.size(),
                in.freeSpaceFloor());
            if (copy.write) result.sequencePath = writeNewFileAtomically(copyPath, jpeg);
            archiveFloor_.settle(copy);
            result.archive = copy.change;
            result.freeBytes = copy.freeBytes;
            result.floorBytes = copy.floorBytes;
        }
    }
    attempt.end = RunEnd::Completed;
    result.published = true;

    out.windowCaption("Corvane Dravel - Ultimo aggiornamento : " + longTime(clock_));
    out.monitorCaption("Ultimo aggiornamento : " + longTime(clock_));
    upload.start();

    // Never throws: what cannot be removed stays for the next time.
    result.removedCopies =
        retention_.afterPublish(in.finalFolder(), in.finalName(), in.retentionDays(), clock_.now());

    out.status("Pronto");
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return result;
}

} // namespace cd
