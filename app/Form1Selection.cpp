#include "app/Form1.h"

#include "platform/sys/IntText.h"
#include "selection/Geometry.h"
#include "selection/PreviewLoad.h"

namespace cd {

// "Carica": the photo named in Edit2 into the preview, at its proportions. Everything that can
// fail (the file, its header, the width) is worked out before the first write, so a failed load
// leaves the previous photo, its size labels and the preview's width as they were.
void TForm1::CaricaJpg() {
    const std::string path = Edit1->Text() + "/" + namedPhoto();
    if (!photoExists(path)) {
        // The answer changes nothing: whichever way the box is closed, the command ends.
        services_.dialogs.messageDlg("File non trovato! Controllare la cartella di lavoro.",
                                     MsgDlgType::Warning, MsgDlgButtons::OkCancel);
        return;
    }
    const std::shared_ptr<const PreviewPhoto> photo = loadPreviewPhoto(path);
    const int previewWidth = previewWidthFor(photo->width(), photo->height(), Image1->height());

    Image1->resize(previewWidth, Image1->height());
    Image1->SetPicture(std::make_shared<const JpegPicture>(photo));
    Label9->SetCaption(intToStr(photo->width()));
    Label10->SetCaption(intToStr(photo->height()));
    Image1->setEnabled(true);
}

// A click on the preview and a release on the rectangle do the same: the centre from where the
// pointer is now (not where the event happened), then the rectangle centred on the pointer.
// Each centre write runs BevelPos inside it when the text changes; the last two steps then
// override what it placed.
void TForm1::CursorPos() {
    const QPoint pointer = services_.pointer.globalPos() - mapToGlobal(QPoint(0, 0));
    const int sourceWidth = strToInt(Label9->Caption());
    SpinEdit1->SetValue(
        centreFromPointer(sourceWidth, Image1->width(), pointer.x() - kPreviewLeft));
    const int sourceHeight = strToInt(Label10->Caption());
    SpinEdit2->SetValue(
        centreFromPointer(sourceHeight, Image1->height(), pointer.y() - kPreviewTop));
    Shape1->SetLeft(startAroundPointer(pointer.x(), Shape1->Width()));
    Shape1->SetTop(startAroundPointer(pointer.y(), Shape1->Height()));
}

void TForm1::Shape1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    CursorPos();
}

// The rectangle follows the centre fields, once a photo gives the scale.
void TForm1::BevelPos() {
    if (!Image1->isEnabled()) return;
    const int centreX = SpinEdit1->Value();
    const int sourceWidth = strToInt(Label9->Caption());
    Shape1->SetLeft(
        startAroundCentre(centreX, Image1->width(), sourceWidth, kPreviewLeft, Shape1->Width()));
    const int centreY = SpinEdit2->Value();
    const int sourceHeight = strToInt(Label10->Caption());
    Shape1->SetTop(
        startAroundCentre(centreY, Image1->height(), sourceHeight, kPreviewTop, Shape1->Height()));
}

// The cut-out height from its width and the final image's proportions, then the rectangle
// resized and re-placed. The height is computed before anything is written, so a bad final
// size leaves everything as it was.
void TForm1::selwidth() {
    if (!Image1->isEnabled() || Edit6->Text().empty()) return;
    if (strToInt(Edit6->Text()) == 0) return;
    const int cutWidth = strToInt(Edit6->Text());
    const int finalHeight = strToInt(Edit11->Text());
    const int finalWidth = strToInt(Edit10->Text());
    const int cutHeight = cutOutHeight(cutWidth, finalHeight, finalWidth);

    const int sourceWidth = strToInt(Label9->Caption());
    Shape1->SetWidth(previewExtent(cutWidth, Image1->width(), sourceWidth));
    Edit7->SetText(intToStr(cutHeight));
    Shape1->SetLeft(startAroundCentre(SpinEdit1->Value(), Image1->width(), sourceWidth,
                                      kPreviewLeft, Shape1->Width()));
    const int shownHeight = strToInt(Edit7->Text());
    const int sourceHeight = strToInt(Label10->Caption());
    Shape1->SetHeight(previewExtent(shownHeight, Image1->height(), sourceHeight));
    Shape1->SetTop(startAroundCentre(SpinEdit2->Value(), Image1->height(), sourceHeight,
                                     kPreviewTop, Shape1->Height()));
}

} // namespace cd
