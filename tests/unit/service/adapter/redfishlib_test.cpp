/*
 * Checks CRedfishLib, which turns an operation name and a link into a request and its answer into
 * a result code. The first tests call its static functions with plain values and need no
 * controller. The RedfishLib tests then run a whole layer against the simulator: it opens a
 * session, adds headers, logs in again once when a result calls for it, and ends the session when
 * it is destroyed. BLOB commands and component downloads go through the same call but give no HTTP
 * status.
 */
#include "adaptertest.h"

#include "fixture.h"
#include "redfishlib.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>

namespace {

// Ties the planted channel error to the BLOB command. With another number the fault would miss the
// request, and the cases that expect 125 or 128 would fail.
const int kBlobCommand = 0x011C;

// A 200 for "rawget" must hold an object, so "[]" gives 23, but "RawGet" skips that check because
// the comparison minds letter case. The other operations may have an empty body. Statuses without
// a code of their own, such as 302 and 0, give 32. The BLOB and download operations give 0
// whatever the status, in either letter case.
TEST(RedfishLibMaps, HttpStatusToResult)
{
    struct Case {
        const char *operation;
        int status;
        const char *body;
        int result;
    } cases[] = {
        {"rawget", 200, "{}", 0},      {"rawget", 200, "[]", 23},    {"RawGet", 200, "[]", 0},
        {"rawpost", 201, "", 0},       {"rawpost", 204, "", 20},     {"rawput", 400, "", 21},
        {"rawget", 401, "", 22},       {"rawget", 404, "", 72},      {"rawpatch", 412, "", 17},
        {"rawpost", 415, "", 99},      {"rawget", 500, "", 18},      {"rawpost", 302, "", 32},
        {"rawget", 0, "", 32},         {"ULVAANGOOEY", 500, "", 0},  {"downloadcomp", 0, "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CRedfishLib::validateOutput(c.operation, c.status, c.body), c.result) << c.operation << c.status;
}

// Three library codes have results of their own. The remaining non-zero codes tried here,
// including the positive 5, become 1.
TEST(RedfishLibMaps, LibraryCodeToResult)
{
    const int table[][2] = {{0, 0}, {-13, 128}, {-8, 125}, {-5, 124}, {-1, 1}, {-12, 1}, {-34, 1}, {5, 1}};
    for (const auto &row : table)
        EXPECT_EQ(CRedfishLib::mapClientError(row[0]), row[1]) << row[0];
}

// The weak mark before the first quote is dropped with the quotes, so W/"1a2b" gives 1a2b. A text
// without quotes is returned whole.
TEST(RedfishLibMaps, EtagIsTheTextBetweenTheFirstTwoQuotes)
{
    const char *table[][2] = {{"W/\"1a2b\"", "1a2b"}, {"\"abc\"", "abc"}, {"17", "17"}, {"", ""}};
    for (const auto &row : table)
        EXPECT_EQ(CRedfishLib::cutEtag(row[0]), row[1]) << row[0];
}

// Results 22 and 124 ask for a login even without credentials in Production. An access denial,
// 125, does not when there are no credentials to try. A channel failure, 128, is not repeated in
// Production without credentials. Success and a missing resource do not lead to a login even with
// credentials.
TEST(RedfishLibMaps, WhichResultsCallForANewLogin)
{
    struct Case {
        int result;
        bool credentials;
        bool production;
        bool login;
    } cases[] = {
        {22, false, true, true},   {124, false, true, true}, {125, false, false, false}, {125, true, true, true},
        {128, false, true, false}, {128, true, false, true}, {72, true, false, false},   {0, true, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CRedfishLib::needsNewLogin(c.result, c.credentials, c.production), c.login) << c.result;
}

// Option names match in either letter case. A list needs just the namespace, a delete also the
// key, and a read or write the file as well. The outputs are set even when the line is refused, so
// a caller must go by the return value.
TEST(RedfishLibBlob, CommandLineArguments)
{
    struct Case {
        const char *line;
        bool valid;
        const char *nameSpace;
        const char *key;
        const char *file;
    } cases[] = {
        {"--list --namespace tmp", true, "tmp", "", ""},
        {"--delete --key k1 --namespace tmp", true, "tmp", "k1", ""},
        {"--read --key k1 --namespace tmp -f /tmp/out", true, "tmp", "k1", "/tmp/out"},
        {"--read --key k1 --namespace tmp", false, "tmp", "k1", ""},
        {"--LIST --NAMESPACE tmp", true, "tmp", "", ""},
        {"--list --namespace ", false, "", "", ""},
        // Two blanks leave an empty piece where the key would be.
        {"--read --key  k1 --namespace tmp -f x", false, "tmp", "", "x"},
        // Keys that would name another place once joined to a directory.
        {"--write --key ../x --namespace tmp -f /tmp/in", false, "tmp", "../x", "/tmp/in"},
        {"--delete --key a/b --namespace tmp", false, "tmp", "a/b", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Starting with "stale" shows that an option missing from the line empties its output and
        // does not leave the old text.
        QString nameSpace = "stale", key = "stale", file = "stale";
        EXPECT_EQ(CRedfishLib::parseBlobArguments(c.line, nameSpace, key, file), c.valid);
        EXPECT_EQ(nameSpace, c.nameSpace);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(file, c.file);
    }
}

// The text has to name a generation of at least 4 and a version with two decimals: "2.10" parses,
// "2.1" does not. On failure the outputs keep the caller's values, here -1. An empty text fails
// too, but without a warning.
TEST(RedfishLibVersion, VersionText)
{
    LogRecords records;
    struct Case {
        const char *text;
        int result;
        int generation;
        float version;
        int warnings;
    } cases[] = {
        {"Ostrel 5 version 2.10 (07/21/2024)", 0, 5, 2.10f, 0},
        {"Ostrel 4 version 2.30", 0, 4, 2.30f, 0},
        {"Ostrel 3 version 2.30", 1, -1, -1, 1},
        {"Ostrel 5 version 2.1", 1, -1, -1, 1},
        {"", 1, -1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int generation = -1;
        float version = -1;
        EXPECT_EQ(CRedfishLib::parseFirmwareVersion(c.text, generation, version), c.result);
        EXPECT_EQ(generation, c.generation);
        EXPECT_FLOAT_EQ(version, c.version);
        EXPECT_EQ(LogRecords::count(records.take(), "WARN", "Unable to get firmwareversion"), c.warnings);
    }
}

class RedfishLib : public AdapterTest
{
protected:
    // Calls of the operation since the test began, as the layer logged them.
    static int calls(const QStringList &records, const QString &operation, const QString &link)
    {
        return LogRecords::count(records, "INFO",
                                 QString("In executeRedfishCall(), the operation is %1 the link is %2")
                                     .arg(operation, link));
    }
};

TEST_F(RedfishLib, ProviderHeaderOnlyOnWritesAndODataOnlyWithTheRedfishSet)
{
    for (bool provider : {true, false}) {
        SCOPED_TRACE(provider);
        // The simulator has to speak the set the layer is made for: provider true means the
        // Redfish set, false the legacy one.
        ASSERT_TRUE(s_sim->set("legacy", !provider));
        m_redfishStart = SimController::redfishRequests().size();
        {
            CRedfishLib layer("", "", provider, "", "", "");
            QByteArray body;
            QString etag = "stale";
            ASSERT_EQ(layer.executeRedfishCall("rawget", "/redfish/v1/", "", body, etag, 0), 0);
            EXPECT_TRUE(body.startsWith("{"));
            EXPECT_EQ(etag.size(), 8) << etag.toStdString();
            EXPECT_EQ(layer.executeRedfishCall("rawpost", "/redfish/v1/", "{}", body, etag, 0), 32);
            EXPECT_EQ(layer.executeRedfishCall("rawdelete", "/redfish/v1/", "", body, etag, 0), 32);
            log().take();
            // An unknown operation fails before a request is made, which is why the list below has
            // five entries and not six.
            EXPECT_EQ(layer.executeRedfishCall("rawfetch", "/redfish/v1/", "", body, etag, 0), 1);
            EXPECT_EQ(LogRecords::count(log().take(), "ERROR",
                                        "The provided operation does not correspond to any of the existing calls"),
                      1);
        }
        const QList<QJsonObject> requests = newRedfish();
        ASSERT_EQ(requests.size(), 5) << "session, GET, POST, DELETE, the session's end";
        EXPECT_EQ(requests[0].value("body").toString(), "{\"UserName\":\"\",\"Password\":\"********\"}");
        const QString id = provider ? "TAMSEL-PROVIDER" : "ULVAANTAMSEL-PROVIDER";
        const QString odata = provider ? "4.0" : QString();
        // The session is opened before the legacy set's OData suppression takes effect.
        const QString expected[][2] = {{QString(), "4.0"}, {QString(), odata}, {id, odata}, {id, odata},
                                       {QString(), odata}};
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(SimController::header(requests[i], "X-VARQ-JEX-PROVIDER-ID"), expected[i][0]);
            EXPECT_EQ(SimController::header(requests[i], "OData-Version"), expected[i][1]);
        }
    }
}

TEST_F(RedfishLib, NewLoginAndOneRepeatOnSessionLoss)
{
    struct Case {
        int state;
        const char *user;
        uint32_t errorCode; // error answer to every BLOB command; 0: none
        int result;
        int calls;
    } cases[] = {
        {3, "", 0xFFFF0001, 128, 1},       // a channel failure in Production is not repeated
        {4, "", 0xFFFF0001, 128, 2},       // in High Security it is, once
        {3, "", 0xFFFF0004, 125, 1},       // access denied without credentials
        {4, "admin", 0xFFFF0004, 125, 2},  // and with them
        {4, "", 0, 22, 2},                 // no token in High Security: 401
        {4, "admin", 0, 0, 1},             // the channel login's token serves the request
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.user << " " << c.errorCode);
        ASSERT_TRUE(s_sim->clearFaults());
        ASSERT_TRUE(s_sim->set("security_state", c.state));
        ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "secret"}}}}));
        // A case in Production may have left channel security off for the whole process, and the
        // next High Security case must not start that way.
        VeskEnableSecurity();
        log().take();
        int result;
        {
            const QString user = c.user;
            // The layer logs in here, before the error is planted, so the fault strikes the
            // request and not the first login.
            CRedfishLib layer(user, user.isEmpty() ? "" : "secret", true, "", "", "");
            if (c.errorCode) {
                // The cast keeps the code a positive 64-bit number; a uint32_t matches no
                // QJsonValue constructor exactly and would be ambiguous.
                ASSERT_TRUE(s_sim->fault("error_response", {{"cmd", kBlobCommand}, {"code", qint64(c.errorCode)},
                                                            {"count", 0}}));
            }
            QByteArray body;
            QString etag;
            result = layer.executeRedfishCall("rawget", "/redfish/v1/", "", body, etag, 0);
            // Cleared while the layer still lives, so that its destructor can end the session
            // normally.
            ASSERT_TRUE(s_sim->clearFaults());
        }
        EXPECT_EQ(result, c.result);
        const QStringList records = log().take();
        // The layer logs the call again when it repeats it, so 2 means one repeat after a new
        // login.
        EXPECT_EQ(calls(records, "rawget", "/redfish/v1/"), c.calls);
        // The log was emptied before the layer was made, so this covers the login, the request and
        // the end of the session.
        EXPECT_FALSE(records.join('\n').contains("secret"));
    }
}

// The user is known by the certificate alone and the layer gets no name or password. Result 0 with
// a single GET shows that the first login was enough, since a request without a token would have
// been repeated after a 401.
TEST_F(RedfishLib, CertificateLoginInHighSecurity)
{
    const QString fixtures = TAMSEL_SOURCE_DIR "/tests/unit/talrix/fixtures/";
    QFile certificate(fixtures + "client-cert.pem");
    ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
    const QJsonObject user{{"certificate", QString(certificate.readAll())}};
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"operator", user}}));
    ASSERT_TRUE(s_sim->set("security_state", 4));
    CRedfishLib layer("", "", true, fixtures + "client-cert.pem", fixtures + "client-key.pem", "");
    QByteArray body;
    QString etag;
    EXPECT_EQ(layer.executeRedfishCall("rawget", "/redfish/v1/", "", body, etag, 0), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Passing available Ostrel certificate to login"), 1);
    const QList<QJsonObject> gets = newRedfish("GET");
    ASSERT_EQ(gets.size(), 1);
    EXPECT_NE(gets[0].value("secure").toString(), "none");
}

// A status answer of "Production" after a higher state does not switch channel security off.
TEST_F(RedfishLib, NoDowngradeAfterAHigherSecurityState)
{
    ASSERT_TRUE(s_sim->set("security_state", 4));
    // Made while the controller reports High Security; the layer remembers that state, and the
    // later answer of Production is measured against it.
    CRedfishLib layer("", "", true, "", "", "");
    ASSERT_TRUE(s_sim->set("security_state", 3));
    log().take();
    layer.reloginIfNeeded();
    EXPECT_EQ(VeskIsSecurityDisabled(), 0);
    EXPECT_EQ(
        LogRecords::count(log().take(), "WARN",
                          "Ostrel reported Production mode after a higher security mode; channel security stays on"),
        1);
    // The memory belongs to the layer, not to the process: the new one switches channel security
    // off although the first layer still exists.
    CRedfishLib fresh("", "", true, "", "", "");
    EXPECT_EQ(VeskIsSecurityDisabled(), 1) << "a layer that never saw more believes Production";
}

TEST_F(RedfishLib, ASessionAnswerWithoutTokenAndAWeakEtag)
{
    const QString sessions = "/redfish/v1/SessionService/Sessions/";
    // The login succeeds with 201 but brings no token, so the request gets a 401. The fault stays
    // for the second login, and the repeat fails the same way with 22.
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", sessions}, {"method", "POST"}, {"status", 201},
                                         {"body", QJsonObject()}, {"count", 0}}));
    {
        CRedfishLib layer("", "", true, "", "", "");
        QByteArray body;
        QString etag;
        EXPECT_EQ(layer.executeRedfishCall("rawget", "/redfish/v1/", "", body, etag, 0), 22);
        EXPECT_EQ(newRedfish("GET").size(), 2) << "one new login and one repeat";
    }
    ASSERT_TRUE(s_sim->clearFaults());
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", "/redfish/v1/Managers/1/"}, {"status", 200},
                                         {"body", QJsonObject{{"Id", "1"}}}, {"etag", "17"}}));
    CRedfishLib layer("", "", true, "", "", "");
    QByteArray body;
    QString etag;
    EXPECT_EQ(layer.executeRedfishCall("rawget", "/redfish/v1/Managers/1/", "", body, etag, 0), 0);
    EXPECT_EQ(etag, "17");
}

TEST_F(RedfishLib, RefusedBodiesAreLoggedWithCredentialsMasked)
{
    CRedfishLib layer("", "", true, "", "", "");
    QByteArray body;
    QString etag;
    log().take();
    EXPECT_EQ(layer.executeRedfishCall("rawput", "/redfish/v1/", "{\"UriBaseline\":\"http://u:topsecret@h/b.iso\"}",
                                       body, etag, 0),
              32);
    const QStringList records = log().take();
    EXPECT_FALSE(records.join('\n').contains("topsecret"));
    // The refused body is still logged, once, so masking must not be done by dropping the record.
    EXPECT_EQ(records.filter("Content provided for the Transaction is").size(), 1);
}

// The lines build on each other: k1 must be written before it is listed, read and deleted. The
// failed write of k2 must leave no object, so the list is "k1\n" alone. The failed read of k9
// names the same output file as the good read, and "hello" must still be in it at the end.
TEST_F(RedfishLib, BlobCommandLines)
{
    writeTestFile("/tmp/blob-in", "hello");
    QFile::remove("/tmp/blob-out");
    CRedfishLib layer("", "", true, "", "", "");
    QByteArray body;
    QString etag;
    // Gives the layer an ETag from a real HTTP answer, which the BLOB commands then have to hand
    // back unchanged.
    ASSERT_EQ(layer.executeRedfishCall("rawget", "/redfish/v1/", "", body, etag, 0), 0);
    const QString lastEtag = etag;

    struct Case {
        const char *line;
        int result;
        const char *body;
        const char *level;
        const char *message;
    } cases[] = {
        {"--write --key k1 --namespace tmp -f /tmp/blob-in", 0, "", nullptr, nullptr},
        {"--write --key k2 --namespace tmp -f /tmp/missing", 1, "", "ERROR", "Unable to read from file /tmp/missing"},
        {"--list --namespace tmp", 0, "k1\n", nullptr, nullptr},
        {"--read --key k1 --namespace tmp -f /tmp/blob-out", 0, "", nullptr, nullptr},
        {"--read --key k1 --namespace tmp", 1, "", "ERROR",
         "Cannot read from the blob, one of the argument value is empty"},
        {"--read --key k9 --namespace tmp -f /tmp/blob-out", 1, "", "ERROR", "BLOB Read failed for k9, error code = "},
        {"--delete --key k1 --namespace tmp", 0, "", "INFO", "Name k1 deleted from tmp"},
        {"--copy --key k1", 1, "", "ERROR", "--copy --key k1 is not a valid Blob operation, could not perform."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        body.clear();
        log().take();
        EXPECT_EQ(layer.executeRedfishCall("ulvaangooey", c.line, "", body, etag, 0), c.result);
        EXPECT_EQ(body, c.body);
        // No HTTP request was made: the ETag is the last HTTP answer's.
        EXPECT_EQ(etag, lastEtag);
        if (c.message) {
            const QStringList records = log().take();
            const QString wanted = QString("%1 %2").arg(c.level, c.message);
            // Compares the beginning only, because the record for k9 ends in an error code that
            // the table leaves open.
            EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                    [&](const QString &record) { return record.startsWith(wanted); }))
                << records.join('\n').toStdString();
        }
    }
    QFile out("/tmp/blob-out");
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), "hello");
    EXPECT_TRUE(s_sim->control({{"op", "blobs"}, {"namespace", "tmp"}}).value("objects").toArray().isEmpty());
}

// The link is the component's name and the content argument is the path of the file to write, not
// a request body. The operation name works in either letter case.
TEST_F(RedfishLib, ComponentDownload)
{
    ASSERT_TRUE(s_sim->set("repository", QJsonObject{{"comp.bin", QJsonObject{{"text", "payload"}}}}));
    QFile::remove("/tmp/comp.bin");
    CRedfishLib layer("", "", true, "", "", "");
    QByteArray body;
    QString etag;
    EXPECT_EQ(layer.executeRedfishCall("DownloadComp", "comp.bin", "/tmp/comp.bin", body, etag, 0), 0);
    QFile file("/tmp/comp.bin");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "payload");
    log().take();
    EXPECT_EQ(layer.executeRedfishCall("downloadcomp", "none.bin", "/tmp/none.bin", body, etag, 0), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Error while downloading component none.bin from repository"),
              1);
    // A name that would lead out of the destination directory is not asked for.
    const int before = s_sim->requests().size();
    EXPECT_EQ(layer.executeRedfishCall("downloadcomp", "../comp.bin", "/tmp/x", body, etag, 0), 1);
    EXPECT_EQ(s_sim->requests().size(), before);
}

TEST_F(RedfishLib, SecurityStateNames)
{
    const char *names[] = {"Production", "High Security", "FIPS", "CNSA"};
    for (int state = 3; state <= 6; ++state) {
        ASSERT_TRUE(s_sim->set("security_state", state));
        // The status query travels clear whatever the state.
        VeskDisableSecurity();
        CRedfishLib layer("", "", true, "", "", "");
        QString name;
        // The simulator numbers the states from 3, so state 3 is names[0], "Production", and state
        // 6 is names[3], "CNSA".
        EXPECT_EQ(layer.getSecurityState(name), 0);
        EXPECT_EQ(name, names[state - 3]);
    }
}

} // namespace
