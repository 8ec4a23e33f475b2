#pragma once

#include "upload/PublicCheck.h"
#include "upload/Transfer.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace cd {

// The parts of a URL as libcurl's parser gives them (not percent-decoded); a part not written
// in the URL is nothing (the path is "/" then).
struct UrlParts {
    std::optional<std::string> user, password, options, host, port, path, query, fragment;
};

// Everything of the program that uses libcurl, in the curl module (`cd_module_curl`): the
// transfers over curl, the visitor's fetch and the URL parser. The module is loaded the first
// time a job has a destination or a public check, so that a job without either does not load
// libcurl and the TLS, Kerberos, LDAP and SSH libraries behind it.
struct CurlModule {
    static constexpr int kVersion = 1;
    int version = kVersion;
    // As makeTransfer for ftp, ftpes, ftps, http, https, dav, davs and s3.
    std::unique_ptr<Transfer> (*makeTransfer)(const Destination& destination,
                                              const UploadTimeouts& timeouts,
                                              const TransferEnvironment& environment) = nullptr;
    // As fetchAsVisitor.
    VisitorView (*fetchAsVisitor)(const std::string& url, const UploadTimeouts& timeouts,
                                  const std::atomic<bool>& abort) = nullptr;
    // `url` by curl's rules, those of any scheme when `anyScheme` (our schemes are not all
    // curl's); nothing when it is not a URL by them.
    std::optional<UrlParts> (*parseUrl)(const std::string& url, bool anyScheme) = nullptr;
    // `text` percent-decoded; nothing when there is no memory for it.
    std::optional<std::string> (*percentDecoded)(const std::string& text) = nullptr;
};

// The curl module, loaded on first use. Throws cd::Error naming it when it cannot be loaded.
const CurlModule& curlModule();

} // namespace cd
