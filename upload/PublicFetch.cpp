// The visitor's fetch over libcurl, in the curl module (fetchAsVisitor in the core calls it).
#include "files/PhotoFile.h"
#include "upload/PublicCheck.h"

#include <curl/curl.h>

#include <memory>
#include <span>
#include <vector>

namespace cd {

namespace {

// More than any public image: a page of something else must not fill the memory.
constexpr std::size_t kLongestBody = 64u << 20;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// libcurl may hand the body over in many pieces, so each call appends to the vector set as
// CURLOPT_WRITEDATA. Returning n tells libcurl the piece was taken; any other count is a write
// error. The size is checked before the insert, so the vector never grows past kLongestBody.
extern "C" size_t keepBody(char* data, size_t size, size_t count, void* sink) {
    auto& body = *static_cast<std::vector<unsigned char>*>(sink);
    const std::size_t n = size * count;
    if (body.size() + n > kLongestBody) return 0; // ends the transfer with an error
    body.insert(body.end(), data, data + n);
    return n;
}

// libcurl calls this regularly during the transfer, also while no data arrives; a non-zero return
// stops it with CURLE_ABORTED_BY_CALLBACK.
extern "C" int abortFetch(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Reads from the last request made (-1), so after redirects the value is the final server's. It is
// copied because the curl_header belongs to the handle. A header not sent gives an empty string.
std::string header(CURL* c, const char* name) {
    curl_header* h = nullptr;
    if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h) return {};
    return h->value;
}

} // namespace

// Blocks until the transfer ends, so it belongs off the loop. A transfer that fails fills only
// `error`; any HTTP answer, a 404 included, leaves `error` empty and fills status, length and
// headers.
VisitorView fetchWithCurl(const std::string& url, const UploadTimeouts& timeouts,
                          const std::atomic<bool>& abort) {
    // A function-local static runs its initialiser once even when several threads arrive together,
    // and before the first handle is made.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
    VisitorView view;
    const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    CURL* c = handle.get();
    if (!c) {
        view.error = "out of memory";
        return view;
    }
    std::vector<unsigned char> body;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A visitor's browser follows the site's redirects (to https, to a CDN), a few at most.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    // curl_easy_setopt is variadic and reads these options as long, hence the explicit
    // conversions.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long{timeouts.connectSeconds});
    // Gives up when the speed stays under 1024 bytes a second for lowSpeedSeconds; CURLOPT_TIMEOUT
    // below bounds the whole transfer however fast it runs.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long{timeouts.lowSpeedSeconds});
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long{timeouts.maxSeconds});
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    // The progress callback is off by default; without this line abortFetch would never be called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abortFetch);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abort));
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // An abort has its own fixed word; otherwise libcurl's detailed message is preferred, and
        // the general text for the code stands in when the buffer is empty.
        view.error = code == CURLE_ABORTED_BY_CALLBACK ? "aborted"
                     : errorBuffer[0]                  ? errorBuffer
                                                       : curl_easy_strerror(code);
        while (!view.error.empty() && (view.error.back() == '\n' || view.error.back() == '\r'))
            view.error.pop_back();
        return view;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &view.status);
    view.length = static_cast<std::int64_t>(body.size());
    view.lastModified = header(c, "Last-Modified");
    view.age = header(c, "Age");
    // Only a 200 has the image as its body; an error page's bytes are counted in `length` but not
    // hashed.
    if (view.status == 200) view.hash = photoHash(std::span<const unsigned char>(body));
    return view;
}

} // namespace cd
