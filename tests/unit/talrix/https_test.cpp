#include "controllertest.h"
#include "fixture.h"
#include "loopback.h"

#include "credentials.h"
#include "httpclient.h"
#include "publickeycontext.h"
#include "redfishclient.h"
#include "talrixrc.h"

#include <QProcess>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The port the SMBIOS fixture announces and the simulator's front end listens on.
const int kPort = 8443;
const char kServiceRoot[] = "/redfish/v1/";

std::string text(const talrix::String &s)
{
    return std::string(s.Text(), s.Length());
}

QJsonObject scenario()
{
    return {{"https", QJsonObject{{"port", kPort}}},
            {"users", QJsonObject{{"admin", QJsonObject{{"password", "secret"}}},
                                  {"certuser", QJsonObject{{"certificate", QString(readFixture("client-cert.pem"))}}}}},
            {"redfish", QJsonObject{{"/redfish/v1/Managers/1/", QJsonObject{{"Id", "1"}, {"Name", "Manager"}}}}}};
}

bool importKeyPair(talrix::crypto::PublicKeyContext &context, const char *certificateFile, const char *keyFile)
{
    QByteArray certificate = readFixture(certificateFile), key = readFixture(keyFile);
    return context.ImportCertificate(reinterpret_cast<const uint8_t *>(certificate.constData()),
                                     size_t(certificate.size())) == 0 &&
           context.ImportPrivateKey(reinterpret_cast<const uint8_t *>(key.constData()), size_t(key.size()),
                                    nullptr) == 0;
}

bool waitForPort(int port)
{
    for (int i = 0; i < 250; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (up)
            return true;
        QThread::msleep(20);
    }
    return false;
}

class Https : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The host's SMBIOS table announces the controller's Redfish service on loopback.
        ASSERT_EQ(QProcess::execute("/usr/bin/python3", {TAMSEL_SOURCE_DIR "/sim/smbiosfixture.py",
                                                         "/vmfs/devices/char/mem/smbios", "--address", "127.0.0.1",
                                                         "--port", QString::number(kPort)}),
                  0);
        s_sim = new SimController(1, scenario());
        VeskInitialize(nullptr);
        VeskDisableSecurity();
    }
    static void TearDownTestSuite()
    {
        VeskTerminate();
        delete s_sim;
        s_sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim->isRunning());
        ASSERT_TRUE(s_sim->control({{"op", "reset"}}).value("ok").toBool());
        m_logStart = SimController::redfishRequests().size();
    }

    static int handshakes() { return s_sim->control({{"op", "https"}}).value("handshakes").toInt(); }
    QList<QJsonObject> newRedfish() const { return SimController::redfishRequests().mid(m_logStart); }
    static bool setHttps(const QJsonObject &settings)
    {
        QJsonObject value = settings;
        if (!value.contains("port"))
            value.insert("port", kPort);
        return s_sim->set("https", value);
    }
    // Opens the client on url and sends a GET of the service root.
    static int sendRootRequest(talrix::HttpClient &http, const char *url)
    {
        if (int result = http.Open(url))
            return result;
        redfish::Request request;
        request.method.Assign("GET");
        request.path.Assign(kServiceRoot);
        return http.SendRequest(request);
    }
    static int get(talrix::HttpClient &http, const char *path, redfish::Response &response)
    {
        redfish::Request request;
        request.method.Assign("get");
        request.path.Assign(path);
        if (int result = http.SendRequest(request))
            return result;
        return http.ReceiveResponse(response);
    }

    static SimController *s_sim;
    int m_logStart = 0;
};

SimController *Https::s_sim = nullptr;

TEST_F(Https, TheVirtualInterfaceServesWhatTheLocalTransportServes)
{
    redfish::Client network;
    ASSERT_EQ(network.SetServerName("vnic:"), 0);
    ASSERT_EQ(network.Login("admin", "secret"), 0);
    EXPECT_EQ(network.AuthToken().Length(), 32u);
    redfish::Client local("local:");
    ASSERT_EQ(local.Login("admin", "secret"), 0);
    for (const char *path : {kServiceRoot, "/redfish/v1/Managers/1/", "/redfish/v1/SessionService/?$expand=."}) {
        SCOPED_TRACE(path);
        redfish::Response overHttps, overChannel;
        ASSERT_EQ(network.Transaction("GET", path, nullptr, nullptr, 0, overHttps), 0);
        ASSERT_EQ(local.Transaction("GET", path, nullptr, nullptr, 0, overChannel), 0);
        EXPECT_EQ(overHttps.status, 200);
        EXPECT_EQ(text(overHttps.body), text(overChannel.body));
        EXPECT_EQ(text(overHttps.headers.GetValue("ETag")), text(overChannel.headers.GetValue("ETag")));
    }
    redfish::Response refused;
    EXPECT_EQ(network.Transaction("PATCH", "/redfish/v1/Managers/1/", nullptr, "{}", 2, refused),
              TALRIX_RC_HttpErrorStatus);
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(network.Logout(), 0);

    QList<QJsonObject> overTls;
    for (const QJsonObject &entry : newRedfish())
        if (entry.value("secure").toString() == "tls")
            overTls << entry;
    ASSERT_EQ(overTls.size(), 6);
    EXPECT_EQ(overTls[0].value("method").toString(), "POST");
    EXPECT_EQ(overTls[0].value("path").toString(), "/redfish/v1/SessionService/Sessions/");
    EXPECT_EQ(overTls[0].value("status").toInt(), 201);
    const QJsonObject &read = overTls[1];
    EXPECT_EQ(SimController::header(read, "Host"), "127.0.0.1");
    EXPECT_EQ(SimController::header(read, "Accept"), "*/*");
    EXPECT_EQ(SimController::header(read, "Accept-Encoding"), "identity");
    EXPECT_EQ(SimController::header(read, "Connection"), "Keep-Alive");
    EXPECT_EQ(SimController::header(read, "User-Agent"), "libtalrix/2.1.0.0 (VMware)");
    EXPECT_EQ(SimController::header(read, "X-Auth-Token"), "********");
    EXPECT_EQ(SimController::header(overTls[4], "Content-Type"), "application/json") << "the request's type wins";
    EXPECT_EQ(overTls[5].value("method").toString(), "DELETE");
    EXPECT_EQ(overTls[5].value("status").toInt(), 204);
    EXPECT_EQ(handshakes(), 1) << "one kept-alive connection carries every request";
}

TEST_F(Https, NamespaceWritesOverTheNetworkAreSeenOverTheChannel)
{
    redfish::Client network;
    ASSERT_EQ(network.SetServerName("vnic:"), 0);
    ASSERT_EQ(network.Login("admin", "secret"), 0);
    redfish::Client local("local:");
    ASSERT_EQ(local.Login("admin", "secret"), 0);
    talrix::HttpHeaders provider;
    provider.Add("X-VARQ-JEX-PROVIDER-ID", "TAMSEL-PROVIDER");
    const std::string registration = R"({"Name":"Tamsel"})";
    const std::string page = R"({"ServiceVersion":"4.2.0.","StagingDirectory":"/tmp/stagingdirectory"})";
    const char path[] = "/redfish/v1/Systems/1/UlvaanTamsel/";

    redfish::Response answer;
    ASSERT_EQ(network.Transaction("POST", "/redfish/v1/Providers/", &provider, registration.c_str(),
                                  registration.size(), answer),
              0);
    EXPECT_EQ(answer.status, 201);
    ASSERT_EQ(network.Transaction("PUT", path, &provider, page.c_str(), page.size(), answer), 0);
    EXPECT_EQ(answer.status, 200);
    const std::string written = text(answer.headers.GetValue("ETag"));

    redfish::Response overChannel;
    ASSERT_EQ(local.Transaction("GET", path, nullptr, nullptr, 0, overChannel), 0);
    EXPECT_EQ(text(overChannel.body), page);
    EXPECT_EQ(text(overChannel.headers.GetValue("ETag")), written);

    const std::string patch = R"({"StagingDirectory":"/vmfs/volumes/datastore1/staging"})";
    ASSERT_EQ(network.Transaction("PATCH", path, &provider, patch.c_str(), patch.size(), answer), 0);
    ASSERT_EQ(local.Transaction("GET", path, nullptr, nullptr, 0, overChannel), 0);
    EXPECT_EQ(text(overChannel.body),
              R"({"ServiceVersion":"4.2.0.","StagingDirectory":"/vmfs/volumes/datastore1/staging"})");
    EXPECT_NE(text(overChannel.headers.GetValue("ETag")), written);
    EXPECT_EQ(network.Logout(), 0);
    EXPECT_EQ(local.Logout(), 0);
}

TEST_F(Https, BasicAndTokenAuthentication)
{
    struct Case {
        const char *url;
        int status;
    } cases[] = {{"https://admin:secret@localhost:8443/", 200}, {"https://admin:wrong@localhost:8443/", 401},
                 {"https://localhost:8443/", 401}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        talrix::HttpClient http;
        ASSERT_EQ(http.Open(c.url), 0);
        redfish::Response response;
        EXPECT_EQ(get(http, "/redfish/v1/SessionService/", response), 0);
        EXPECT_EQ(response.status, c.status);
    }
    QList<QJsonObject> log = newRedfish();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(SimController::header(log[0], "Authorization"), "********");
    EXPECT_EQ(SimController::header(log[0], "Host"), "localhost");
    EXPECT_TRUE(SimController::header(log[2], "Authorization").isEmpty());

    redfish::Client session("vnic:");
    ASSERT_EQ(session.Login("admin", "secret"), 0);
    CREDENTIALS token = {};
    token.type = VESK_CredentialType_SessionToken;
    std::strcpy(token.token, session.AuthToken().Text());
    talrix::HttpClient http;
    ASSERT_EQ(http.Open("https://127.0.0.1:8443"), 0);
    ASSERT_EQ(http.UseCredentials(&token), 0);
    http.SetHeader("X-Trace", "first");
    http.SetHeader("X-Trace", "second");
    redfish::Response response;
    EXPECT_EQ(get(http, kServiceRoot, response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(SimController::header(SimController::redfishRequests().last(), "X-Auth-Token"), "********");
    EXPECT_EQ(SimController::header(SimController::redfishRequests().last(), "X-Trace"), "second") << "a default header is replaced";
}

TEST_F(Https, CertificateLogin)
{
    talrix::crypto::PublicKeyContext known;
    ASSERT_TRUE(importKeyPair(known, "client-cert.pem", "client-key.pem"));
    CREDENTIALS credentials = {};
    credentials.type = VESK_CredentialType_PublicKey;
    credentials.keyContext = &known;
    {
        redfish::Client client("vnic:");
        ASSERT_EQ(client.Login(&credentials), 0);
        EXPECT_EQ(client.AuthToken().Length(), 32u);
        // The session's last segment comes in capitals and is kept in lower case.
        QString location = client.Location().Text();
        EXPECT_TRUE(location.startsWith("/redfish/v1/SessionService/Sessions/")) << location.toStdString();
        EXPECT_TRUE(location.endsWith("/"));
        EXPECT_EQ(location.section('/', -2, -2), location.section('/', -2, -2).toLower());
        redfish::Response response;
        EXPECT_EQ(client.Transaction("GET", kServiceRoot, nullptr, nullptr, 0, response), 0);
    } // logs out through the lower-cased path
    QList<QJsonObject> log = newRedfish();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].value("path").toString(), "/html/login_cert.html");
    EXPECT_EQ(log[0].value("status").toInt(), 200);
    EXPECT_EQ(log[2].value("method").toString(), "DELETE");
    EXPECT_EQ(log[2].value("status").toInt(), 204);

    // A connection without a certificate gets no session; an unknown certificate no answer
    // (under TLS 1.3 the server refuses it after the client's side of the handshake is done).
    talrix::HttpClient http;
    ASSERT_EQ(http.Open("https://127.0.0.1:8443"), 0);
    redfish::Response response;
    EXPECT_EQ(get(http, "/html/login_cert.html", response), 0);
    EXPECT_EQ(response.status, 401);
    talrix::crypto::PublicKeyContext unknown;
    ASSERT_TRUE(importKeyPair(unknown, "ec-cert.pem", "ec-key.pem"));
    credentials.keyContext = &unknown;
    redfish::Client stranger("vnic:");
    EXPECT_EQ(stranger.Login(&credentials), TALRIX_RC_IOError);
}

TEST_F(Https, KeepAliveChunkedAnswersAndClosedConnections)
{
    struct Case {
        const char *name;
        QJsonObject settings;
        int handshakes;
    } cases[] = {
        {"kept alive", {}, 1},
        {"chunked in odd sizes", {{"chunk_size", 7}}, 1},
        {"closed after every answer", {{"keep_alive", false}}, 3},
    };
    std::string expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s_sim->control({{"op", "reset"}}).value("ok").toBool());
        ASSERT_TRUE(setHttps(c.settings));
        talrix::HttpClient http;
        ASSERT_EQ(http.Open("https://admin:secret@localhost:8443"), 0);
        for (int i = 0; i < 3; ++i) {
            redfish::Response response;
            ASSERT_EQ(get(http, kServiceRoot, response), 0);
            EXPECT_EQ(response.status, 200);
            if (expected.empty())
                expected = text(response.body);
            EXPECT_EQ(text(response.body), expected);
        }
        EXPECT_EQ(handshakes(), c.handshakes);
    }
}

TEST_F(Https, RefusedServersGetNoRequest)
{
    struct Case {
        const char *name;
        QJsonObject settings;
        const char *url;
        int result;
    } cases[] = {
        {"another CA", {{"certificate", "other_ca"}}, "https://localhost:8443/", TALRIX_RC_CannotConnect},
        {"expired", {{"certificate", "expired"}}, "https://localhost:8443/", TALRIX_RC_CannotConnect},
        {"another host name", {{"certificate", "wrong_name"}}, "https://localhost:8443/", TALRIX_RC_CannotConnect},
        {"weak suites only", {{"ciphers", "weak"}}, "https://localhost:8443/", TALRIX_RC_CannotConnect},
        {"an address is not checked against names", {{"certificate", "wrong_name"}}, "https://127.0.0.1:8443/", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s_sim->control({{"op", "reset"}}).value("ok").toBool());
        ASSERT_TRUE(setHttps(c.settings));
        int start = SimController::redfishRequests().size();
        talrix::HttpClient http;
        EXPECT_EQ(sendRootRequest(http, c.url), c.result);
        redfish::Response response;
        EXPECT_EQ(http.ReceiveResponse(response), c.result ? TALRIX_RC_InvalidOperation : 0);
        EXPECT_EQ(SimController::redfishRequests().size() - start, c.result ? 0 : 1) << "a refused server is sent nothing";
        EXPECT_EQ(handshakes(), c.result ? 0 : 1);
    }
}

TEST_F(Https, TrustComesFromEitherControllerCaFileElseTheSystemStore)
{
    const QString ostrel = "/etc/ostrel-ca.pem", bmc = "/etc/bmc-ca.pem";
    QFile written(ostrel);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray authorities = written.readAll();
    written.close();
    struct Case {
        const char *name;
        const char *file; // where the test CA is; null: nowhere
        int result;
    } cases[] = {{"the second file", "/etc/bmc-ca.pem", 0}, {"neither file", nullptr, TALRIX_RC_CannotConnect}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ostrel);
        QFile::remove(bmc);
        if (c.file)
            writeTestFile(c.file, authorities);
        talrix::HttpClient http;
        ASSERT_EQ(http.Open("https://localhost:8443"), 0);
        redfish::Request request;
        request.method.Assign("GET");
        request.path.Assign(kServiceRoot);
        EXPECT_EQ(http.SendRequest(request), c.result);
    }
    QFile::remove(bmc); // the next reset writes the first file again
}

TEST_F(Https, OpenAndOneExchangeAtATime)
{
    talrix::HttpClient http;
    redfish::Request request;
    request.method.Assign("GET");
    request.path.Assign(kServiceRoot);
    redfish::Response response;
    EXPECT_EQ(http.SendRequest(request), TALRIX_RC_NotConnected);
    EXPECT_EQ(http.Open("ftp://localhost/"), TALRIX_RC_InvalidDataFormat);
    EXPECT_EQ(http.Open("https:///path"), TALRIX_RC_InvalidServerName);
    EXPECT_EQ(http.Open("https://host:0/"), TALRIX_RC_InvalidServerName);
    // Port 443 always speaks TLS, whatever the scheme says.
    ASSERT_TRUE(setHttps({{"port", 443}}));
    ASSERT_EQ(http.Open("http://admin:secret@localhost:443/"), 0);
    EXPECT_EQ(http.ReceiveResponse(response), TALRIX_RC_InvalidOperation);
    ASSERT_EQ(http.SendRequest(request), 0);
    EXPECT_EQ(http.SendRequest(request), TALRIX_RC_InvalidOperation);
    ASSERT_EQ(http.ReceiveResponse(response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(handshakes(), 1);
    ASSERT_TRUE(setHttps({}));

    redfish::Client nowhere;
    EXPECT_EQ(nowhere.SetServerName("https://localhost:1/"), 0) << "attached even when nothing answers";
    EXPECT_EQ(nowhere.Transaction("GET", kServiceRoot, nullptr, nullptr, 0, response), TALRIX_RC_CannotConnect);
    redfish::Client unopened;
    ASSERT_EQ(unopened.SetServerName("https://localhost:99999/"), 0);
    EXPECT_EQ(unopened.Transaction("GET", kServiceRoot, nullptr, nullptr, 0, response), TALRIX_RC_NotConnected);
}

TEST_F(Https, BreaksInTheRequestLineAreRefusedBeforeAnyByteIsSent)
{
    for (const char *url : {"https://local host:8443/", "https://localhost\r\nX: 1/", "https://local\thost/"}) {
        talrix::HttpClient http;
        EXPECT_NE(http.Open(url), 0) << url;
    }
    for (const char *path : {"/redfish/v1/ HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /", "/redfish\n/v1/",
                             "/redfish\r/v1/", "/redfish\t/v1/", "/redfish\x7f/v1/"}) {
        SCOPED_TRACE(path);
        talrix::HttpClient http;
        ASSERT_EQ(http.Open("https://localhost:8443/"), 0);
        redfish::Request request;
        request.method.Assign("GET");
        request.path.Assign(path);
        EXPECT_EQ(http.SendRequest(request), TALRIX_RC_InvalidParameter);
    }
    EXPECT_EQ(handshakes(), 0) << "not even a connection";
    EXPECT_TRUE(newRedfish().isEmpty());
}

TEST_F(Https, AnAddressIsCheckedAgainstTheCertificateWhenTheSystemStoreDecides)
{
    const QString ostrel = "/etc/ostrel-ca.pem", bmc = "/etc/bmc-ca.pem", system = "/tmp/system-ca.pem";
    QFile written(ostrel);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    writeTestFile(system, written.readAll());
    written.close();
    QFile::remove(ostrel);
    QFile::remove(bmc);
    setenv("SSL_CERT_FILE", system.toUtf8().constData(), 1);
    struct Case {
        const char *certificate;
        const char *url;
        int result;
    } cases[] = {
        {"wrong_name", "https://127.0.0.1:8443/", TALRIX_RC_CannotConnect},
        {"good", "https://127.0.0.1:8443/", 0},
        {"wrong_name", "https://localhost:8443/", TALRIX_RC_CannotConnect},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " " + c.url);
        ASSERT_TRUE(setHttps({{"certificate", c.certificate}}));
        QFile::remove(ostrel);
        talrix::HttpClient http;
        EXPECT_EQ(sendRootRequest(http, c.url), c.result);
    }
    unsetenv("SSL_CERT_FILE");
    QFile::remove(system);
}

// A peer that takes the connection and then does nothing: each step gives up after the time-out.
TEST(HttpClient, APeerThatNeverAnswersTimesOut)
{
    const int kShortMs = 300;
    uint16_t port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    const std::string base = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char *label;
        std::string url;
        size_t bodyBytes;
        bool sent; // the request goes out and the answer never comes
    } cases[] = {
        {"the handshake", "https://" + base + "/", 0, false},
        {"the answer", "http://" + base + "/", 0, true},
        {"a write the peer never reads", "http://" + base + "/", size_t(64) << 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<int> accepted{-1};
        // Accepted and held open, never read from, until the client has given up.
        std::thread peer([listener, &accepted] { accepted = accept(listener, nullptr, nullptr); });
        talrix::HttpClient http;
        http.SetTimeout(kShortMs);
        ASSERT_EQ(http.Open(c.url.c_str()), 0);
        redfish::Request request;
        request.method.Assign("PUT");
        request.path.Assign("/");
        std::string body(c.bodyBytes, 'b');
        request.body.Assign(body.data(), body.size());
        const auto start = std::chrono::steady_clock::now();
        int result = http.SendRequest(request);
        EXPECT_EQ(result == 0, c.sent);
        if (result == 0) {
            redfish::Response response;
            result = http.ReceiveResponse(response);
        }
        EXPECT_EQ(result, TALRIX_RC_IOError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        peer.join();
        close(accepted);
    }
    close(listener);
}

TEST(HttpClient, APeerThatHangsUpMidRequestIsAFailureNotASignal)
{
    uint16_t port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    std::thread peer([listener] {
        int fd = accept(listener, nullptr, nullptr);
        char head[64];
        (void)!read(fd, head, sizeof head);
        close(fd);
    });
    talrix::HttpClient http;
    ASSERT_EQ(http.Open(("http://127.0.0.1:" + std::to_string(port)).c_str()), 0);
    redfish::Request request;
    request.method.Assign("PUT");
    request.path.Assign("/");
    std::string body(64 << 20, 'b'); // far more than the socket buffers hold
    request.body.Assign(body.data(), body.size());
    EXPECT_EQ(http.SendRequest(request), TALRIX_RC_IOError);
    peer.join();
    close(listener);
}

// A password of the URL goes only over TLS: over plain TCP the client refuses before it connects.
TEST(HttpClient, CredentialsInAUrlWithoutTlsAreRefused)
{
    uint16_t port = 0;
    const int listener = listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (const std::string &url : {"http://admin:secret@" + address + "/", "http://admin@" + address + "/"}) {
        SCOPED_TRACE(url);
        talrix::HttpClient http;
        EXPECT_EQ(http.Open(url.c_str()), TALRIX_RC_InvalidParameter);
        redfish::Request request;
        request.method.Assign("GET");
        request.path.Assign("/");
        EXPECT_EQ(http.SendRequest(request), TALRIX_RC_NotConnected);
    }
    pollfd waiting = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "nobody connected";
    close(listener);
}

// The request head a plain-TCP peer receives; it answers 200 and closes.
std::string serveOnce(int listener)
{
    const int fd = accept(listener, nullptr, nullptr);
    std::string head;
    if (fd < 0)
        return head;
    char block[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0)
            break;
        head.append(block, size_t(got));
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    (void)!write(fd, answer, sizeof answer - 1);
    close(fd);
    return head;
}

// A password or a session token leaves the client only over TLS, whichever way it came: a
// request over plain TCP with one is refused before the client connects, and a new URL forgets
// the credentials of the one before.
TEST(HttpClient, CredentialsLeaveOnlyOverTls)
{
    CREDENTIALS password = {};
    password.type = VESK_CredentialType_UserAndPassword;
    password.userName = const_cast<char *>("admin");
    password.password = const_cast<char *>("secret");
    CREDENTIALS token = {};
    token.type = VESK_CredentialType_SessionToken;
    std::strcpy(token.token, "the-session-token");
    struct Case {
        const char *name;
        const CREDENTIALS *given;
        const char *earlierUrl;
        bool sent;
    } cases[] = {
        {"a password given, then http", &password, nullptr, false},
        {"a password of an https URL, then http", nullptr, "https://admin:secret@127.0.0.1/", true},
        {"a token given, then http", &token, nullptr, false},
        {"no credentials", nullptr, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = 0;
        const int listener = listenOnLoopback(port);
        ASSERT_GE(listener, 0);
        talrix::HttpClient http;
        http.SetTimeout(5000);
        if (c.given)
            ASSERT_EQ(http.UseCredentials(c.given), 0);
        if (c.earlierUrl)
            ASSERT_EQ(http.Open(c.earlierUrl), 0);
        ASSERT_EQ(http.Open(("http://127.0.0.1:" + std::to_string(port) + "/").c_str()), 0);
        std::string head;
        std::thread peer;
        if (c.sent)
            peer = std::thread([listener, &head] { head = serveOnce(listener); });
        redfish::Request request;
        request.method.Assign("GET");
        request.path.Assign("/");
        const int result = http.SendRequest(request);
        EXPECT_EQ(result, c.sent ? 0 : TALRIX_RC_InvalidParameter);
        if (c.sent) {
            redfish::Response response;
            if (result == 0)
                EXPECT_EQ(http.ReceiveResponse(response), 0);
            else
                shutdown(listener, SHUT_RDWR); // ends the peer's wait
            peer.join();
            EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
            EXPECT_EQ(head.find("X-Auth-Token"), std::string::npos) << head;
        } else {
            pollfd waiting = {listener, POLLIN, 0};
            EXPECT_EQ(poll(&waiting, 1, 0), 0) << "nobody connected";
        }
        close(listener);
    }
}

// Peers nobody here wrote: curl against the simulator, the client against
// openssl's test server and python's plain HTTP server.
TEST_F(Https, CrossChecksWithOtherImplementations)
{
    redfish::Client client("vnic:");
    ASSERT_EQ(client.Login("admin", "secret"), 0);
    redfish::Response ours;
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1/Managers/1/", nullptr, nullptr, 0, ours), 0);
    QProcess curl;
    curl.start("curl", {"-sS", "--fail", "--cacert", SimController::stateDir() + "/https-ca.pem", "-H",
                        QString("X-Auth-Token: ") + client.AuthToken().Text(),
                        "https://localhost:8443/redfish/v1/Managers/1/"});
    ASSERT_TRUE(curl.waitForFinished(20000));
    EXPECT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    EXPECT_EQ(curl.readAllStandardOutput().toStdString(), text(ours.body));

    struct Server {
        const char *program;
        QStringList arguments;
        int port;
        const char *url;
    } servers[] = {
        {"openssl",
         {"s_server", "-quiet", "-accept", "127.0.0.1:4433", "-www", "-cert",
          SimController::stateDir() + "/https-good-cert.pem", "-key", SimController::stateDir() + "/https-key.pem"},
         4433,
         "https://localhost:4433/"},
        {"/usr/bin/python3", {"-m", "http.server", "--bind", "127.0.0.1", "--directory", "/opt", "8080"}, 8080,
         "http://127.0.0.1:8080/"},
    };
    for (const Server &s : servers) {
        SCOPED_TRACE(s.program);
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(s.program, s.arguments);
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(waitForPort(s.port));
        talrix::HttpClient http;
        ASSERT_EQ(http.Open(s.url), 0);
        redfish::Response response;
        EXPECT_EQ(get(http, "/", response), 0);
        EXPECT_EQ(response.status, 200);
        server.kill();
        server.waitForFinished();
    }
}

} // namespace
