/*
 * Builds the main window from controls at fixed pixel positions and ties their events to the
 * handlers. The constructor keeps a strict order: controls with their design values, then the
 * event hooks, then FormCreate to load the settings, and the clock timer last. After that the
 * controls themselves are the shared state: handlers and the update cycle read folders, names and
 * sizes from them and write results back. The window also hides the monitor window when the user
 * minimises it, and brings it back on restore.
 */
#include "app/Form1.h"

#include "app/Form2.h"
#include "platform/sys/Clock.h"
#include "platform/widgets/Style.h"
#include "selection/Scan.h"

#include <QEvent>
#include <QResizeEvent>

namespace cd {

namespace {

// The small status fields of the top line: fixed size, centred, on the highlight colour.
void statusLook(TLabel* label, const QColor& textColor) {
    label->setAlignment(Qt::AlignCenter);
    label->setFont(sansFont(16, true));
    setBackground(label, colors::clBtnHighlight);
    setTextColor(label, textColor);
}

// Panel1 and Panel2 serve as the Start and Stop buttons through their OnClick, so colour and bold
// text set them apart.
void panelLook(TPanel* panel, const QColor& background) {
    panel->setFont(sansFont(13, true));
    setBackground(panel, background);
    setTextColor(panel, colors::clWindow);
}

} // namespace

// services_ is declared ahead of cycle_, reporter_, status_ and upload_, whose initialisers in the
// class read it, so that order must stay.
TForm1::TForm1(Services& services)
    : TForm(services.dispatch, nullptr,
            Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(services) {
    // The dated copies were held at the floor when the program last ran.
    if (reporter_.takenUp().isOpen("disk-low")) cycle_.resumeArchivePause();
    // Has to precede wireEvents, which dereferences these pointers. With no hooks set yet, design
    // values can be written without running a handler: Edit6 gets its text before Edit7 exists,
    // and selwidth writes to Edit7.
    createControls();
    wireEvents();
    // An error in the creation handler is reported and the window is still created.
    services_.dispatch([this] { FormCreate(); });
    // Which upload script the publishes will run, said at the start.
    upload_.look();
    Timer1->Start();
}

// A program closed in automatic mode ends it.
TForm1::~TForm1() {
    // Members still exist in the destructor's body, so the reporter can take this line.
    // runApplication destroys the monitor window before this one, so nothing here may use Form2.
    if (Timer3 && Timer3->Enabled()) automaticStopped("exit");
}

void TForm1::createControls() {
    setObjectName(QStringLiteral("Form1"));
    SetCaption(kCaption);
    setFont(sansFont(11));
    setBackground(this, colors::clBtnFace);
    setTextColor(this, colors::clWindowText);
    // The window is still hidden, so Qt holds the resize event back until the first show. That
    // matters because resizeEvent places StatusBar1, which is created further down.
    resize(kClientWidth, kClientHeight);

    const Dispatcher& d = services_.dispatch;
    // Returns the pointer with its own type, so creating, naming and assigning fit in one
    // expression. Each control is given a parent widget, which deletes it; the raw pointers are
    // never deleted here.
    auto named = [](auto* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    // Positions count from the parent: Label11 at 16, 16 inside GroupBox5, itself at 8, 168,
    // appears at 24, 184 in the window. The width stays as built; only the height is set.
    auto label = [&](QWidget* parent, const char* name, const std::string& caption, int left,
                     int top) {
        auto* l = named(new TLabel(parent, caption), name);
        l->move(left, top);
        l->resize(l->width(), 13);
        return l;
    };
    auto fixedLabel = [&](const char* name, const std::string& caption, int left, int top,
                          int width, int height) {
        auto* l = named(new TLabel(this, caption, false), name);
        place(l, left, top, width, height);
        return l;
    };
    auto edit = [&](QWidget* parent, const char* name, int left, int top, int width, int height) {
        auto* e = named(new TEdit(parent, d), name);
        place(e, left, top, width, height);
        return e;
    };
    auto button = [&](QWidget* parent, const char* name, const std::string& caption, int left,
                      int top, int width, int height, TButton::Glyph glyph = TButton::Glyph::None) {
        auto* b = named(new TButton(parent, d, caption, glyph), name);
        place(b, left, top, width, height);
        return b;
    };
    auto group = [&](const char* name, const std::string& caption, int left, int top, int width,
                     int height) {
        auto* g = named(new TGroupBox(this, caption), name);
        place(g, left, top, width, height);
        return g;
    };

    Label1 = label(this, "Label1", "Immagine più recente :", 8, 80);
    Image1 = named(new TImage(this, d, TImage::Fit::Stretch), "Image1");
    // The preview ends at 190 + 689 = 879 across and 64 + 449 = 513 down, level with the bottom of
    // GroupBox1 and 8 pixels above the status bar at 521.
    place(Image1, kPreviewLeft, kPreviewTop, 689, 449);
    Image1->setCursor(Qt::CrossCursor);
    // A disabled widget gets no clicks in Qt, so the preview cannot run CursorPos before there is
    // a photo; photoShown enables it together with the picture.
    Image1->setEnabled(false);
    Label2 = label(this, "Label2", "Cartella di lavoro :", 8, 32);
    Label3 = fixedLabel("Label3", "", 480, 0, 193, 20);
    statusLook(Label3, colors::clGradientActiveCaption);
    // The status fields overlap by one pixel to form one strip: Label5 ends at 8 + 137 = 145 and
    // this one starts at 144.
    Label4 = fixedLabel("Label4", "Pronto", 144, 0, 281, 20);
    statusLook(Label4, colors::clGradientActiveCaption);
    Label5 = fixedLabel("Label5", "Stato :", 8, 0, 137, 20);
    statusLook(Label5, colors::clGreen);
    Label6 = fixedLabel("Label6", "", 424, 0, 57, 20);
    statusLook(Label6, colors::clGradientActiveCaption);
    Label9 = label(this, "Label9", "", 152, 80);
    Label10 = label(this, "Label10", "", 152, 104);
    Label15 = label(this, "Label15", "X", 161, 92);
    // Created after Image1 so that it lies above the preview. It therefore takes the mouse where
    // it covers the photo, and needs its own hook beside Image1's.
    Shape1 = named(new TShape(this, d), "Shape1");
    place(Shape1, 192, 64, 161, 105);
    Shape1->setCursor(Qt::CrossCursor);
    Label19 = label(this, "Label19", "Testo sull'immagine :", 192, 34);
    GroupBox5 = group("GroupBox5", "Immagine finale ", 8, 168, 177, 129);
    // Panel1, Panel2 and Edit3 look as if they were inside this box but are children of the
    // window, so they must be created after it or it would cover them. Edit8 and Button4 stand
    // likewise over GroupBox5.
    GroupBox1 = group("GroupBox1", "Automatico/Manuale ", 8, 392, 177, 121);
    setBackground(GroupBox1, colors::clBtnFace);
    Button1 = button(this, "Button1", "Cerca", 8, 128, 89, 33);
    Edit1 = edit(this, "Edit1", 8, 48, 153, 21);
    Edit2 = edit(this, "Edit2", 8, 96, 137, 21);
    Button2 = button(this, "Button2", "...", 168, 48, 17, 25);
    Button3 = button(this, "Button3", "Carica", 104, 128, 81, 33);
    Edit3 = edit(this, "Edit3", 112, 476, 33, 21);
    Edit3->SetText("10");
    setBackground(Edit3, colors::clInactiveCaptionText);
    StatusBar1 = named(new TStatusBar(this), "StatusBar1");
    place(StatusBar1, 0, kClientHeight - 17, kClientWidth, 17);
    Panel1 = named(new TPanel(this, d, "Start"), "Panel1");
    place(Panel1, 16, 416, 73, 35);
    panelLook(Panel1, colors::clLime);
    Panel2 = named(new TPanel(this, d, "Stop"), "Panel2");
    place(Panel2, 16, 464, 73, 35);
    panelLook(Panel2, colors::clRed);
    GroupBox3 = group("GroupBox3", "Centro ", 8, 304, 78, 81);
    GroupBox6 = group("GroupBox6", "Dimensione ", 90, 304, 96, 81);
    Edit8 = edit(this, "Edit8", 16, 224, 137, 21);
    Button4 = button(this, "Button4", "...", 160, 224, 17, 25);
    BitBtn3 = button(this, "BitBtn3", "&Help", 664, 0, 57, 25, TButton::Glyph::Help);
    BitBtn1 = button(this, "BitBtn1", "Salva impostazioni", 784, 0, 97, 25);
    BitBtn2 = button(this, "BitBtn2", "About", 723, 0, 58, 25);
    BitBtn5 = button(this, "BitBtn5", "Monitor", 784, 32, 97, 25);
    Edit4 = edit(this, "Edit4", 296, 32, 249, 21);
    CheckBox1 = named(new TCheckBox(this, "Orario"), "CheckBox1");
    place(CheckBox1, 552, 34, 97, 17);

    Label11 = label(GroupBox5, "Label11", "X:", 16, 16);
    Label12 = label(GroupBox5, "Label12", "Y:", 88, 16);
    Label16 = label(GroupBox5, "Label16", "Nome immagine finale:", 8, 80);
    Label17 = label(GroupBox5, "Label17", "Cartella immagine finale:", 8, 40);
    Edit9 = edit(GroupBox5, "Edit9", 8, 96, 89, 21);
    Edit10 = edit(GroupBox5, "Edit10", 32, 16, 33, 21);
    Edit10->SetText("640");
    Edit11 = edit(GroupBox5, "Edit11", 104, 16, 33, 21);
    Edit11->SetText("480");
    CheckBox2 = named(new TCheckBox(GroupBox5, "Salva seq."), "CheckBox2");
    place(CheckBox2, 100, 98, 73, 17);
    Label18 = label(GroupBox1, "Label18", "Tempo in sec.", 88, 64);
    BitBtn4 = button(GroupBox1, "BitBtn4", "Aggiorna", 88, 24, 81, 33, TButton::Glyph::Retry);
    Label7 = label(GroupBox3, "Label7", "X:", 8, 16);
    Label8 = label(GroupBox3, "Label8", "Y:", 8, 48);
    SpinEdit1 = named(new TSpinEdit(GroupBox3, d), "SpinEdit1");
    place(SpinEdit1, 21, 16, 49, 22);
    SpinEdit1->SetValue(1);
    SpinEdit2 = named(new TSpinEdit(GroupBox3, d), "SpinEdit2");
    place(SpinEdit2, 21, 48, 49, 22);
    SpinEdit2->SetValue(1);
    Label13 = label(GroupBox6, "Label13", "Larghezza:", 8, 24);
    Label14 = label(GroupBox6, "Label14", "Altezza:", 16, 48);
    Edit6 = edit(GroupBox6, "Edit6", 64, 24, 30, 21);
    Edit6->SetText("640");
    Edit7 = edit(GroupBox6, "Edit7", 64, 48, 30, 21);
    // Set by hand to match the 640 of Edit6, since selwidth is not wired yet and cannot work it
    // out.
    Edit7->SetText("480");
    Edit7->setEnabled(false);

    // Keyboard order among the window's direct children, each group box's own in its place.
    const QList<QWidget*> order = {
        Button1,   Edit1,     Edit2,   Button2, Button3, Edit3,     BitBtn4,  Panel1, Panel2,
        SpinEdit1, SpinEdit2, Edit9,   Edit10,  Edit11,  CheckBox2, Edit6,    Edit7,  Edit8,
        Button4,   BitBtn3,   BitBtn1, BitBtn2, BitBtn5, Edit4,     CheckBox1};
    // Each call puts the second widget right after the first, so the pairs must be linked from
    // front to back.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Only the clock's timer is created with true; the countdown and the cycle wait for Start.
    // Timer3's 1000 ms is just a first value, as its period while running comes from Edit3.
    Timer1 = std::make_unique<TTimer>(services_.loop, d, 1000, true);
    Timer2 = std::make_unique<TTimer>(services_.loop, d, 1000, false);
    Timer3 = std::make_unique<TTimer>(services_.loop, d, 1000, false);
}

void TForm1::wireEvents() {
    Timer1->OnTimer = [this] { AggiornaClock(); };
    // Start and every countdown tick share timeron, so whatever is added there runs each second
    // too.
    Timer2->OnTimer = [this] { timeron(); };
    Timer3->OnTimer = [this] { Timer3Timer(); };
    Button1->OnClick = [this] { Button1Click(); };
    Button2->OnClick = [this] { Seldir(); };
    Button3->OnClick = [this] { CaricaJpg(); };
    Button4->OnClick = [this] { SelFinaldir(); };
    Image1->OnClick = [this] { CursorPos(); };
    Shape1->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        Shape1MouseUp(b, s, x, y);
    };
    SpinEdit1->OnChange = [this] { BevelPos(); };
    SpinEdit2->OnChange = [this] { BevelPos(); };
    Edit6->OnChange = [this] { selwidth(); };
    Panel1->OnClick = [this] { timeron(); };
    Panel2->OnClick = [this] { timeroff(); };
    BitBtn1->OnClick = [this] { btnExit(); };
    BitBtn2->OnClick = [this] { About(); };
    BitBtn3->OnClick = [this] { helpclic(); };
    // The same handler as Timer3's tick, so a manual update also works while the automatic mode is
    // stopped; Timer3Timer then releases the job at its end.
    BitBtn4->OnClick = [this] { Timer3Timer(); };
    BitBtn5->OnClick = [this] { BitBtn5Click(); };
    // Distinct from OnClosed, which runApplication sets to quit the program.
    OnClose = [this] { FormClose(); };
}

// The height of 17 is repeated from createControls; change both together.
void TForm1::resizeEvent(QResizeEvent* event) {
    TForm::resizeEvent(event);
    // Only the status bar follows the border: it stays along the bottom, full width.
    place(StatusBar1, 0, height() - 17, width(), 17);
}

void TForm1::changeEvent(QEvent* event) {
    TForm::changeEvent(event);
    // Form2 is null until SetMonitor is called, and change events can arrive earlier, for instance
    // from setFont during construction.
    if (event->type() != QEvent::WindowStateChange || !Form2) return;
    // The main window's own minimise button minimises the whole program, the monitor with it;
    // "Monitor" minimises the main window alone.
    if (isMinimized()) {
        // A monitor that was already hidden leaves the flag false, so restoring the main window
        // does not open it.
        if (!minimizedByCode() && Form2->isVisible()) {
            Form2->hide();
            monitorHiddenWithProgram_ = true;
        }
    } else if (monitorHiddenWithProgram_) {
        // Cleared so that a later restore does not bring back a monitor closed in the meantime.
        monitorHiddenWithProgram_ = false;
        Form2->show();
    }
}

void TForm1::AggiornaClock() {
    Label3->SetCaption("-  Ora: " + longTime(services_.clock));
}

// As the cycle's scan, it passes over the final image and its copies when they are written
// into the working folder.
void TForm1::Button1Click() {
    const OutputNames own(Edit8->Text(), Edit9->Text());
    const ScanResult scan = cycle_.index().newest(Edit1->Text(), &own);
    // With no photo found, Edit2 keeps its text. Only the name changes here; the preview waits for
    // "Carica" or the cycle.
    if (scan.chosen) showScannedName(scan.chosen->name);
}

} // namespace cd
