#include "app/Form1.h"

#include "settings/Advanced.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace cd {

// Asked afresh each time: a program started elsewhere reads and writes the file there. No
// separator check, so "/" gives "//CorDravelconfig.INI", which names the same file.
std::string TForm1::settingsPath() const {
    return services_.currentDir() + "/CorDravelconfig.INI";
}

// The change handlers that these writes set off (selwidth, BevelPos) find no photo loaded yet
// and do nothing, so every control keeps exactly what the file says.
void TForm1::FormCreate() {
    // A save killed part way left its temporary file beside the settings; the start is when
    // the folder is listed for it.
    removeIniLeftovers(settingsPath());
    const Settings s = loadSettings(settingsPath());
    reporter_.configure(loadAdvancedSettings(settingsPath()));
    status_.configure(reporter_.advanced());
    Edit1->SetText(s.workFolder);
    Edit2->SetText(s.photoName);
    SpinEdit1->SetValue(s.centreX);
    SpinEdit2->SetValue(s.centreY);
    Edit6->SetText(s.cutW);
    Edit7->SetText(s.cutH);
    // Each bound is its own change, as a stored rectangle is put back piece by piece.
    Shape1->SetWidth(s.shapeW);
    Shape1->SetHeight(s.shapeH);
    Shape1->SetTop(s.shapeTop);
    Shape1->SetLeft(s.shapeLeft);
    Edit10->SetText(s.finalW);
    Edit11->SetText(s.finalH);
    Edit8->SetText(s.finalFolder);
    Edit9->SetText(s.finalName);
    Edit4->SetText(s.stampText);
    CheckBox1->SetChecked(s.withTime);
    Edit3->SetText(s.period);
}

// The texts go in as they stand. A spin box with no number counts as 0.
void TForm1::btnExit() {
    Settings s;
    s.workFolder = Edit1->Text();
    s.photoName = Edit2->Text();
    s.centreX = SpinEdit1->Value();
    s.centreY = SpinEdit2->Value();
    s.cutW = Edit6->Text();
    s.cutH = Edit7->Text();
    s.shapeW = Shape1->Width();
    s.shapeH = Shape1->Height();
    s.shapeTop = Shape1->Top();
    s.shapeLeft = Shape1->Left();
    s.finalW = Edit10->Text();
    s.finalH = Edit11->Text();
    s.finalFolder = Edit8->Text();
    s.finalName = Edit9->Text();
    s.stampText = Edit4->Text();
    s.withTime = CheckBox1->Checked();
    s.period = Edit3->Text();
    saveSettings(settingsPath(), s);
}

// Asked at every close, changed or not. A save that fails leaves this handler with its error,
// which keeps the window open; the next close asks again.
void TForm1::FormClose() {
    if (services_.dialogs.messageDlg("Salvare la configurazione ?", MsgDlgType::Confirmation,
                                     MsgDlgButtons::OkCancel) == mrOk)
        btnExit();
}

} // namespace cd
