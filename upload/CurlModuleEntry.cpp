// The curl module's entry: the transfers over curl (CurlTransfer.cpp), the visitor's fetch
// (PublicFetch.cpp) and the URL parser, for the core's CurlModule.
#include "upload/CurlModule.h"
#include "upload/SchemeTransfers.h"

#include <curl/curl.h>

namespace cd {

VisitorView fetchWithCurl(const std::string& url, const UploadTimeouts& timeouts,
                          const std::atomic<bool>& abort);

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies one part into a string and frees curl's buffer. A part the URL lacks makes curl_url_get
// return an error code, which becomes nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string s(text);
    curl_free(text);
    return s;
}

std::optional<UrlParts> parseUrl(const std::string& text, bool anyScheme) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                             anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0) != CURLUE_OK)
        return std::nullopt;
    CURLU* u = url.get();
    // The order must follow the fields of UrlParts: they share one type, so a swapped pair would
    // still compile.
    return UrlParts{part(u, CURLUPART_USER),    part(u, CURLUPART_PASSWORD),
                    part(u, CURLUPART_OPTIONS), part(u, CURLUPART_HOST),
                    part(u, CURLUPART_PORT),    part(u, CURLUPART_PATH),
                    part(u, CURLUPART_QUERY),   part(u, CURLUPART_FRAGMENT)};
}

std::optional<std::string> percentDecoded(const std::string& text) {
    int length = 0;
    // The length is taken from curl because decoded text may hold zero bytes: "a%00b" gives 3
    // characters, where a C string would stop after 1.
    char* out = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (!out) return std::nullopt;
    std::string s(out, static_cast<std::size_t>(length));
    curl_free(out);
    return s;
}

} // namespace
} // namespace cd

// C linkage and default visibility keep the symbol findable by its plain name. The values are
// positional, in CurlModule's field order; the loader compares the version before it hands out the
// table.
extern "C" __attribute__((visibility("default")))
const cd::CurlModule cd_module_curl{cd::CurlModule::kVersion, &cd::makeCurlTransfer,
                                    &cd::fetchWithCurl, &cd::parseUrl, &cd::percentDecoded};
