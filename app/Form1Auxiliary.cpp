#include "app/Form1.h"

#include <filesystem>
#include <string>
#include <system_error>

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

bool isFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// The help page: the current directory's first, as ever (a page of the user's own); else the
// copy installed with the program, in the prefix above the executable's folder; else the
// source tree's, for a build run where it was built. With none there, the current
// directory's, so that the desktop tells what is missing.
std::string helpPage(const Services& services) {
    const std::string here = inFolder(services.currentDir(), "help.htm");
    if (isFile(here)) return here;
    const std::filesystem::path prefix = std::filesystem::path(services.exeDir).parent_path();
    const std::string installed = (prefix / "share/doc/corvane-dravel/help.htm").string();
    if (isFile(installed)) return installed;
    if (!services.sourceDir.empty()) {
        const std::string source = inFolder(services.sourceDir, "help.htm");
        if (isFile(source)) return source;
    }
    return here;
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
    // Whatever the desktop makes of it (a missing page, no browser) is its own business.
    services_.shell.openDocument(helpPage(services_));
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
