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
PublisherSettings loadPublisherSettings(const std::string& configPath);

// The status page as the options and [Avanzate] ask for it: a page other than on loopback
// without a usable token, or a Stato that is not used, fails naming the option or key.
void checkStatusSettings(const PublisherOptions& options, const std::string& configPath);

// The longest period and script timeout a timer can hold: 2^32 - 1 milliseconds.
inline constexpr std::uint32_t kLongestSeconds = 4294967;

} // namespace cd
