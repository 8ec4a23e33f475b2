#pragma once

#include "settings/Advanced.h"
#include "settings/Settings.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cd {

inline constexpr const char* kPublisherName = "corvane-dravel-publish";

// The exit statuses besides 0, as --help lists them.
inline constexpr int kStatusFailed = 1;       // --once: the update failed
inline constexpr int kStatusUsage = 2;        // a bad command line or settings file
inline constexpr int kStatusUploadFailed = 3; // --once: published, the upload script failed
// Another process holds the job (EX_TEMPFAIL): unlike 2, a restart mends it once that process
// has ended, so the unit restarts the publisher on it.
inline constexpr int kJobBusyStatus = 75;

// What the publisher's command line asks for.
struct PublisherOptions {
    std::string config = "CorDravelconfig.INI";
    bool once = false;
    bool sequence = false;
    std::uint32_t scriptTimeoutS = 300; // 0: no timeout
    bool help = false;
    bool version = false;
    bool onArrival = false; // also a cycle as soon as a photo arrives in the working folder
    bool check = false;     // print what the job would do, and exit
    bool force = false;     // publish at the start even when nothing changed since the last run
    std::optional<ListenAddress> status =
        std::nullopt; // the status page's address, before [Avanzate] Stato
    bool operator==(const PublisherOptions&) const = default;
};

// A command line or a settings file the publisher cannot work with: one line for stderr, and
// the exit status 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& line) : std::runtime_error(line) {}
};

// Takes the arguments after the program's name. "--opt VALUE" and "--opt=VALUE" both work.
PublisherOptions parseCommandLine(const std::vector<std::string>& args);

std::string publisherUsage();

// The settings the publisher needs to run at all, read from `configPath` by the window's own
// rules (never written). Each failure names the key and the value it holds.
struct PublisherSettings {
    Settings settings;
    std::uint32_t periodS = 0;
};
// A working folder that is not there is no refusal when it may come later (an absolute path
// of which nothing is there yet): the runs look for it again.
PublisherSettings loadPublisherSettings(const std::string& configPath);
// Whether `folder` is missing now in the way loadPublisherSettings lets through.
bool workFolderComesLater(const std::string& folder);

// The status page as the options and [Avanzate] ask for it: a page other than on loopback
// without a usable token, or a Stato that is not used, fails naming the option or key.
void checkStatusSettings(const PublisherOptions& options, const std::string& configPath);

// The longest period and script timeout a timer can hold: 2^32 - 1 milliseconds.
inline constexpr std::uint32_t kLongestSeconds = 4294967;

} // namespace cd
