/*
 * Maps the settings file to Settings and back through one table, kSettingsKeys, whose rows name a
 * section, a key, a member and its default. Loading and saving both walk that table and pick the
 * conversion from the row's field type, so a key added there is read and written without touching
 * either function.
 */
#include "settings/Settings.h"

#include "platform/sys/IntText.h"
#include "settings/IniFile.h"

#include <vector>

namespace cd {

namespace {

// Joins several lambdas into one visitor, one overload for each field type. std::visit does not
// compile when a type has no overload, so a new kind of key cannot be forgotten below.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

// The size is fixed here and in the header: a row more does not compile, while a row fewer leaves
// a last entry with null section, key and member. Larghezza, Altezza and Nome occur in two
// sections, so a key is identified only together with its section.
const std::array<SettingsKey, 17> kSettingsKeys = {{
    {"Immagine iniziale", "Cartelladilavoro", TextKey{&Settings::workFolder, "00"}},
    {"Immagine iniziale", "Nome", TextKey{&Settings::photoName, "00"}},
    {"Selezione", "X", NumberKey{&Settings::centreX, 50}},
    {"Selezione", "Y", NumberKey{&Settings::centreY, 50}},
    {"Selezione", "Larghezza", TextKey{&Settings::cutW, "50"}},
    {"Selezione", "Altezza", TextKey{&Settings::cutH, "00"}},
    {"Selezione", "RiquadroL", NumberKey{&Settings::shapeW, 0}},
    {"Selezione", "RiquadroA", NumberKey{&Settings::shapeH, 0}},
    {"Selezione", "RiquadroTop", NumberKey{&Settings::shapeTop, 0}},
    {"Selezione", "RiquadroLeft", NumberKey{&Settings::shapeLeft, 0}},
    {"Immagine finale", "Larghezza", TextKey{&Settings::finalW, "00"}},
    {"Immagine finale", "Altezza", TextKey{&Settings::finalH, "00"}},
    {"Immagine finale", "Cartella", TextKey{&Settings::finalFolder, "00"}},
    {"Immagine finale", "Nome", TextKey{&Settings::finalName, "00"}},
    {"Immagine finale", "Testosuimm", TextKey{&Settings::stampText, "00"}},
    {"Immagine finale", "Orasuimm", FlagKey{&Settings::withTime, true}},
    {"Automatico", "Tempo", TextKey{&Settings::period, "00"}},
}};

Settings loadSettings(const std::string& path) {
    const IniSnapshot ini = TIniFile(path).Snapshot();
    Settings s;
    for (const SettingsKey& k : kSettingsKeys)
        std::visit(Overloaded{
                       [&](const TextKey& f) {
                           s.*f.member = ini.ReadString(k.section, k.key, f.byDefault);
                       },
                       [&](const NumberKey& f) {
                           // The member pointer selects the field: the row for X stores into
                           // s.centreX, or 50 by default.
                           s.*f.member = ini.ReadInteger(k.section, k.key, f.byDefault);
                       },
                       [&](const FlagKey& f) {
                           s.*f.member = ini.ReadBool(k.section, k.key, f.byDefault);
                       },
                   },
                   k.field);
    return s;
}

void saveSettings(const std::string& path, const Settings& s) {
    std::vector<IniValue> values;
    values.reserve(kSettingsKeys.size());
    // Each lambda returns a std::string, because std::visit needs one result type for all field
    // types.
    for (const SettingsKey& k : kSettingsKeys)
        values.push_back(IniValue{
            k.section, k.key,
            std::visit(Overloaded{
                           [&](const TextKey& f) { return s.*f.member; },
                           [&](const NumberKey& f) { return intToStr(s.*f.member); },
                           [&](const FlagKey& f) { return std::string(s.*f.member ? "1" : "0"); },
                       },
                       k.field)});
    TIniFile(path).WriteValues(values);
}

} // namespace cd
