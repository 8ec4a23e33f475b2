#include "app/Form1.h"

#include "platform/sys/IntText.h"
#include "settings/IniFile.h"

namespace cd {

namespace {

// Asked afresh each time: a program started elsewhere reads and writes the file there. No
// separator check, so "/" gives "//CorDravelconfig.INI", which names the same file.
std::string settingsPath(Services& services) {
    return services.currentDir() + "/CorDravelconfig.INI";
}

// Each bound is its own change of the rectangle, as a stored rectangle is put back piece by
// piece.
void setWidth(QWidget* w, int value) {
    w->setGeometry(w->x(), w->y(), value, w->height());
}
void setHeight(QWidget* w, int value) {
    w->setGeometry(w->x(), w->y(), w->width(), value);
}
void setTop(QWidget* w, int value) {
    w->move(w->x(), value);
}
void setLeft(QWidget* w, int value) {
    w->move(value, w->y());
}

} // namespace

// The change handlers that these writes set off (selwidth, BevelPos) find no photo loaded yet
// and do nothing, so every control keeps exactly what the file says.
void TForm1::FormCreate() {
    TIniFile ini(settingsPath(services_));
    Edit1->SetText(ini.ReadString("Immagine iniziale", "Cartelladilavoro", "00"));
    Edit2->SetText(ini.ReadString("Immagine iniziale", "Nome", "00"));
    SpinEdit1->SetValue(ini.ReadInteger("Selezione", "X", 50));
    SpinEdit2->SetValue(ini.ReadInteger("Selezione", "Y", 50));
    Edit6->SetText(ini.ReadString("Selezione", "Larghezza", "50"));
    Edit7->SetText(ini.ReadString("Selezione", "Altezza", "00"));
    setWidth(Shape1, ini.ReadInteger("Selezione", "RiquadroL", 0));
    setHeight(Shape1, ini.ReadInteger("Selezione", "RiquadroA", 0));
    setTop(Shape1, ini.ReadInteger("Selezione", "RiquadroTop", 0));
    setLeft(Shape1, ini.ReadInteger("Selezione", "RiquadroLeft", 0));
    Edit10->SetText(ini.ReadString("Immagine finale", "Larghezza", "00"));
    Edit11->SetText(ini.ReadString("Immagine finale", "Altezza", "00"));
    Edit8->SetText(ini.ReadString("Immagine finale", "Cartella", "00"));
    Edit9->SetText(ini.ReadString("Immagine finale", "Nome", "00"));
    Edit4->SetText(ini.ReadString("Immagine finale", "Testosuimm", "00"));
    CheckBox1->SetChecked(ini.ReadBool("Immagine finale", "Orasuimm", true));
    Edit3->SetText(ini.ReadString("Automatico", "Tempo", "00"));
}

// Every key, every time. The texts go in as they stand: a size field holding no number is
// stored that way and comes back that way. A failing key ends the save there; the keys before
// it stay written, and each key is written whole, so the file is never left cut short.
void TForm1::btnExit() {
    TIniFile ini(settingsPath(services_));
    ini.WriteString("Immagine iniziale", "Cartelladilavoro", Edit1->Text());
    ini.WriteString("Immagine iniziale", "Nome", Edit2->Text());
    // The centre as an integer write would give it: a spin box with no number counts as 0.
    ini.WriteString("Selezione", "X", intToStr(SpinEdit1->Value()));
    ini.WriteString("Selezione", "Y", intToStr(SpinEdit2->Value()));
    ini.WriteString("Selezione", "Larghezza", Edit6->Text());
    ini.WriteString("Selezione", "Altezza", Edit7->Text());
    ini.WriteInteger("Selezione", "RiquadroL", Shape1->width());
    ini.WriteInteger("Selezione", "RiquadroA", Shape1->height());
    ini.WriteInteger("Selezione", "RiquadroTop", Shape1->y());
    ini.WriteInteger("Selezione", "RiquadroLeft", Shape1->x());
    ini.WriteString("Immagine finale", "Larghezza", Edit10->Text());
    ini.WriteString("Immagine finale", "Altezza", Edit11->Text());
    ini.WriteString("Immagine finale", "Cartella", Edit8->Text());
    ini.WriteString("Immagine finale", "Nome", Edit9->Text());
    ini.WriteString("Immagine finale", "Testosuimm", Edit4->Text());
    ini.WriteBool("Immagine finale", "Orasuimm", CheckBox1->Checked());
    ini.WriteString("Automatico", "Tempo", Edit3->Text());
    ini.UpdateFile();
}

// Asked at every close, changed or not. A save that fails leaves this handler with its error,
// which keeps the window open; the next close asks again.
void TForm1::FormClose() {
    if (services_.dialogs.messageDlg("Salvare la configurazione ?", MsgDlgType::Confirmation,
                                     MsgDlgButtons::OkCancel) == mrOk)
        btnExit();
}

} // namespace cd
