#pragma once

#include "cycle/UpdateCycle.h"
#include "files/JobLock.h"
#include "platform/sys/Error.h"
#include "platform/sys/Timer.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Form.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/Services.h"
#include "platform/widgets/Shape.h"
#include "processes/UploadStep.h"
#include "reporting/CycleWatchdog.h"
#include "reporting/RunReporter.h"
#include "status/StatusPage.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace cd {

class TForm2;

// The main window. Its controls hold every setting and working value; each handler reads them
// afresh, does its work through plain functions and writes them back.
//
// The handlers are spread over files by subsystem: Form1.cpp (layout, wiring, AggiornaClock,
// Button1Click), Form1Settings.cpp (FormCreate, btnExit, FormClose), Form1Selection.cpp
// (CaricaJpg, CursorPos, Shape1MouseUp, BevelPos, selwidth), Form1Publish.cpp (Timer3Timer,
// BitBtn5Click), Form1Scheduler.cpp (timeron, timeroff), Form1Auxiliary.cpp (About, helpclic,
// Seldir, SelFinaldir).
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
    // What the runs did, for the journal and the alerts; the shell tells it of the upload
    // script (Application.cpp).
    RunReporter& runReporter() { return reporter_; }

    // --- Controls directly on the window, in creation order (later ones lie above) ---------
    TLabel* Label1;         // "Immagine più recente :", over Edit2
    TImage* Image1;         // preview of the photo, stretched; a click runs CursorPos; off at start
    TLabel* Label2;         // "Cartella di lavoro :", over Edit1
    TLabel* Label3;         // clock, "-  Ora: " and the time; written by AggiornaClock
    TLabel* Label4;         // status: "Pronto", "Prossimo aggiornamento tra :" or the cycle's step
    TLabel* Label5;         // "Stato :"
    TLabel* Label6;         // seconds left to the next automatic update; empty while stopped
    TLabel* Label9;         // photo width in pixels, the preview's scale; from "Carica", the cycle
    TLabel* Label10;        // photo height in pixels, as Label9
    TLabel* Label15;        // "X" between Label9 and Label10
    TShape* Shape1;         // the cut-out drawn on the preview; a release runs Shape1MouseUp
    TLabel* Label19;        // "Testo sull'immagine :", over Edit4
    TGroupBox* GroupBox5;   // "Immagine finale ": final size, folder, name, sequence copy
    TGroupBox* GroupBox1;   // "Automatico/Manuale ": "Aggiorna", Start, Stop, the period
    TButton* Button1;       // "Cerca": runs Button1Click
    TEdit* Edit1;           // working folder, where the photos arrive
    TEdit* Edit2;           // name of the photo in Edit1 that "Carica" and the cycle use
    TButton* Button2;       // "..." beside Edit1: runs Seldir
    TButton* Button3;       // "Carica": runs CaricaJpg
    TEdit* Edit3;           // automatic period in seconds, read at every Start and countdown tick
    TStatusBar* StatusBar1; // always empty; follows the bottom edge
    TPanel* Panel1;         // "Start": runs timeron
    TPanel* Panel2;         // "Stop": runs timeroff
    TGroupBox* GroupBox3;   // "Centro ": SpinEdit1, SpinEdit2
    TGroupBox* GroupBox6;   // "Dimensione ": the cut-out size, Edit6 and Edit7
    TEdit* Edit8;           // final image folder
    TButton* Button4;       // "..." beside Edit8: runs SelFinaldir
    TButton* BitBtn3;       // "&Help": runs helpclic
    TButton* BitBtn1;       // "Salva impostazioni": runs btnExit, saves the settings; does not exit
    TButton* BitBtn2;       // "About": runs About
    TButton* BitBtn5;       // "Monitor": runs BitBtn5Click
    TEdit* Edit4;           // text stamped on the final image
    TCheckBox* CheckBox1;   // "Orario": the date and time follow the stamped text
    // --- Inside the group boxes -----------------------------------------------------------
    TLabel* Label11;      // "X:", before Edit10
    TLabel* Label12;      // "Y:", before Edit11
    TLabel* Label16;      // "Nome immagine finale:", over Edit9
    TLabel* Label17;      // "Cartella immagine finale:", over Edit8
    TEdit* Edit9;         // final image name, without ".jpg"
    TEdit* Edit10;        // final width in pixels
    TEdit* Edit11;        // final height in pixels
    TCheckBox* CheckBox2; // "Salva seq.": also a copy named by date and time; not stored
    TLabel* Label18;      // "Tempo in sec.", beside Edit3
    TButton* BitBtn4;     // "Aggiorna": runs Timer3Timer once
    TLabel* Label7;       // "X:", before SpinEdit1
    TLabel* Label8;       // "Y:", before SpinEdit2
    TSpinEdit* SpinEdit1; // cut-out centre x in photo pixels; a change runs BevelPos
    TSpinEdit* SpinEdit2; // cut-out centre y in photo pixels; a change runs BevelPos
    TLabel* Label13;      // "Larghezza:", before Edit6
    TLabel* Label14;      // "Altezza:", before Edit7
    TEdit* Edit6;         // cut-out width in photo pixels; a change runs selwidth
    TEdit* Edit7;         // cut-out height in photo pixels, set by selwidth; disabled
    // --- Timers ---------------------------------------------------------------------------
    std::unique_ptr<TTimer> Timer1; // every second: AggiornaClock
    std::unique_ptr<TTimer> Timer2; // the countdown, every second while started: timeron
    std::unique_ptr<TTimer> Timer3; // every Edit3 seconds while started: Timer3Timer

    TForm2* Form2 = nullptr; // the monitor window

    // --- Handlers -------------------------------------------------------------------------
    void FormCreate();    // at creation: the settings file into the controls
    void AggiornaClock(); // Timer1: the clock in Label3
    void btnExit();       // "Salva impostazioni": the controls into the settings file
    void About();         // "About": the About box
    void Button1Click();  // "Cerca": the newest photo of Edit1 into Edit2
    void Seldir();        // first "...": a folder picked into Edit1
    void SelFinaldir();   // second "...": a folder picked into Edit8
    void CaricaJpg();     // "Carica": the photo of Edit2 into the preview, Label9, Label10
    void CursorPos();     // click on the preview: centre and rectangle moved to the pointer
    void BevelPos();      // SpinEdit1 or SpinEdit2 changed: the rectangle follows the centre
    void timeron();       // Start, and every countdown tick
    void timeroff();      // Stop: both timers off, "Pronto"
    void helpclic();      // "&Help": opens help.htm
    void selwidth();      // Edit6 changed: Edit7 and the rectangle from the cut-out width
    void Timer3Timer();   // "Aggiorna", and every tick of Timer3: the update cycle
    // Release on the rectangle: as CursorPos, wherever and whichever button.
    void Shape1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void BitBtn5Click(); // "Monitor": shows Form2, minimises this window alone
    void FormClose();    // closing the window: asks whether to save, then btnExit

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

    // CorDravelconfig.INI in the current directory, asked afresh (Form1Settings.cpp).
    std::string settingsPath() const;
    // The automatic mode began or ended: its journal line and the stale watch
    // (Form1Scheduler.cpp).
    void automaticStarted();
    void automaticStopped(const char* why);

    Services& services_;
    // The update cycle. It holds UltimoFile, the photo of its last attempt, to skip a folder
    // that has not changed, and the working folder's index, whose safety-net listing keeps the
    // event loop's time and tells the journal what the events missed.
    UpdateCycle cycle_{
        services_.clock,
        FolderIndex::Options{[this] { return services_.loop.nowMs(); },
                             [this](const IndexDrift& d) { reporter_.indexDrift(d); },
                             {}}};
    // The name the last scan chose and the text Edit2 showed for it (see showScannedName).
    std::string scannedName_;
    std::optional<std::string> scannedShown_;
    // The journal and the alerts of the runs, beside the settings file where the program
    // started; [Avanzate] is read at start-up and again at each start of the automatic mode.
    RunReporter reporter_{journalPathFor(settingsPath()), services_.clock, services_.loop};
    // The status page of [Avanzate] Stato, answered from the reporter's board, set up with the
    // reporter; what becomes of it goes to the journal and to stderr.
    StatusPage status_{services_.loop, services_.clock, reporter_.journal(), reporter_.board(),
                       [](const std::string& text) {
                           std::fprintf(stderr, "corvane-dravel: %s\n", text.c_str());
                       }};
    // The cycle runs on the window's thread, in its handler, so a run held by a folder that does
    // not answer holds the loop the reporter's own timer needs: this thread tells "stuck" then.
    CycleWatchdog watchdog_{reporter_};
    // The cycle's last step: the job folder's upload script (the current directory's), else the
    // one beside the program, handed to the shell; what it finds goes to the journal.
    UploadStep upload_{services_.shell, services_.currentDir(), services_.exeDir,
                       [this](const ScriptLookup& lookup) { reporter_.scriptFound(lookup); }};
    // The job (the final file) while the automatic mode runs, or for one "Aggiorna" while it
    // is stopped: a publisher started meanwhile on the same final file is refused, and it
    // takes over after "Stop".
    JobHold job_;
    // The monitor was hidden because the user minimised the program with the main window.
    bool monitorHiddenWithProgram_ = false;
};

} // namespace cd
