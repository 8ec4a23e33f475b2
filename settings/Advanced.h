#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cd {

// Where the status page listens: a numeric IPv4 or IPv6 address and a port, exactly as bound
// (no name is looked up, so the address is the one the Host header is checked against).
struct ListenAddress {
    std::string host; // in its shortest numeric form, an IPv6 one without its brackets
    std::uint16_t port = 0;
    bool ipv6 = false;
    bool loopback = false; // 127.0.0.0/8 or ::1
    // "127.0.0.1:8080", "[::1]:8080": the form a Host header names it by.
    std::string text() const;
    bool operator==(const ListenAddress&) const = default;
};
// "ADDR:PORT" (IPv6 as "[ADDR]:PORT", a port from 1 to 65535); nothing when it is not one.
std::optional<ListenAddress> parseListenAddress(const std::string& text);

// The optional section [Avanzate] of the settings file: options that have no control in the
// window. Both front ends read it; the program never writes it, so a save of the window's
// settings leaves it exactly as the user wrote it. Its keys are those of kAdvancedKeys below.
//
// A value that is not what its key takes (no integer, a negative number, a word it does not
// know), and a key that is none of the table's, is not used: the key counts as unset and the
// value is listed in `ignored` with the reason, which the front ends write to the journal, so
// the user learns why an alert never came. An empty value is the same as no key.
struct AdvancedSettings {
    // Allarme: the alert command as a path to run, empty when none is set. A relative value is
    // taken from the settings file's folder, whatever the current folder is when it runs.
    std::string alarmCommand;
    // AllarmeMinuti, in seconds: without a new published photo before "stale"; 0: never.
    std::int64_t staleAfterSeconds = 0;
    // AllarmeTimeout: seconds an alert command may run before its process group is ended, 1 to
    // a day (none at all would let a command that hangs hold its place for good).
    int alarmTimeoutSeconds = 60;
    // BloccoMinuti: minutes a run may go on before it is "stuck" (a folder that stopped
    // answering); 0: never.
    std::int64_t stuckAfterMinutes = 5;
    // SpazioMinimoMB in MiB. Unset: the default floor (the larger of 100 MiB and 1 % of the file
    // system); 0: no floor.
    std::optional<std::int64_t> minFreeMiB;
    // ArchivioGiorni; 0 (also unset): the sequence copies are never removed.
    int archiveDays = 0;
    // NomiCopie=iso: the sequence copies are named with a date and time that sort
    // ("webcam_2026-12-25_030618.jpg"); otherwise (NomiCopie=locale, or unset) as the locale
    // writes its short date and long time, like the window always has.
    bool isoCopyNames = false;
    // FormatoOra: the strftime format of the date and time stamped after the text; empty: the
    // locale's short date, two blanks and its long time.
    std::string stampTimeFormat;
    // Timelapse=1: every final image published is also a frame of the day's video beside the
    // final file; TimelapseFPS its frames a second, TimelapseQualita x264's constant rate
    // factor, TimelapseGiorni the days a day's video is kept after it (0: for ever).
    bool timelapse = false;
    int timelapseFps = 25;
    int timelapseQuality = 23;
    int timelapseDays = 0;
    // TimelapseDestinazione: below, with the destinations' keys.
    // SalvaSequenza=1 and AllArrivo=1: the publisher writes the dated copy at every publish
    // (as --sequence), and also updates as soon as a photo arrives (as --on-arrival), so that a
    // service started without options can do both. The window has its own check box for the
    // first and never updates on arrival: it reads neither.
    bool sequenceCopy = false;
    bool onArrival = false;

    // The built-in uploader's destinations as written: Destinazione1 ... Destinazione9 (`url`)
    // and each one's own keys, Destinazione<N>CA, ...Chiave, ...Temporaneo, ...Endpoint,
    // ...Regione, ...CacheControl (empty: not set). upload/Destination.h parses and checks them.
    struct DestinationKeys {
        int number = 0; // N, 1 to kMaxDestinations
        std::string url, ca, identity, temporary, endpoint, region, cacheControl;
        // A remote archive's: DestinazioneSequenzaN and its own keys, the same suffixes.
        bool archive = false;
        // The day's videos': TimelapseDestinazione and its own keys (no N; a folder, so
        // `archive` too).
        bool video = false;
        // "Destinazione", "DestinazioneSequenza" or "TimelapseDestinazione": the keys' names
        // without N and suffix.
        const char* base() const {
            return video     ? "TimelapseDestinazione"
                   : archive ? "DestinazioneSequenza"
                             : "Destinazione";
        }
        // The URL's key: base() and N ("Destinazione3", "TimelapseDestinazione").
        std::string keyName() const { return base() + (video ? "" : std::to_string(number)); }
        bool operator==(const DestinationKeys&) const = default;
    };
    static constexpr int kMaxDestinations = 9;
    std::array<DestinationKeys, kMaxDestinations> destinations = numbered(false);
    // TimelapseDestinazione: the URL of a folder the day's videos are delivered to, as written
    // (an empty url: none), with its own keys TimelapseDestinazioneCA, ...Chiave, ... as a
    // destination has them.
    DestinationKeys timelapseDestination = {0, {}, {}, {}, {}, {}, {}, {}, true, true};
    // The remote archives: DestinazioneSequenza1 ... DestinazioneSequenza9, folders that get
    // every dated copy under its own name.
    std::array<DestinationKeys, kMaxDestinations> archiveDestinations = numbered(true);
    // InviiParalleli: the dated copies sent at once at most, over every remote archive.
    int parallelSends = 2;
    // CodaMassima: the longest backlog of a remote archive, in copies; beyond it the oldest
    // leave the queue (never the disk).
    int maxBacklog = 10000;
    // ArchivioRemotoGiorni: days the copies this job sent stay on a remote archive; 0: for ever.
    int remoteArchiveDays = 0;
    // InvioConnessione, InvioLento, InvioMassimo: every upload's time limits, whole seconds from
    // 1 to a day (connecting; below 1 KiB/s; the whole upload).
    int uploadConnectSeconds = 15;
    int uploadLowSpeedSeconds = 30;
    int uploadMaxSeconds = 120;
    // VerificaURL: the public image's address as visitors use it (http or https, no password),
    // fetched after the uploads to see that what they see is one of the images sent; empty:
    // not checked.
    std::string checkUrl;

    // Stato: where the status page listens; nothing: no status page. One other than loopback
    // is taken only with a token (otherwise listed in `ignored`).
    std::optional<ListenAddress> statusAddress;
    // StatoToken: the file that holds the status page's token (its first line), read when the
    // section is; the token itself is only ever compared, never shown.
    std::string statusTokenFile, statusToken;

    struct Ignored {
        std::string key, value, why;
        bool operator==(const Ignored&) const = default;
    };
    std::vector<Ignored> ignored;

    bool operator==(const AdvancedSettings&) const = default;

private:
    static std::array<DestinationKeys, kMaxDestinations> numbered(bool archive) {
        std::array<DestinationKeys, kMaxDestinations> d{};
        for (int n = 0; n < kMaxDestinations; ++n) {
            d[static_cast<std::size_t>(n)].number = n + 1;
            d[static_cast<std::size_t>(n)].archive = archive;
        }
        return d;
    }
};

inline constexpr const char* kAdvancedSection = "Avanzate";
inline constexpr const char* kAlarmKey = "Allarme";
inline constexpr const char* kStatusKey = "Stato";
inline constexpr const char* kStatusTokenKey = "StatoToken";
// Why a status address other than loopback is not used.
inline constexpr const char* kStatusNeedsToken =
    "not a loopback address, and StatoToken is not set";
// Why no status address is used while StatoToken is set and cannot be used.
inline constexpr const char* kStatusTokenUnusable = "StatoToken is set and cannot be used";

// The longest date and time FormatoOra may stamp, in bytes: one line of the image, not a page.
inline constexpr std::size_t kLongestStampTime = 100;

// One key of [Avanzate]: its name, how its value is taken, and what it does once taken. The
// reader of the section and the publisher's --check both walk the table, so a key added here
// is read and shown alike.
struct AdvancedKey {
    const char* key;
    // Takes a value (never empty) of the file at `settingsPath` into `a`. Gives nothing when it
    // was taken, else why it is not used.
    std::optional<std::string> (*take)(const std::string& value, const std::string& settingsPath,
                                       AdvancedSettings& a);
    // What the key does as `a` holds it, set or unset, in a few words ("stale after 30
    // minutes", "never stale").
    std::string (*describe)(const AdvancedSettings& a);
};
// The destinations' keys are read beside the table (their URLs are shown only redacted, by
// the uploader), so that --check never prints one as written.
inline constexpr std::size_t kAdvancedKeyCount = 24;
extern const std::array<AdvancedKey, kAdvancedKeyCount> kAdvancedKeys;

// Reads [Avanzate] of the settings file at `settingsPath`. A file or section that is not there
// gives the defaults. Never fails.
AdvancedSettings loadAdvancedSettings(const std::string& settingsPath);

// The frames a second and the quality a time-lapse takes.
inline constexpr int kMaxTimelapseFps = 120;
inline constexpr int kMaxTimelapseQuality = 51;

// Why a stamp time format is not used (nothing when it is): what it writes, tried on moments
// of every month, weekday and half of the day in the present locale, must be neither empty nor
// longer than kLongestStampTime.
std::optional<std::string> stampTimeFormatFault(const std::string& format);

} // namespace cd
