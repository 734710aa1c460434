#include "debuglog.h"
#include "networktransport.h"
#include "redfishclient.h"
#include "talrixrc.h"
#include "url.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string text(const talrix::String &s)
{
    return std::string(s.Text(), s.Length());
}

TEST(Url, ParsesIntoItsEightPartsAndFormatsBack)
{
    struct Case {
        const char *text;
        const char *scheme, *user, *password, *host;
        uint32_t port;
        const char *path, *query, *fragment;
        const char *formatted; // null: the text itself
    } cases[] = {
        {"https://al:pw@ostrel.example:8443/redfish/v1/?a=1#top", "https", "al", "pw", "ostrel.example", 8443,
         "/redfish/v1/", "?a=1", "#top", nullptr},
        {"bmc.example:443", "", "", "", "bmc.example", 443, "", "", "", "//bmc.example:443"},
        {"vnic:", "vnic", "", "", "", 0, "", "", "", ""},
        {"https://user@host/p", "https", "user", "", "host", 0, "/p", "", "", nullptr},
        {"http://host:65535", "http", "", "", "host", 65535, "", "", "", nullptr},
        {"/only/a/path?q", "", "", "", "", 0, "/only/a/path", "?q", "", nullptr},
        {"https://:pw@host/", "https", "", "pw", "host", 0, "/", "", "", nullptr},
        {"////", "", "", "", "", 0, "//", "", "", nullptr}, // a path that looks like a host
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        talrix::Url url;
        ASSERT_TRUE(talrix::ParseUrl(url, c.text));
        EXPECT_EQ(text(url.scheme), c.scheme);
        EXPECT_EQ(text(url.user), c.user);
        EXPECT_EQ(text(url.password), c.password);
        EXPECT_EQ(text(url.host), c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(text(url.path), c.path);
        EXPECT_EQ(text(url.query), c.query);
        EXPECT_EQ(text(url.fragment), c.fragment);
        EXPECT_EQ(text(talrix::FormatUrl(url)), c.formatted ? c.formatted : c.text);
    }
    for (const char *refused :
         {"https://host:0/", "https://host:44a3/", "https://host:/", "https://host:65536/", ":443",
          // Parts that would change meaning when formatted: a user in the host, a user or a
          // port with no host.
          "h:pw@host.example:8443/", "https://user:pw@/p", "https://:80/"}) {
        talrix::Url url;
        EXPECT_FALSE(talrix::ParseUrl(url, refused)) << refused;
    }
}

TEST(Url, RequestTargetAndPercentEncoding)
{
    talrix::Url url;
    url.query.Assign("a=1");
    EXPECT_EQ(text(talrix::GetRequestTarget(url)), "/?a=1");
    url.path.Assign("/x");
    url.query.Assign("?b");
    EXPECT_EQ(text(talrix::GetRequestTarget(url)), "/x?b");

    EXPECT_EQ(text(talrix::PercentEncode("a b/\xC3\xBC")), "a%20b%2F%C3%BC");
    EXPECT_EQ(text(talrix::PercentEncode("!*'();:@&=+$,/?%#[]")),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    EXPECT_EQ(text(talrix::PercentEncode("A-z_0.9~\t")), "A-z_0.9~%09");
    EXPECT_FALSE(talrix::NeedsPercentEncoding("plain-text_1.2~"));
    EXPECT_FALSE(talrix::NeedsPercentEncoding("a\x7F" "b"));
    EXPECT_TRUE(talrix::NeedsPercentEncoding("x\x80"));
}

TEST(Url, IpLiterals)
{
    struct Case {
        const char *text;
        bool v4, v6;
    } cases[] = {{"127.0.0.1", true, false}, {"10", false, false},       {"::1", false, true},
                 {"[fe80::1%2]", false, true}, {"localhost", false, false}, {"1a.2", false, false},
                 {"", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(talrix::IsIPv4Literal(c.text), c.v4);
        EXPECT_EQ(talrix::IsIPv6Literal(c.text), c.v6);
        EXPECT_EQ(talrix::IsIPLiteral(c.text), c.v4 || c.v6);
    }
}

TEST(NetworkTransport, UrlsAreForcedToHttpsWithoutCredentials)
{
    struct Case {
        const char *name, *url;
    } cases[] = {
        {"http://al:pw@host:8443/x?q", "https://host:8443/x?q"},
        {"FTP://host", "https://host"},
        {"host:444", "https://host:444"},
        {"https://host:99999/", "https://host:99999/"}, // left for the open to refuse
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        talrix::String url;
        ASSERT_TRUE(redfish::NetworkUrl(c.name, url));
        EXPECT_EQ(text(url), c.url);
    }
}

TEST(NetworkTransport, CredentialsOfAUrlNeverReachTheDebugLog)
{
    char path[] = "/tmp/talrixurlXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EnableDebugLog(nullptr, path, "Url Log");
    for (const char *name :
         {"https://al:hidden-pw@host:99999/", "https://al:hidden-pw@[::1/", "https://al:hidden-pw@/"}) {
        redfish::Client client;
        EXPECT_EQ(client.SetServerName(name), 0) << name;
    }
    ResetDebugLog();
    std::ifstream file(path);
    const std::string logged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_NE(logged.find("NetworkTransport: Can't open"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hidden-pw"), std::string::npos) << logged;
}

TEST(NetworkTransport, TheVirtualInterfacePortShowsUnlessItIsTheDefault)
{
    talrix::String address("169.254.0.17");
    EXPECT_EQ(text(redfish::VnicUrl(address, 0)), "https://169.254.0.17");
    EXPECT_EQ(text(redfish::VnicUrl(address, 443)), "https://169.254.0.17");
    EXPECT_EQ(text(redfish::VnicUrl(address, 8443)), "https://169.254.0.17:8443");
}

TEST(NetworkTransport, NoVirtualInterfaceNoTransport)
{
    redfish::Client client;
    EXPECT_EQ(client.SetServerName("VNIC:"), TALRIX_RC_InvalidServerName);
    EXPECT_EQ(client.LastError(), TALRIX_RC_InvalidServerName);
    redfish::Response response;
    EXPECT_EQ(client.Transaction("GET", "/", nullptr, nullptr, 0, response), TALRIX_RC_NotConnected);
}

TEST(NetworkTransport, SessionLocationsEndInALowerCaseSegment)
{
    struct Case {
        const char *location, *kept;
    } cases[] = {
        {"/redfish/v1/SessionService/Sessions/AB12CD/", "/redfish/v1/SessionService/Sessions/ab12cd/"},
        {"/redfish/v1/Sessions/XY", "/redfish/v1/Sessions/xy"},
        {"/ONLY", "/ONLY"},
        {"/ONLY/", "/ONLY/"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        talrix::String location(c.location);
        redfish::LowerLastSegment(location);
        EXPECT_EQ(text(location), c.kept);
    }
}

} // namespace
