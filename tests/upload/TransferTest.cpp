#include "Servers.h"

#include "support/CasePrinter.h"
#include "support/SmallFileSystem.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "upload/Transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cd {
namespace {

using test::PrintTo;
using test::TempDir;
using testing::HasSubstr;
using testing::Not;

// The abort flag for calls meant to run to their end. It is const, so no test can raise it by
// mistake for the others that share it.
const std::atomic<bool> kGoOn{false};

// An image's stand-in: the transfers send bytes, whatever they are.
std::string image(char fill, std::size_t size = 64 * 1024) {
    // The filler tells uploads apart: 'a' and 'b' give files of equal length and different bytes,
    // so a stale copy on the server fails the comparison.
    std::string bytes(size, fill);
    // Four bytes replace four, so the length stays `size` from four up. A size of 2 would come
    // back as 4 bytes, which would upset the tests that count bytes.
    bytes.replace(0, 4, "\xff\xd8\xff\xe0");
    return bytes;
}

// Builds the destination as the settings would, through parseDestination, so the URLs here are
// parsed too. `more` changes further keys before the parsing.
Destination destination(const std::string& url,
                        const std::function<void(AdvancedSettings::DestinationKeys&)>& more = {}) {
    AdvancedSettings::DestinationKeys k;
    k.number = 1;
    k.url = url;
    // The default `more` is an empty function, and calling one throws std::bad_function_call.
    if (more) more(k);
    return parseDestination(k);
}

// A local final file and the home folder the logins are found in.
struct Local {
    // Declared before `home`, whose initializer calls dir.file(): members are initialized in the
    // order of their declaration.
    TempDir dir;
    std::string home = dir.file("home");
    // The folder must exist before netrc() writes into it, since an ofstream creates files but not
    // folders.
    Local() { std::filesystem::create_directories(home); }
    // Each call overwrites the same local file and returns the same path, so a test must not ask
    // for new bytes while an upload of the old ones is still reading.
    std::string finalFile(const std::string& bytes) const {
        test::writeFile(dir.file("webcam.jpg"), bytes);
        return dir.file("webcam.jpg");
    }
    // The stream is a temporary, closed at the end of the statement, so the whole line is on disk
    // before a transfer looks for it. A second call replaces the first password.
    void netrc(const std::string& password) const {
        std::ofstream(home + "/.netrc")
            << "machine 127.0.0.1 login cam password " << password << "\n";
    }
    // For the servers whose login is in this home. The SFTP tests pass the SshServer's home
    // instead, because that one holds known_hosts.
    TransferEnvironment environment() const { return {home, "/usr/bin/sftp"}; }
};

// The port as text, for building URLs.
std::string port(const test::Server& s) {
    return std::to_string(s.port());
}

// The remote name is fixed, which is why the tests look for webcam.jpg on the server and for
// .webcam.jpg.tmp in the messages.
TransferResult sendNow(Transfer& t, const std::string& path) {
    return t.send(path, "webcam.jpg", kGoOn);
}

// The upload is stuck on a frozen server; the abort flag must end it within 10 s.
void expectAbortOnFrozen(Transfer& t, const std::string& path, const test::Server& server) {
    // Frozen before the send, so the upload cannot finish first. The system still buffers some
    // bytes for a stopped process, so callers pass 8 MiB rather than the usual 64 KiB, which might
    // fit in the buffers.
    server.freeze();
    std::atomic<bool> abort{false};
    std::thread stopper([&] {
        // Let it start and hang on the frozen server first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        abort = true;
    });
    // The time measured includes the stopper's half second, so the transfer has about 9.5 s left
    // to notice the flag. A steady clock is not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    const TransferResult r = t.send(path, "webcam.jpg", abort);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before `abort` goes out of scope, as the thread holds a reference to it, and because
    // destroying a joinable thread ends the program.
    stopper.join();
    // Let go on before returning, since the callers then use the same server for another upload.
    server.thaw();
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("aborted"));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// ---- FTP ----

TEST(FtpTransfer, ReplacesByRenameOverOneKeptConnection) {
    test::FtpServer ftp;
    Local local;
    local.netrc("secret");
    auto t = makeTransfer(destination("ftp://cam@127.0.0.1:" + port(*ftp.server) + "/www/"), {},
                          local.environment());
    // The server's connection count after each upload. The two are compared with each other, not
    // with a fixed number.
    std::vector<int> connections;
    for (const char fill : {'a', 'b'}) {
        const TransferResult r = sendNow(*t, local.finalFile(image(fill)));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, 64u * 1024);
        EXPECT_FALSE(r.nonAtomic);
        EXPECT_EQ(test::readFile(ftp.root + "/www/webcam.jpg"), image(fill));
        connections.push_back(ftp.connections());
    }
    // The temporary was renamed, not copied: the public name is alone in the folder.
    EXPECT_EQ(test::namesIn(ftp.root + "/www"), std::vector<std::string>{"webcam.jpg"});
    // The second upload came over the first one's connection.
    EXPECT_EQ(connections[1], connections[0]);
}

// A refused login must be told with the server's code, without the password in the message, and
// before anything is stored.
TEST(FtpTransfer, WrongPasswordSaysTheLoginFailed) {
    test::FtpServer ftp;
    Local local;
    local.netrc("wrong");
    auto t = makeTransfer(destination("ftp://cam@127.0.0.1:" + port(*ftp.server) + "/www/"), {},
                          local.environment());
    const TransferResult r = sendNow(*t, local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("refused the login (530)"));
    // "wrong" is the password itself, so this checks that it does not leak into the message.
    EXPECT_THAT(r.error, Not(HasSubstr("wrong")));
    EXPECT_TRUE(test::namesIn(ftp.root + "/www").empty());
}

// The first upload uses the default temporary name, which begins with a dot; the second sets a
// pattern that does not. Server and login stay the same, so the pattern alone makes the
// difference.
TEST(FtpTransfer, RefusedTemporaryNameIsSaidAndAnotherPatternWorks) {
    test::FtpServer ftp({"--refuse-dot"});
    Local local;
    local.netrc("secret");
    const std::string url = "ftp://127.0.0.1:" + port(*ftp.server) + "/www/";
    // The transfer is a temporary that lives until the end of the full expression, long enough for
    // sendNow to return its result.
    TransferResult r = sendNow(*makeTransfer(destination(url), {}, local.environment()),
                               local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("refused the temporary file .webcam.jpg.tmp"));
    EXPECT_TRUE(test::namesIn(ftp.root + "/www").empty());
    auto t = makeTransfer(destination(url, [](auto& k) { k.temporary = "tmp-*"; }), {},
                          local.environment());
    r = sendNow(*t, local.finalFile(image('b')));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::namesIn(ftp.root + "/www"), std::vector<std::string>{"webcam.jpg"});
}

TEST(FtpTransfer, ServerThatCannotReplaceGetsDeleteThenRenameSaidOnce) {
    test::FtpServer ftp({"--no-replace"});
    Local local;
    local.netrc("secret");
    auto t = makeTransfer(destination("ftp://127.0.0.1:" + port(*ftp.server) + "/www/"), {},
                          local.environment());
    // One transfer does all three uploads, because nonAtomic is expected on the first replacement
    // only: a transfer made anew for each could not show that the third stays silent.
    std::vector<bool> said;
    for (const char fill : {'a', 'b', 'c'}) {
        const TransferResult r = sendNow(*t, local.finalFile(image(fill)));
        ASSERT_TRUE(r.ok) << r.error;
        said.push_back(r.nonAtomic);
        EXPECT_EQ(test::readFile(ftp.root + "/www/webcam.jpg"), image(fill));
        EXPECT_EQ(test::namesIn(ftp.root + "/www"), std::vector<std::string>{"webcam.jpg"});
    }
    // The first had nothing to replace; the second learnt it; the third says nothing more.
    EXPECT_EQ(said, (std::vector<bool>{false, true, false}));
}

TEST(FtpTransfer, FullDiskKeepsTheOldImageAndLeavesNoTemporary) {
    // Room for the 64 KiB image, but not for the 1 MiB one, four times the whole disk.
    test::SmallFileSystem disk(256 * 1024);
    ASSERT_TRUE(disk.mounted()) << disk.whyNot();
    // The disk itself is the server's root, so the URL ends in "/" here and not in "/www/".
    test::FtpServer ftp({}, disk.path());
    Local local;
    local.netrc("secret");
    auto t = makeTransfer(destination("ftp://127.0.0.1:" + port(*ftp.server) + "/"), {},
                          local.environment());
    ASSERT_TRUE(sendNow(*t, local.finalFile(image('a'))).ok);
    const TransferResult r = sendNow(*t, local.finalFile(image('b', 1024 * 1024)));
    EXPECT_FALSE(r.ok);
    // The message names the temporary, so the failure came while storing it, before the old image
    // was touched.
    EXPECT_THAT(r.error, HasSubstr(".webcam.jpg.tmp"));
    EXPECT_EQ(test::readFile(disk.file("webcam.jpg")), image('a'));
    EXPECT_EQ(test::namesIn(disk.path()), std::vector<std::string>{"webcam.jpg"});
}

TEST(FtpTransfer, AbortEndsAnUploadToAFrozenServerAndTheNextRemovesItsTemporary) {
    test::FtpServer ftp;
    Local local;
    local.netrc("secret");
    auto t = makeTransfer(destination("ftp://127.0.0.1:" + port(*ftp.server) + "/www/"), {},
                          local.environment());
    // Leaves an old image to protect, and a transfer that has already worked with this server when
    // it freezes.
    ASSERT_TRUE(sendNow(*t, local.finalFile(image('a'))).ok);
    expectAbortOnFrozen(*t, local.finalFile(image('b', 8 * 1024 * 1024)), *ftp.server);
    EXPECT_EQ(test::readFile(ftp.root + "/www/webcam.jpg"), image('a'));
    // The same transfer must recover from the abort by itself. The frozen server could not be
    // asked to delete the partial file, so the listing below checks that this upload leaves none.
    const TransferResult r = sendNow(*t, local.finalFile(image('c')));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(ftp.root + "/www/webcam.jpg"), image('c'));
    EXPECT_EQ(test::namesIn(ftp.root + "/www"), std::vector<std::string>{"webcam.jpg"});
}

TEST(FtpesTransfer, VerifiesTheSelfSignedCertificateAgainstItsCa) {
    test::FtpServer ftp({"--tls"});
    Local local;
    local.netrc("secret");
    const std::string url = "ftpes://127.0.0.1:" + port(*ftp.server) + "/www/";
    // No CA is given, so the self-signed certificate must be refused, and nothing may reach the
    // folder.
    TransferResult r = sendNow(*makeTransfer(destination(url), {}, local.environment()),
                               local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("certificate"));
    EXPECT_TRUE(test::namesIn(ftp.root + "/www").empty());
    // Only the CA differs from the refused attempt, so the success comes from the verification and
    // not from skipping it.
    auto t = makeTransfer(destination(url, [&](auto& k) { k.ca = ftp.dir.file("ca.pem"); }), {},
                          local.environment());
    r = sendNow(*t, local.finalFile(image('b')));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(ftp.root + "/www/webcam.jpg"), image('b'));
}

// ---- SFTP ----

Destination sftpTo(const test::SshServer& ssh) {
    return destination("sftp://127.0.0.1:" + port(*ssh.server) + ssh.root + "/www/",
                       [&](auto& k) { k.identity = ssh.identity; });
}

TEST(SftpTransfer, PutsThenRenamesOntoTheOldImage) {
    test::SshServer ssh;
    Local local;
    auto t = makeTransfer(sftpTo(ssh), {}, TransferEnvironment{ssh.home, "/usr/bin/sftp"});
    for (const char fill : {'a', 'b'}) {
        const TransferResult r = sendNow(*t, local.finalFile(image(fill)));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r.nonAtomic);
        EXPECT_EQ(test::readFile(ssh.root + "/www/webcam.jpg"), image(fill));
    }
    EXPECT_EQ(test::namesIn(ssh.root + "/www"), std::vector<std::string>{"webcam.jpg"});
}

// Without a key of its own the destination logs in with the home's default identity, and
// the host key is checked against the home's known_hosts, whether the home is given or is
// $HOME: ssh alone would look in the passwd entry's home instead.
struct HomeCase {
    // Becomes the end of the test's name through the generator below, so it must be unique and
    // made of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    bool fromEnvironment; // $HOME, not TransferEnvironment::home
};

class SftpHome : public testing::TestWithParam<HomeCase> {};

TEST_P(SftpHome, FindsTheDefaultKeyAndKnownHostsThere) {
    test::SshServer ssh;
    // id_ed25519 is one of the names ssh tries by default, so the destination can leave its
    // identity out.
    std::filesystem::copy_file(ssh.identity, ssh.home + "/.ssh/id_ed25519");
    const Destination d = destination("sftp://127.0.0.1:" + port(*ssh.server) + ssh.root + "/www/");
    const char* was = std::getenv("HOME");
    // Copied at once, since the pointer from getenv may no longer be valid after the setenv below.
    const std::string before = was ? was : "";
    if (GetParam().fromEnvironment) ::setenv("HOME", ssh.home.c_str(), 1);
    Local local;
    // An empty home makes the transfer fall back on $HOME, so it must be built and used while the
    // variable points at the server's home.
    const TransferResult r =
        sendNow(*makeTransfer(d, {}, {GetParam().fromEnvironment ? "" : ssh.home}),
                local.finalFile(image('a')));
    ::setenv("HOME", before.c_str(), 1);
    // Checked only after HOME is set back: a failed ASSERT returns from the test at once and would
    // skip that.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(ssh.root + "/www/webcam.jpg"), image('a'));
}

INSTANTIATE_TEST_SUITE_P(Homes, SftpHome,
                         testing::Values(HomeCase{"Given", false}, HomeCase{"FromHOME", true}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(SftpTransfer, UnknownHostKeyIsRefusedSayingWhatToDo) {
    // False leaves the server's key out of known_hosts; the user key is still accepted, so the
    // host key is the only reason to refuse.
    test::SshServer ssh(false);
    Local local;
    const TransferResult r =
        sendNow(*makeTransfer(sftpTo(ssh), {}, TransferEnvironment{ssh.home, "/usr/bin/sftp"}),
                local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("is not in known_hosts"));
    EXPECT_TRUE(test::namesIn(ssh.root + "/www").empty());
}

TEST(SftpTransfer, ChangedHostKeyIsRefusedSayingWhatToDo) {
    test::SshServer ssh;
    // Needs the running server, since the forged line is for its address. The host is then known,
    // but with another key, which must be told apart from an unknown one.
    ssh.forgeKnownHost();
    Local local;
    const TransferResult r =
        sendNow(*makeTransfer(sftpTo(ssh), {}, TransferEnvironment{ssh.home, "/usr/bin/sftp"}),
                local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("has changed"));
    EXPECT_TRUE(test::namesIn(ssh.root + "/www").empty());
}

TEST(SftpTransfer, KeyWithPassphraseAndNoAgentSaysSo) {
    test::SshServer ssh;
    // A new key that the server was not given: the login could not succeed even with the
    // passphrase, and only the message is examined.
    const std::string locked = ssh.dir.file("locked");
    test::runTool(
        {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "a passphrase", "-f", locked});
    ::unsetenv("SSH_AUTH_SOCK");
    Local local;
    Destination d = sftpTo(ssh);
    // Replaces the identity that sftpTo set, keeping the rest of the destination.
    d.identityFile = locked;
    const TransferResult r =
        sendNow(*makeTransfer(d, {}, TransferEnvironment{ssh.home, "/usr/bin/sftp"}),
                local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("has a passphrase"));
}

TEST(SftpTransfer, AbortEndsAnUploadToAFrozenServer) {
    test::SshServer ssh;
    Local local;
    // This transfer has sent nothing before, so it meets the frozen server while still connecting,
    // unlike the FTP test, which uploads once first.
    auto t = makeTransfer(sftpTo(ssh), {}, TransferEnvironment{ssh.home, "/usr/bin/sftp"});
    expectAbortOnFrozen(*t, local.finalFile(image('b', 8 * 1024 * 1024)), *ssh.server);
    const TransferResult r = sendNow(*t, local.finalFile(image('c')));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::namesIn(ssh.root + "/www"), std::vector<std::string>{"webcam.jpg"});
}

// ---- WebDAV and HTTP ----

TEST(DavTransfer, PutsThenMovesOntoTheOldImage) {
    test::DavServer dav;
    Local local;
    auto t = makeTransfer(destination("dav://127.0.0.1:" + port(*dav.server) + "/cam/"), {},
                          local.environment());
    for (const char fill : {'a', 'b'}) {
        const TransferResult r = sendNow(*t, local.finalFile(image(fill)));
        // The server's own output is added to a failure's message, as the cause may be in nginx.
        ASSERT_TRUE(r.ok) << r.error << dav.server->output();
        EXPECT_FALSE(r.nonAtomic);
        EXPECT_EQ(test::readFile(dav.root + "/cam/webcam.jpg"), image(fill));
    }
    EXPECT_EQ(test::namesIn(dav.root + "/cam"), std::vector<std::string>{"webcam.jpg"});
}

TEST(DavTransfer, AbortEndsAnUploadToAFrozenServer) {
    test::DavServer dav;
    Local local;
    auto t = makeTransfer(destination("dav://127.0.0.1:" + port(*dav.server) + "/cam/"), {},
                          local.environment());
    ASSERT_TRUE(sendNow(*t, local.finalFile(image('a'))).ok);
    expectAbortOnFrozen(*t, local.finalFile(image('b', 8 * 1024 * 1024)), *dav.server);
    // The partial upload must not have touched the public name.
    EXPECT_EQ(test::readFile(dav.root + "/cam/webcam.jpg"), image('a'));
}

// Transfers sharing a commit gate: while another holds it, an upload sends all but its last
// byte and waits, so the server has received nothing whole; once let go, it ends as usual.
// One aborted while it waits ends failed, the server still without it.
TEST(DavTransfer, ASharedCommitGateHoldsTheLastByteUntilItIsFree) {
    test::DavServer dav;
    Local local;
    const Destination d = destination("dav://127.0.0.1:" + port(*dav.server) + "/cam/");
    auto t = makeTransfer(d, {}, local.environment());
    const auto gate = std::make_shared<CommitGate>();
    // Must come before the sends it is to hold; false would mean that this transfer cannot use a
    // gate.
    ASSERT_TRUE(t->useCommitGate(gate));
    // Counts the uploads that the server took whole, reading the log from its start each time. A
    // request still held has no line yet, and the MOVE that follows a PUT is not counted. 201
    // answers a new file, 204 a replaced one.
    const auto wholePuts = [&] {
        std::ifstream in(dav.accessLog);
        std::string method, path, status;
        int n = 0;
        while (in >> method >> path >> status)
            n += method == "PUT" && (status == "201" || status == "204");
        return n;
    };
    // The test's own thread plays the other transfer, so the gate is taken before the sender
    // starts.
    ASSERT_TRUE(gate->enter(kGoOn)); // another transfer at its last step
    TransferResult r;
    // The thread writes `r`, which may be read only after its join.
    std::thread sender([&] { r = sendNow(*t, local.finalFile(image('a'))); });
    // Expected to time out, so it costs its full second. It is an EXPECT because a failed ASSERT
    // would return with the thread still joinable, which ends the program.
    EXPECT_FALSE(test::waitUntil([&] { return wholePuts() > 0; }, 1000))
        << "received whole while the gate was held";
    gate->leave();
    sender.join();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(dav.root + "/cam/webcam.jpg"), image('a'));
    // One PUT in total: the held upload was finished, not sent again.
    EXPECT_EQ(wholePuts(), 1);

    ASSERT_TRUE(gate->enter(kGoOn));
    std::atomic<bool> abort{false};
    // The count goes on from the first round, so a second whole PUT would make it 2.
    std::thread aborted([&] { r = t->send(local.finalFile(image('b')), "webcam.jpg", abort); });
    EXPECT_FALSE(test::waitUntil([&] { return wholePuts() > 1; }, 500));
    abort = true;
    // Joined while the gate is still held, which shows that the abort ended the wait and not the
    // gate's release.
    aborted.join();
    gate->leave();
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("aborted"));
    EXPECT_EQ(test::readFile(dav.root + "/cam/webcam.jpg"), image('a'));
    EXPECT_EQ(wholePuts(), 1);
    // The gate is free again: the next upload goes through.
    EXPECT_TRUE(sendNow(*t, local.finalFile(image('c'))).ok);
}

TEST(HttpTransfer, PutsThePublicName) {
    test::DavServer dav;
    Local local;
    // The URL ends in a file name, not in "/", so that name is used and the webcam.jpg given by
    // sendNow is not.
    auto t = makeTransfer(destination("http://127.0.0.1:" + port(*dav.server) + "/cam/live.jpg"),
                          {}, local.environment());
    const TransferResult r = sendNow(*t, local.finalFile(image('a')));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::readFile(dav.root + "/cam/live.jpg"), image('a'));
}

// ---- S3 ----

class S3Transfer : public testing::Test {
protected:
    // Runs before each S3 test, so a test may change or remove these variables without upsetting
    // the next.
    void SetUp() override {
        ::setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
        ::setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
    }
    // GoogleTest runs this even after a failed ASSERT, so the login does not reach the tests of
    // other schemes.
    void TearDown() override {
        ::unsetenv("AWS_ACCESS_KEY_ID");
        ::unsetenv("AWS_SECRET_ACCESS_KEY");
    }
    // The URL gives the bucket and a prefix, so webcam.jpg becomes the object roof/webcam.jpg in
    // "cam". The endpoint sends the requests to the local server.
    Destination to(const test::S3Server& s3) {
        return destination("s3://cam/roof/",
                           [&](auto& k) { k.endpoint = "http://127.0.0.1:" + port(*s3.server); });
    }
};

TEST_F(S3Transfer, PutsSignedObject) {
    test::S3Server s3;
    Local local;
    auto t = makeTransfer(to(s3), {}, local.environment());
    for (const char fill : {'a', 'b'}) {
        const TransferResult r = sendNow(*t, local.finalFile(image(fill)));
        ASSERT_TRUE(r.ok) << r.error << s3.server->output();
        // Read back through the server, so the test does not depend on how it lays out its data
        // folder.
        EXPECT_EQ(s3.object("roof/webcam.jpg"), image(fill));
    }
}

TEST_F(S3Transfer, UnknownKeyIsRefused) {
    test::S3Server s3;
    ::setenv("AWS_ACCESS_KEY_ID", "nobody", 1);
    Local local;
    const TransferResult r =
        sendNow(*makeTransfer(to(s3), {}, local.environment()), local.finalFile(image('a')));
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("HTTP 403"));
    // Only the key id was changed; the secret is still the fixture's, and it must not show in the
    // message.
    EXPECT_THAT(r.error, Not(HasSubstr("S3RVER")));
}

TEST_F(S3Transfer, TakesTheLoginFromTheCredentialsFile) {
    test::S3Server s3;
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    Local local;
    const Destination d = to(s3);
    // With neither variables nor a file, the upload must fail by naming the cause. This also shows
    // that the later success owes nothing to the fixture's login.
    EXPECT_THAT(
        sendNow(*makeTransfer(d, {}, local.environment()), local.finalFile(image('a'))).error,
        HasSubstr("no AWS credentials"));
    std::filesystem::create_directories(local.home + "/.aws");
    std::ofstream(local.home + "/.aws/credentials")
        << "[default]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n";
    // A new transfer, built after the file was written, for the same destination.
    const TransferResult r =
        sendNow(*makeTransfer(d, {}, local.environment()), local.finalFile(image('b')));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s3.object("roof/webcam.jpg"), image('b'));
}

// ---- file:// ----

TEST(FileTransfer, ReplacesAndClearsAKilledWritersTemporary) {
    TempDir web;
    Local local;
    // A partial file under a temporary name, as a writer killed halfway would leave it. The
    // listing at the end shows that it was cleared.
    test::writeFile(web.file(".webcam.jpg.tmp-writer00"), "half");
    auto t = makeTransfer(destination("file://" + web.path() + "/"), {});
    for (const char fill : {'a', 'b'}) {
        const TransferResult r = sendNow(*t, local.finalFile(image(fill)));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(test::readFile(web.file("webcam.jpg")), image(fill));
    }
    EXPECT_EQ(test::namesIn(web.path()), std::vector<std::string>{"webcam.jpg"});
}

} // namespace
// ---- What the server holds: its size, and its removal ----

// Each scheme's stat and remove on a real server: nothing there, a copy sent, removed, and
// removed again (nothing there: done already). `onServer` reads the server's copy itself.
void expectStatAndRemove(Transfer& t, const std::function<std::string()>& onServer) {
    // The callers' `onServer` functions spell this name out again, so the two must change
    // together.
    const std::string name = "cam_2026-12-25_030618.jpg";
    RemoteFile f = t.stat(name, kGoOn);
    // `answered` comes first: without an answer, `exists` says nothing about the server. A failed
    // ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(f.answered) << f.error;
    EXPECT_FALSE(f.exists);
    Local local;
    test::writeFile(local.dir.file(name), image('s', 5000));
    const TransferResult sent = t.send(local.dir.file(name), name, kGoOn);
    ASSERT_TRUE(sent.ok) << sent.error;
    // Checked apart from stat, so a wrong size below is stat's error and not the upload's.
    ASSERT_EQ(onServer(), image('s', 5000));
    f = t.stat(name, kGoOn);
    ASSERT_TRUE(f.answered) << f.error;
    EXPECT_TRUE(f.exists);
    EXPECT_EQ(f.size, 5000u);
    // The second round finds nothing to delete and must still succeed, so a removal can be
    // repeated after an interruption.
    for (int time = 0; time < 2; ++time) {
        const TransferResult removed = t.remove(name, kGoOn);
        EXPECT_TRUE(removed.ok) << removed.error;
    }
    f = t.stat(name, kGoOn);
    ASSERT_TRUE(f.answered) << f.error;
    EXPECT_FALSE(f.exists);
}

TEST(RemoteFiles, Ftp) {
    test::FtpServer ftp;
    Local local;
    local.netrc("secret");
    auto t = makeTransfer(destination("ftp://cam@127.0.0.1:" + port(*ftp.server) + "/www/"), {},
                          local.environment());
    expectStatAndRemove(
        *t, [&] { return test::readFile(ftp.root + "/www/cam_2026-12-25_030618.jpg"); });
}

TEST(RemoteFiles, Sftp) {
    test::SshServer ssh;
    auto t = makeTransfer(sftpTo(ssh), {}, TransferEnvironment{ssh.home, "/usr/bin/sftp"});
    expectStatAndRemove(
        *t, [&] { return test::readFile(ssh.root + "/www/cam_2026-12-25_030618.jpg"); });
}

TEST(RemoteFiles, DavAndHttp) {
    test::DavServer dav;
    Local local;
    // Both schemes use one server and one folder. The second round expects nothing there at first,
    // which holds because the first ends with the file removed. The http URL ends in "/" here, so
    // the name sent is appended to it.
    for (const char* scheme : {"dav", "http"}) {
        auto t = makeTransfer(
            destination(std::string(scheme) + "://127.0.0.1:" + port(*dav.server) + "/cam/"), {},
            local.environment());
        expectStatAndRemove(
            *t, [&] { return test::readFile(dav.root + "/cam/cam_2026-12-25_030618.jpg"); });
    }
}

TEST_F(S3Transfer, StatsAndRemoves) {
    test::S3Server s3;
    Local local;
    auto t = makeTransfer(to(s3), {}, local.environment());
    // The object's key has the prefix from the URL, while stat and remove are given the bare name.
    expectStatAndRemove(*t, [&] { return s3.object("roof/cam_2026-12-25_030618.jpg"); });
}

TEST(RemoteFiles, File) {
    TempDir web;
    auto t = makeTransfer(destination("file://" + web.path() + "/"), {});
    expectStatAndRemove(*t, [&] { return test::readFile(web.file("cam_2026-12-25_030618.jpg")); });
}

TEST(RemoteFiles, ServerDownIsNoAnswer) {
    Local local;
    local.netrc("secret");
    // Nothing listens on a free port, so the connection is refused at once and no server is
    // needed.
    auto t = makeTransfer(
        destination("ftp://cam@127.0.0.1:" + std::to_string(test::freePort()) + "/www/"), {},
        local.environment());
    const RemoteFile f = t->stat("cam.jpg", kGoOn);
    // Must not look like "the file is not there": a caller could otherwise take an outage for a
    // missing copy.
    EXPECT_FALSE(f.answered);
    EXPECT_THAT(f.error, HasSubstr("cam.jpg"));
    // A removal succeeds on a missing file, but not when the server could not be asked.
    EXPECT_FALSE(t->remove("cam.jpg", kGoOn).ok);
}

} // namespace cd
