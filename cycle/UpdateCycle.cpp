#include "cycle/UpdateCycle.h"

#include "cycle/SizeCheck.h"
#include "cycle/SkipRule.h"
#include "cycle/SourceRect.h"
#include "files/AtomicFile.h"
#include "files/FileNames.h"
#include "files/PhotoFile.h"
#include "imaging/Jpeg.h"
#include "imaging/JpegEnd.h"
#include "imaging/PreviewPhoto.h"
#include "imaging/RasterOps.h"
#include "imaging/Stamp.h"
#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"
#include "selection/Scan.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// The run is a row of steps, below in the order they run. The input is asked at the moment a
// step needs a value, and some values are asked again by a later step: the window answers from
// its controls, its own code runs between readings (the name field written, the preview and the
// monitor handed their images, the script started), and each step takes what the control holds
// when the step gets there. A front end that answers from a record gives the same value again.
// The readings, their order and their number are kept as they are; each second reading says
// why it is there.

namespace cd {

std::string stampLine(const CycleInput& in, const Clock& clock) {
    std::string stamp = in.stampText();
    if (!in.stampTime()) return stamp;
    const std::string format = in.stampTimeFormat();
    // The date and the time are two readings of the clock.
    if (format.empty()) return stamp + " " + shortDate(clock) + "  " + longTime(clock);
    return stamp + " " + formatLocalTime(clock.now(), format.c_str());
}

namespace {

// One run as it goes from step to step: where it reads and shows, the clock of its stamps and
// captions, when it began, what it has done so far, and its attempt, which settles what the run
// leaves remembered when the run ends, by an error too.
struct Run {
    Run(CycleInput& input, CycleObserver& observer, const Clock& runClock)
        : in(input), out(observer), clock(runClock) {}

    CycleInput& in;
    CycleObserver& out;
    const Clock& clock;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    CycleResult result;
    std::optional<Attempt> attempt;
};

// The photo's hash, taken on a thread of its own while the run walks the same bytes to their end
// and decodes them: all three only read them. Taken here instead when no thread can be had.
std::future<std::uint64_t> hashBeside(std::shared_ptr<const UnfilledBytes> bytes) {
    try {
        return std::async(std::launch::async, [bytes] { return photoHash(*bytes); });
    } catch (const std::system_error&) {
        std::promise<std::uint64_t> now;
        now.set_value(photoHash(*bytes));
        return now.get_future();
    }
}

// The photo from its load to its files written: its bytes, its hash on its way, its header, and
// the preview's picture over them, which may be decoding on a thread of its own all that time.
// The hash is waited for where the result takes it, or (a run that fails) when the photo goes.
struct LoadedPhoto {
    std::shared_ptr<const UnfilledBytes> bytes;
    std::future<std::uint64_t> hash;
    JpegHeader header;
    std::shared_ptr<const PreviewPhoto> preview;
};

// Every way out of a run that did not fail: a skip, a photo cut short, a publish.
CycleResult ended(Run& r) {
    r.out.status("Pronto");
    r.result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - r.started);
    return std::move(r.result);
}

// Scan and skip: the newest photo, written into the name field, and whether it is the photo of
// the last attempt, or there is none to wait for. True when the run skips.
bool scanAndSkip(Run& r, FolderIndex& index, std::optional<PhotoIdentity>& lastAttempt) {
    CycleInput& in = r.in;
    r.out.status("Caricamento foto in corso...");

    // A final folder that is the working folder holds our own outputs beside the photos.
    const OutputNames own(in.finalFolder(), in.finalName());
    const ScanResult scan = index.newest(in.workFolder(), &own);
    if (scan.chosen) in.showName(scan.chosen->name);

    // The photo the run is about is the one the name field names now; the scan already knows
    // what it chose, anything else (nothing accepted, the field kept its text) is looked at
    // directly, in the folder the folder field names now: the name was written in between.
    r.result.photoName = in.photoName();
    if (scan.listedAny) {
        if (scan.chosen && scan.chosen->name == r.result.photoName)
            r.result.photo = scan.chosen;
        else
            r.result.photo = photoIdentity(in.workFolder(), r.result.photoName);
    }
    r.attempt.emplace(lastAttempt, scan.listedAny, r.result.photoName, r.result.photo);
    if (r.attempt->skips()) return true;
    // No photo at all, in a folder that is there: for an input that waits for the first one,
    // nothing new rather than a file that cannot be opened.
    if (in.waitsForFirstPhoto() && !scan.chosen && !r.result.photo &&
        !photoIdentity(in.workFolder(), r.result.photoName) && isFolder(in.workFolder())) {
        r.result.noPhoto = true;
        return true;
    }
    return false;
}

// Load, lease and cut-short: the whole file into memory, refused while another program is still
// writing it, and its hash begun. A photo whose data stop before their end sets `cutShort` in
// the result: the run then ends without publishing.
LoadedPhoto loadPhoto(Run& r, std::optional<PhotoIdentity>& cutShort) {
    // Both fields read again: the load opens what they name as it starts, not what the scan
    // and the skip decision were told.
    const std::string path = r.in.workFolder() + "/" + r.in.photoName();
    PhotoFile file = readPhotoFile(path);
    if (!file.ok()) {
        if (file.busy()) r.attempt->end = RunEnd::PhotoBusy;
        if (file.busy()) throw PhotoBusyError(cannotOpenFile(path, file.errnum));
        throw cannotOpenFile(path, file.errnum);
    }
    LoadedPhoto photo;
    photo.bytes = std::make_shared<const UnfilledBytes>(std::move(file.bytes));
    photo.hash = hashBeside(photo.bytes);
    // No JPEG, damaged header, empty file, or a header claiming more pixels than we hold.
    photo.header = readJpegHeader(*photo.bytes);
    // A header that reads, then data that stop before their end: a writer still at work that
    // the lease check cannot see (one that reopens the file for each piece, a copy over a
    // network share). Left, not remembered, for the next run to look at again; if the photo is
    // then still the same, its writer has gone and it goes through as the decoder gives it, so
    // a camera that never writes the end marker is published too, a period late.
    if (r.result.photo && cutShort != r.result.photo && !hasEndOfImage(*photo.bytes)) {
        cutShort = r.result.photo;
        r.attempt->end = RunEnd::PhotoBusy;
        r.result.cutShort = true;
    }
    return photo;
}

// Decode plan: the preview's decode begun when it will be painted, the cut-out's rectangle
// decoded, and the photo shown. Past this step a failure is no longer the photo's.
Raster decodePlanned(Run& r, LoadedPhoto& photo) {
    CycleInput& in = r.in;
    // The preview decodes when it is painted. When it will be, its decode (at its present size,
    // the one the paint asks for) begins now on a second thread and runs on beside the rest of
    // the run, the region decode, the cut-out, the encoding, the files and the script: only the
    // paint (or the photo's next use) waits for it, so it never delays the final file. When it
    // will not be painted, nothing is decoded for it at all.
    photo.preview = std::make_shared<const PreviewPhoto>(photo.bytes, photo.header);
    if (const std::optional<QSize> view = in.previewSize())
        photo.preview->decodeAhead(view->width(), view->height());

    // Decoding comes before the preview, so a photo the decoder gives up on leaves the previous
    // one shown. Only the rectangle is decoded, so a large photo costs the cut-out's memory, not
    // its own; the pixels are those a full decode would give. The sizes are looked at here only
    // to know what to decode: they are read and refused in their proper place, the next step.
    // When they will be refused, the photo is still decoded (small), since a photo that fails
    // to decode is reported as such first.
    Raster region;
    const std::optional<int> plannedW = tryStrToInt(in.cutWidth());
    const std::optional<int> plannedH = tryStrToInt(in.cutHeight());
    std::optional<SourceRect> planned;
    if (plannedW && plannedH)
        planned = trySourceRect(in.centreX(), in.centreY(), *plannedW, *plannedH);
    if (planned && cutOutSizeAccepted(*plannedW, *plannedH, *planned))
        region = decodeJpegRegion(
            *photo.bytes, PixelRect{planned->left, planned->top, planned->right, planned->bottom});
    else
        decodeJpegScaled(*photo.bytes, 8);

    // Preview: the photo as it is, drawn at the preview's present size. A photo that failed to
    // decode above never gets here, and its picture, dropped, waits for its own rendering as it
    // goes: the previous photo stays shown.
    r.out.photoShown(photo.preview, photo.header.width, photo.header.height);
    r.attempt->end = RunEnd::OtherFailure;
    return region;
}

// Compose: the cut-out, stretched to the final size and stamped, handed to the monitor.
Raster compose(Run& r, Raster region) {
    CycleInput& in = r.in;
    // The sizes and the centre are read afresh, in their place: the plan's reading only chose
    // what to decode, and the preview has been handed its photo since.
    const int w = strToInt(in.cutWidth());
    const int h = strToInt(in.cutHeight());
    const SourceRect source = sourceRect(in.centreX(), in.centreY(), w, h);
    // The cut-out reads its own size apart from the rectangle's: two steps of the window's
    // handler, each with its own reading of the two fields.
    const int cutW = strToInt(in.cutWidth());
    const int cutH = strToInt(in.cutHeight());
    checkCutOutSize(cutW, cutH, source);
    Raster cutOut = copyToCutOut(std::move(region), cutW, cutH);

    const int finalW = strToInt(in.finalWidth());
    const int finalH = strToInt(in.finalHeight());
    checkFinalSize(finalW, finalH);
    Raster finalImage = stretchNearest(cutOut, finalW, finalH);
    cutOut = Raster();

    drawStamp(finalImage, stampLine(in, r.clock));

    // The monitor gets its own copy before anything is encoded or written.
    r.out.monitorImage(finalImage);
    return finalImage;
}

// Write, copy and archive: the final image encoded once, the final file written, and the dated
// copy beside it when asked for and the free space allows it.
void writeFiles(Run& r, Raster finalImage, ArchiveFloor& archiveFloor) {
    CycleInput& in = r.in;
    CycleResult& result = r.result;
    // Encoded once, before any file is opened; both files get the very same bytes.
    const std::vector<unsigned char> jpeg = encodeJpeg(finalImage);
    finalImage = Raster();
    result.finalBytes = jpeg.size();
    // The final folder and name, last asked by the scan, are read again where the file is
    // written: the monitor has been handed its image since.
    result.finalPath = finalFilePath(in.finalFolder(), in.finalName());
    writeFileAtomically(result.finalPath, jpeg);
    result.finalImage = std::make_shared<const std::vector<unsigned char>>(jpeg);
    if (!in.sequenceCopy()) return;
    // Two runs within a second, or in the hour that repeats when daylight saving time ends,
    // give the same name: the later copy takes the next free number instead of replacing the
    // earlier. The copy's name and then the floor's folder each ask the two fields again, as
    // the window's copy step does.
    const std::string copyPath =
        sequenceFilePath(in.finalFolder(), in.finalName(),
                         in.isoCopyNames() ? kIsoCopyNames : kLocaleCopyNames, r.clock);
    // Measured now that the new final file has replaced the old one: the final file is never
    // held back, the copy only when it would leave less than the floor.
    const ArchiveFloor::Decision copy =
        archiveFloor.decide(diskSpaceOf(finalPlace(in.finalFolder(), in.finalName()).folder),
                            jpeg.size(), in.freeSpaceFloor());
    if (copy.write) result.sequencePath = writeNewFileAtomically(copyPath, jpeg);
    archiveFloor.settle(copy);
    result.archive = copy.change;
    result.freeBytes = copy.freeBytes;
    result.floorBytes = copy.floorBytes;
}

// Finish: the run completed; the captions, the upload script, the expired copies removed.
CycleResult finish(Run& r, UploadScript& upload, Retention& retention) {
    r.attempt->end = RunEnd::Completed;
    r.result.published = true;

    r.out.windowCaption("Corvane Dravel - Ultimo aggiornamento : " + longTime(r.clock));
    r.out.monitorCaption("Ultimo aggiornamento : " + longTime(r.clock));
    upload.start();

    // Never throws: what cannot be removed stays for the next time. The final folder and name
    // are asked once more, after the script has started.
    r.result.removedCopies = retention.afterPublish(r.in.finalFolder(), r.in.finalName(),
                                                    r.in.retentionDays(), r.clock.now());
    return ended(r);
}

} // namespace

CycleResult UpdateCycle::run(CycleInput& in, CycleObserver& out, UploadScript& upload) {
    Run r(in, out, clock_);
    if (scanAndSkip(r, index_, lastAttempt_)) return ended(r);
    {
        // The photo's bytes and its preview's picture are let go before the captions.
        LoadedPhoto photo = loadPhoto(r, cutShort_);
        if (r.result.cutShort) {
            r.result.photoHash = photo.hash.get();
            return ended(r);
        }
        Raster region = decodePlanned(r, photo);
        r.result.photoHash = photo.hash.get();
        writeFiles(r, compose(r, std::move(region)), archiveFloor_);
    }
    return finish(r, upload, retention_);
}

} // namespace cd
