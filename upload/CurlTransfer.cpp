#include "upload/SchemeTransfers.h"

#include "files/PhotoFile.h"
#include "platform/sys/Error.h"
#include "settings/IniFile.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace cd {

namespace {

std::int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// libcurl's process-wide set-up, once, before the first handle (thread-safe since 7.84).
void initCurl() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist slist(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) {
            curl_slist_free_all(list);
            throw Error("out of memory");
        }
        list = grown;
    }
    return Slist(list);
}

std::string hexSha256(std::span<const unsigned char> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Error("cannot hash the image (SHA-256)");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

struct AwsLogin {
    std::string keyId, secret, token;
};

// The usual places, in the usual order: the environment, then the shared credentials file
// (AWS_SHARED_CREDENTIALS_FILE or ~/.aws/credentials, profile AWS_PROFILE or "default").
std::optional<AwsLogin> awsLogin(const TransferEnvironment& env) {
    const auto var = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    AwsLogin login{var("AWS_ACCESS_KEY_ID"), var("AWS_SECRET_ACCESS_KEY"),
                   var("AWS_SESSION_TOKEN")};
    if (!login.keyId.empty() && !login.secret.empty()) return login;
    std::string file = var("AWS_SHARED_CREDENTIALS_FILE");
    if (file.empty()) file = homeFolder(env) + "/.aws/credentials";
    std::string profile = var("AWS_PROFILE");
    if (profile.empty()) profile = "default";
    const IniSnapshot ini = TIniFile(file).Snapshot();
    login = {ini.ReadString(profile, "aws_access_key_id", ""),
             ini.ReadString(profile, "aws_secret_access_key", ""),
             ini.ReadString(profile, "aws_session_token", "")};
    if (login.keyId.empty() || login.secret.empty()) return std::nullopt;
    return login;
}

// What the server answered a request, or how the request failed.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0; // the last FTP or HTTP response code
    std::string error;
    curl_off_t sent = 0;
};

class CurlTransfer final : public Transfer {
public:
    CurlTransfer(Destination d, UploadTimeouts t, TransferEnvironment env)
        : d_(std::move(d)), timeouts_(t), env_(std::move(env)) {
        initCurl();
        curl_ = curl_easy_init();
        multi_ = curl_multi_init();
        if (!multi_ && curl_) {
            curl_easy_cleanup(curl_);
            curl_ = nullptr;
        }
    }
    ~CurlTransfer() override {
        if (multi_) curl_multi_cleanup(multi_);
        if (curl_) curl_easy_cleanup(curl_);
    }

    TransferResult send(const std::string& localPath, const std::string& localName,
                        const std::atomic<bool>& abort) override;
    RemoteFile stat(const std::string& localName, const std::atomic<bool>& abort) override;
    TransferResult remove(const std::string& localName, const std::atomic<bool>& abort) override;
    bool useCommitGate(std::shared_ptr<CommitGate> gate) override {
        gate_ = std::move(gate);
        return true;
    }

private:
    bool ftp() const {
        return d_.scheme == UploadScheme::Ftp || d_.scheme == UploadScheme::Ftpes ||
               d_.scheme == UploadScheme::Ftps;
    }
    bool dav() const { return d_.scheme == UploadScheme::Dav || d_.scheme == UploadScheme::Davs; }

    std::string urlOf(const std::string& name) const;
    void prepare(const std::atomic<bool>& abort, const std::string& url);
    Reply perform();
    CURLcode run();
    Reply put(std::span<const unsigned char> bytes, const std::string& name,
              const std::atomic<bool>& abort, const std::vector<std::string>& postQuote = {});
    Reply request(const std::string& method, const std::string& name,
                  const std::vector<std::string>& headers, const std::atomic<bool>& abort);
    Reply ftpCommands(const std::vector<std::string>& commands, const std::atomic<bool>& abort);
    std::string ftpPath(const std::string& name) const { return d_.folder.substr(1) + name; }
    void upload(std::span<const unsigned char> bytes, const std::string& publicName,
                const std::atomic<bool>& abort, TransferResult& result);
    void uploadFtp(std::span<const unsigned char> bytes, const std::string& publicName,
                   const std::atomic<bool>& abort, TransferResult& result);
    void uploadDav(std::span<const unsigned char> bytes, const std::string& publicName,
                   const std::atomic<bool>& abort, TransferResult& result);
    std::string failure(const std::string& what, const std::string& name, const Reply& r) const;
    // One call of the transfer's: `work` fills in the result, an exception becomes its error,
    // the kept login is forgotten whatever happened, and an upload's or removal's time taken.
    template <class Result, class Work> Result guarded(Work&& work);

    Destination d_;
    UploadTimeouts timeouts_;
    TransferEnvironment env_;
    CURL* curl_ = nullptr;
    // The requests run on a multi handle of our own, which also keeps the connection between
    // them (see perform).
    CURLM* multi_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    // Kept alive from prepare() to the end of perform().
    Slist headers_, quote_;
    std::shared_ptr<CommitGate> gate_;
    bool gateEntered_ = false; // this send holds gate_
    std::string userPassword_;
    // Whatever curl kept of the login goes with the request.
    void forgetLogin() {
        userPassword_.assign(userPassword_.size(), '\0');
        userPassword_.clear();
    }
    std::string sigv4_;
    // Learnt once: the server refuses to rename onto an existing name.
    bool noReplace_ = false;
    bool nonAtomicSaid_ = false;
};

std::string CurlTransfer::urlOf(const std::string& name) const {
    std::string base;
    switch (d_.scheme) {
    case UploadScheme::Ftp:
    case UploadScheme::Ftpes:
        base = "ftp://";
        break;
    case UploadScheme::Ftps:
        base = "ftps://";
        break;
    case UploadScheme::Http:
    case UploadScheme::Dav:
        base = "http://";
        break;
    default:
        base = "https://";
        break;
    }
    CURLU* url = curl_url();
    if (!url) throw Error("out of memory");
    std::string path;
    if (d_.scheme == UploadScheme::S3) {
        curl_url_set(url, CURLUPART_URL, d_.endpoint.c_str(), 0);
        path = "/" + d_.host + "/" + d_.folder + name;
    } else {
        const std::string host =
            d_.host.find(':') != std::string::npos ? "[" + d_.host + "]" : d_.host;
        curl_url_set(url, CURLUPART_URL, (base + host + "/").c_str(), 0);
        if (d_.port != 0) curl_url_set(url, CURLUPART_PORT, std::to_string(d_.port).c_str(), 0);
        // The user in the URL: ~/.netrc then gives that login's password.
        if (!d_.user.empty()) curl_url_set(url, CURLUPART_USER, d_.user.c_str(), CURLU_URLENCODE);
        path = d_.folder + name;
    }
    // Each character that is not plain is percent-encoded; '/' stays a separator.
    curl_url_set(url, CURLUPART_PATH, path.c_str(), CURLU_URLENCODE);
    char* text = nullptr;
    const CURLUcode got = curl_url_get(url, CURLUPART_URL, &text, 0);
    curl_url_cleanup(url);
    if (got != CURLUE_OK || !text) throw Error("cannot build the upload URL");
    std::string out(text);
    curl_free(text);
    return out;
}

extern "C" int abortCheck(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// The bytes of one upload and how far curl has read them.
struct Body {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    // With a commit gate: entered before the last byte goes (`entered`), read by `abort`.
    CommitGate* gate = nullptr;
    bool* entered = nullptr;
    const std::atomic<bool>* abort = nullptr;
};

extern "C" size_t readBody(char* buffer, size_t size, size_t count, void* data) {
    Body& body = *static_cast<Body*>(data);
    const std::size_t left = body.bytes.size() - body.at;
    const std::size_t n = left < size * count ? left : size * count;
    if (body.gate && !*body.entered && n == left) {
        if (!body.gate->enter(*body.abort)) return CURL_READFUNC_ABORT;
        *body.entered = true;
    }
    std::memcpy(buffer, body.bytes.data() + body.at, n);
    body.at += n;
    return n;
}

extern "C" size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

void CurlTransfer::prepare(const std::atomic<bool>& abort, const std::string& url) {
    CURL* c = curl_;
    // A reset keeps the connection cache: the next request reuses an open connection.
    curl_easy_reset(c);
    headers_.reset();
    quote_.reset();
    errorBuffer_[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Only the destination's own protocol, and no redirect: credentials go to no other host.
    const char* protocol = url.rfind("ftps:", 0) == 0    ? "ftps"
                           : url.rfind("ftp:", 0) == 0   ? "ftp"
                           : url.rfind("https:", 0) == 0 ? "https"
                                                         : "http";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocol);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocol);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long{timeouts_.connectSeconds});
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long{timeouts_.lowSpeedSeconds});
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long{timeouts_.maxSeconds});
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abortCheck);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abort));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discardBody);
    if (!d_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, d_.caFile.c_str());
    if (d_.scheme == UploadScheme::Ftpes || d_.scheme == UploadScheme::Ftps)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long{CURLUSESSL_ALL});
    if (ftp()) {
        // Whole paths, no CWD: the commands' names mean the same on a reused connection.
        curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long{CURLFTPMETHOD_NOCWD});
    }
    if (d_.scheme == UploadScheme::S3) {
        const std::optional<AwsLogin> login = awsLogin(env_);
        if (!login)
            throw Error("no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY "
                        "or write them into ~/.aws/credentials");
        userPassword_ = login->keyId + ":" + login->secret;
        curl_easy_setopt(c, CURLOPT_USERPWD, userPassword_.c_str());
        sigv4_ = "aws:amz:" + d_.region + ":s3";
        curl_easy_setopt(c, CURLOPT_AWS_SIGV4, sigv4_.c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_NETRC, long{CURL_NETRC_OPTIONAL});
        const std::string netrc = homeFolder(env_) + "/.netrc";
        curl_easy_setopt(c, CURLOPT_NETRC_FILE, netrc.c_str());
    }
}

// curl_easy_perform waits for its sockets up to a second at a time, and over a kept FTP
// connection to a quick server it sometimes waits that whole second for nothing: when the
// answer to EPSV is read in the same pass as the command was sent, no timer is set for the
// data connection to be opened. The same loop over our own multi handle waits at most
// kWaitMs, so such a pass costs that at the most.
constexpr int kWaitMs = 5;

CURLcode CurlTransfer::run() {
    if (curl_multi_add_handle(multi_, curl_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_FAILED_INIT;
    for (int running = 1; running;) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK) break;
        if (running && curl_multi_poll(multi_, nullptr, 0, kWaitMs, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    while (const CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE && m->easy_handle == curl_) code = m->data.result;
    curl_multi_remove_handle(multi_, curl_);
    return code;
}

Reply CurlTransfer::perform() {
    Reply r;
    r.code = run();
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(curl_, CURLINFO_SIZE_UPLOAD_T, &r.sent);
    if (r.code != CURLE_OK) r.error = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(r.code);
    while (!r.error.empty() && (r.error.back() == '\n' || r.error.back() == '\r'))
        r.error.pop_back();
    // Our own aborts say so plainly.
    if (r.code == CURLE_ABORTED_BY_CALLBACK) r.error = "aborted";
    if (r.code == CURLE_LOGIN_DENIED)
        r.error = "the server refused the login (" + std::to_string(r.status) +
                  "): check the login and password in ~/.netrc";
    return r;
}

Reply CurlTransfer::put(std::span<const unsigned char> bytes, const std::string& name,
                        const std::atomic<bool>& abort, const std::vector<std::string>& postQuote) {
    prepare(abort, urlOf(name));
    Body source{bytes, 0, gate_.get(), &gateEntered_, &abort};
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl_, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl_, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    if (ftp()) {
        quote_ = slist(postQuote);
        curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, quote_.get());
    } else {
        std::vector<std::string> lines = {"Content-Type: image/jpeg",
                                          "Cache-Control: " + d_.cacheControl, "Expect:"};
        if (d_.scheme == UploadScheme::S3) {
            lines.push_back("x-amz-content-sha256: " + hexSha256(bytes));
            if (const char* token = std::getenv("AWS_SESSION_TOKEN"); token && *token)
                lines.push_back(std::string("x-amz-security-token: ") + token);
        }
        headers_ = slist(lines);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_.get());
    }
    Reply r = perform();
    if (r.code == CURLE_OK && !ftp() && (r.status < 200 || r.status > 299)) {
        r.code = CURLE_HTTP_RETURNED_ERROR;
        r.error = "HTTP " + std::to_string(r.status);
    }
    return r;
}

Reply CurlTransfer::request(const std::string& method, const std::string& name,
                            const std::vector<std::string>& headers,
                            const std::atomic<bool>& abort) {
    prepare(abort, urlOf(name));
    if (method == "HEAD")
        curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "DELETE") curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    std::vector<std::string> lines = headers;
    // S3 signs the hash of the body, here the empty one.
    if (d_.scheme == UploadScheme::S3) lines.push_back("x-amz-content-sha256: " + hexSha256({}));
    headers_ = slist(lines);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_.get());
    Reply r = perform();
    if (r.code == CURLE_OK && (r.status < 200 || r.status > 299)) {
        r.code = CURLE_HTTP_RETURNED_ERROR;
        r.error = "HTTP " + std::to_string(r.status);
    }
    return r;
}

// Commands alone, on the login folder (the paths are whole), with no transfer.
Reply CurlTransfer::ftpCommands(const std::vector<std::string>& commands,
                                const std::atomic<bool>& abort) {
    prepare(abort, urlOf(""));
    quote_ = slist(commands);
    curl_easy_setopt(curl_, CURLOPT_QUOTE, quote_.get());
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    return perform();
}

std::string CurlTransfer::failure(const std::string& what, const std::string& name,
                                  const Reply& r) const {
    std::string text = what + " " + name + ": " + r.error;
    if (ftp() && r.status >= 400 && r.error.find(std::to_string(r.status)) == std::string::npos)
        text += " (" + std::to_string(r.status) + ")";
    return text;
}

void CurlTransfer::uploadFtp(std::span<const unsigned char> bytes, const std::string& publicName,
                             const std::atomic<bool>& abort, TransferResult& result) {
    const std::string temporary = d_.temporaryName(publicName);
    const std::string from = "RNFR " + ftpPath(temporary);
    const std::string onto = "RNTO " + ftpPath(publicName);
    const std::string dropPublic = "DELE " + ftpPath(publicName);
    std::vector<std::string> replace = {from, onto};
    // A server known to refuse a rename onto an existing name: a moment without the file.
    // "*" before a command lets it fail (the public file may be missing).
    if (noReplace_) replace = {"*" + dropPublic, from, onto};
    Reply r = put(bytes, temporary, abort, replace);
    result.bytes = static_cast<std::uint64_t>(r.sent);
    if (r.code == CURLE_OK) {
        result.ok = true;
        result.nonAtomic = noReplace_ && !std::exchange(nonAtomicSaid_, true);
        return;
    }
    if (r.code != CURLE_QUOTE_ERROR) {
        result.error = r.code == CURLE_UPLOAD_FAILED || r.code == CURLE_REMOTE_ACCESS_DENIED ||
                               r.code == CURLE_REMOTE_DISK_FULL
                           ? failure("the server refused the temporary file", temporary, r)
                           : failure("upload of", temporary, r);
        if (r.code != CURLE_ABORTED_BY_CALLBACK)
            ftpCommands({"*DELE " + ftpPath(temporary)}, abort);
        return;
    }
    // The rename failed. Whether the server cannot rename onto an existing name, or cannot
    // rename this file at all (a quota, a permission), shows by a rename onto a free name and
    // back; only the first is worth a moment without the public file.
    const std::string probe = ftpPath(d_.temporaryName(temporary));
    const Reply probed =
        noReplace_
            ? r
            : ftpCommands({from, "RNTO " + probe, "RNFR " + probe, "RNTO " + ftpPath(temporary)},
                          abort);
    if (!noReplace_ && probed.code == CURLE_OK) {
        noReplace_ = true;
        const Reply swapped = ftpCommands({"*" + dropPublic, from, onto}, abort);
        if (swapped.code == CURLE_OK) {
            result.ok = true;
            result.nonAtomic = !std::exchange(nonAtomicSaid_, true);
            return;
        }
        r = swapped;
    }
    result.error = failure("the server refused to rename onto", publicName, r);
    ftpCommands({"*DELE " + ftpPath(temporary), "*DELE " + probe}, abort);
}

void CurlTransfer::uploadDav(std::span<const unsigned char> bytes, const std::string& publicName,
                             const std::atomic<bool>& abort, TransferResult& result) {
    const std::string temporary = d_.temporaryName(publicName);
    Reply r = put(bytes, temporary, abort);
    result.bytes = static_cast<std::uint64_t>(r.sent);
    if (r.code != CURLE_OK) {
        result.error = r.status == 403 || r.status == 405 || r.status == 409
                           ? failure("the server refused the temporary file", temporary, r)
                           : failure("upload of", temporary, r);
        if (r.code != CURLE_ABORTED_BY_CALLBACK) request("DELETE", temporary, {}, abort);
        return;
    }
    const std::string destination = "Destination: " + urlOf(publicName);
    r = request("MOVE", temporary, {destination, noReplace_ ? "Overwrite: F" : "Overwrite: T"},
                abort);
    if (r.status == 412 && !noReplace_) {
        // Overwrite refused: remove the public file, then move onto the free name.
        noReplace_ = true;
        r = request("DELETE", publicName, {}, abort);
        if (r.code == CURLE_OK || r.status == 404)
            r = request("MOVE", temporary, {destination, "Overwrite: F"}, abort);
        if (r.code == CURLE_OK) {
            result.ok = true;
            result.nonAtomic = !std::exchange(nonAtomicSaid_, true);
            return;
        }
    } else if (r.status == 405 || r.status == 501) {
        // No MOVE at all: the public file is written in place.
        r = put(bytes, publicName, abort);
        if (r.code == CURLE_OK) {
            request("DELETE", temporary, {}, abort);
            result.ok = true;
            result.nonAtomic = !std::exchange(nonAtomicSaid_, true);
            return;
        }
    } else if (r.code == CURLE_OK) {
        result.ok = true;
        result.nonAtomic = noReplace_ && !std::exchange(nonAtomicSaid_, true);
        return;
    }
    result.error = failure("the server refused to move onto", publicName, r);
    if (r.code != CURLE_ABORTED_BY_CALLBACK) request("DELETE", temporary, {}, abort);
}

void CurlTransfer::upload(std::span<const unsigned char> bytes, const std::string& publicName,
                          const std::atomic<bool>& abort, TransferResult& result) {
    if (ftp()) return uploadFtp(bytes, publicName, abort, result);
    if (dav()) return uploadDav(bytes, publicName, abort, result);
    // One PUT: S3 makes it atomic, a plain HTTP server decides for itself.
    const Reply r = put(bytes, publicName, abort);
    result.bytes = static_cast<std::uint64_t>(r.sent);
    if (r.code == CURLE_OK)
        result.ok = true;
    else
        result.error = failure("upload of", publicName, r);
}

template <class Result, class Work> Result CurlTransfer::guarded(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    Result result;
    gateEntered_ = false;
    try {
        if (!curl_) throw Error("cannot start libcurl");
        work(result);
    } catch (...) {
        result = {};
        result.error = currentErrorMessage();
    }
    if (std::exchange(gateEntered_, false)) gate_->leave();
    forgetLogin();
    if constexpr (std::is_same_v<Result, TransferResult>) result.ms = msSince(start);
    return result;
}

TransferResult CurlTransfer::send(const std::string& localPath, const std::string& localName,
                                  const std::atomic<bool>& abort) {
    return guarded<TransferResult>([&](TransferResult& result) {
        const PhotoFile file = readPhotoFile(localPath);
        if (!file.ok()) throw cannotOpenFile(localPath, file.errnum);
        upload(file.bytes, d_.publicName(localName), abort, result);
    });
}

RemoteFile CurlTransfer::stat(const std::string& localName, const std::atomic<bool>& abort) {
    const std::string name = d_.publicName(localName);
    return guarded<RemoteFile>([&](RemoteFile& file) {
        Reply r;
        if (ftp()) {
            // SIZE (and MDTM), no transfer.
            prepare(abort, urlOf(name));
            curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
            r = perform();
            if (r.code == CURLE_REMOTE_FILE_NOT_FOUND) {
                file.answered = true;
                return;
            }
        } else {
            r = request("HEAD", name, {}, abort);
            if (r.status == 404) {
                file.answered = true;
                return;
            }
        }
        if (r.code != CURLE_OK) throw Error(failure("cannot look at", name, r));
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length < 0) throw Error("the server does not say the size of " + name);
        file.answered = file.exists = true;
        file.size = static_cast<std::uint64_t>(length);
    });
}

TransferResult CurlTransfer::remove(const std::string& localName, const std::atomic<bool>& abort) {
    const std::string name = d_.publicName(localName);
    return guarded<TransferResult>([&](TransferResult& result) {
        const Reply r = ftp() ? ftpCommands({"DELE " + ftpPath(name)}, abort)
                              : request("DELETE", name, {}, abort);
        // An FTP server refuses DELE of a missing file as of any other: asked again.
        const bool gone = r.code == CURLE_OK || r.status == 404 || [&] {
            if (!ftp()) return false;
            const RemoteFile there = stat(localName, abort);
            return there.answered && !there.exists;
        }();
        if (gone)
            result.ok = true;
        else
            result.error = failure("cannot remove", name, r);
    });
}

} // namespace

std::unique_ptr<Transfer> makeCurlTransfer(const Destination& destination,
                                           const UploadTimeouts& timeouts,
                                           const TransferEnvironment& environment) {
    return std::make_unique<CurlTransfer>(destination, timeouts, environment);
}

} // namespace cd
