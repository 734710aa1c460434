/*
 * Checks the audit log's two outlets, syslog and the Glarune recorder, byte for byte. A fake
 * client records the recorder calls in order and can be told to fail chosen ones; syslog lines are
 * read from the simulated host's capture, and the logger's own messages from a file in a temporary
 * directory. The tests go from a missing recorder through registration, splitting of long texts
 * and the mapping of results to codes, to recovery after failures. The helpers build the expected
 * bytes, so a change of record layout has to be made there too.
 */
#include "auditlog.h"
#include "fakeglaruneclient.h"
#include "global.h"
#include "logger.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {
const QByteArray kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Expected descriptor: the head given in hex, the name, then zero bytes up to 96. An 8-byte head
// and the 20 characters of "Tamsel OnDemand Logs" leave 68 zeros.
QByteArray descriptor(const char *headHex, const char *name)
{
    QByteArray bytes = QByteArray::fromHex(headHex) + name;
    bytes.append(96 - bytes.size(), '\0');
    return bytes;
}

// Expected log record: a zero byte, the position byte, the 36-character GUID and its terminator,
// then the text and its terminator. That is 40 bytes around the text, so "hello" makes 45.
QByteArray logRecord(int position, const QByteArray &text)
{
    return QByteArray(1, '\0') + char(position) + kGuid + '\0' + text + '\0';
}

// An event record has no two-byte head: it starts with the GUID and carries no position.
QByteArray eventRecord(const QByteArray &text)
{
    return kGuid + '\0' + text + '\0';
}

// The syslog capture of the simulated host; records arrive asynchronously.
bool syslogHas(const QString &text)
{
    // The text is escaped to match literally and must end its line. Without the end anchor, "CompB
    // Installation Success" would also be found in a line that goes on with ", Reboot Required".
    const QRegularExpression line("<142>.*auditLog\\[\\d+\\]: " + QRegularExpression::escape(text) + "$",
                                  QRegularExpression::MultilineOption);
    // Up to 100 tries 50 ms apart, so a missing line costs about five seconds before the test
    // fails. The capture is opened anew on each try to see what was added.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QFile file("/run/simhost/syslog.log");
        if (file.open(QIODevice::ReadOnly) && line.match(QString::fromUtf8(file.readAll())).hasMatch())
            return true;
        QThread::msleep(50);
    }
    return false;
}

class AuditLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, which could not read its log without the
        // directory.
        ASSERT_TRUE(dir.isValid());
        CGlobal::g_logFileKey = dir.filePath("audit.log");
        CGlobal::g_logger = new CLogger;
        CGlobal::g_logger->init();
        ASSERT_TRUE(CGlobal::g_logger->addLogFile(CGlobal::g_logFileKey, "Audit Test Log"));
    }

    void TearDown() override
    {
        CGlobal::deleteGlobalLogger();
        // One test switches service mode on; left set, it would change the code that later tests
        // see.
        CGlobal::g_serviceMode = false;
    }

    // Returns the whole log since SetUp, so in a loop over cases a message from an earlier case
    // still matches.
    QString logText() const
    {
        QFile file(CGlobal::g_logFileKey);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    QStringList ops() const
    {
        QStringList result;
        for (const auto &call : fake.calls)
            result << call.op;
        return result;
    }

    FakeGlaruneClient fake;
    QTemporaryDir dir;
};
}

TEST_F(AuditLogTest, WithoutRecorderOnlySyslogWorks)
{
    // Takes the recorder away before the audit log is constructed, as the constructor already
    // tries to start it.
    CGlaruneClient::setInstance(nullptr);
    CAuditLog audit;
    EXPECT_FALSE(audit.isReady());
    EXPECT_TRUE(logText().contains(QRegularExpression(R"(\[INFO\] :: .* :: InitGlaruneLibrary failed\n)"))) << logText().toStdString();
    EXPECT_TRUE(logText().contains(QRegularExpression(R"(\[ERROR\] :: .* :: Initialize glarune lib failed\n)")));

    EXPECT_FALSE(audit.sendBuffer("text", 7));
    EXPECT_FALSE(audit.logEvent("detail", 0, "NoRecorderComponent", true, 3, 1));
    EXPECT_TRUE(logText().contains(QRegularExpression(R"(\[WARN\] :: .* :: Log to Glarune failed\n)")));
    // The syslog line is expected although logEvent returned false: a recorder failure must not
    // hold it back.
    EXPECT_TRUE(syslogHas("NoRecorderComponent Installation Success"));
    EXPECT_TRUE(fake.calls.isEmpty());
}

TEST_F(AuditLogTest, RegistersDescribesAndRecordsExactBytes)
{
    struct Case
    {
        bool serviceMode;
        // Both cases send with code 7, yet outside service mode the text is expected to be
        // described and filed under 6.
        int code;
        const char *codeHead;
        const char *name;
    };
    const Case cases[] = {
        {false, 6, "8407060005000100", "Tamsel OnDemand Logs"},
        {true, 7, "8407070005000100", "Tamsel Service Logs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        fake.nextHandle = 3;
        // Set before the audit log is constructed, so the whole life of the object runs in one
        // mode.
        CGlobal::g_serviceMode = c.serviceMode;
        {
            // The inner block ends the object's life, so that unregistering and terminating are
            // among the calls compared below.
            CAuditLog audit;
            EXPECT_TRUE(audit.isReady());
            EXPECT_TRUE(audit.sendBuffer("hello", 7));
            EXPECT_TRUE(audit.logEvent("done", 0, "", false, 2, 1));
        }
        // The code as two hex digits, 6 becoming "06", to fit into the descriptor heads as a
        // single byte.
        const QByteArray code = QByteArray::number(c.code, 16).rightJustified(2, '0');
        // A code is described, then its fields, then it is set on the feeder, and only then is
        // data logged. The second code repeats this without registering again.
        const QStringList expectedOps = {
            "InitGlaruneLibrary",   "AllocateGlaruneClass", "RegisterGlaruneFeeder",   "DescribeGlaruneCode",
            "DescribeGlaruneField", "DescribeGlaruneField", "DescribeGlaruneField",    "SetGlaruneFeederCode",
            "LogGlaruneData",       "DescribeGlaruneCode",  "DescribeGlaruneField",    "DescribeGlaruneField",
            "SetGlaruneFeederCode", "LogGlaruneData",       "UnregisterGlaruneFeeder", "TerminateGlaruneLibrary",
        };
        // Fatal on a mismatch, because the checks below pick calls by their index in this list.
        ASSERT_EQ(ops(), expectedOps);
        const auto &calls = fake.calls;
        EXPECT_EQ(calls[1].bytes, "Tamsel");
        EXPECT_EQ(calls[2].bytes, "Tamsel");
        EXPECT_EQ(calls[2].args, QVector<int>({7, 0x2000000, 976}));
        EXPECT_EQ(calls[3].args, QVector<int>({3, 96}));
        EXPECT_EQ(calls[3].bytes, descriptor(c.codeHead, c.name));
        // In the field heads the third byte is the code and the fourth the field's index, counting
        // 0, 1, 2.
        EXPECT_EQ(calls[4].bytes, descriptor("8c07" + code + "0025020100", "Installation Flags"));
        EXPECT_EQ(calls[5].bytes, descriptor("8c07" + code + "0115000100", "Installation GUID"));
        EXPECT_EQ(calls[6].bytes, descriptor("8c07" + code + "0215000100", "Installation Data"));
        EXPECT_EQ(calls[7].args, QVector<int>({3, c.code}));
        EXPECT_EQ(calls[8].bytes, logRecord(3, "hello"));
        EXPECT_EQ(calls[9].bytes, descriptor("8407020003000100", "Tamsel Information Logs"));
        EXPECT_EQ(calls[10].bytes, descriptor("8c07020013000100", "Installation GUID"));
        EXPECT_EQ(calls[11].bytes, descriptor("8c07020113000100", "Event Data"));
        EXPECT_EQ(calls[12].args, QVector<int>({3, 2}));
        EXPECT_EQ(calls[13].bytes, eventRecord("done"));
        EXPECT_EQ(calls[14].args, QVector<int>({3}));
        EXPECT_EQ(fake.refCount, 0);
    }
}

TEST_F(AuditLogTest, LongTextsSplitOnCharacterBoundaries)
{
    struct Case
    {
        const char *what;
        QString text;
        QVector<int> positions;
    };
    // Position 3 marks the last or only piece, 1 the first of several and 2 one in between. A
    // piece holds at most 935 bytes, so 2,000 are cut into 935, 935 and 130. As 935 is no multiple
    // of 2, 3 or 4, the multi-byte texts must be cut earlier, at 934, 933 and 932 bytes at the
    // latest.
    const Case cases[] = {
        {"empty", "", {3}},
        {"935 bytes", QString(935, 'a'), {3}},
        {"936 bytes", QString(936, 'a'), {1, 3}},
        {"2,000 bytes", QString(2000, 'a'), {1, 2, 3}},
        {"two-byte characters", QString(500, QChar(0xE9)), {1, 3}},
        {"three-byte characters", QString(400, QChar(0x20AC)), {1, 3}},
        {"four-byte characters", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(300), {1, 3}},
    };
    CAuditLog audit;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        EXPECT_TRUE(audit.sendBuffer(c.text, 8));
        QVector<int> positions;
        QByteArray joined;
        for (const auto &record : fake.records()) {
            EXPECT_EQ(record.code, 8);
            EXPECT_LE(record.data.size(), 976);
            // Skips the two head bytes and the GUID with its terminator, 39 bytes in all, and
            // drops the terminator at the end.
            const QByteArray piece = record.data.mid(2 + 37).chopped(1);
            EXPECT_LE(piece.size(), 935);
            // Half a character decodes to a replacement character, which encodes to other bytes
            // than the piece had.
            EXPECT_EQ(QString::fromUtf8(piece).toUtf8(), piece) << "cut inside a character";
            EXPECT_EQ(record.data, logRecord(record.data.at(1), piece));
            positions << record.data.at(1);
            joined += piece;
        }
        EXPECT_EQ(positions, c.positions);
        // Joined in order, the pieces must give back the full text, so nothing is lost or doubled
        // at a cut.
        EXPECT_EQ(joined, c.text.toUtf8());
    }
}

TEST_F(AuditLogTest, BufferCountsAsSentOnlyWhenEveryPieceIsAccepted)
{
    struct Case
    {
        QList<int> answers;
        bool sent;
    };
    // The 1,000 bytes sent below make two pieces, 935 and 65, with one answer for each. A refused
    // first piece must not keep the second from being offered.
    const Case cases[] = {{{0, 0}, true}, {{1, 0}, false}, {{0, 1}, false}};
    CAuditLog audit;
    // Gets code 1 described and set beforehand, so the cases are about logging alone.
    audit.sendBuffer("describe first", 1);
    for (const Case &c : cases) {
        fake.calls.clear();
        fake.answers["LogGlaruneData"] = c.answers;
        EXPECT_EQ(audit.sendBuffer(QString(1000, 'b'), 1), c.sent);
        EXPECT_EQ(fake.records().size(), 2) << "every piece is offered";
    }
    EXPECT_TRUE(logText().contains("Failed to Logged the Message to Glarune with error code 1"));
}

TEST_F(AuditLogTest, EventsGoToSyslogAndRecorder)
{
    struct Record
    {
        int code;
        QByteArray data;
    };
    struct Case
    {
        int result;
        bool installResult;
        int mask;
        QString component;
        QString syslog;
        QVector<Record> records;
        bool recorded;
    };
    // With installResult set, the result picks the wording and the event's code: 0 and 2 go to
    // code 2, 1 to code 3, -3 to code 4, and the full message follows under code 1. Without it,
    // the message itself is the event and nothing follows. Result 101 has no code: with mask 3 the
    // call fails, while with mask 1 no record is expected and it succeeds.
    const Case cases[] = {
        {2, true, 3, "CompA", "CompA Installation not needed, Upto Date",
         {{2, eventRecord("CompA Installation not needed, Upto Date")}, {1, logRecord(3, "full message")}}, true},
        {0, true, 3, "CompB", "CompB Installation Success",
         {{2, eventRecord("CompB Installation Success")}, {1, logRecord(3, "full message")}}, true},
        {1, true, 3, "CompC", "CompC Installation Success, Reboot Required",
         {{3, eventRecord("CompC Installation Success, Reboot Required")}, {1, logRecord(3, "full message")}}, true},
        {-3, true, 3, "CompD", "CompD Installation Failed",
         {{4, eventRecord("CompD Installation Failed")}, {1, logRecord(3, "full message")}}, true},
        {-3, false, 3, "CompE", "full message", {{4, eventRecord("full message")}}, true},
        {101, true, 3, "CompF", "CompF", {}, false},
        {101, true, 1, "CompG", "CompG", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.component.toStdString());
        fake.calls.clear();
        {
            CAuditLog audit;
            EXPECT_EQ(audit.logEvent("full message", c.result, c.component, c.installResult, c.mask, 1), c.recorded);
        }
        const auto records = fake.records();
        // Fatal on a mismatch, since the loop indexes both lists with the same i.
        ASSERT_EQ(records.size(), c.records.size());
        for (int i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].code, c.records[i].code);
            EXPECT_EQ(records[i].data, c.records[i].data);
        }
        EXPECT_TRUE(syslogHas(c.syslog));
    }
    EXPECT_TRUE(logText().contains("Failed to Logged the Message to Glarune with error code 1"));
    EXPECT_TRUE(logText().contains("Log to Glarune failed"));
}

TEST_F(AuditLogTest, UnknownHandleReregistersAndRetriesTheFieldOnce)
{
    struct Case
    {
        QList<int> fieldAnswers;
        bool sent;
        const char *message;
    };
    // The answer 5 means an unknown handle. One such answer is made good by registering again; a
    // second in a row ends the attempt, with no third try.
    const Case cases[] = {
        {{5}, true, "UploadFieldDescriptor: Invalid handle; calling InitFeeders"},
        {{5, 5}, false, "UploadFieldDescriptor: DescribeGlaruneField failed 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        fake.calls.clear();
        // Every case starts from handle 3 again, so the second registration hands out 4.
        fake.nextHandle = 3;
        fake.answers["DescribeGlaruneField"] = c.fieldAnswers;
        CAuditLog audit;
        EXPECT_EQ(audit.sendBuffer("text", 1), c.sent);
        // Two of each: the one at construction and the one after the refused field.
        EXPECT_EQ(fake.callsOf("AllocateGlaruneClass").size(), 2);
        EXPECT_EQ(fake.callsOf("RegisterGlaruneFeeder").size(), 2);
        const auto fields = fake.callsOf("DescribeGlaruneField");
        ASSERT_GE(fields.size(), 2);
        // The retry repeats the refused field itself rather than moving on to the next one.
        EXPECT_EQ(fields[0].bytes, fields[1].bytes);
        EXPECT_EQ(fields[1].args.at(0), 4) << "retried with the new handle";
        EXPECT_EQ(audit.isReady(), c.sent);
        EXPECT_EQ(fake.records().size(), c.sent ? 1 : 0);
        EXPECT_TRUE(logText().contains(c.message));
    }
    EXPECT_TRUE(logText().contains("Describe code failed."));
    EXPECT_TRUE(logText().contains("Registering Tamsel Code Type for component configuration log, failed"));
}

TEST_F(AuditLogTest, RecoversAfterTheRecorderWasUnreachable)
{
    // The first attempt to open fails, the second succeeds.
    fake.openResults = {false, true};
    CAuditLog audit;
    EXPECT_FALSE(audit.isReady());
    EXPECT_EQ(fake.refCount, 0) << "a failed start gives its reference back";

    // This call finds the recorder down and brings it back up, but its own text is not sent. It
    // returns false, and the next call is the first to be recorded.
    EXPECT_FALSE(audit.sendBuffer("not yet", 7));
    EXPECT_TRUE(audit.isReady());
    EXPECT_TRUE(fake.records().isEmpty());
    EXPECT_TRUE(audit.logEvent("recovered", 2, "", false, 2, 1));
    ASSERT_EQ(fake.records().size(), 1);
    EXPECT_EQ(fake.records()[0].data, eventRecord("recovered"));
}

TEST_F(AuditLogTest, FailedDescriptionReinitialisesOnceForAnEvent)
{
    // Only the first description fails, so the attempt after reinitialising can succeed.
    fake.answers["DescribeGlaruneCode"] = {1};
    {
        CAuditLog audit;
        // Unlike a buffer sent while the recorder is down, the event is recorded within the same
        // call.
        EXPECT_TRUE(audit.logEvent("second try", 0, "", false, 2, 1));
        EXPECT_TRUE(audit.isReady());
    }
    EXPECT_TRUE(logText().contains("DescribeGlaruneCode failed 1"));
    // The library stays initialised; only the feeder is registered a second time.
    EXPECT_EQ(fake.callsOf("InitGlaruneLibrary").size(), 1);
    EXPECT_EQ(fake.callsOf("RegisterGlaruneFeeder").size(), 2);
    ASSERT_EQ(fake.records().size(), 1);
    // The record must go out under the handle of the second registration, not the first.
    EXPECT_EQ(fake.callsOf("LogGlaruneData")[0].args.at(0), 4);
    EXPECT_EQ(fake.refCount, 0);
}

TEST_F(AuditLogTest, EveryRecordGoesOutUnderItsOwnCode)
{
    struct Step
    {
        int result;
        const char *component;
        QVector<int> codes;
    };
    // Codes already described are set again whenever the record before had another one.
    const Step steps[] = {
        {-1, "CompA", {4, 1}}, {0, "CompB", {2, 1}}, {1, "CompC", {3, 1}}, {2, "CompD", {2, 1}}, {-2, "CompE", {4, 1}},
    };
    CAuditLog audit;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.component);
        fake.calls.clear();
        // Mask 2 is enough for the recorder to get both the event and the full message.
        EXPECT_TRUE(audit.logEvent("full message", step.result, step.component, true, 2, 1));
        QVector<int> codes;
        for (const auto &record : fake.records())
            codes << record.code;
        EXPECT_EQ(codes, step.codes);
    }
    // Cleared once here and not again, so the last check still sees the "buffered" record.
    fake.calls.clear();
    EXPECT_TRUE(audit.sendBuffer("buffered", 1));
    EXPECT_TRUE(fake.callsOf("SetGlaruneFeederCode").isEmpty()) << "the code is still the one set last";
    // Result 0 needs code 2 while 1 is set. With the change refused, logging anyway would file the
    // event under 1, so the call must fail and leave "buffered" as the only record.
    fake.answers["SetGlaruneFeederCode"] = {1};
    EXPECT_FALSE(audit.logEvent("refused", 0, "", false, 2, 1));
    EXPECT_TRUE(fake.records().size() == 1 && fake.records()[0].code == 1) << "nothing filed under a code not set";
}
