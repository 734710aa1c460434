/*
 * Tests the Redfish client in layers: header lists, answer parsing and URL handling as plain
 * functions, then whole sessions through the simulated controller. A client is first bound to a
 * server, then logs in or adopts a session, then runs transactions, and its destructor ends a
 * session it opened itself. Two logs are checked: the channel requests counted from m_logStart and
 * the Redfish requests counted from m_redfishStart. Tests that switch on channel security switch
 * it off again themselves.
 */
#include "controllertest.h"

#include "credentials.h"
#include "localtransport.h"
#include "ostrelblob.h"
#include "redfishclient.h"
#include "talrixrc.h"


#include <cstring>
#include <string>

namespace {

const int kBlob = 0x011C;

TEST(HttpHeaders, SetReplacesAddsOrKeeps)
{
    talrix::HttpHeaders headers;
    // Blanks around name and value are trimmed when a line is stored, as the spelling checked
    // below shows.
    headers.Add("  content-type", "\t text/plain");
    headers.Add("Set-Cookie", "a=1");
    // The last argument decides what happens to a name already present: true replaces its value,
    // false keeps the old one. Names compare without regard to case, and the first spelling stays.
    headers.Set("Content-Type", "application/json", true);
    headers.Set("Set-Cookie", "b=2", true);
    headers.Set("CONTENT-TYPE", "ignored", false);
    headers.Set("Accept", "  */*", false);
    // Setting replaces, whatever the name, and leaves one line of it.
    ASSERT_EQ(headers.Count(), 3u);
    EXPECT_STREQ(headers.begin()[0].name.Text(), "content-type");
    EXPECT_STREQ(headers.GetValue("Content-Type").Text(), "application/json");
    EXPECT_STREQ(headers.begin()[1].value.Text(), "b=2");
    EXPECT_STREQ(headers.GetValue("accept").Text(), "*/*");
    EXPECT_STREQ(headers.GetValue("Missing").Text(), "");
    // A mere prefix of a stored name does not match.
    EXPECT_EQ(headers.Find("Content-Typ"), headers.end());
    // "content-type: application/json\r\n" + "Set-Cookie: b=2\r\n" + ... each name + value + 4.
    EXPECT_EQ(headers.TextLength(), (12 + 16 + 4) + (10 + 3 + 4) + (6 + 3 + 4));

    // Add does not look for an existing name, so the list now holds two connection lines. The Set
    // that follows folds them into one, which makes 3 + 1 = 4 lines.
    headers.Add("connection", "close");
    headers.Add("Connection", "Upgrade");
    headers.Set("Connection", "Keep-Alive", true);
    ASSERT_EQ(headers.Count(), 4u);
    EXPECT_STREQ(headers.GetValue("Connection").Text(), "Keep-Alive");
}

TEST(HttpAnswer, Parsing)
{
    struct Case {
        const char *text;
        // The result is 0 or -3. Refused are a version other than 1.1, a status such as 099, an
        // answer without a single header, and a header line without a colon. A bare line feed is
        // accepted as a line end.
        int result;
        // A failure keeps what was parsed before it: with the line "broken", status 200 and one
        // header remain, while a bad status line leaves status 0.
        int status;
        const char *statusText;
        size_t headers;
        // The body starts after the first blank line and is taken as it stands, line ends
        // included. If the blank line is missing, the answer still counts as good and the body is
        // empty.
        const char *body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nETag: W/\"1\"\r\n\r\n{}", 0, 200, "OK", 1, "{}"},
        {"HTTP/1.1 404 Not Found\nA: 1\nB:2\n\nno\r\nbody", 0, 404, "Not Found", 2, "no\r\nbody"},
        {"HTTP/1.1 204 No Content\r\nA: 1", 0, 204, "No Content", 1, ""},
        {"HTTP/1.0 200 OK\r\nA: 1\r\n\r\n{}", -3, 0, "", 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n{}", -3, 200, "OK", 0, ""},
        {"HTTP/1.1 200 OK\r\nA: 1\r\nbroken\r\n\r\n", -3, 200, "OK", 1, ""},
        {"HTTP/1.1 099 Low\r\nA: 1\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1", -3, 0, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        redfish::Response response;
        // Old content must be gone afterwards, also when parsing fails.
        response.body.Assign("stale");
        redfish::LocalTransport::ParseHttpResponse(reinterpret_cast<const uint8_t *>(c.text), std::strlen(c.text),
                                                   response);
        EXPECT_EQ(response.result, c.result);
        EXPECT_EQ(response.status, c.status);
        EXPECT_STREQ(response.statusText.Text(), c.statusText);
        EXPECT_EQ(response.headers.Count(), c.headers);
        EXPECT_STREQ(response.body.Text(), c.body);
    }
}

TEST(HttpLocation, PathOfAnAbsoluteUrl)
{
    struct Case {
        const char *url;
        const char *path; // null: not an absolute URL with a path
    } cases[] = {
        {"https://127.0.0.1/redfish/v1/SessionService/Sessions/AbC12/", "/redfish/v1/SessionService/Sessions/AbC12/"},
        {"http://host:8080/", "/"},
        {"/redfish/v1/Systems/1/", nullptr},
        {"https://host", nullptr},
        {"http:/host/path", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // On a false return the output keeps its old value, so a caller may pass the string it
        // wants to fall back on.
        talrix::String path("unchanged");
        EXPECT_EQ(redfish::PathOfAbsoluteUrl(talrix::String(c.url), path), c.path != nullptr);
        EXPECT_STREQ(path.Text(), c.path ? c.path : "unchanged");
    }
}

TEST(ChannelErrors, Translation)
{
    // Pairs of channel error and client result. Several errors share one result, for instance five
    // of them give -13, so the original error cannot be recovered from it.
    const int table[][2] = {{0, 0},    {8, -13}, {11, -13}, {16, -13}, {32, -13}, {110, -13}, {13, -8},
                            {19, -5},  {22, -2}, {34, -2},  {71, -3},  {95, -4},  {5, -7},    {84, -7}};
    for (const auto &row : table)
        EXPECT_EQ(redfish::TranslateChannelError(row[0]), row[1]) << row[0];
}

TEST(RedfishClient, ArgumentsAndStates)
{
    redfish::Client client;
    redfish::Response response;
    // A new client reports -1 before any call has been made, not success.
    EXPECT_EQ(client.LastError(), -1);
    EXPECT_EQ(client.Transaction("GET", "/", nullptr, nullptr, 0, response), TALRIX_RC_NotConnected);
    EXPECT_EQ(client.Login("user", "password"), TALRIX_RC_NotConnected);
    EXPECT_EQ(client.Logout(), TALRIX_RC_NotConnected);
    EXPECT_EQ(client.SetServerName(""), TALRIX_RC_InvalidParameter);
    EXPECT_EQ(client.UseLocalServer(nullptr), TALRIX_RC_InvalidParameter);
    // From here on the client has a server, so the calls below fail on their arguments and no
    // longer with NotConnected.
    ASSERT_EQ(client.SetServerName("LOCAL:"), 0);
    EXPECT_EQ(client.SetServerName("vesk:"), TALRIX_RC_NotSupported);
    EXPECT_EQ(client.Transaction("", "/", nullptr, nullptr, 0, response), TALRIX_RC_InvalidParameter);
    // Body pointer and length must agree: text with length 0 is refused, and so is a null body
    // with length 1.
    EXPECT_EQ(client.Transaction("GET", "/", nullptr, "x", 0, response), TALRIX_RC_InvalidParameter);
    EXPECT_EQ(client.Transaction("GET", "/", nullptr, nullptr, 1, response), TALRIX_RC_InvalidParameter);
    // With channel security on, a login needs a user name.
    EXPECT_EQ(client.Login("", "password"), TALRIX_RC_InvalidParameter);
    // Reset drops the server too, so the login is back to NotConnected.
    client.Reset();
    EXPECT_EQ(client.Login("user", "password"), TALRIX_RC_NotConnected);
}

class Redfish : public ControllerTest
{
protected:
    // The base class sets up first. The Redfish log may already hold entries of earlier tests, so
    // its present size is where this test begins.
    void SetUp() override
    {
        ControllerTest::SetUp();
        m_redfishStart = SimController::redfishRequests().size();
    }
    QList<QJsonObject> newRedfish() const { return SimController::redfishRequests().mid(m_redfishStart); }
    static QString header(const QJsonObject &entry, const QString &name) { return SimController::header(entry, name); }
    // A logged-in client on the shared clear channel.
    void login(redfish::Client &client)
    {
        ASSERT_EQ(client.UseLocalServer(s_holder), 0);
        ASSERT_EQ(client.Login("", ""), 0);
    }
    // The tunnel's request-in-object flags, one per Redfish request.
    QList<uint32_t> tunnelFlags() const
    {
        // Byte 8 holds the operation, and 7 is the tunnel. The word at byte 12 is 1 when the
        // request text travels in an object and 0 when it is inline.
        QList<uint32_t> flags;
        for (const QByteArray &r : requestsOf(kBlob))
            if (r[8] == 7)
                flags << u32(r, 12);
        return flags;
    }
    int m_redfishStart = 0;
};

TEST_F(Redfish, SessionLoginRequestsAndLogout)
{
    {
        redfish::Client client;
        login(client);
        EXPECT_EQ(client.AuthToken().Length(), 32u);
        // The absolute Location is kept as its path, letter case unchanged.
        EXPECT_TRUE(QString(client.Location().Text()).startsWith("/redfish/v1/SessionService/Sessions/"));
        EXPECT_TRUE(client.Location().Text()[client.Location().Length() - 1] == '/');
        // A client that already has a session refuses a second login, which would otherwise lose
        // track of the first one.
        EXPECT_EQ(client.Login("", ""), TALRIX_RC_NotSupported);

        redfish::Response response;
        // The lower-case method reaches the server as "GET", as the log shows further down.
        ASSERT_EQ(client.Transaction("get", "/redfish/v1/", nullptr, nullptr, 0, response), 0);
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(QByteArray(response.body.Text()).startsWith("{"));
        EXPECT_NE(response.headers.Find("ETag"), response.headers.end());

        // An HTTP error makes the call fail, but the response is still filled in, so the caller
        // can read the status.
        EXPECT_EQ(client.Transaction("GET", "/redfish/v1/Nothing", nullptr, nullptr, 0, response),
                  TALRIX_RC_HttpErrorStatus);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(client.LastError(), TALRIX_RC_HttpErrorStatus);

        talrix::HttpHeaders encoded;
        // With this header and no Content-Encoding, the line feed in the body is sent as CR LF:
        // "a\nb" grows from 3 to 4 bytes and Content-Length follows. Once an encoding is named the
        // body goes out untouched, since altered bytes would spoil compressed data.
        encoded.Add("X-VARQ-JEX-PROVIDER-ID", "TAMSEL-PROVIDER");
        client.Transaction("POST", "/redfish/v1/", &encoded, "a\nb", 3, response);
        encoded.Add("Content-Encoding", "gzip");
        client.Transaction("PUT", "/redfish/v1/", &encoded, "a\nb", 3, response);
        EXPECT_EQ(response.status, 405);
    } // the destructor ends the session
    QList<QJsonObject> log = newRedfish();
    // The login POST, two GETs, the POST, the PUT and the DELETE. The log is read after the
    // client's scope has closed, or the DELETE would be missing.
    ASSERT_EQ(log.size(), 6);
    EXPECT_EQ(log[0].value("method").toString(), "POST");
    EXPECT_TRUE(log[0].value("body").toString().startsWith("{\"UserName\":\"\",\"Password\":\""));
    const QJsonObject &get = log[1];
    EXPECT_EQ(get.value("method").toString(), "GET");
    // The caller passed no headers, so these were added by the client.
    for (const char *name : {"Host", "Accept", "Accept-Encoding", "Connection", "User-Agent", "OData-Version"})
        EXPECT_FALSE(header(get, name).isEmpty()) << name;
    EXPECT_EQ(header(get, "User-Agent"), "libtalrix/2.1.0.0 (VMware)");
    EXPECT_EQ(header(get, "OData-Version"), "4.0");
    // The log masks the token, so this shows that the header was sent, not which value it had.
    EXPECT_EQ(header(get, "X-Auth-Token"), "********");
    EXPECT_EQ(log[3].value("body").toString(), "a\r\nb");
    EXPECT_EQ(header(log[3], "Content-Length"), "4");
    EXPECT_EQ(header(log[3], "Content-Type"), "application/json");
    EXPECT_EQ(log[4].value("body").toString(), "a\nb");
    EXPECT_EQ(header(log[4], "Content-Length"), "3");
    EXPECT_EQ(log[5].value("method").toString(), "DELETE");
    EXPECT_EQ(log[5].value("status").toInt(), 204);
}

// A session opened by one client serves another that adopts it; the adopting one does not end it.
TEST_F(Redfish, AnAdoptedSessionServesWithoutALoginAndOutlivesItsClient)
{
    // The owner is declared outside the inner scope so that it is still alive when the adopting
    // client is destroyed.
    redfish::Client owner;
    login(owner);
    const QByteArray url = QByteArray("https://ostrel.local") + owner.Location().Text();
    {
        redfish::Client adopting;
        // The order is fixed: a server first, then the token.
        EXPECT_EQ(adopting.UseSessionToken(owner.AuthToken().Text(), nullptr), TALRIX_RC_NotConnected);
        ASSERT_EQ(adopting.UseLocalServer(s_holder), 0);
        EXPECT_EQ(adopting.UseSessionToken("", nullptr), TALRIX_RC_InvalidParameter);
        EXPECT_EQ(adopting.UseSessionToken(owner.AuthToken().Text(), ""), TALRIX_RC_InvalidParameter);
        ASSERT_EQ(adopting.UseSessionToken(owner.AuthToken().Text(), url.constData()), 0);
        EXPECT_STREQ(adopting.Location().Text(), owner.Location().Text()) << "an absolute Location is kept as its path";
        // The adopted session occupies the client just as a login does, so a second one is
        // refused.
        EXPECT_EQ(adopting.UseSessionToken(owner.AuthToken().Text(), nullptr), TALRIX_RC_NotSupported);
        redfish::Response response;
        ASSERT_EQ(adopting.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), 0);
        EXPECT_EQ(response.status, 200);
    }
    redfish::Response response;
    EXPECT_EQ(owner.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), 0) << "the session still stands";
    QList<QJsonObject> log = newRedfish();
    // The owner's POST, the adopting client's GET and the owner's GET. A DELETE from the adopting
    // client's destructor would make it four.
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].value("method").toString(), "POST") << "one login, by the owner";
    EXPECT_EQ(log[1].value("method").toString(), "GET");
    EXPECT_EQ(header(log[1], "X-Auth-Token"), "********");
    EXPECT_EQ(log[2].value("method").toString(), "GET");
}

TEST_F(Redfish, LoginBodyEscapesQuotesAndBackslashes)
{
    // The name holds a quote, the password a backslash and a line feed. Put into the JSON body
    // unescaped they would break it or change the pair, so the login succeeds only if they arrive
    // intact.
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"us\"er", QJsonObject{{"password", "pa\\ss\nword"}}}}));
    VeskEnableSecurity();
    redfish::Client client;
    ASSERT_EQ(client.UseLocalServer(s_holder), 0);
    // The shared channel is clear and has no token of its own: the session POST carries the pair.
    int result = client.Login("us\"er", "pa\\ss\nword");
    // Security mode and stored credentials outlive the client and would affect later tests, so
    // both are undone before the results are checked.
    VeskDisableSecurity();
    VeskFreeCredentials(&VeskStoredCredentials());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(client.AuthToken().Length(), 32u);
}

TEST_F(Redfish, RequestsUpTo3820BytesGoInlineLongerOnesThroughAnObject)
{
    redfish::Client client;
    login(client);
    // 3820 is the largest request that fits inline, 3821 the first that does not, and 9000 is well
    // beyond the limit.
    for (uint32_t size : {3820u, 3821u, 9000u}) {
        SCOPED_TRACE(size);
        m_logStart = s_sim->requests().size();
        // The client's header set after a path padded by its query.
        std::string headers = " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
                              "Connection: Keep-Alive\r\nUser-Agent: libtalrix/2.1.0.0 (VMware)\r\n"
                              "OData-Version: 4.0\r\nX-Auth-Token: " +
                              std::string(client.AuthToken().Text()) + "\r\n\r\n";
        std::string text = "GET /redfish/v1/?";
        // The padding fills whatever the fixed parts leave, so the text has exactly the wanted
        // size. The subtraction is unsigned, so size must not be smaller than those parts.
        text += std::string(size - text.size() - headers.size(), 'p') + headers;
        ASSERT_EQ(text.size(), size);
        talrix::Buffer answer;
        // Goes straight to the tunnel call below the client, which gives exact control over the
        // length. The client serves only to provide a valid token.
        ASSERT_EQ(Ostrel::BLOB::Redfish(s_holder, text.data(), size, answer), 0u);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(answer.Data()), 12), "HTTP/1.1 200");
        EXPECT_EQ(tunnelFlags(), QList<uint32_t>{size > 3820 ? 1u : 0u});
        // An object made for the request must be gone once the answer is here.
        EXPECT_TRUE(blobs("volatile").isEmpty());
    }
}

TEST_F(Redfish, LargeAnswersArriveThroughAVolatileObjectThatIsDeleted)
{
    // A name of 12000 characters makes an answer too long to come back inline.
    QJsonObject big{{"Name", QString(12000, 'n')}};
    ASSERT_TRUE(s_sim->set("redfish", QJsonObject{{"/redfish/v1/Big", big}}));
    redfish::Client client;
    login(client);
    // Set after the login, so that the login's own tunnel request is not among the operations.
    m_logStart = s_sim->requests().size();
    redfish::Response response;
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1/Big/", nullptr, nullptr, 0, response), 0);
    EXPECT_EQ(QJsonDocument::fromJson(response.body.Text()).object(), big);
    QList<int> operations;
    for (const QByteArray &r : requestsOf(kBlob))
        operations << int(uint8_t(r[8]));
    // Tunnel, information, four reads, delete.
    EXPECT_EQ(operations, (QList<int>{7, 3, 4, 4, 4, 4, 5}));
    EXPECT_TRUE(blobs("volatile").isEmpty());
}

TEST_F(Redfish, AFailedExchangeLeavesNoAnswerBehind)
{
    redfish::Client client;
    login(client);
    redfish::Response response;
    // Fills the response with a good answer first. The same object is then reused, so leftovers
    // from it would show after the failed call.
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), 0);
    ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", kBlob}}));
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), TALRIX_RC_AccessDenied);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.body.Length(), 0u);
}

TEST_F(Redfish, ChannelLoginTokenServesAsTheSession)
{
    // The user must be known before the login, because here the channel itself checks the pair.
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "secret"}}}}));
    VeskEnableSecurity();
    {
        redfish::Client client;
        ASSERT_EQ(client.SetServerName("LOCAL:"), 0);
        ASSERT_EQ(client.Login("admin", "secret"), 0);
        EXPECT_EQ(client.AuthToken().Length(), 32u);
        // No Redfish session was created, so there is no Location and nothing for the destructor
        // to delete.
        EXPECT_EQ(client.Location().Length(), 0u);
        redfish::Response response;
        EXPECT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), 0);
    }
    VeskDisableSecurity();
    VeskFreeCredentials(&VeskStoredCredentials());
    QList<QJsonObject> log = newRedfish();
    // The only entry is the GET, which carries the token obtained from the channel.
    ASSERT_EQ(log.size(), 1) << "no session POST and no DELETE of a channel session";
    EXPECT_EQ(log[0].value("secure").toString(), "rsa");
    EXPECT_EQ(log[0].value("status").toInt(), 200);
}

TEST_F(Redfish, AnUnprintableChannelTokenFailsTheLogin)
{
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "secret"}}}}));
    ASSERT_TRUE(s_sim->fault("unprintable_token"));
    VeskEnableSecurity();
    // Declared outside the scope so that it can be checked after the client is gone and security
    // is off again.
    int result;
    {
        redfish::Client client;
        ASSERT_EQ(client.SetServerName("LOCAL:"), 0);
        result = client.Login("admin", "secret");
        // The rejected token is not kept, so a later request could not send it by mistake.
        EXPECT_EQ(client.AuthToken().Length(), 0u);
    }
    VeskDisableSecurity();
    VeskFreeCredentials(&VeskStoredCredentials());
    EXPECT_EQ(result, TALRIX_RC_AccessDenied);
    EXPECT_TRUE(newRedfish().isEmpty()) << "the token never travels as a header";
}

TEST_F(Redfish, A308AnswerIsSentAgainToItsLocation)
{
    redfish::Client client;
    login(client);
    // The 308 names the request's own path as an absolute URL.
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/"}, {"status", 308}}));
    redfish::Response response;
    // The caller sees only the final answer: the 308 is neither reported as an HTTP error nor left
    // in the response.
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(response.body.Text()).object().value("@odata.id").toString(), "/redfish/v1/");
    QList<QJsonObject> log = newRedfish().mid(1); // after the session POST
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].value("status").toInt(), 308);
    EXPECT_EQ(log[1].value("status").toInt(), 200);
    EXPECT_EQ(log[1].value("path").toString(), "/redfish/v1/");
    EXPECT_EQ(header(log[1], "X-Auth-Token"), "********") << "the re-sent request keeps its headers";
}

} // namespace
