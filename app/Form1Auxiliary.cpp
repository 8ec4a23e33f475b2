#include "app/Form1.h"

#include <string>

namespace cd {

namespace {

const char* const kFolderPrompt = "Seleziona la directory";

// A name in a folder. The settings file's own path keeps the doubled separator at "/" (the same
// file to the system); a path handed to the desktop or shown to the user must not: "//help.htm"
// would be read as a network location by a file URL.
std::string inFolder(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace

void TForm1::About() {
    const std::string text = "  Corvane Dravel ver.1.3\n"
                             "\n"
                             "Pubblica l'ultima foto di una cartella come immagine JPEG ritagliata "
                             "e con una scritta.\n"
                             "Versione 1.3\n"
                             "File delle impostazioni: " +
                             inFolder(services_.currentDir(), "CorDravelconfig.INI");
    // One "OK" answers Enter, Escape and the close box alike; what it returns says nothing.
    services_.dialogs.messageDlg(text, MsgDlgType::Confirmation, MsgDlgButtons::Ok);
}

void TForm1::helpclic() {
    // Relative to where the program was started, like the settings file, not to its own folder.
    // Whatever the desktop makes of it (a missing page, no browser) is its own business.
    services_.shell.openDocument(inFolder(services_.currentDir(), "help.htm"));
}

void TForm1::Seldir() {
    // The picker runs a nested loop: an update cycle may read Edit1 meanwhile, and still sees the
    // old folder, since the field changes only once the picker has answered.
    if (const auto folder = services_.dialogs.browseFolder(kFolderPrompt)) Edit1->SetText(*folder);
}

void TForm1::SelFinaldir() {
    if (const auto folder = services_.dialogs.browseFolder(kFolderPrompt)) Edit8->SetText(*folder);
}

} // namespace cd
