#include "settings/Settings.h"

#include "platform/sys/IntText.h"
#include "settings/IniFile.h"

namespace cd {

Settings loadSettings(const std::string& path) {
    const IniSnapshot ini = TIniFile(path).Snapshot();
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
    TIniFile(path).WriteValues({
        {"Immagine iniziale", "Cartelladilavoro", s.workFolder},
        {"Immagine iniziale", "Nome", s.photoName},
        {"Selezione", "X", intToStr(s.centreX)},
        {"Selezione", "Y", intToStr(s.centreY)},
        {"Selezione", "Larghezza", s.cutW},
        {"Selezione", "Altezza", s.cutH},
        {"Selezione", "RiquadroL", intToStr(s.shapeW)},
        {"Selezione", "RiquadroA", intToStr(s.shapeH)},
        {"Selezione", "RiquadroTop", intToStr(s.shapeTop)},
        {"Selezione", "RiquadroLeft", intToStr(s.shapeLeft)},
        {"Immagine finale", "Larghezza", s.finalW},
        {"Immagine finale", "Altezza", s.finalH},
        {"Immagine finale", "Cartella", s.finalFolder},
        {"Immagine finale", "Nome", s.finalName},
        {"Immagine finale", "Testosuimm", s.stampText},
        {"Immagine finale", "Orasuimm", s.withTime ? "1" : "0"},
        {"Automatico", "Tempo", s.period},
    });
}

} // namespace cd
