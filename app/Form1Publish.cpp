#include "app/Form1.h"

#include "app/Form2.h"
#include "cycle/UpdateCycle.h"
#include "job/ReportedRun.h"
#include "platform/sys/IntText.h"

#include <memory>

namespace cd {

// The update cycle's view of the window: each value is read from its control at the moment the
// cycle asks for it, and what the cycle shows goes straight into the controls.
class TForm1::CycleControls final : public CycleInput, public CycleObserver {
public:
    explicit CycleControls(TForm1& f) : f_(f) {}

    std::string workFolder() const override { return f_.Edit1->Text(); }
    void showName(const std::string& name) override { f_.showScannedName(name); }
    std::string photoName() const override { return f_.namedPhoto(); }
    int centreX() const override { return f_.SpinEdit1->Value(); }
    int centreY() const override { return f_.SpinEdit2->Value(); }
    std::string cutWidth() const override { return f_.Edit6->Text(); }
    std::string cutHeight() const override { return f_.Edit7->Text(); }
    std::string finalWidth() const override { return f_.Edit10->Text(); }
    std::string finalHeight() const override { return f_.Edit11->Text(); }
    std::string stampText() const override { return f_.Edit4->Text(); }
    bool stampTime() const override { return f_.CheckBox1->Checked(); }
    std::string finalFolder() const override { return f_.Edit8->Text(); }
    std::string finalName() const override { return f_.Edit9->Text(); }
    bool sequenceCopy() const override { return f_.CheckBox2->Checked(); }
    // [Avanzate] as last read (at start-up and at each "Start").
    FloorSetting freeSpaceFloor() const override { return f_.reporter_.advanced().minFreeMiB; }
    int retentionDays() const override { return f_.reporter_.advanced().archiveDays; }
    bool isoCopyNames() const override { return f_.reporter_.advanced().isoCopyNames; }
    std::string stampTimeFormat() const override { return f_.reporter_.advanced().stampTimeFormat; }
    // While the window is minimised the preview is not painted.
    std::optional<QSize> previewSize() const override {
        if (!f_.Image1->isVisible() || f_.State() == WindowState::Minimized) return std::nullopt;
        return QSize(f_.Image1->width(), f_.Image1->height());
    }

    void status(const std::string& text) override { f_.Label4->SetCaption(text); }
    void photoShown(const std::shared_ptr<const PreviewPhoto>& photo, int width,
                    int height) override {
        f_.Image1->SetPicture(std::make_shared<const JpegPicture>(photo));
        f_.Label9->SetCaption(intToStr(width));
        f_.Label10->SetCaption(intToStr(height));
        f_.Image1->setEnabled(true);
    }
    void monitorImage(const Raster& image) override {
        if (f_.Form2) f_.Form2->Image1->SetPicture(std::make_shared<const RasterPicture>(image));
    }
    void windowCaption(const std::string& text) override { f_.SetCaption(text); }
    void monitorCaption(const std::string& text) override {
        if (f_.Form2) f_.Form2->Label3->SetCaption(text);
    }

private:
    TForm1& f_;
};

// The update cycle, for "Aggiorna" and for every tick of Timer3 alike. The job is taken first (a
// job held by another process fails the run as any failure does) and kept only while the
// automatic mode runs. What the run did goes to the journal; a failure then goes on to its
// error box.
void TForm1::Timer3Timer() {
    CycleControls controls(*this);
    struct ReleaseWhenStopped {
        TForm1& f;
        ~ReleaseWhenStopped() {
            if (!f.Timer3->Enabled()) f.job_.release();
        }
    } release{*this};
    runReported(cycle_, reporter_, job_, controls, controls, upload_);
}

void TForm1::BitBtn5Click() {
    Form2->ShowMonitor();
    SetWindowState(WindowState::Minimized);
}

} // namespace cd
