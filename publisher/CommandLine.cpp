#include "publisher/CommandLine.h"

#include "cycle/SizeCheck.h"
#include "imaging/Raster.h"
#include "platform/sys/Error.h"
#include "platform/sys/FileDescriptor.h"
#include "platform/sys/IntText.h"
#include "platform/sys/LinkTarget.h"
#include "settings/Advanced.h"
#include "settings/IniFile.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace cd {

namespace {

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Seconds as the settings' integer rule reads them, within what a timer holds.
std::optional<std::uint32_t> seconds(const std::string& text, bool zeroAllowed) {
    const std::optional<int> n = tryStrToInt(text);
    if (!n || *n < (zeroAllowed ? 0 : 1) || static_cast<std::uint32_t>(*n) > kLongestSeconds)
        return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// The file's key that holds `member`, as the one table of keys names it.
const SettingsKey& keyHolding(std::string Settings::*member) {
    for (const SettingsKey& k : kSettingsKeys)
        if (const TextKey* text = std::get_if<TextKey>(&k.field); text && text->member == member)
            return k;
    throw std::logic_error("no settings key holds this member");
}

// Why the alert command cannot be started, or nothing.
std::optional<std::string> whyNotRunnable(const std::string& command) {
    struct stat st {};
    if (::stat(command.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : systemReason(errno);
    if (!S_ISREG(st.st_mode)) return "not a file";
    if (::access(command.c_str(), X_OK) != 0) return "not executable";
    return std::nullopt;
}

// How long the start waits for a folder to answer whether it is one.
constexpr auto kFolderAnswer = std::chrono::seconds(2);

// A folder, or one that does not answer (a dead share): the start goes on, and its runs tell
// that they do not end ("stuck"), where waiting here would hang the start, and every restart,
// before anything could be told. The look that does not answer is left to itself.
bool folderOrNoAnswer(const std::string& path) {
    if (path.empty()) return false;
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> folder = answer->get_future();
    std::thread([path, answer] {
        struct stat st {};
        answer->set_value(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }).detach();
    return folder.wait_for(kFolderAnswer) != std::future_status::ready || folder.get();
}

// A working folder that is not there yet but may come (a mount after boot, a share that is
// late) is looked for again at every run, as one that vanishes later: an absolute path of
// which nothing is there. A relative one depends on where the publisher was started (the
// default of an unset key is one), and a path through a file or one that cannot be looked at
// needs mending, not waiting.
bool comesLater(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && folder.front() == '/' && ::stat(folder.c_str(), &st) != 0 &&
           errno == ENOENT;
}

} // namespace

bool workFolderComesLater(const std::string& folder) {
    return !isFolder(folder) && comesLater(folder);
}

std::string publisherUsage() {
    return std::string("Usage: ") + kPublisherName +
           " [--config FILE] [--once] [--force] [--sequence] [--script-timeout N]"
           " [--on-arrival]\n"
           "       [--status ADDR:PORT]\n"
           "       " +
           kPublisherName +
           " --check [--config FILE] [--sequence] [--script-timeout N] [--status ADDR:PORT]\n"
           "Publishes the newest photo of the working folder as the window does, without a "
           "desktop.\n\n"
           "  --config FILE       the settings file (default CorDravelconfig.INI here); never "
           "written\n"
           "  --once              one update and its upload script, then exit (status below)\n"
           "  --force             publish at the start even when the photo published last,\n"
           "                      as the journal says, is unchanged (a start otherwise skips)\n"
           "  --sequence          also write the time-stamped sequence copy (as\n"
           "                      SalvaSequenza=1 in [Avanzate])\n"
           "  --script-timeout N  kill the upload script's process group after N seconds\n"
           "                      (default 300, 0 for never)\n"
           "  --on-arrival        also update as soon as a photo is closed after writing or\n"
           "                      moved into the working folder; the period goes on as well\n"
           "                      (as AllArrivo=1 in [Avanzate])\n"
           "  --status ADDR:PORT  answer /health, /metrics and the status page there (before\n"
           "                      [Avanzate] Stato; other than loopback only with StatoToken)\n"
           "  --check             read and check the settings file and say what the job would\n"
           "                      do (folders, sizes, script, alerts, every [Avanzate] value\n"
           "                      as read or ignored and why), then exit: 0, or 2 with the\n"
           "                      line a start would give\n"
           "  --help              show this help and exit\n"
           "  --version           show the version and exit\n\n"
           "Without --once it updates every Tempo seconds until SIGTERM or SIGINT;\n"
           "SIGHUP reads the settings file again.\n\n"
           "Exit status:\n"
           "  0  stopped by a signal; --once published (and uploaded) or found nothing new\n"
           "  1  --once: the update failed\n"
           "  2  a bad option or settings file (one line on stderr says which)\n"
           "  3  --once: published, but the upload script failed, was killed at its limit\n"
           "     or could not start; or an upload or a remote archive's copy failed\n"
           "  75 another process publishes the same final file (named in the log)\n";
}

PublisherOptions parseCommandLine(const std::vector<std::string>& args) {
    PublisherOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != name.npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto takeValue = [&]() -> std::string {
            if (value) return *value;
            if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
            return args[++i];
        };
        const auto noValue = [&] {
            if (value) throw UsageError("option " + name + " takes no value");
        };
        if (name == "--config") {
            o.config = takeValue();
            if (o.config.empty()) throw UsageError("option --config needs a file name");
        } else if (name == "--once") {
            noValue();
            o.once = true;
        } else if (name == "--sequence") {
            noValue();
            o.sequence = true;
        } else if (name == "--check") {
            noValue();
            o.check = true;
        } else if (name == "--force") {
            noValue();
            o.force = true;
        } else if (name == "--on-arrival") {
            noValue();
            o.onArrival = true;
        } else if (name == "--status") {
            const std::string text = takeValue();
            o.status = parseListenAddress(text);
            if (!o.status)
                throw UsageError("option --status " + quoted(text) +
                                 ": not ADDR:PORT (a numeric address, a port 1-65535)");
        } else if (name == "--script-timeout") {
            const std::string text = takeValue();
            const std::optional<std::uint32_t> s = seconds(text, true);
            if (!s)
                throw UsageError("option --script-timeout " + quoted(text) +
                                 ": not a whole number of seconds from 0 to " +
                                 std::to_string(kLongestSeconds));
            o.scriptTimeoutS = *s;
        } else if (name == "--help" || name == "-h") {
            noValue();
            o.help = true;
        } else if (name == "--version") {
            noValue();
            o.version = true;
        } else {
            throw UsageError("unknown " +
                             std::string(name.rfind('-', 0) == 0 ? "option " : "argument ") +
                             quoted(args[i]) + " (see --help)");
        }
    }
    return o;
}

PublisherSettings loadPublisherSettings(const std::string& configPath) {
    // A missing file would read as every default: say so instead. Not waiting for a writer: a
    // FIFO in its place would hold the start, or a reload and every signal after it.
    const auto unreadable = [&](const std::string& why) {
        return UsageError("cannot read the settings file " + quoted(configPath) + ": " + why);
    };
    const FileDescriptor fd(::open(configPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) throw unreadable(systemReason(errno));
    if (S_ISDIR(st.st_mode)) throw unreadable("it is a folder");
    if (!S_ISREG(st.st_mode)) throw unreadable("not a regular file");

    PublisherSettings p;
    p.settings = loadSettings(configPath);
    const Settings& s = p.settings;
    // "FILE: [Section] Key="value": why", the key named as the table names it.
    const auto bad = [&](std::string Settings::*member, const std::string& why) {
        const SettingsKey& k = keyHolding(member);
        return UsageError(configPath + ": [" + k.section + "] " + k.key + "=" + quoted(s.*member) +
                          ": " + why);
    };
    if (!folderOrNoAnswer(s.workFolder) && !comesLater(s.workFolder))
        throw bad(&Settings::workFolder, "no such folder");
    if (!isFolder(s.finalFolder)) throw bad(&Settings::finalFolder, "no such folder");
    const std::optional<std::uint32_t> period = seconds(s.period, false);
    if (!period)
        throw bad(&Settings::period,
                  "not a whole number of seconds from 1 to " + std::to_string(kLongestSeconds));
    p.periodS = *period;
    // The final image's sizes and name, which the cycle would refuse at every run (or, for the
    // name, publish as a hidden ".jpg"): said now, by key, like the period.
    const auto pixels = [&](std::string Settings::*member) {
        const std::optional<int> n = tryStrToInt(s.*member);
        if (!n || *n < 1 || *n > kMaxFinalSide)
            throw bad(member,
                      "not a whole number of pixels from 1 to " + std::to_string(kMaxFinalSide));
        return *n;
    };
    const int finalW = pixels(&Settings::finalW);
    const int finalH = pixels(&Settings::finalH);
    if (!finalSizeAccepted(finalW, finalH))
        throw bad(&Settings::finalW, "by Altezza=" + quoted(s.finalH) + ", more than " +
                                         std::to_string(kMaxPixels) + " pixels");
    if (s.finalName.empty() || s.finalName.back() == '/')
        throw bad(&Settings::finalName, "no file name: the final image would be the hidden " +
                                            quoted(s.finalName + ".jpg"));
    // Found out here rather than when the first alert falls due, in a journal line.
    const std::string alarm = loadAdvancedSettings(configPath).alarmCommand;
    if (const auto why = alarm.empty() ? std::nullopt : whyNotRunnable(alarm)) {
        const std::string value = TIniFile(configPath).ReadString(kAdvancedSection, kAlarmKey, "");
        throw UsageError(configPath + ": [" + kAdvancedSection + "] " + kAlarmKey + "=" +
                         quoted(value) + ": " + *why + (value == alarm ? "" : " (" + alarm + ")"));
    }
    return p;
}

void checkStatusSettings(const PublisherOptions& options, const std::string& configPath) {
    const AdvancedSettings a = loadAdvancedSettings(configPath);
    const auto ignored = [&](const char* key) -> const AdvancedSettings::Ignored* {
        for (const AdvancedSettings::Ignored& i : a.ignored)
            if (i.key == key) return &i;
        return nullptr;
    };
    const auto refusal = [&](const AdvancedSettings::Ignored& i) {
        return UsageError(configPath + ": [" + kAdvancedSection + "] " + i.key + "=" +
                          quoted(i.value) + ": " + i.why);
    };
    const AdvancedSettings::Ignored* token = ignored(kStatusTokenKey);
    if (options.status) {
        if (token) throw refusal(*token);
        if (!options.status->loopback && a.statusToken.empty())
            throw UsageError("option --status " + options.status->text() + ": " +
                             kStatusNeedsToken);
        return;
    }
    if (const AdvancedSettings::Ignored* status = ignored(kStatusKey))
        throw refusal(token ? *token : *status);
}

} // namespace cd
