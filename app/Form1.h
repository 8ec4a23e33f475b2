#pragma once

#include "platform/sys/Error.h"
#include "platform/sys/Timer.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Form.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/Services.h"
#include "platform/widgets/Shape.h"
#include "publish/UpdateCycle.h"

#include <memory>
#include <optional>
#include <string>

namespace cd {

class TForm2;

// The main window. Its controls hold every setting and working value; each handler reads them
// afresh, does its work through plain functions and writes them back.
//
// The handlers are spread over files by subsystem: Form1.cpp (layout, wiring, clock),
// Form1Settings.cpp, Form1Selection.cpp, Form1Publish.cpp, Form1Auxiliary.cpp.
class TForm1 final : public TForm {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 888;
    static constexpr int kClientHeight = 538;
    static constexpr int kPreviewLeft = 190;
    static constexpr int kPreviewTop = 64;
    static inline const std::string kCaption = "Corvane Dravel v1.3";

    // Builds every control with its design values and runs FormCreate.
    explicit TForm1(Services& services);
    ~TForm1() override;

    // The monitor window, created after the main window (it needs the main window's state).
    void SetMonitor(TForm2* form2) { Form2 = form2; }

    Services& services() { return services_; }

    // --- Controls directly on the window, in creation order (later ones lie above) ---------
    TLabel* Label1;
    TImage* Image1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TLabel* Label5;
    TLabel* Label6;
    TLabel* Label9;
    TLabel* Label10;
    TLabel* Label15;
    TShape* Shape1;
    TLabel* Label19;
    TGroupBox* GroupBox5;
    TGroupBox* GroupBox1;
    TButton* Button1;
    TEdit* Edit1;
    TEdit* Edit2;
    TButton* Button2;
    TButton* Button3;
    TEdit* Edit3;
    TStatusBar* StatusBar1;
    TPanel* Panel1;
    TPanel* Panel2;
    TGroupBox* GroupBox3;
    TGroupBox* GroupBox6;
    TEdit* Edit8;
    TButton* Button4;
    TButton* BitBtn3;
    TButton* BitBtn1;
    TButton* BitBtn2;
    TButton* BitBtn5;
    TEdit* Edit4;
    TCheckBox* CheckBox1;
    // --- Inside the group boxes -----------------------------------------------------------
    TLabel* Label11;
    TLabel* Label12;
    TLabel* Label16;
    TLabel* Label17;
    TEdit* Edit9;
    TEdit* Edit10;
    TEdit* Edit11;
    TCheckBox* CheckBox2;
    TLabel* Label18;
    TButton* BitBtn4;
    TLabel* Label7;
    TLabel* Label8;
    TSpinEdit* SpinEdit1;
    TSpinEdit* SpinEdit2;
    TLabel* Label13;
    TLabel* Label14;
    TEdit* Edit6;
    TEdit* Edit7;
    // --- Timers ---------------------------------------------------------------------------
    std::unique_ptr<TTimer> Timer1;
    std::unique_ptr<TTimer> Timer2;
    std::unique_ptr<TTimer> Timer3;

    TForm2* Form2 = nullptr;

    // --- Handlers -------------------------------------------------------------------------
    void FormCreate();
    void AggiornaClock();
    void btnExit();
    void About();
    void Button1Click();
    void Seldir();
    void SelFinaldir();
    void CaricaJpg();
    void CursorPos();
    void BevelPos();
    void timeron();
    void timeroff();
    void helpclic();
    void selwidth();
    void Timer3Timer();
    void Shape1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void BitBtn5Click();
    void FormClose();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void wireEvents();

    // Edit2 holds its text as Unicode, so a file name whose bytes are not UTF-8 comes back from
    // it altered (every stray byte a replacement character) and would name no file. A name the
    // scan chose is therefore kept as it was, beside the text Edit2 showed for it: while Edit2
    // still shows that text it stands for the scanned name; once it shows anything else (the
    // user typed, the settings were loaded), the photo is what it shows.
    void showScannedName(const std::string& name) {
        Edit2->SetText(name);
        scannedName_ = name;
        scannedShown_ = Edit2->Text();
    }
    std::string namedPhoto() const {
        std::string shown = Edit2->Text();
        return scannedShown_ && shown == *scannedShown_ ? scannedName_ : shown;
    }

    // The update cycle reads the controls and writes what it shows through this (Form1Publish.cpp).
    class CycleControls;

    Services& services_;
    // The update cycle. It holds UltimoFile, the photo of its last attempt, to skip a folder
    // that has not changed.
    UpdateCycle cycle_{services_.clock};
    // The name the last scan chose and the text Edit2 showed for it (see showScannedName).
    std::string scannedName_;
    std::optional<std::string> scannedShown_;
    // The monitor was hidden because the user minimised the program with the main window.
    bool monitorHiddenWithProgram_ = false;
};

} // namespace cd
