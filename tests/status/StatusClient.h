#pragma once

#include <string>
#include <vector>

namespace cd::test {

// One answer of the status page, as a client on loopback got it.
struct HttpReply {
    long status = 0; // 0: no answer (refused, closed, timed out)
    std::string body;
    std::string headers; // as sent, one a line
};

// A request with libcurl to 127.0.0.1:port, the path sent as it stands (no dot segments
// removed), with extra header lines ("Host: x", "Authorization: ..."); bounded to 10 s.
HttpReply fetch(int port, const std::string& path, const std::vector<std::string>& headers = {},
                const std::string& method = "GET");

// A port of 127.0.0.1 that nothing listens on now.
int unusedPort();

// A socket connected to 127.0.0.1:port (-1 when refused).
int connectTo(int port);
// Sends `request` as it stands on a new connection and reads the answer until the server
// closes or 5 s pass.
std::string rawExchange(int port, const std::string& request);

} // namespace cd::test
