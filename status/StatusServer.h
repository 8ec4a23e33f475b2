#pragma once

#include "platform/sys/Clock.h"
#include "reporting/StatusBoard.h"
#include "settings/Advanced.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct MHD_Daemon;
struct MHD_Connection;

namespace cd {

// The status page's HTTP server (libmicrohttpd, on a thread of its own), read-only, bound to
// exactly one address. Its routes are fixed: /health, /metrics, / and /latest.jpg, for GET and
// HEAD; everything else is 404 (405 for another method), and no path of a request ever names a
// file. A request whose Host header is not the address it was sent to (or "localhost" on a
// loopback address) gets 421, so a page of another site cannot reach it through a name that
// resolves here; with a token, every route wants it, as a bearer token or as the password of
// basic authentication. Requests are bounded: their headers in a few KiB, a few connections at
// once, each closed after a few seconds without traffic, and each request, from its first byte
// to its answer's last, in a few seconds more (a client that sends a byte now and then never
// stays idle, so only that bound takes its place back). Every answer is made from one
// snapshot of the board, taken under its lock; the server never calls the reporter.
class RequestWatch;

// Whether a request's Host header (nullptr: none) names the page at `address`: its numeric
// form with the port ("127.0.0.1:8080", "[::1]:8080"; the port may go for 80), or "localhost"
// for a loopback address. Any other name could be one that a page of another site resolves
// here.
bool hostNamesAddress(const ListenAddress& address, const char* host);

class StatusServer {
public:
    static constexpr unsigned kMaxConnections = 16;
    static constexpr unsigned kIdleSeconds = 5;
    static constexpr std::chrono::seconds kRequestTime{10};
    static constexpr std::size_t kRequestBytes = 8192;
    // The final image served, at most: far above any the cycle writes.
    static constexpr std::int64_t kLargestImage = 256LL * 1024 * 1024;

    // Listens at once; throws cd::Error with the system's reason ("Address already in use")
    // when the address cannot be had. `clock` is read on the server's thread. `requestTime`:
    // how long a request may take in all, measured on the system's monotonic clock.
    StatusServer(const ListenAddress& address, std::string token, const StatusBoard& board,
                 const Clock& clock, std::string version,
                 std::chrono::milliseconds requestTime = kRequestTime);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    const ListenAddress& address() const { return address_; }

    // The answer to one request, on the server's thread; for libmicrohttpd's callback.
    int answer(MHD_Connection* connection, const char* url, const char* method);

private:
    bool authorised(MHD_Connection* connection) const;

    ListenAddress address_;
    std::string token_;
    const StatusBoard& board_;
    const Clock& clock_;
    std::string version_;
    std::unique_ptr<RequestWatch> watch_; // outlives the daemon, which tells it of its ends
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace cd
