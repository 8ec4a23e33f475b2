#include "status/StatusServer.h"

#include "platform/sys/Error.h"
#include "status/Render.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cd {

// Ends the requests that go on for too long. libmicrohttpd bounds only the time without
// traffic, so a client that sends a byte every few seconds would keep its place for good; here
// each connection's socket is shut down once its request has taken `limit`, and
// libmicrohttpd, seeing its end, closes it as it closes any other. The clock starts when the
// connection comes and again when an answer has been sent (the next request of a connection
// kept open). A socket is only shut down under the lock its connection's end takes before
// libmicrohttpd closes the descriptor, so a number used again since is never touched.
class RequestWatch {
public:
    explicit RequestWatch(std::chrono::milliseconds limit)
        : limit_(limit), thread_([this] { run(); }) {}
    ~RequestWatch() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    void opened(const MHD_Connection* c, int fd) {
        const std::lock_guard lock(mutex_);
        open_[c] = Request{fd, Clock::now()};
        wake_.notify_one();
    }
    void answered(const MHD_Connection* c) {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(c);
        if (it != open_.end()) it->second.since = Clock::now();
    }
    void closed(const MHD_Connection* c) {
        const std::lock_guard lock(mutex_);
        open_.erase(c);
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Request {
        int fd = -1;
        Clock::time_point since;
        bool cut = false;
    };

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto& [connection, r] : open_) {
                if (r.cut) continue;
                if (now - r.since >= limit_) {
                    ::shutdown(r.fd, SHUT_RDWR);
                    r.cut = true;
                } else {
                    next = std::min(next, r.since + limit_);
                }
            }
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<const MHD_Connection*, Request> open_;
    std::thread thread_; // last: it runs on everything above
};

namespace {

void connectionChanged(void* watch, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
    auto* w = static_cast<RequestWatch*>(watch);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        w->closed(connection);
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) w->opened(connection, info->connect_fd);
}

void requestEnded(void* watch, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<RequestWatch*>(watch)->answered(connection);
}

// A comparison whose time does not tell how much of the token was right.
bool sameSecret(const std::string& given, const std::string& token) {
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return differ == 0;
}

struct ResponseDeleter {
    void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};
using Response = std::unique_ptr<MHD_Response, ResponseDeleter>;

Response textResponse(const std::string& body) {
    return Response(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY));
}

// What every answer carries: nothing cached but the image (revalidated), nothing sniffed or
// framed, no address of this page given away to another site.
void commonHeaders(MHD_Response* r, const char* type, const char* cache = "no-store") {
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, cache);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
}

int queue(MHD_Connection* c, unsigned status, const std::string& body,
          const char* type = "text/plain; charset=utf-8") {
    const Response r = textResponse(body);
    if (!r) return MHD_NO;
    commonHeaders(r.get(), type);
    return MHD_queue_response(c, status, r.get());
}

MHD_Result handler(void* server, MHD_Connection* connection, const char* url, const char* method,
                   const char*, const char*, size_t* uploadSize, void** request) {
    // A body is never read: the first call answers, and what a client sends after its headers
    // is dropped with the connection.
    (void)request;
    (void)uploadSize;
    return static_cast<StatusServer*>(server)->answer(connection, url, method) == MHD_YES ? MHD_YES
                                                                                          : MHD_NO;
}

// A socket bound to exactly the address and listening, or the reason why not.
int listenOn(const ListenAddress& a) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (a.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(a.port);
        ::inet_pton(AF_INET6, a.host.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(a.port);
        ::inet_pton(AF_INET, a.host.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    const int fd = ::socket(a.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(systemReason(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a.ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, static_cast<int>(StatusServer::kMaxConnections)) != 0) {
        const int err = errno;
        ::close(fd);
        throw Error(systemReason(err));
    }
    return fd;
}

} // namespace

StatusServer::StatusServer(const ListenAddress& address, std::string token,
                           const StatusBoard& board, const Clock& clock, std::string version,
                           std::chrono::milliseconds requestTime)
    : address_(address), token_(std::move(token)), board_(board), clock_(clock),
      version_(std::move(version)), watch_(std::make_unique<RequestWatch>(requestTime)) {
    const int fd = listenOn(address_);
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | (address_.ipv6 ? MHD_USE_IPv6 : 0), 0,
        nullptr, nullptr, &handler, this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
        kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestBytes, MHD_OPTION_NOTIFY_CONNECTION,
        &connectionChanged, watch_.get(), MHD_OPTION_NOTIFY_COMPLETED, &requestEnded, watch_.get(),
        MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        throw Error("the HTTP server did not start");
    }
}

StatusServer::~StatusServer() {
    // Waits for the server's thread: no answer runs once this returns.
    MHD_stop_daemon(daemon_);
}

bool hostNamesAddress(const ListenAddress& address, const char* host) {
    if (!host) return false;
    const std::string port = ":" + std::to_string(address.port);
    for (const std::string& name : {address.ipv6 ? "[" + address.host + "]" : address.host,
                                    std::string(address.loopback ? "localhost" : "")}) {
        if (name.empty()) continue;
        if (strcasecmp(host, (name + port).c_str()) == 0) return true;
        if (address.port == 80 && strcasecmp(host, name.c_str()) == 0) return true;
    }
    return false;
}

bool StatusServer::authorised(MHD_Connection* connection) const {
    if (token_.empty()) return true;
    const char* header =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (header && strncasecmp(header, "Bearer ", 7) == 0) return sameSecret(header + 7, token_);
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    const bool ok = password && sameSecret(password, token_);
    MHD_free(user);
    MHD_free(password);
    return ok;
}

int StatusServer::answer(MHD_Connection* c, const char* url, const char* method) {
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    if (!get && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        const Response r = textResponse("metodo non ammesso\n");
        if (!r) return MHD_NO;
        commonHeaders(r.get(), "text/plain; charset=utf-8");
        MHD_add_response_header(r.get(), MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return MHD_queue_response(c, MHD_HTTP_METHOD_NOT_ALLOWED, r.get());
    }
    if (!hostNamesAddress(address_,
                          MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST)))
        return queue(c, MHD_HTTP_MISDIRECTED_REQUEST, "indirizzo non servito\n");
    if (!authorised(c)) {
        const Response r = textResponse("serve il token (StatoToken)\n");
        if (!r) return MHD_NO;
        commonHeaders(r.get(), "text/plain; charset=utf-8");
        return MHD_queue_basic_auth_fail_response(c, "Corvane Dravel", r.get());
    }

    const std::string route = url;
    if (route == "/health") {
        const StatusAnswer a = healthAnswer(board_.snapshot());
        return queue(c, a.status, a.body);
    }
    if (route == "/metrics")
        return queue(c, MHD_HTTP_OK, metricsText(board_.snapshot(), clock_.now(), version_),
                     "text/plain; version=0.0.4; charset=utf-8");
    if (route == "/") {
        const Response r = textResponse(statusPageHtml(board_.snapshot(), clock_.now()));
        if (!r) return MHD_NO;
        commonHeaders(r.get(), "text/html; charset=utf-8");
        MHD_add_response_header(r.get(), "Content-Security-Policy",
                                "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                                "script-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                                "frame-ancestors 'none'");
        return MHD_queue_response(c, MHD_HTTP_OK, r.get());
    }
    if (route == "/latest.jpg") {
        // The file the last publish wrote, never a name from the request; opened whole, so a
        // publish that replaces it meanwhile leaves this answer the image it began with.
        const std::string path = board_.snapshot().finalPath;
        const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (fd >= 0 &&
            (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestImage)) {
            ::close(fd);
            return queue(c, MHD_HTTP_NOT_FOUND, "nessuna immagine\n");
        }
        if (fd < 0) return queue(c, MHD_HTTP_NOT_FOUND, "nessuna immagine\n");
        const Response r(MHD_create_response_from_fd(static_cast<size_t>(st.st_size), fd));
        if (!r) {
            ::close(fd);
            return MHD_NO;
        }
        commonHeaders(r.get(), "image/jpeg", "no-cache");
        return MHD_queue_response(c, MHD_HTTP_OK, r.get());
    }
    return queue(c, MHD_HTTP_NOT_FOUND, "non trovato\n");
}

} // namespace cd
