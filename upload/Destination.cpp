/*
 * Turns the settings' destination keys into checked Destination values, and builds from those the
 * names and display strings that uploads need. parseAll walks the keys and hands those with a URL
 * to parseDestination, which checks the text as written, lets curl split it, decodes the parts and
 * checks them again in decoded form. A helper that finds a fault calls refuse, and the Error it
 * throws becomes an entry of `ignored` in parseAll, so one bad destination does not stop the
 * others. The code keeps no state of its own between calls.
 */
#include "upload/Destination.h"

#include "platform/sys/Error.h"
#include "upload/CurlModule.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace cd {

namespace {

// schemeOf reads the table from name to value and schemeName from value to name, so a new scheme
// needs a row here for both. The size must match the rows: a spare entry would have an empty name,
// which a URL beginning with "://" would match.
constexpr std::array<std::pair<UploadScheme, std::string_view>, 10> kSchemes = {{
    {UploadScheme::Ftp, "ftp"},
    {UploadScheme::Ftpes, "ftpes"},
    {UploadScheme::Ftps, "ftps"},
    {UploadScheme::Sftp, "sftp"},
    {UploadScheme::Http, "http"},
    {UploadScheme::Https, "https"},
    {UploadScheme::Dav, "dav"},
    {UploadScheme::Davs, "davs"},
    {UploadScheme::S3, "s3"},
    {UploadScheme::File, "file"},
}};

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, hence
// below 0x20, and accented names would be refused.
bool hasControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

bool isTls(UploadScheme s) {
    return s == UploadScheme::Ftpes || s == UploadScheme::Ftps || s == UploadScheme::Https ||
           s == UploadScheme::Davs || s == UploadScheme::S3;
}
bool isHttp(UploadScheme s) {
    return s == UploadScheme::Http || s == UploadScheme::Https || s == UploadScheme::Dav ||
           s == UploadScheme::Davs || s == UploadScheme::S3;
}
// One PUT has no temporary name; a mounted folder gets the program's own writer's.
bool takesTemporary(UploadScheme s) {
    return s != UploadScheme::Http && s != UploadScheme::Https && s != UploadScheme::S3 &&
           s != UploadScheme::File;
}

// Callers use an optional straight after `if (!x) refuse(...)`, which holds only because this
// function does not return.
[[noreturn]] void refuse(const std::string& why) {
    throw Error(why);
}

// The scheme's name as written before "://", lower-cased.
std::optional<UploadScheme> schemeOf(std::string_view url) {
    const std::size_t end = url.find("://");
    if (end == std::string_view::npos) return std::nullopt;
    std::string name(url.substr(0, end));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [scheme, text] : kSchemes)
        if (text == name) return scheme;
    return std::nullopt;
}

// temporaryName replaces the first '*' only, so a second one would stay in the name, and a '/'
// would move the temporary file out of the public one's folder.
void checkTemporaryPattern(const std::string& pattern) {
    std::size_t stars = 0;
    for (const char c : pattern)
        stars += c == '*';
    if (stars != 1 || pattern.find('/') != std::string::npos || hasControl(pattern))
        refuse("the temporary name's pattern needs one '*' (the public name) and no '/'");
    // A lone "*" passes the test above, yet would turn "a.jpg" into "a.jpg", so the upload would
    // write straight onto the public file.
    if (pattern == "*") refuse("the temporary name must differ from the public name");
}

// The options a scheme does not take are refused rather than quietly dropped: the user set
// them for a reason.
void checkOptions(const AdvancedSettings::DestinationKeys& keys, UploadScheme scheme) {
    const std::string base = keys.keyName();
    const auto notTaken = [&](const std::string& value, const char* suffix) {
        if (!value.empty())
            refuse(base + suffix + " is not used by " + std::string(schemeName(scheme)) + "://");
    };
    if (!isTls(scheme)) notTaken(keys.ca, "CA");
    if (scheme != UploadScheme::Sftp) notTaken(keys.identity, "Chiave");
    if (!takesTemporary(scheme)) notTaken(keys.temporary, "Temporaneo");
    if (scheme != UploadScheme::S3) {
        notTaken(keys.endpoint, "Endpoint");
        notTaken(keys.region, "Regione");
    }
    if (!isHttp(scheme)) notTaken(keys.cacheControl, "CacheControl");
    for (const std::string* value :
         {&keys.ca, &keys.identity, &keys.endpoint, &keys.region, &keys.cacheControl})
        if (hasControl(*value)) refuse("an option of " + base + " holds a control character");
}

// The parts that only one program reads (the curl URL, sftp's batch line) must not be
// mistaken for options or split into two lines.
void checkParts(const Destination& d) {
    // These tests need the decoded parts, because the raw text does not show everything: "%2Dx"
    // becomes "-x" and "%0A" a line break only after decoding.
    if (!d.host.empty() && d.host.front() == '-') refuse("a host beginning with '-' is refused");
    if (!d.user.empty() && d.user.front() == '-') refuse("a user beginning with '-' is refused");
    for (const std::string* text : {&d.host, &d.user, &d.folder, &d.name})
        if (hasControl(*text) || text->find('\0') != std::string::npos)
            refuse("a control character in the URL is refused");
    if (d.name == "." || d.name == "..") refuse("the public name cannot be \".\" or \"..\"");
}

// Percent-decoded; whatever it decodes to is checked by checkParts.
std::string decoded(const std::string& text) {
    std::optional<std::string> s = curlModule().percentDecoded(text);
    if (!s) refuse("out of memory");
    return *s;
}

// What lies between "://" and the path, checked as written, before curl's parser (which
// refuses some of these without saying why).
void checkAuthority(const std::string& url, UploadScheme scheme) {
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    // The last '@' is the divider, so an '@' inside the user information stays on the user's side.
    // The host still carries its port here.
    const std::size_t at = authority.rfind('@');
    const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '-')
        refuse(at == std::string::npos ? "a host beginning with '-' is refused"
                                       : "a user beginning with '-' is refused");
    if (!host.empty() && host.front() == '-') refuse("a host beginning with '-' is refused");
    if (scheme == UploadScheme::File) {
        if (!authority.empty() && authority != "localhost")
            refuse("a file:// URL names a folder of this machine: file:///path");
    } else if (host.empty()) {
        refuse("the URL names no host");
    }
}

void checkEndpoint(const std::string& endpoint) {
    const std::optional<UploadScheme> scheme = schemeOf(endpoint);
    if (scheme != UploadScheme::Http && scheme != UploadScheme::Https)
        refuse("the S3 endpoint must be an http:// or https:// URL");
    const std::optional<UrlParts> url = curlModule().parseUrl(endpoint, false);
    if (!url) refuse("the S3 endpoint is not a valid URL");
    if (url->user || url->password || url->query)
        refuse("the S3 endpoint carries a login or a query: the login goes into the AWS "
               "credentials");
    const std::optional<std::string>& path = url->path;
    if (path && *path != "/" && !path->empty()) refuse("the S3 endpoint must have no path");
}

} // namespace

std::string_view schemeName(UploadScheme scheme) {
    for (const auto& [s, text] : kSchemes)
        if (s == scheme) return text;
    return "?";
}

std::string redactUrl(std::string_view url) {
    std::string out;
    const std::size_t start = url.find("://");
    std::size_t authorityEnd = url.size();
    if (start != std::string_view::npos) {
        authorityEnd = url.find_first_of("/?#", start + 3);
        if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
        const std::string_view authority = url.substr(start + 3, authorityEnd - start - 3);
        const std::size_t at = authority.rfind('@');
        out.append(url.substr(0, start + 3));
        if (at != std::string_view::npos) {
            const std::string_view info = authority.substr(0, at);
            const std::size_t colon = info.find_first_of(":;");
            out.append(info.substr(0, colon));
            if (colon != std::string_view::npos) out.append(":***");
            out.append(authority.substr(at));
        } else {
            out.append(authority);
        }
    } else {
        authorityEnd = 0;
    }
    std::string_view rest = url.substr(authorityEnd);
    const std::size_t query = rest.find_first_of("?#");
    out.append(rest.substr(0, query));
    if (query != std::string_view::npos) out.append("?***");
    // A control character would split the line it is shown on.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::string Destination::redacted() const {
    std::string url(schemeName(scheme));
    url += "://";
    if (!user.empty()) url += user + "@";
    if (host.find(':') != std::string::npos)
        url += "[" + host + "]";
    else
        url += host;
    if (port != 0) url += ":" + std::to_string(port);
    if (scheme == UploadScheme::S3) url += "/";
    url += folder + name;
    return redactUrl(url);
}

std::string Destination::publicName(const std::string& localName) const {
    return name.empty() ? localName : name;
}

// The pattern must hold a '*', as the default does and checkTemporaryPattern demands; without one,
// npos + 1 wraps to 0 and the pattern would come out twice. ".*.tmp" with "a.jpg" gives
// ".a.jpg.tmp".
std::string Destination::temporaryName(const std::string& publicName) const {
    const std::size_t star = temporaryPattern.find('*');
    return temporaryPattern.substr(0, star) + publicName + temporaryPattern.substr(star + 1);
}

bool Destination::clearText() const {
    if (scheme == UploadScheme::S3) return endpoint.rfind("http://", 0) == 0;
    return scheme == UploadScheme::Ftp || scheme == UploadScheme::Http ||
           scheme == UploadScheme::Dav;
}

Destination parseDestination(const AdvancedSettings::DestinationKeys& keys) {
    const std::string& text = keys.url;
    if (hasControl(text)) refuse("a control character in the URL is refused");
    const std::optional<UploadScheme> scheme = schemeOf(text);
    if (!scheme)
        refuse("not an upload URL: it must begin with ftp://, ftpes://, ftps://, sftp://, "
               "http://, https://, dav://, davs://, s3:// or file://");
    Destination d;
    d.number = keys.number;
    d.archive = keys.archive;
    d.video = keys.video;
    d.scheme = *scheme;
    checkOptions(keys, d.scheme);

    checkAuthority(text, d.scheme);

    // Our schemes are not all curl's: it parses them by the generic rules.
    const std::optional<UrlParts> url = curlModule().parseUrl(text, true);
    if (!url) refuse("not a valid URL");
    if (url->password || url->options)
        refuse("a password in the URL is not used: put the login into ~/.netrc (FTP, HTTP, "
               "DAV), an SSH key (SFTP) or the AWS credentials (S3)");
    if (url->query || url->fragment) refuse("a query or fragment ('?', '#') in the URL is refused");
    d.user = decoded(url->user.value_or(""));
    d.host = decoded(url->host.value_or(""));
    if (d.host.size() > 2 && d.host.front() == '[' && d.host.back() == ']')
        d.host = d.host.substr(1, d.host.size() - 2);
    // Port 0 stands for a URL that gave none, so a written 0 cannot be accepted.
    if (const std::optional<std::string>& port = url->port) {
        d.port = std::stoi(*port);
        if (d.port < 1 || d.port > 65535) refuse("the port must be from 1 to 65535");
    }
    const std::string path = decoded(url->path.value_or("/"));
    // The split comes after decoding, so "%2F" acts as a separator: "/a%2Fb.jpg" gives folder
    // "/a/" and name "b.jpg". If the path held no '/', npos + 1 would be 0 and the whole path
    // would become the name.
    const std::size_t slash = path.rfind('/');
    d.folder = path.substr(0, slash + 1);
    d.name = path.substr(slash + 1);
    if (d.folder.empty()) d.folder = "/";

    if (d.scheme == UploadScheme::File) {
        if (!d.host.empty() && d.host != "localhost")
            refuse("a file:// URL names a folder of this machine: file:///path");
        // "localhost" is dropped so that both spellings of a local URL give the same, empty host
        // and compare equal.
        d.host.clear();
        if (!d.user.empty()) refuse("a file:// URL has no user");
    } else if (d.host.empty()) {
        refuse("the URL names no host");
    }
    if (d.scheme == UploadScheme::S3) {
        if (!d.user.empty() || d.port != 0)
            refuse("an s3:// URL is s3://bucket/key: the login goes into the AWS credentials");
        // The folder is at least "/" by now, so substr(1) is in range: "/cam/" becomes "cam/" and
        // "/" becomes "".
        d.folder = d.folder.substr(1);
        d.endpoint = keys.endpoint.empty() ? "https://s3.amazonaws.com" : keys.endpoint;
        while (!d.endpoint.empty() && d.endpoint.back() == '/')
            d.endpoint.pop_back();
        checkEndpoint(d.endpoint);
        d.region = keys.region.empty() ? "us-east-1" : keys.region;
    }
    checkParts(d);
    // A remote archive keeps every copy under its own name: a folder, never one file.
    if (d.archive && !d.name.empty()) refuse("a remote archive is a folder: end the URL with '/'");
    if (!keys.temporary.empty()) {
        checkTemporaryPattern(keys.temporary);
        d.temporaryPattern = keys.temporary;
    }
    d.caFile = keys.ca;
    d.identityFile = keys.identity;
    // An empty key leaves the default "no-cache" in place. The CA and identity above are copied
    // even when empty, since empty is also their default.
    if (!keys.cacheControl.empty()) d.cacheControl = keys.cacheControl;
    return d;
}

namespace {

// With three URLs set and the second refused, `destinations` holds the first and third, in that
// order, and `ignored` holds the second with its reason.
UploadSettings parseAll(const AdvancedSettings& advanced,
                        std::span<const AdvancedSettings::DestinationKeys> all) {
    UploadSettings settings;
    // Filled by position, in the order in which UploadTimeouts declares its fields; reordering
    // them there would swap the limits here.
    settings.timeouts = {advanced.uploadConnectSeconds, advanced.uploadLowSpeedSeconds,
                         advanced.uploadMaxSeconds};
    for (const AdvancedSettings::DestinationKeys& keys : all) {
        const std::string base = keys.keyName();
        if (keys.url.empty()) {
            // Its own keys without the destination: most often a wrong number.
            const std::pair<const char*, const std::string*> own[] = {
                {"CA", &keys.ca},
                {"Chiave", &keys.identity},
                {"Temporaneo", &keys.temporary},
                {"Endpoint", &keys.endpoint},
                {"Regione", &keys.region},
                {"CacheControl", &keys.cacheControl}};
            for (const auto& [suffix, value] : own)
                if (!value->empty())
                    settings.ignored.push_back({base + suffix, *value, base + " is not set"});
            continue;
        }
        try {
            settings.destinations.push_back(parseDestination(keys));
        } catch (const Error& e) {
            settings.ignored.push_back({base, redactUrl(keys.url), e.what()});
        }
    }
    return settings;
}

} // namespace

UploadSettings parseDestinations(const AdvancedSettings& advanced) {
    return parseAll(advanced, advanced.destinations);
}

UploadSettings parseArchiveDestinations(const AdvancedSettings& advanced) {
    return parseAll(advanced, advanced.archiveDestinations);
}

// The single set of keys is viewed as a span of length 1, so it takes the same path as the lists.
// `advanced` need only live for the call, since the destinations hold their own strings.
UploadSettings parseTimelapseDestination(const AdvancedSettings& advanced) {
    return parseAll(advanced, {&advanced.timelapseDestination, 1});
}

std::string Destination::keyName() const {
    if (video) return "TimelapseDestinazione";
    return std::string(archive ? "DestinazioneSequenza" : "Destinazione") + std::to_string(number);
}

} // namespace cd
