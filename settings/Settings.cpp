#include "settings/Settings.h"

#include "platform/sys/IntText.h"
#include "settings/IniFile.h"

namespace cd {

Settings loadSettings(const std::string& path) {
    TIniFile ini(path);
    Settings s;
    s.workFolder = ini.ReadString("Immagine iniziale", "Cartelladilavoro", "00");
    s.photoName = ini.ReadString("Immagine iniziale", "Nome", "00");
    s.centreX = ini.ReadInteger("Selezione", "X", 50);
    s.centreY = ini.ReadInteger("Selezione", "Y", 50);
    s.cutW = ini.ReadString("Selezione", "Larghezza", "50");
    s.cutH = ini.ReadString("Selezione", "Altezza", "00");
    s.shapeW = ini.ReadInteger("Selezione", "RiquadroL", 0);
    s.shapeH = ini.ReadInteger("Selezione", "RiquadroA", 0);
    s.shapeTop = ini.ReadInteger("Selezione", "RiquadroTop", 0);
    s.shapeLeft = ini.ReadInteger("Selezione", "RiquadroLeft", 0);
    s.finalW = ini.ReadString("Immagine finale", "Larghezza", "00");
    s.finalH = ini.ReadString("Immagine finale", "Altezza", "00");
    s.finalFolder = ini.ReadString("Immagine finale", "Cartella", "00");
    s.finalName = ini.ReadString("Immagine finale", "Nome", "00");
    s.stampText = ini.ReadString("Immagine finale", "Testosuimm", "00");
    s.withTime = ini.ReadBool("Immagine finale", "Orasuimm", true);
    s.period = ini.ReadString("Automatico", "Tempo", "00");
    return s;
}

void saveSettings(const std::string& path, const Settings& s) {
    TIniFile ini(path);
    ini.WriteString("Immagine iniziale", "Cartelladilavoro", s.workFolder);
    ini.WriteString("Immagine iniziale", "Nome", s.photoName);
    // The centre as an integer write would give it.
    ini.WriteString("Selezione", "X", intToStr(s.centreX));
    ini.WriteString("Selezione", "Y", intToStr(s.centreY));
    ini.WriteString("Selezione", "Larghezza", s.cutW);
    ini.WriteString("Selezione", "Altezza", s.cutH);
    ini.WriteInteger("Selezione", "RiquadroL", s.shapeW);
    ini.WriteInteger("Selezione", "RiquadroA", s.shapeH);
    ini.WriteInteger("Selezione", "RiquadroTop", s.shapeTop);
    ini.WriteInteger("Selezione", "RiquadroLeft", s.shapeLeft);
    ini.WriteString("Immagine finale", "Larghezza", s.finalW);
    ini.WriteString("Immagine finale", "Altezza", s.finalH);
    ini.WriteString("Immagine finale", "Cartella", s.finalFolder);
    ini.WriteString("Immagine finale", "Nome", s.finalName);
    ini.WriteString("Immagine finale", "Testosuimm", s.stampText);
    ini.WriteBool("Immagine finale", "Orasuimm", s.withTime);
    ini.WriteString("Automatico", "Tempo", s.period);
    ini.UpdateFile();
}

} // namespace cd
