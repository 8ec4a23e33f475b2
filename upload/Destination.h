#pragma once

#include "settings/Advanced.h"

#include <string>
#include <string_view>
#include <vector>

namespace cd {

// How a destination is reached, by the scheme of its URL.
enum class UploadScheme {
    Ftp,   // ftp://    plain FTP
    Ftpes, // ftpes://  FTP with explicit TLS (AUTH TLS), required
    Ftps,  // ftps://   FTP over implicit TLS
    Sftp,  // sftp://   OpenSSH's sftp client
    Http,  // http://   one PUT
    Https, // https://  one PUT
    Dav,   // dav://    WebDAV over http: PUT to the temporary name, MOVE onto the final one
    Davs,  // davs://   the same over https
    S3,    // s3://bucket/key  S3-compatible storage: one signed PUT, path-style
    File,  // file:///path     a mounted folder: a temporary file, then rename
};

// "ftp", "ftpes", ...: the scheme as written in a URL.
std::string_view schemeName(UploadScheme scheme);

// One parsed, checked destination: DestinazioneN and its own keys.
struct Destination {
    int number = 0;       // N of DestinazioneN (or of DestinazioneSequenzaN)
    bool archive = false; // a remote archive's: DestinazioneSequenzaN, a folder
    bool video = false;   // the day's videos' (TimelapseDestinazione, no N): a folder too
    UploadScheme scheme = UploadScheme::File;
    // Host name or address (an IPv6 address without its brackets); empty for file://. For
    // s3:// the bucket is here and the service's host in `endpoint`.
    std::string host;
    int port = 0;     // 0: the scheme's own
    std::string user; // percent-decoded; empty: ~/.netrc or the ssh configuration says
    // The remote folder, percent-decoded, from the root, ending in '/' ("/" for the root).
    // For s3:// the key's prefix inside the bucket, without a leading '/' ("" for none).
    std::string folder;
    // The public name, percent-decoded; empty when the URL ends in '/': the final file's own.
    std::string name;

    // Destinazione<N>CA: a CA file to verify the server's certificate against (TLS schemes).
    std::string caFile;
    // Destinazione<N>Chiave: the SSH identity file (sftp://); empty: ssh's own choice.
    std::string identityFile;
    // Destinazione<N>Temporaneo: the temporary name's pattern, '*' standing for the public
    // name. Default ".*.tmp" (hidden, and not ending in ".jpg"). Not for http(s):// and s3://
    // (one PUT) nor file:// (the program's own writer names its temporary files).
    std::string temporaryPattern = ".*.tmp";
    // Destinazione<N>Endpoint (s3://: the service's base URL, http:// or https://, default
    // "https://s3.amazonaws.com") and Destinazione<N>Regione (default "us-east-1").
    std::string endpoint;
    std::string region;
    // Destinazione<N>CacheControl: the Cache-Control header of HTTP, DAV and S3 uploads.
    std::string cacheControl = "no-cache";

    // The URL as it may be shown: no password (one is refused anyway), no query.
    std::string redacted() const;
    // "Destinazione3", "DestinazioneSequenza1", "TimelapseDestinazione": its key.
    std::string keyName() const;
    // The public name for a final file named `localName`.
    std::string publicName(const std::string& localName) const;
    // The temporary name for a public name, in the same folder.
    std::string temporaryName(const std::string& publicName) const;
    // Whether a login would cross the network in clear (ftp://, http://, dav://, and s3://
    // over an http:// endpoint).
    bool clearText() const;

    bool operator==(const Destination&) const = default;
};

// Every upload's time limits (InvioConnessione, InvioLento, InvioMassimo), in seconds.
struct UploadTimeouts {
    int connectSeconds = 15;
    int lowSpeedSeconds = 30; // aborted when slower than 1 KiB/s for this long
    int maxSeconds = 120;     // the whole transfer, rename included
    bool operator==(const UploadTimeouts&) const = default;
};

struct UploadSettings {
    std::vector<Destination> destinations; // in the order of their numbers
    UploadTimeouts timeouts;
    // The destinations not used, each with its key, its value (redacted) and why.
    std::vector<AdvancedSettings::Ignored> ignored;
};

// Parses one destination's keys. Throws cd::Error saying what is wrong (the message never
// carries a password): an unknown scheme, a password in the URL, a control character, a host
// or user beginning with '-', a query or fragment, a name that is "." or "..", a bad port,
// a temporary pattern without exactly one '*' or with a '/', an s3:// URL without bucket or
// key, an option that its scheme does not take.
Destination parseDestination(const AdvancedSettings::DestinationKeys& keys);

// Every destination of `advanced`: those that parse, and in `ignored` the others and the own
// keys of a destination that is not set.
UploadSettings parseDestinations(const AdvancedSettings& advanced);

// The remote archives DestinazioneSequenza1 ... 9 alike, each a folder (a URL ending in '/'):
// a URL naming one file is refused.
UploadSettings parseArchiveDestinations(const AdvancedSettings& advanced);

// TimelapseDestinazione with its own keys, checked as a remote archive's: none, or the one.
UploadSettings parseTimelapseDestination(const AdvancedSettings& advanced);

// `url` with any user information and query cut down to what may be shown: the user name
// stays, a password becomes "***", a query "?***". For a URL that does not parse as well.
std::string redactUrl(std::string_view url);

} // namespace cd
