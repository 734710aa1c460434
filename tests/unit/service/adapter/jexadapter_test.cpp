/*
 * Drives a CJexAdapter against the simulated controller and checks the result codes, requests,
 * pauses and log records of its operations. The fixture swaps the adapter's sleep for a recorder,
 * so the retry path runs without waiting and its pauses can be compared. Counts are relative: a
 * check first empties the log with take(), and a repeated measurement moves m_redfishStart to the
 * end of the simulator's request list.
 */
#include "adaptertest.h"

#include "global.h"
#include "jexadapter.h"

#include <QDir>
#include <QFile>

namespace {

class JexAdapter : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        m_pauses.clear();
        // This is a global, so an id left by an earlier test would still be there.
        g_lastOstrelMessageId.clear();
    }

    // An adapter whose pauses between attempts are recorded instead of slept.
    std::unique_ptr<CJexAdapter> adapter(bool redfish = true)
    {
        auto made = std::make_unique<CJexAdapter>("/elsewhere", false, redfish);
        // The lambda holds the fixture's this pointer, so the adapter must not outlive the test
        // that asked for it.
        made->setSleepFunction([this](int ms) {
            m_pauses << ms;
            return 0;
        });
        return made;
    }

    // Counts the records numbered 1 to 3. A fourth retry would go uncounted here, but it would
    // show as an extra entry in m_pauses.
    static int retryRecords(const QStringList &records)
    {
        int count = 0;
        for (int attempt = 1; attempt <= 3; ++attempt)
            count += LogRecords::count(
                records, "ERROR", QString("REST call failed, wait 2 seconds before retrying %1 time").arg(attempt));
        return count;
    }

    QList<int> m_pauses;
};

// A pause follows each failed attempt, the last one included: the missing resource gives three
// GETs, three pauses of 2000 ms and then result 72. The 401 case has two GETs but no pause,
// because that repeat happens below the adapter.
TEST_F(JexAdapter, AttemptsPausesAndTheReadBackOfWrites)
{
    struct Case {
        const char *operation;
        const char *uri;
        int state;
        int result;
        int pauses;
        int writes;  // requests of the operation's own method
        int reads;   // GETs after them (for a GET: its attempts)
    } cases[] = {
        {"rawget", "/redfish/v1/Nothing", 3, 72, 3, 0, 3},
        {"rawpatch", "/redfish/v1/Nothing", 3, 72, 3, 3, 0},
        // 401: the layer logs in again and repeats once; the adapter does not retry.
        {"rawget", "/redfish/v1/", 4, 22, 0, 0, 2},
        // Refused three times, then read back: the refusal stands, whatever the read finds.
        {"RawPut", "/redfish/v1/", 3, 32, 3, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " " << c.uri << " " << c.state);
        ASSERT_TRUE(s_sim->set("security_state", c.state));
        // The security switch is shared by the whole process, and an adapter that met Production
        // in the case before may have left it off.
        VeskEnableSecurity();
        m_pauses.clear();
        m_redfishStart = SimController::redfishRequests().size();
        log().take();
        QByteArray body;
        QString etag;
        // The adapter is made after the state is set and destroyed at the end of this statement,
        // so no session reaches the next case.
        EXPECT_EQ(adapter()->executeWithRetry(c.operation, c.uri, body, "{}", etag), c.result);
        EXPECT_EQ(m_pauses, QList<int>(QVector<int>(c.pauses, 2000).toList()));
        EXPECT_EQ(retryRecords(log().take()), c.pauses);
        const QString method = QString(c.operation).mid(3).toUpper();
        // For a GET the operation's own requests are the reads, so they are checked below instead.
        if (c.writes) {
            EXPECT_EQ(newRedfish(method).size(), c.writes);
        }
        EXPECT_EQ(newRedfish("GET").size(), c.reads);
        if (c.result == 0) {
            EXPECT_TRUE(body.startsWith("{\"@odata.id\":\"/redfish/v1/\"")) << body.constData();
            EXPECT_EQ(etag.size(), 8);
        }
    }
}

// The id changes only when the answer is looked into; "kept" proves that it was not. The exemption
// of the second row is not given to the third, which differs in the letter case of operation and
// address, nor to a write.
TEST_F(JexAdapter, ErrorAnswersLeaveTheirMessageId)
{
    struct Case {
        const char *operation;
        const char *uri;
        const char *messageId;
    } cases[] = {
        {"rawget", "/redfish/v1/Nothing", "Base.1.0.ResourceMissingAtURI"},
        // Reads of the server-settings pages, often absent, are not looked into.
        {"rawget", "/redfish/v1/systems/1/UlvaanServerSettings/x", "kept"},
        {"RAWGET", "/redfish/v1/systems/1/ulvaanserversettings/x", "Base.1.0.ResourceMissingAtURI"},
        {"rawpatch", "/redfish/v1/systems/1/ulvaanserversettings/x", "Base.1.0.ResourceMissingAtURI"},
    };
    auto made = adapter();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " " << c.uri);
        g_lastOstrelMessageId = "kept";
        log().take();
        QByteArray body;
        QString etag;
        EXPECT_EQ(made->performOperation(c.operation, c.uri, body, etag, CHIntent()), 72);
        EXPECT_EQ(g_lastOstrelMessageId, c.messageId);
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", QString("Ostrel Error Msg ID is %1").arg(c.messageId)),
                  QString(c.messageId) == "kept" ? 0 : 1);
    }
}

TEST_F(JexAdapter, WithoutTheLockFileNothingIsSent)
{
    const QString tempDir = CGlobal::g_tempDir.path();
    CGlobal::g_tempDir.setPath("/nonexistent");
    auto made = adapter();
    // The path is put back before the first check, so a failure below cannot leave later tests
    // without a temporary directory. The adapter has already missed its file by then.
    CGlobal::g_tempDir.setPath(tempDir);
    QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Unable to get temp path"), 1);
    EXPECT_EQ(LogRecords::count(records, "ERROR", "Unable to create  file"), 1);

    QByteArray body;
    QString etag, state;
    EXPECT_EQ(made->executeWithRetry("rawget", "/redfish/v1/", body, "", etag), 1);
    // A write still tries its read-back, which fails the same way.
    EXPECT_EQ(made->executeWithRetry("rawput", "/redfish/v1/", body, "{}", etag), 1);
    EXPECT_EQ(made->getOstrelSecurityState(state), 1);
    EXPECT_TRUE(made->isTpmModuleAbsent());
    // One for the read, two for the write and its read-back, and one each for the security state
    // and the TPM question.
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "Unable to lock ostrelrest.lock"), 5);
    EXPECT_TRUE(newRedfish().isEmpty());
    EXPECT_TRUE(m_pauses.isEmpty());
}

// Generation 4 needs at least 2.30: 2.29 gives 25, though the version itself is still read
// correctly. Generation 5 passes with 1.00. One adapter serves all the cases, so a remembered
// version would fail the second.
TEST_F(JexAdapter, ControllerVersionCheck)
{
    struct Case {
        int generation;
        const char *firmware;
        int result;
    } cases[] = {{4, "2.30", 0}, {4, "2.29", 25}, {5, "1.00", 0}, {6, "2.10", 0},
                 // The version text of an older generation does not parse.
                 {3, "2.30", 1}};
    auto made = adapter();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.generation << " " << c.firmware);
        ASSERT_TRUE(s_sim->set("generation", c.generation));
        ASSERT_TRUE(s_sim->set("firmware", c.firmware));
        EXPECT_EQ(made->checkOstrelVersion(), c.result);
        int generation = 0;
        float version = 0;
        EXPECT_EQ(made->getOstrelFirmwareVersion(generation, version, true), c.result == 1 ? 1 : 0);
        if (c.result != 1) {
            EXPECT_EQ(generation, c.generation);
            EXPECT_FLOAT_EQ(version, QString(c.firmware).toFloat());
        }
    }
}

TEST_F(JexAdapter, RegistriesAndSchemasGoCompressedInTheirOrder)
{
    // The data directory beside the program's directory holds the files the adapter sends.
    QDir("/opt/tamsel/data").removeRecursively();
    auto made = adapter();
    EXPECT_EQ(made->uploadMessageRegistries(), 1);
    EXPECT_EQ(made->uploadSchemas(), 1);
    EXPECT_TRUE(newRedfish("PUT").isEmpty());

    ASSERT_TRUE(installDataFiles());
    EXPECT_EQ(made->uploadMessageRegistries(), 0);
    EXPECT_EQ(made->uploadSchemas(), 0);
    QStringList paths;
    for (const QJsonObject &put : newRedfish("PUT")) {
        // Drops the first three path segments, so "/redfish/v1/registrystore/registries/en/..."
        // becomes "registries/en/...". The order matters too: English leads for registries,
        // Japanese for schemas.
        paths << put.value("path").toString().section('/', 4);
        EXPECT_EQ(put.value("status").toInt(), 200);
        EXPECT_EQ(SimController::header(put, "Content-Encoding"), "gzip");
        EXPECT_EQ(SimController::header(put, "X-VARQ-JEX-PROVIDER-ID"), "TAMSEL-PROVIDER");
    }
    EXPECT_EQ(paths, QStringList({"registries/en/tamselreg.v4_2_0.tamselreg/",
                                  "registries/jp/tamselreg.v4_2_0.tamselreg/", "jp/Tamsel.v4_2_0.json/",
                                  "en/Tamsel.v4_2_0.json/", "jp/TamselSettings.v4_2_0.json/",
                                  "en/TamselSettings.v4_2_0.json/", "jp/TamselTaskSettings.v4_2_0.json/",
                                  "en/TamselTaskSettings.v4_2_0.json/", "jp/TamselSystemInventory.v4_2_0.json/",
                                  "en/TamselSystemInventory.v4_2_0.json/"}));

    // A refused English registry: the Japanese one is not sent, and nothing is retried.
    const QString english = "/redfish/v1/registrystore/registries/en/tamselreg.v4_2_0.tamselreg/";
    ASSERT_TRUE(s_sim->fault("redfish", {{"path", english}, {"method", "PUT"}, {"status", 500}}));
    m_redfishStart = SimController::redfishRequests().size();
    log().take();
    EXPECT_EQ(made->uploadMessageRegistries(), 1);
    ASSERT_EQ(newRedfish("PUT").size(), 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Failed to register schema for " + english), 1);
    EXPECT_TRUE(m_pauses.isEmpty());
}

} // namespace
