#include "upload/Destination.h"

#include "platform/sys/Error.h"
#include "support/TempDir.h"
#include "upload/Transfer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

namespace cd {
namespace {

AdvancedSettings::DestinationKeys keys(std::string url) {
    AdvancedSettings::DestinationKeys k;
    k.number = 1;
    k.url = std::move(url);
    return k;
}

struct Parsed {
    const char* name;
    AdvancedSettings::DestinationKeys keys;
    UploadScheme scheme;
    std::string host;
    int port;
    std::string user, folder, publicName, redacted;
};

class DestinationParses : public testing::TestWithParam<Parsed> {};

TEST_P(DestinationParses, IntoItsParts) {
    const Parsed& c = GetParam();
    const Destination d = parseDestination(c.keys);
    EXPECT_EQ(d.scheme, c.scheme);
    EXPECT_EQ(d.host, c.host);
    EXPECT_EQ(d.port, c.port);
    EXPECT_EQ(d.user, c.user);
    EXPECT_EQ(d.folder, c.folder);
    EXPECT_EQ(d.publicName("webcam.jpg"), c.publicName);
    EXPECT_EQ(d.redacted(), c.redacted);
}

AdvancedSettings::DestinationKeys s3Keys() {
    AdvancedSettings::DestinationKeys k = keys("s3://cam/roof/now.jpg");
    k.endpoint = "http://127.0.0.1:4568/";
    return k;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DestinationParses,
    testing::Values(Parsed{"FtpFolderTakesFinalName", keys("ftp://cam@example.org/www/"),
                           UploadScheme::Ftp, "example.org", 0, "cam", "/www/", "webcam.jpg",
                           "ftp://cam@example.org/www/"},
                    Parsed{"FtpesOwnName", keys("FTPES://example.org:2121/a/b/live.jpg"),
                           UploadScheme::Ftpes, "example.org", 2121, "", "/a/b/", "live.jpg",
                           "ftpes://example.org:2121/a/b/live.jpg"},
                    Parsed{"SftpHomeRelative", keys("sftp://cam@host/~/www/"), UploadScheme::Sftp,
                           "host", 0, "cam", "/~/www/", "webcam.jpg", "sftp://cam@host/~/www/"},
                    Parsed{"DavsIpv6AndEncodedBlank", keys("davs://[::1]:8443/dav/my%20cam.jpg"),
                           UploadScheme::Davs, "::1", 8443, "", "/dav/", "my cam.jpg",
                           "davs://[::1]:8443/dav/my cam.jpg"},
                    Parsed{"S3BucketAndKey", s3Keys(), UploadScheme::S3, "cam", 0, "", "roof/",
                           "now.jpg", "s3://cam/roof/now.jpg"},
                    Parsed{"FileFolder", keys("file:///srv/www/"), UploadScheme::File, "", 0, "",
                           "/srv/www/", "webcam.jpg", "file:///srv/www/"}),
    [](const testing::TestParamInfo<Parsed>& p) { return p.param.name; });

struct Refused {
    const char* name;
    AdvancedSettings::DestinationKeys keys;
    std::string why; // a part of the message
};

class DestinationRefuses : public testing::TestWithParam<Refused> {};

TEST_P(DestinationRefuses, SayingWhy) {
    const Refused& c = GetParam();
    try {
        parseDestination(c.keys);
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
    }
}

AdvancedSettings::DestinationKeys withCa(std::string url) {
    AdvancedSettings::DestinationKeys k = keys(std::move(url));
    k.ca = "/etc/ca.pem";
    return k;
}
AdvancedSettings::DestinationKeys withTemporary(std::string url, std::string pattern) {
    AdvancedSettings::DestinationKeys k = keys(std::move(url));
    k.temporary = std::move(pattern);
    return k;
}
AdvancedSettings::DestinationKeys withEndpoint(std::string endpoint) {
    AdvancedSettings::DestinationKeys k = keys("s3://cam/x.jpg");
    k.endpoint = std::move(endpoint);
    return k;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DestinationRefuses,
    testing::Values(
        Refused{"Password", keys("ftp://cam:s3cr3t@example.org/www/"), "password"},
        Refused{"Newline", keys("sftp://host/www/x.jpg\nrm x"), "control character"},
        Refused{"EncodedNewline", keys("ftp://host/www/a%0Ab.jpg"), "control character"},
        Refused{"HostLikeAnOption", keys("sftp://-oProxyCommand=touch%20x/www/"), "'-'"},
        Refused{"UserLikeAnOption", keys("sftp://-F@host/www/"), "'-'"},
        Refused{"UnknownScheme", keys("gopher://host/x.jpg"), "ftp://"},
        Refused{"NoScheme", keys("/srv/www/webcam.jpg"), "ftp://"},
        Refused{"Query", keys("https://host/x.jpg?token=s3cr3t"), "query"},
        Refused{"NoHost", keys("ftp:///www/"), "no host"},
        Refused{"OtherMachinesFile", keys("file://nas/www/"), "file:///"},
        Refused{"CaOnPlainFtp", withCa("ftp://host/www/"), "Destinazione1CA"},
        Refused{"TemporaryWithoutStar", withTemporary("ftp://host/", "tmp"), "'*'"},
        Refused{"TemporaryWithSlash", withTemporary("ftp://host/", "../*"), "'*'"},
        Refused{"TemporaryForOnePut", withTemporary("https://host/", "t*"), "Temporaneo"},
        Refused{"EndpointWithLogin", withEndpoint("https://k:s3cr3t@s3.example.org"),
                "AWS credentials"},
        Refused{"EndpointNotHttp", withEndpoint("ftp://s3.example.org"), "http://"}),
    [](const testing::TestParamInfo<Refused>& p) { return p.param.name; });

TEST(RedactUrl, ShowsNoPasswordNorQuery) {
    EXPECT_EQ(redactUrl("ftp://cam:s3cr3t@host/www/"), "ftp://cam:***@host/www/");
    EXPECT_EQ(redactUrl("https://host/x?sig=s3cr3t#f"), "https://host/x?***");
    EXPECT_EQ(redactUrl("sftp://a:b@c@host/\n"), "sftp://a:***@host/?");
    EXPECT_EQ(redactUrl("not a url:s3cr3t"), "not a url:s3cr3t");
}

TEST(TemporaryName, FollowsThePattern) {
    Destination d = parseDestination(keys("ftp://host/www/"));
    EXPECT_EQ(d.temporaryName("webcam.jpg"), ".webcam.jpg.tmp");
    d = parseDestination(withTemporary("ftp://host/www/", "tmp-*.part"));
    EXPECT_EQ(d.temporaryName("webcam.jpg"), "tmp-webcam.jpg.part");
}

TEST(ParseDestinations, KeepsTheGoodAndSaysWhyOfTheOthers) {
    test::TempDir dir;
    const std::string ini = dir.file("CorDravelconfig.INI");
    test::writeFile(ini, "[Avanzate]\r\n"
                         "Destinazione1=sftp://cam@host/www/\r\n"
                         "Destinazione1Chiave=/home/cam/.ssh/id_ed25519\r\n"
                         "Destinazione2=ftp://cam:s3cr3t@host/www/\r\n"
                         "Destinazione4CA=/etc/ca.pem\r\n"
                         "Destinazione9=file:///srv/www/\r\n"
                         "InvioConnessione=5\r\nInvioLento=0\r\nInvioMassimo=x\r\n");
    const AdvancedSettings a = loadAdvancedSettings(ini);
    const UploadSettings s = parseDestinations(a);
    ASSERT_EQ(s.destinations.size(), 2u);
    EXPECT_EQ(s.destinations[0].number, 1);
    EXPECT_EQ(s.destinations[0].identityFile, "/home/cam/.ssh/id_ed25519");
    EXPECT_EQ(s.destinations[1].number, 9);
    EXPECT_EQ(s.timeouts, (UploadTimeouts{5, 30, 120}));
    ASSERT_EQ(s.ignored.size(), 2u);
    EXPECT_EQ(s.ignored[0].key, "Destinazione2");
    EXPECT_EQ(s.ignored[0].value, "ftp://cam:***@host/www/");
    EXPECT_NE(s.ignored[0].why.find("~/.netrc"), std::string::npos);
    EXPECT_EQ(s.ignored[1].key, "Destinazione4CA");
    EXPECT_EQ(s.ignored[1].why, "Destinazione4 is not set");
    // The time limits that are not whole seconds, with why; no destination key is unknown.
    std::vector<std::string> ignoredKeys;
    for (const auto& bad : a.ignored)
        ignoredKeys.push_back(bad.key);
    EXPECT_EQ(ignoredKeys, (std::vector<std::string>{"InvioLento", "InvioMassimo"}));
}

// The remote archives: their own keys, read as the live image's are, and each a folder.
TEST(ArchiveDestinations, AreFoldersWithTheirOwnKeys) {
    test::TempDir dir;
    const std::string ini = dir.file("CorDravelconfig.INI");
    test::writeFile(ini, "[Avanzate]\r\n"
                         "Destinazione1=ftp://host/www/webcam.jpg\r\n"
                         "DestinazioneSequenza1=sftp://cam@host/archive/\r\n"
                         "DestinazioneSequenza1Chiave=/home/cam/.ssh/id_ed25519\r\n"
                         "DestinazioneSequenza2=ftp://host/archive/one.jpg\r\n"
                         "DestinazioneSequenza3Temporaneo=.*.part\r\n"
                         "DestinazioneSequenza4=s3://bucket/\r\n"
                         "DestinazioneSequenza7=dav://host/archive/\r\n"
                         "DestinazioneSequenza7Chiave=/etc/key\r\n"
                         "DestinazioneSequenza5=file:///srv/archive/\r\n"
                         "DestinazioneSequenza6CacheControl=no-store\r\n");
    const AdvancedSettings a = loadAdvancedSettings(ini);
    EXPECT_TRUE(a.ignored.empty()) << a.ignored.front().key;
    const UploadSettings live = parseDestinations(a);
    ASSERT_EQ(live.destinations.size(), 1u);
    EXPECT_FALSE(live.destinations[0].archive);
    const UploadSettings s = parseArchiveDestinations(a);
    ASSERT_EQ(s.destinations.size(), 3u);
    EXPECT_EQ(s.destinations[0].keyName(), "DestinazioneSequenza1");
    EXPECT_EQ(s.destinations[0].identityFile, "/home/cam/.ssh/id_ed25519");
    EXPECT_EQ(s.destinations[0].publicName("cam_2026-12-25_030618.jpg"),
              "cam_2026-12-25_030618.jpg");
    EXPECT_EQ(s.destinations[1].endpoint, "https://s3.amazonaws.com");
    EXPECT_EQ(s.destinations[2].folder, "/srv/archive/");
    std::vector<std::pair<std::string, std::string>> ignored;
    for (const auto& bad : s.ignored)
        ignored.emplace_back(bad.key, bad.why);
    EXPECT_EQ(ignored,
              (std::vector<std::pair<std::string, std::string>>{
                  {"DestinazioneSequenza2", "a remote archive is a folder: end the URL with '/'"},
                  {"DestinazioneSequenza3Temporaneo", "DestinazioneSequenza3 is not set"},
                  {"DestinazioneSequenza6CacheControl", "DestinazioneSequenza6 is not set"},
                  {"DestinazioneSequenza7", "DestinazioneSequenza7Chiave is not used by dav://"}}));
}

// A remote path that sftp's batch syntax cannot hold is refused by each call before sftp is
// started: the program given here would leave a mark if it ran.
TEST(SftpPaths, ThatItsBatchCannotHoldAreRefusedWithoutRunningIt) {
    test::TempDir dir;
    const std::string mark = dir.file("ran");
    const std::string program = dir.file("sftp");
    test::writeFile(program, "#!/bin/sh\ntouch '" + mark + "'\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const char* const kRefused = "an sftp:// path with a quote";
    for (const char* url : {"sftp://cam@127.0.0.1/www/we*b/", "sftp://cam@127.0.0.1/www/a%5Bb%5D/",
                            "sftp://cam@127.0.0.1/www/cam%22.jpg"}) {
        SCOPED_TRACE(url);
        auto t = makeTransfer(parseDestination(keys(url)), {}, {dir.path(), program});
        const std::atomic<bool> goOn{false};
        const TransferResult sent = t->send(dir.file("missing.jpg"), "cam.jpg", goOn);
        EXPECT_FALSE(sent.ok);
        EXPECT_NE(sent.error.find(kRefused), std::string::npos) << sent.error;
        const RemoteFile looked = t->stat("cam.jpg", goOn);
        EXPECT_FALSE(looked.answered);
        EXPECT_NE(looked.error.find(kRefused), std::string::npos) << looked.error;
        const TransferResult removed = t->remove("cam.jpg", goOn);
        EXPECT_FALSE(removed.ok);
        EXPECT_NE(removed.error.find(kRefused), std::string::npos) << removed.error;
    }
    EXPECT_FALSE(std::filesystem::exists(mark));
}

} // namespace
} // namespace cd
