/*
 * Runs real FTP, SSH, WebDAV, caching-proxy and S3 servers on loopback for the tests, each as a
 * child process working in its fixture's own folder. A fixture's constructor lays out folders,
 * keys and configuration, picks a port with freePort and hands the command line to Server, which
 * waits until that port accepts. Server keeps the command line and port, so stop followed by start
 * brings a server back at the same address. Setup problems are recorded as gtest failures, not
 * thrown, so a test carries on after them.
 */
#include "Servers.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd::test {

namespace {

// The port is given in host byte order; 0 leaves the choice to the kernel at bind.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The kernel completes the connection for a listening socket, so true means that something listens
// on the port, not that the server has handled a request. Each probe is a real connection, closed
// at once.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string userName() {
    const passwd* pw = ::getpwuid(::getuid());
    // An account without a passwd entry gives no record, hence the fallback.
    return pw ? pw->pw_name : "root";
}

} // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The socket is
// closed before returning so that a server can bind there; nothing reserves the number, so two
// calls in a row may return the same one.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Takes a full path, since access does not search PATH. A missing program marks the test failed
// without ending it, so the caller must act on the false.
bool installed(const std::string& program) {
    if (::access(program.c_str(), X_OK) == 0) return true;
    ADD_FAILURE() << program << " is not installed: run scripts/install-deps.sh";
    return false;
}

Server::Server(std::vector<std::string> argv, int port, const std::string& folder)
    : argv_(std::move(argv)), folder_(folder), port_(port) {
    start();
}

void Server::start() {
    // child_ stays null here, which stop, freeze, thaw and output all check for.
    if (!installed(argv_.front())) return;
    child_ = std::make_unique<ChildProcess>(argv_, folder_);
    // The wait also ends when the child finishes, so a server that dies on a bad configuration
    // does not use up the whole patience. That makes up true in both cases, which is why the check
    // below asks for ended() as well.
    const bool up = waitUntil(
        [&] {
            child_->drainOutput();
            return accepts(port_) || child_->finish();
        },
        kPatienceMs);
    EXPECT_TRUE(up && !child_->ended()) << argv_.front() << " did not start: " << output();
}

Server::~Server() {
    stop();
}

void Server::stop() {
    // Makes a second stop harmless, such as the destructor's after an explicit one.
    if (!child_) return;
    // The group is stopped maybe: SIGKILL ends it all the same.
    child_->signalGroup(SIGKILL);
    child_->wait();
    child_.reset();
    // The server's other processes (nginx's worker) may outlive the one waited for by a moment,
    // their listening socket with them: a start meanwhile would see that socket accept and go
    // on before the new server listens.
    EXPECT_TRUE(waitUntil([&] { return !accepts(port_); }, kPatienceMs))
        << argv_.front() << " still answers after it was stopped";
}

// A stopped process keeps its listening socket, and the kernel goes on completing connections to
// it. A client therefore connects and then hears nothing, where after stop() it would be refused.
void Server::freeze() const {
    if (child_) child_->signalGroup(SIGSTOP);
}

void Server::thaw() const {
    if (child_) child_->signalGroup(SIGCONT);
}

std::string Server::output() const {
    // Also the answer after stop(), which drops the child and its output with it.
    if (!child_) return {};
    child_->drainOutput();
    return child_->outputTail();
}

// Blocks until the program ends. It runs in the root folder, so paths in argv must be absolute. An
// unexpected exit status fails the test, yet the output is still returned.
std::string runTool(const std::vector<std::string>& argv) {
    ChildProcess child(argv, "/");
    child.wait();
    EXPECT_EQ(child.status(), (ExitStatus{false, 0})) << argv.front() << ": " << child.outputTail();
    return child.outputTail();
}

FtpServer::FtpServer(const std::vector<std::string>& options, const std::string& rootFolder)
    : root(rootFolder.empty() ? dir.file("root") : rootFolder),
      connectionLog(dir.file("connections")) {
    // Only the default root gets a www folder; a folder given by the caller is used as it stands.
    if (rootFolder.empty()) std::filesystem::create_directories(root + "/www");
    std::vector<std::string> argv = {"/usr/bin/python3", CD_FTP_SERVER, "", root, "cam",
                                     "secret",           connectionLog};
    for (const std::string& o : options) {
        argv.push_back(o);
        // The certificate path goes directly behind its flag: options of --tls and then X become
        // --tls, cert.pem, X.
        if (o == "--tls") {
            cert = dir.file("cert.pem");
            // Clients connect by address, so the certificate must name the IP in subjectAltName
            // for verification to match.
            runTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                     "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                     "-keyout", cert, "-out", cert});
            // The key and the certificate in one file for the server; the client gets the
            // certificate alone as its CA.
            runTool({"/usr/bin/openssl", "x509", "-in", cert, "-out", dir.file("ca.pem")});
            argv.push_back(cert);
        }
    }
    // Picked only after the slow openssl runs, which keeps short the time between choosing the
    // port and the server binding it.
    const int port = freePort();
    argv[2] = std::to_string(port);
    server = std::make_unique<Server>(argv, port, dir.path());
}

// Counts the log's lines; a log that does not exist yet counts as 0.
int FtpServer::connections() const {
    std::ifstream in(connectionLog);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

SshServer::SshServer(bool known)
    : home(dir.file("home")), identity(dir.file("id_ed25519")), hostKey(dir.file("host_ed25519")),
      root(dir.file("root")) {
    std::filesystem::create_directories(home + "/.ssh");
    std::filesystem::create_directories(root + "/www");
    // sshd's privilege separation needs its folder, which the package makes at boot.
    ::mkdir("/run/sshd", 0755);
    runTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", hostKey});
    runTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", identity});
    // The only key sshd will accept, as the configuration below turns password and
    // keyboard-interactive logins off.
    std::filesystem::copy_file(identity + ".pub", dir.file("authorized_keys"));
    const int port = freePort();
    const std::string config = dir.file("sshd_config");
    // StrictModes is off because sshd would otherwise refuse key files over the ownership or modes
    // of the folders above them. The stream is a temporary, so the file is flushed and closed by
    // the end of this statement, before sshd reads it.
    std::ofstream(config) << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << hostKey
                          << "\nPidFile " << dir.file("sshd.pid") << "\nAuthorizedKeysFile "
                          << dir.file("authorized_keys")
                          << "\nStrictModes no\nPasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\nUsePAM no\n"
                             "PermitRootLogin prohibit-password\nAllowUsers "
                          << userName() << "\nSubsystem sftp internal-sftp\n";
    // Without this entry a client using this home meets an unknown host key.
    if (known) {
        std::ifstream pub(hostKey + ".pub");
        std::string type, key;
        // A .pub file holds type, key and comment; known_hosts needs the first two, behind the
        // bracketed host and port used for ports other than 22.
        pub >> type >> key;
        std::ofstream(home + "/.ssh/known_hosts")
            << "[127.0.0.1]:" << port << " " << type << " " << key << "\n";
    }
    // With -D sshd stays in the foreground, so the child being watched and signalled is the server
    // itself; -e sends its log to stderr.
    server = std::make_unique<Server>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", config}, port, dir.path());
}

// Replaces known_hosts with a different key for the same address, so that a client sees a changed
// host key, not an unknown one. The running server keeps its own key.
void SshServer::forgeKnownHost() const {
    const std::string other = dir.file("other_host_key");
    runTool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other});
    std::ifstream pub(other + ".pub");
    std::string type, key;
    pub >> type >> key;
    std::ofstream(home + "/.ssh/known_hosts")
        << "[127.0.0.1]:" << server->port() << " " << type << " " << key << "\n";
}

DavServer::DavServer() : root(dir.file("www")), accessLog(dir.file("logs/access.log")) {
    for (const char* sub : {"www", "body", "logs"})
        std::filesystem::create_directories(dir.file(sub));
    const int port = freePort();
    const std::string config = dir.file("nginx.conf");
    // All temporary paths point into the fixture's folder, away from nginx's built-in locations.
    // An access log line reads like "PUT /a/b.jpg 201"; create_full_put_path lets such a PUT
    // create the folder a.
    std::ofstream(config) << "daemon off;\nuser root;\nworker_processes 1;\npid "
                          << dir.file("nginx.pid") << ";\nerror_log " << dir.file("logs/error.log")
                          << ";\nevents {}\nhttp {\n  log_format requests '$request_method $uri "
                             "$status';\n  access_log "
                          << accessLog << " requests;\n  client_body_temp_path " << dir.file("body")
                          << ";\n  proxy_temp_path " << dir.file("body")
                          << ";\n  fastcgi_temp_path " << dir.file("body")
                          << ";\n  uwsgi_temp_path " << dir.file("body") << ";\n  scgi_temp_path "
                          << dir.file("body") << ";\n  server {\n    listen 127.0.0.1:" << port
                          << ";\n    root " << root
                          << ";\n    dav_methods PUT DELETE MOVE;\n    create_full_put_path on;\n"
                             "    client_max_body_size 64m;\n  }\n}\n";
    server =
        std::make_unique<Server>(std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path(), "-e",
                                                          dir.file("logs/error.log"), "-c", config},
                                 port, dir.path());
}

// One nginx plays both parts: an origin serving root, and a front that caches its 200 answers for
// a day whatever Cache-Control or Expires say. A file changed in root can thus still be served
// stale by the front until purge().
CachingProxy::CachingProxy() : root(dir.file("www")) {
    for (const char* sub : {"www", "body", "logs", "cache"})
        std::filesystem::create_directories(dir.file(sub));
    originPort = freePort();
    int port = freePort();
    // freePort reserves nothing, so it may repeat the origin's number, and both servers listen on
    // the same address.
    while (port == originPort)
        port = freePort();
    const std::string config = dir.file("nginx.conf");
    std::ofstream(config) << "daemon off;\nuser root;\nworker_processes 1;\npid "
                          << dir.file("nginx.pid") << ";\nerror_log " << dir.file("logs/error.log")
                          << ";\nevents {}\nhttp {\n  access_log off;\n  client_body_temp_path "
                          << dir.file("body") << ";\n  proxy_temp_path " << dir.file("body")
                          << ";\n  fastcgi_temp_path " << dir.file("body")
                          << ";\n  uwsgi_temp_path " << dir.file("body") << ";\n  scgi_temp_path "
                          << dir.file("body") << ";\n  proxy_cache_path " << dir.file("cache")
                          << " keys_zone=pub:1m;\n  server {\n    listen 127.0.0.1:" << originPort
                          << ";\n    root " << root
                          << ";\n  }\n  server {\n    listen 127.0.0.1:" << port
                          << ";\n    location / {\n      proxy_pass http://127.0.0.1:" << originPort
                          << ";\n      proxy_cache pub;\n      proxy_cache_valid 200 1d;\n"
                             "      proxy_ignore_headers Cache-Control Expires;\n    }\n  }\n}\n";
    server =
        std::make_unique<Server>(std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path(), "-e",
                                                          dir.file("logs/error.log"), "-c", config},
                                 port, dir.path());
}

// nginx also keeps the cache's keys in shared memory, so the files are deleted while it is down
// and it starts again with an empty cache on the same ports.
void CachingProxy::purge() {
    server->stop();
    std::filesystem::remove_all(dir.file("cache"));
    std::filesystem::create_directories(dir.file("cache"));
    server->start();
}

S3Server::S3Server() : data(dir.file("data")) {
    std::filesystem::create_directories(data);
    const int port = freePort();
    server = std::make_unique<Server>(
        std::vector<std::string>{"/usr/bin/node", CD_S3RVER, "--directory", data, "--address",
                                 "127.0.0.1", "--port", std::to_string(port), "--silent",
                                 "--configure-bucket", "cam"},
        port, dir.path());
}

// Reads the object back over signed HTTP, independent of how the server lays out its data folder.
// The key goes into the URL unchanged, so it must need no escaping. With -f an HTTP error makes
// curl exit nonzero, which runTool records as a failure.
std::string S3Server::object(const std::string& key) const {
    const std::string out = dir.file("got");
    runTool({"/usr/bin/curl", "-sS", "-f", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
             "S3RVER:S3RVER", "-H",
             // The hash of the empty body.
             "x-amz-content-sha256: "
             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
             "-o", out, "http://127.0.0.1:" + std::to_string(server->port()) + "/cam/" + key});
    return readFile(out);
}

} // namespace cd::test
