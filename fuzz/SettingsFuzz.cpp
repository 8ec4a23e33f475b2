// Arbitrary bytes as the settings file, through the start-up's load, the save and a second
// load. Whatever a file holds, one save must settle it: what the second load reads is what the
// first one read, and saving that again writes the very same bytes. A save into a fresh file
// must read back unchanged too. The only refusal a loaded file may earn is a value that no line
// can hold (a lone CR or a NUL byte inside it), and then with cd::Error.

#include "platform/sys/Error.h"
#include "platform/sys/IntText.h"
#include "settings/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The seventeen entries as TForm1::FormCreate reads them and TForm1::btnExit writes them, key
// for key and in the same order. The window keeps them in its controls; here they are plain
// values (the rectangle's bounds are not clamped by a widget, which only narrows them).
struct Settings {
    std::string workFolder, photoName;
    int centreX = 0, centreY = 0;
    std::string cutW, cutH;
    int shapeW = 0, shapeH = 0, shapeTop = 0, shapeLeft = 0;
    std::string finalW, finalH, finalFolder, finalName, stampText;
    bool withTime = false;
    std::string period;
    bool operator==(const Settings&) const = default;
};

Settings load(const std::string& path) {
    cd::TIniFile ini(path);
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

void save(const std::string& path, const Settings& s) {
    cd::TIniFile ini(path);
    ini.WriteString("Immagine iniziale", "Cartelladilavoro", s.workFolder);
    ini.WriteString("Immagine iniziale", "Nome", s.photoName);
    ini.WriteString("Selezione", "X", cd::intToStr(s.centreX));
    ini.WriteString("Selezione", "Y", cd::intToStr(s.centreY));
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

bool unstorable(const std::string& v) {
    return v.find('\r') != std::string::npos || v.find('\0') != std::string::npos;
}

bool holdsUnstorableText(const Settings& s) {
    for (const std::string* v : {&s.workFolder, &s.photoName, &s.cutW, &s.cutH, &s.finalW,
                                 &s.finalH, &s.finalFolder, &s.finalName, &s.stampText, &s.period})
        if (unstorable(*v)) return true;
    return false;
}

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) fault(what);
}

std::string folder;

void writeBytes(const std::string& path, const unsigned char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0, "cannot create the input file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        require(n > 0, "cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string readBytes(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "the settings file is gone");
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void removeFolder() {
    if (folder.empty()) return;
    ::unlink((folder + "/CorDravelconfig.INI").c_str());
    ::unlink((folder + "/fresh/CorDravelconfig.INI").c_str());
    ::rmdir((folder + "/fresh").c_str());
    ::rmdir(folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every write is flushed to disk; a memory file system makes that cheap.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/cd-fuzz-settings-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder");
    folder = pattern;
    require(::mkdir((folder + "/fresh").c_str(), 0755) == 0, "cannot make a folder");
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string path = folder + "/CorDravelconfig.INI";
    const std::string freshPath = folder + "/fresh/CorDravelconfig.INI";
    writeBytes(path, data, size);

    const Settings first = load(path);
    try {
        save(path, first);
    } catch (const cd::Error&) {
        require(holdsUnstorableText(first), "a save of loaded settings was refused");
        return 0;
    }
    require(!holdsUnstorableText(first), "a value no line can hold was written");
    const std::string saved = readBytes(path);
    require(load(path) == first, "the settings changed in a save and a load");
    save(path, first);
    require(readBytes(path) == saved, "a second save changed the file");

    ::unlink(freshPath.c_str());
    save(freshPath, first);
    require(load(freshPath) == first, "a fresh file did not read back what was saved");
    return 0;
}
