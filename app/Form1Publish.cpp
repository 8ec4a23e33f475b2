#include "app/Form1.h"

#include "app/Form2.h"
#include "imaging/Jpeg.h"
#include "imaging/JpegPicture.h"
#include "imaging/RasterOps.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"
#include "publish/AtomicFile.h"
#include "publish/FileNames.h"
#include "publish/PhotoFile.h"
#include "publish/SizeCheck.h"
#include "publish/SkipRule.h"
#include "publish/SourceRect.h"
#include "selection/Scan.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cd {

namespace {

const char* const kUploadScript = "ftpCaricaImm.bat";

} // namespace

// The update cycle, for "Aggiorna" and for every tick of Timer3 alike.
void TForm1::Timer3Timer() {
    Label4->SetCaption("Caricamento foto in corso...");

    const ScanResult scan = scanNewest(Edit1->Text());
    if (scan.chosen) showScannedName(scan.chosen->name);

    // The photo the run is about is the one Edit2 names now; the scan already knows what it
    // chose, anything else (nothing accepted, Edit2 kept its text) is looked at directly.
    const std::string photoName = namedPhoto();
    std::optional<PhotoIdentity> chosen;
    if (scan.listedAny) {
        if (scan.chosen && scan.chosen->name == photoName)
            chosen = scan.chosen;
        else
            chosen = photoIdentity(Edit1->Text(), photoName);
    }
    Attempt attempt(UltimoFile, scan.listedAny, photoName, std::move(chosen));
    if (attempt.skips()) {
        Label4->SetCaption("Pronto");
        return;
    }

    {
        // Load: the whole file into memory, refused while another program is still writing it.
        const std::string path = Edit1->Text() + "/" + namedPhoto();
        PhotoFile file = readPhotoFile(path);
        if (!file.ok()) {
            if (file.busy()) attempt.end = RunEnd::PhotoBusy;
            throw cannotOpenFile(path, file.errnum);
        }
        const auto bytes =
            std::make_shared<const std::vector<unsigned char>>(std::move(file.bytes));
        // No JPEG, damaged header, empty file, or a header claiming more pixels than we hold.
        const JpegHeader header = readJpegHeader(*bytes);

        // The preview decodes when it is painted. While it is on screen it will be, so its
        // decode (at its present size, the one the paint asks for) runs now on a second
        // thread beside the region decode, joined before anything else happens; while the
        // window is minimised nothing is decoded for it at all.
        const auto preview = std::make_shared<const JpegPicture>(bytes, header);
        std::optional<RenderAhead> previewRendering;
        if (Image1->isVisible() && State() != WindowState::Minimized)
            previewRendering.emplace(preview, Image1->width(), Image1->height());

        // Decoding comes before the preview, so a photo the decoder gives up on leaves the
        // previous one shown. Only the rectangle is decoded, so a large photo costs the
        // cut-out's memory, not its own; the pixels are those a full decode would give. The
        // sizes are looked at here only to know what to decode: they are read and refused in
        // their proper place below. When they will be refused, the photo is still decoded
        // (small), since a photo that fails to decode is reported as such first.
        Raster region;
        const std::optional<int> plannedW = tryStrToInt(Edit6->Text());
        const std::optional<int> plannedH = tryStrToInt(Edit7->Text());
        std::optional<SourceRect> planned;
        if (plannedW && plannedH)
            planned = trySourceRect(SpinEdit1->Value(), SpinEdit2->Value(), *plannedW, *plannedH);
        if (planned && cutOutSizeAccepted(*plannedW, *plannedH, *planned))
            region = decodeJpegRegion(
                *bytes, PixelRect{planned->left, planned->top, planned->right, planned->bottom});
        else
            decodeJpegScaled(*bytes, 8);
        previewRendering.reset();

        // Preview: the photo as it is, drawn at the preview's present size.
        Image1->SetPicture(preview);
        Label9->SetCaption(intToStr(header.width));
        Label10->SetCaption(intToStr(header.height));
        Image1->setEnabled(true);
        attempt.end = RunEnd::OtherFailure;

        const int w = strToInt(Edit6->Text());
        const int h = strToInt(Edit7->Text());
        const SourceRect source = sourceRect(SpinEdit1->Value(), SpinEdit2->Value(), w, h);
        const int cutW = strToInt(Edit6->Text());
        const int cutH = strToInt(Edit7->Text());
        checkCutOutSize(cutW, cutH, source);
        Raster cutOut = copyToCutOut(std::move(region), cutW, cutH);

        const int finalW = strToInt(Edit10->Text());
        const int finalH = strToInt(Edit11->Text());
        checkFinalSize(finalW, finalH);
        Raster finalImage = stretchNearest(cutOut, finalW, finalH);
        cutOut = Raster();

        std::string stamp = Edit4->Text();
        if (CheckBox1->Checked())
            stamp.append(" ")
                .append(shortDate(services_.clock))
                .append("  ")
                .append(longTime(services_.clock));
        drawStamp(finalImage, stamp);

        // The monitor gets its own copy before anything is encoded or written.
        if (Form2) Form2->Image1->SetPicture(std::make_shared<const RasterPicture>(finalImage));

        // Encoded once, before any file is opened; both files get the very same bytes.
        const std::vector<unsigned char> jpeg = encodeJpeg(finalImage);
        finalImage = Raster();
        writeFileAtomically(finalFilePath(Edit8->Text(), Edit9->Text()), jpeg);
        if (CheckBox2->Checked()) {
            const std::string date = shortDate(services_.clock);
            const std::string clockTime = longTime(services_.clock);
            writeFileAtomically(sequenceFilePath(Edit8->Text(), Edit9->Text(), date, clockTime),
                                jpeg);
        }
    }
    attempt.end = RunEnd::Completed;

    SetCaption("Corvane Dravel - Ultimo aggiornamento : " + longTime(services_.clock));
    if (Form2) Form2->Label3->SetCaption("Ultimo aggiornamento : " + longTime(services_.clock));
    // The script is the user's; whether it exists or starts is not our concern.
    services_.shell.runScript(services_.exeDir + "/" + kUploadScript, services_.exeDir);

    Label4->SetCaption("Pronto");
}

void TForm1::BitBtn5Click() {
    Form2->ShowMonitor();
    SetWindowState(WindowState::Minimized);
}

} // namespace cd
