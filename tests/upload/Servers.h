#pragma once

#include "processes/ProcessLauncher.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace cd::test {

// A port of 127.0.0.1 that nothing listens on now.
int freePort();

// A server of the uploader's tests: a real program on 127.0.0.1 at a free port, started
// through the launcher in a process group of its own, waited for until it accepts
// connections, and stopped by its group (SIGKILL, reaped) when the object goes. A program
// that is not installed fails the test that asked for it.
class Server {
public:
    Server(std::vector<std::string> argv, int port, const std::string& folder);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    // The server ended (its group killed and reaped), and started again on the same port.
    void stop();
    void start();
    // Every process of the server stopped (SIGSTOP) or let go on (SIGCONT).
    void freeze() const;
    void thaw() const;
    // What it printed, for a failure's message.
    std::string output() const;

private:
    std::vector<std::string> argv_;
    std::string folder_;
    std::unique_ptr<ChildProcess> child_;
    int port_;
};

// Fails the running test (and returns false) when `program` is not an executable file.
bool installed(const std::string& program);

// The FTP server (pyftpdlib), a folder of its own as root; login "cam" / "secret".
struct FtpServer {
    // `rootFolder`: the server's root (default: a folder of its own).
    explicit FtpServer(const std::vector<std::string>& options = {},
                       const std::string& rootFolder = "");
    TempDir dir;
    std::string root;          // the server's root folder
    std::string connectionLog; // a line per connection
    std::string cert;          // the self-signed certificate (with --tls)
    std::unique_ptr<Server> server;
    int connections() const;
};

// OpenSSH's sshd with an ed25519 host key, and an ed25519 user key allowed to log in as the
// user we run as. `home` holds .ssh/known_hosts (with the server's key when `known`).
struct SshServer {
    explicit SshServer(bool known = true);
    TempDir dir;
    std::string home, identity, hostKey, root;
    std::unique_ptr<Server> server;
    // A known_hosts line for this server with a key of another host.
    void forgeKnownHost() const;
};

// nginx with its DAV methods (PUT DELETE MOVE) over the folder `root`; each request it
// answered is a line "METHOD PATH STATUS" of `accessLog`, written once the request has ended.
struct DavServer {
    DavServer();
    TempDir dir;
    std::string root, accessLog;
    std::unique_ptr<Server> server;
};

// nginx serving the folder `root` at originPort, and in front of it a cache at port() that
// keeps each answer a day whatever the origin says (a CDN set up too eagerly). purge()
// empties the cache by a restart with its folder emptied.
struct CachingProxy {
    CachingProxy();
    TempDir dir;
    std::string root;
    int originPort = 0;
    std::unique_ptr<Server> server;
    void purge();
};

// s3rver with the bucket "cam"; its login is S3RVER / S3RVER.
struct S3Server {
    S3Server();
    TempDir dir;
    std::string data;
    std::unique_ptr<Server> server;
    // The object's bytes, through the server (GET with curl).
    std::string object(const std::string& key) const;
};

// `program` with `args`, waited for; its standard output and error together.
std::string runTool(const std::vector<std::string>& argv);

} // namespace cd::test
