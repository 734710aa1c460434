/*
 * Drives the Vesk channel calls against the simulated controller and judges them by result code
 * and by the simulator's packet log, whose entries give connection, direction, command, sequence
 * and protection. The Channel fixture notes where the log stands and initialises the module, then
 * closes the channel and terminates the module after the test. Creating a channel does not yet
 * contact the controller; the first exchange connects and negotiates, so opening failures appear
 * as results of probe(). Faults meant for a later exchange are armed after a ping or probe has
 * secured the channel.
 */
#include "childprocess.h"
#include "fixture.h"
#include "simcontrollertest.h"

#include "credentials.h"
#include "kdfconstants.h"
#include "memory.h"
#include "securitymessages.h"
#include "vesk.h"
#include "vesksec.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const uint16_t kProbe = 0x0124;

// One counter serves the whole process, so each request made here can be found in the log by its
// own number. It counts up from 1, away from the fixed 0xFF.. sequences of the negotiation.
uint16_t nextSequence()
{
    static uint16_t sequence = 0;
    return ++sequence;
}

// The credential probe: protected on a secured channel, answered with status 0.
int probe(HCHANNEL channel, int32_t timeoutMs = 0)
{
    uint8_t request[8];
    talrix::security::SetHeader(request, 8, nextSequence(), kProbe, 0);
    uint8_t response[24] = {};
    return VeskPacketExchangeSpecifyTimeout(channel, request, response, sizeof response, timeoutMs);
}

// Keeps the log order, so the result reads as the course of one connection.
QList<QJsonObject> packetsOf(const QList<QJsonObject> &log, int connection)
{
    QList<QJsonObject> packets;
    for (const QJsonObject &p : log)
        if (p.value("conn").toInt() == connection)
            packets << p;
    return packets;
}

// Connection of the last packet in the log that carried a request.
int lastConnection(const QList<QJsonObject> &log)
{
    return log.isEmpty() ? 0 : log.last().value("conn").toInt();
}

// The wire of every packet, as hex, joined.
QString allWire(const QList<QJsonObject> &log)
{
    // The space after each packet keeps a search from matching across the border of two packets.
    QString wire;
    for (const QJsonObject &p : log)
        wire += p.value("wire").toString() + ' ';
    return wire;
}

// The request of that sequence, or an empty object.
QJsonObject requestWithSequence(const QList<QJsonObject> &log, int sequence)
{
    // Requests and answers can share a sequence number, so the direction is checked too. The first
    // match is returned, which is why tests with several rounds move m_logStart.
    for (const QJsonObject &p : log)
        if (p.value("dir").toString() == "in" && p.value("seq").toInt() == sequence)
            return p;
    return QJsonObject();
}

// Gives the requests in sending order without the answers, which lets a test compare a negotiation
// with a plain list of numbers.
QList<int> requestSequences(const QList<QJsonObject> &packets)
{
    QList<int> sequences;
    for (const QJsonObject &p : packets)
        if (p.value("dir").toString() == "in")
            sequences << p.value("seq").toInt();
    return sequences;
}

// Frees the record on each way out of a test, including the early return of a failed ASSERT.
struct Credentials {
    CREDENTIALS record = {};
    ~Credentials() { VeskFreeCredentials(&record); }
};

// The record is freed on return, while channels opened later still log in with it, so
// VeskUseCredentials() must not depend on the record staying alive.
int usePassword(const char *user, const char *password)
{
    Credentials c;
    c.record.type = VESK_CredentialType_UserAndPassword;
    // The texts are duplicated because the destructor hands the record to VeskFreeCredentials();
    // literals must not end up there.
    c.record.userName = talrix::DuplicateText(user);
    c.record.password = talrix::DuplicateText(password);
    return VeskUseCredentials(&c.record);
}

class Channel : public SimControllerTest
{
protected:
    void SetUp() override
    {
        SimControllerTest::SetUp();
        // A failed ASSERT leaves only the base class's SetUp(), so without this check the set-up
        // would go on with a simulator that is not usable.
        if (HasFatalFailure())
            return;
        m_logStart = s_sim->requests().size();
        ASSERT_EQ(VeskInitialize(nullptr), 0);
    }
    void TearDown() override
    {
        // Runs after failed tests as well, and the channel has to be closed while the module is
        // still initialised.
        if (m_channel)
            VeskClose(m_channel);
        VeskTerminate();
    }

    // Overwrites m_channel, so a test calls close() before it opens again; otherwise the earlier
    // handle is lost.
    HCHANNEL open()
    {
        EXPECT_EQ(VeskCreate(&m_channel), 0);
        return m_channel;
    }
    void close()
    {
        VeskClose(m_channel);
        // Keeps TearDown() from closing the same channel a second time.
        m_channel = nullptr;
    }
    QList<QJsonObject> newPackets() const { return s_sim->requests().mid(m_logStart); }

    HCHANNEL m_channel = nullptr;
    int m_logStart = 0;
};

TEST_F(Channel, RsaNegotiationProtectsCommandsWithAZeroTokenAndNoLogout)
{
    HCHANNEL channel = open();
    ASSERT_EQ(probe(channel), 0);
    ASSERT_EQ(VeskPing(channel), 0);
    close();

    QList<QJsonObject> log = newPackets();
    // Learning the controller's generation can take a connection of its own, so only the last
    // connection is compared.
    QList<QJsonObject> packets = packetsOf(log, lastConnection(log));
    std::vector<std::pair<QString, int>> seen;
    for (const QJsonObject &p : packets)
        seen.emplace_back(p.value("dir").toString(), p.value("cmd").toInt());
    // Status, certificate, key agreement, the probe and the ping; no logout.
    const std::vector<std::pair<QString, int>> expected = {
        {"in", 0x0002}, {"out", 0x0002}, {"in", 0x0140}, {"out", 0x0140}, {"in", 0x0141},
        {"out", 0x0141}, {"in", kProbe}, {"out", kProbe}, {"in", 0x0FFF}, {"out", 0x0FFF}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(packets.size(), 10);
    // The wire is logged as hex, two characters a byte, so position 1800 is byte 900 of the
    // packet.
    EXPECT_EQ(packets[4].value("wire").toString().mid(1800, 2), "00"); // key-agreement mode byte: RSA
    EXPECT_EQ(packets[6].value("secure").toString(), "rsa");
    // Protection adds 48 bytes to the 8-byte probe.
    EXPECT_EQ(packets[6].value("size").toInt(), 8 + 48);
    // Bit 0 of the flags is set on a protected packet; the clear ping below has no flags at all.
    EXPECT_EQ(packets[6].value("flags").toInt() & 1, 1);
    EXPECT_EQ(packets[8].value("flags").toInt(), 0); // the ping stays clear
}

struct FaultCase {
    const char *name;
    QJsonObject extra;
    int32_t timeoutMs;
    int expected;
};

TEST_F(Channel, AnswerFaultsGiveTheirResultCodes)
{
    const QJsonObject onProbe{{"cmd", kProbe}};
    // Adds the probe's command to a row's own settings, so that the fault leaves other commands
    // alone.
    auto with = [&](QJsonObject extra) {
        for (auto it = onProbe.begin(); it != onProbe.end(); ++it)
            extra.insert(it.key(), it.value());
        return extra;
    };
    // One answer with a wrong sequence is passed over and the right one still arrives, while three
    // in a row end in EPROTO. The silent controller gets a timeout of 1000 ms, so the row need not
    // sit out the much longer default.
    const FaultCase cases[] = {
        {"error_response", onProbe, 0, EACCES},
        {"error_response", with({{"code", 0xFFFF0002LL}}), 0, VESKERR_CommandFailed},
        {"wrong_sequence", with({{"count", 1}}), 0, 0},
        {"wrong_sequence", with({{"count", 3}}), 0, EPROTO},
        {"runt", onProbe, 0, EPROTO},
        {"short_packet", onProbe, 0, EPROTO},
        {"oversize", onProbe, 0, VESKERR_BufferTooSmall},
        {"corrupt_tag", onProbe, 0, VESKERR_AccessDenied},
        {"drop_connection", onProbe, 0, VESKERR_BrokenPipe},
        {"no_answer", onProbe, 1000, EAGAIN},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.name, QString(QJsonDocument(c.extra).toJson(QJsonDocument::Compact)))
                         .toStdString());
        // Each row gets a fresh channel, because some faults leave the channel in need of a reset.
        HCHANNEL channel = nullptr;
        ASSERT_EQ(VeskCreate(&channel), 0);
        ASSERT_EQ(VeskPing(channel), 0); // secured before the fault is armed
        ASSERT_TRUE(s_sim->fault(c.name, c.extra));
        EXPECT_EQ(probe(channel, c.timeoutMs), c.expected);
        // A fault that is still armed would reach into the next row.
        ASSERT_TRUE(s_sim->clearFaults());
        VeskClose(channel);
    }
}

TEST_F(Channel, OpenFaults)
{
    ASSERT_EQ(probe(open()), 0); // the generation is known, so the first connection is the channel's
    close();

    // One refusal is for the probe and one for the reset. A further attempt would find the
    // controller willing again, so EACCES from the reset shows that it did not retry.
    ASSERT_TRUE(s_sim->fault("denied", {{"count", 2}}));
    EXPECT_EQ(probe(open()), EACCES);
    EXPECT_EQ(VeskResetAndVerify(m_channel, 30), EACCES) << "access denied ends the retries at once";
    close();

    // Every node busy: each is tried once per attempt, five attempts.
    ASSERT_TRUE(s_sim->fault("busy", {{"count", 0}}));
    EXPECT_EQ(probe(open()), ENOENT);
    const auto start = std::chrono::steady_clock::now();
    // Five attempts with four pauses of 2000 ms take about 8 seconds, which the limit of 30
    // seconds below leaves ample room for.
    EXPECT_EQ(VeskResetAndVerify(m_channel, 60), ENOENT) << "the reset's own attempts, then the failure";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The pauses between the attempts are the caller's, which may let its lock go through them.
    static std::vector<int> pauses;
    pauses.clear();
    // The lambda captures nothing and can reach the vector only because it is static. It records
    // the pause without sleeping, so this round runs through quickly.
    VeskSetOpenPause([](int milliseconds) { pauses.push_back(milliseconds); });
    EXPECT_EQ(VeskResetAndVerify(m_channel, 60), ENOENT);
    VeskSetOpenPause(nullptr);
    // Five attempts have four gaps between them.
    EXPECT_EQ(pauses, std::vector<int>(4, 2000));
    ASSERT_TRUE(s_sim->clearFaults());
    close();

    // Nodes are counted when the module starts.
    ASSERT_TRUE(s_sim->fault("no_nodes"));
    VeskTerminate();
    ASSERT_EQ(VeskInitialize(nullptr), 0);
    EXPECT_EQ(probe(open()), ENODEV);
}

TEST_F(Channel, DroppedConnectionNeedsAReset)
{
    HCHANNEL channel = open();
    ASSERT_EQ(probe(channel), 0);
    ASSERT_TRUE(s_sim->fault("drop_connection", {{"cmd", kProbe}}));
    EXPECT_EQ(probe(channel), VESKERR_BrokenPipe);
    // From here the channel refuses probe and ping alike until it is reset. The ping's sequence
    // 0xFFEE must therefore be absent from the log.
    EXPECT_EQ(VeskNeedsReset(channel), 1);
    EXPECT_EQ(probe(channel), VESKERR_BrokenPipe);
    EXPECT_EQ(VeskPing(channel), VESKERR_BrokenPipe);
    EXPECT_TRUE(requestWithSequence(newPackets(), 0xFFEE).isEmpty()) << "a channel that needs a reset leaves the device alone";

    ASSERT_EQ(VeskResetAndVerify(channel, 10), 0);
    EXPECT_EQ(probe(channel), 0);
    QList<QJsonObject> log = newPackets();
    // The reset made a new connection, so its requests are those of the last one: status,
    // certificate, key agreement, then the verifying ping. The probe follows them.
    QList<int> sequences = requestSequences(packetsOf(log, lastConnection(log)));
    ASSERT_GE(sequences.size(), 4);
    EXPECT_EQ(sequences.mid(0, 4), (QList<int>{0xFF01, 0xFF03, 0xFF04, 0xFFEE}))
        << "a reset negotiates anew, then pings";

    // With this switched on, the caller no longer sees the broken pipe: the same fault as before
    // now ends in status 0.
    ASSERT_EQ(VeskSetAutoReset(channel, 1), 0);
    ASSERT_TRUE(s_sim->fault("drop_connection", {{"cmd", kProbe}}));
    EXPECT_EQ(probe(channel), 0) << "with auto reset the exchange is repeated on a new connection";
}

// Send and receive apart: the first send opens and secures the device, a protected answer is
// decrypted, and a received packet is checked against the buffer and its header's size.
TEST_F(Channel, SendAndReceiveApartFromAnExchange)
{
    HCHANNEL channel = open();
    uint8_t request[16] = {};
    uint8_t answer[24] = {};
    const uint16_t sequence = nextSequence();
    talrix::security::SetHeader(request, 8, sequence, kProbe, 0);
    ASSERT_EQ(VeskSend(channel, request), 0);
    ASSERT_EQ(VeskRecvSpecifyTimeout(channel, answer, sizeof answer, 5000), 0);
    // The sequence is stored low byte first: bytes 0x34 0x12 would read as 0x1234.
    EXPECT_EQ(answer[2] | answer[3] << 8, sequence);
    EXPECT_EQ(answer[8], 0) << "the decrypted status";
    EXPECT_EQ(requestWithSequence(newPackets(), sequence).value("secure").toString(), "rsa");

    // The ping is sent with a valid 16-byte packet, so the error below comes from the small
    // receive buffer alone.
    talrix::security::SetHeader(request, 16, talrix::security::SEQ_PING, talrix::security::CMD_PING, 0);
    ASSERT_EQ(VeskSend(channel, request), 0);
    EXPECT_EQ(VeskRecv(channel, answer, 8), VESKERR_BufferTooSmall) << "a 16-byte answer in 8 bytes";

    talrix::security::SetHeader(request, 8, nextSequence(), kProbe, 0);
    ASSERT_TRUE(s_sim->fault("short_packet", {{"cmd", kProbe}}));
    ASSERT_EQ(VeskSend(channel, request), 0);
    EXPECT_EQ(VeskRecv(channel, answer, sizeof answer), EPROTO);

    // These are refused for their arguments: a missing request, a negative timeout, and a buffer
    // of 7 bytes, which cannot hold even the 8-byte header.
    EXPECT_EQ(VeskSend(channel, nullptr), EINVAL);
    EXPECT_EQ(VeskRecvSpecifyTimeout(channel, answer, sizeof answer, -1), EINVAL);
    EXPECT_EQ(VeskRecv(channel, answer, 7), EINVAL);

    ASSERT_TRUE(s_sim->fault("drop_connection", {{"cmd", kProbe}}));
    talrix::security::SetHeader(request, 8, nextSequence(), kProbe, 0);
    // Either call may be the one to notice the lost connection, so their results are not checked;
    // what counts is the state that follows.
    VeskSend(channel, request);
    VeskRecv(channel, answer, sizeof answer);
    ASSERT_EQ(VeskNeedsReset(channel), 1);
    EXPECT_EQ(VeskSend(channel, request), VESKERR_BrokenPipe) << "a channel due for a reset sends nothing";
    EXPECT_EQ(VeskRecv(channel, answer, sizeof answer), VESKERR_BrokenPipe);
}

// The module default is changed just before the channel is created and put back right after. The
// 2500 read from the channel then shows that it took the value at creation and does not follow
// later changes.
TEST_F(Channel, ReceiveTimeoutsAndFlagsAreKeptPerChannel)
{
    int32_t moduleDefault = 0;
    ASSERT_EQ(VeskGetDefaultRecvTimeout(&moduleDefault), 0);
    EXPECT_EQ(moduleDefault, 15000);
    EXPECT_EQ(VeskSetDefaultRecvTimeout(0), EINVAL);
    EXPECT_EQ(VeskGetDefaultRecvTimeout(nullptr), EINVAL);
    ASSERT_EQ(VeskSetDefaultRecvTimeout(2500), 0);
    HCHANNEL channel = open();
    ASSERT_EQ(VeskSetDefaultRecvTimeout(moduleDefault), 0);

    int32_t timeout = 0;
    ASSERT_EQ(VeskGetRecvTimeout(channel, &timeout), 0);
    EXPECT_EQ(timeout, 2500) << "a channel starts with the default of its creation";
    ASSERT_EQ(VeskSetRecvTimeout(channel, 700), 0);
    VeskGetRecvTimeout(channel, &timeout);
    EXPECT_EQ(timeout, 700);
    // The default is back at 15000 by now, so a result of 2500 would mean that the value from the
    // channel's creation was used.
    ASSERT_EQ(VeskSetRecvTimeout(channel, 0), 0);
    VeskGetRecvTimeout(channel, &timeout);
    EXPECT_EQ(timeout, moduleDefault) << "0 takes the module default";
    EXPECT_EQ(VeskSetRecvTimeout(channel, -1), EINVAL);

    int autoReset = -1;
    ASSERT_EQ(VeskGetAutoReset(channel, &autoReset), 0);
    EXPECT_EQ(autoReset, 0);
    // Any non-zero value is stored as 1.
    VeskSetAutoReset(channel, 7);
    VeskGetAutoReset(channel, &autoReset);
    EXPECT_EQ(autoReset, 1);
    EXPECT_EQ(VeskSetAbortEvent(channel, 0x1234), 0);

    // Only these 8 bytes belong to the supposed channel, so the calls must reject it by its first
    // word before they read further.
    uint64_t notATag = 0;
    HCHANNEL notAChannel = reinterpret_cast<HCHANNEL>(&notATag);
    EXPECT_EQ(VeskGetRecvTimeout(notAChannel, &timeout), EINVAL);
    EXPECT_EQ(VeskSetAbortEvent(notAChannel, 1), EINVAL);
    EXPECT_EQ(VeskGetAutoReset(channel, nullptr), EINVAL);
}

// The ping result starts at -1, so a 0 proves that the callback ran and its ping succeeded.
struct InitRecord {
    int calls = 0;
    int pingResult = -1;
    int result = 0;
};

// Pings on the very channel being prepared, then returns whatever result the test has put in the
// record.
int pingOnInit(HCHANNEL channel, void *userData)
{
    auto *record = static_cast<InitRecord *>(userData);
    ++record->calls;
    record->pingResult = VeskPing(channel);
    return record->result;
}

// The callback ends the preparation: its exchanges go straight to the device, and its
// refusal closes the device again like any failed preparation.
TEST_F(Channel, InitCallbackEndsThePreparation)
{
    HCHANNEL channel = open();
    InitRecord record;
    ASSERT_EQ(VeskSetInitCallback(channel, pingOnInit, &record), 0);
    ASSERT_EQ(probe(channel), 0);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.pingResult, 0);
    // The second probe finds the device already prepared, so the count must stay at 1.
    ASSERT_EQ(probe(channel), 0);
    EXPECT_EQ(record.calls, 1) << "only a fresh device is prepared";

    // The callback's own code does not come through: the caller of the reset sees a broken pipe.
    record.result = VESKERR_GeneralFailure;
    EXPECT_EQ(VeskResetSpecial(channel, 1), VESKERR_BrokenPipe);
    EXPECT_EQ(record.calls, 2);
    EXPECT_EQ(VeskNeedsReset(channel), 1) << "the device was closed";
    ASSERT_EQ(VeskSetInitCallback(channel, nullptr, nullptr), 0);
    EXPECT_EQ(probe(channel), 0);
    EXPECT_EQ(record.calls, 2);
}

TEST_F(Channel, SecuredRequestSizeLimits)
{
    HCHANNEL channel = open();
    ASSERT_EQ(VeskPing(channel), 0);
    // Protection adds 48 bytes: 4048 + 48 = 4096 is the longest packet that goes out, while 4049
    // would give 4097 and is refused.
    std::vector<uint8_t> request(4049, 0);
    uint8_t response[64];
    uint16_t tooLong = nextSequence();
    talrix::security::SetHeader(request.data(), 4049, tooLong, kProbe, 0);
    EXPECT_EQ(VeskPacketExchange(channel, request.data(), response, sizeof response), EINVAL);

    uint16_t longest = nextSequence();
    talrix::security::SetHeader(request.data(), 4048, longest, kProbe, 0);
    // The controller refuses a probe of that size; what counts is the wire.
    EXPECT_EQ(VeskPacketExchange(channel, request.data(), response, sizeof response), VESKERR_CommandFailed);
    QList<QJsonObject> log = newPackets();
    EXPECT_TRUE(requestWithSequence(log, tooLong).isEmpty()) << "nothing was sent";
    // The size on the wire shows that the longest request was sent whole and protected.
    EXPECT_EQ(requestWithSequence(log, longest).value("size").toInt(), 4096);
}

TEST_F(Channel, SizeFieldCountsOnlyItsLow14Bits)
{
    // Without protection the logged size is the request's own, with no 48 bytes added.
    VeskDisableSecurity();
    HCHANNEL channel = open();
    uint8_t request[8];
    uint16_t sequence = nextSequence();
    // Sets the two high bits: the field holds 0xC008, and its low 14 bits are 8.
    talrix::security::SetHeader(request, 0xC000 | 8, sequence, kProbe, 0);
    uint8_t response[24];
    VeskPacketExchange(channel, request, response, sizeof response);
    EXPECT_EQ(requestWithSequence(newPackets(), sequence).value("size").toInt(), 8);
}

// Complements the RSA test: with security off no packet of the run may ask for the certificate or
// be protected.
TEST_F(Channel, DisabledSecuritySendsNoCertificateRequest)
{
    VeskDisableSecurity();
    ASSERT_EQ(probe(open()), 0);
    QList<QJsonObject> log = newPackets();
    for (const QJsonObject &p : log) {
        EXPECT_NE(p.value("cmd").toInt(), 0x0140);
        EXPECT_EQ(p.value("secure").toString(), "none");
    }
}

TEST_F(Channel, PasswordLoginGivesAPrintableTokenAndKeepsSecretsOffTheWire)
{
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "s3cretPW"}}}}));
    ASSERT_EQ(usePassword("admin", "s3cretPW"), 0);
    HCHANNEL channel = open();
    ASSERT_EQ(probe(channel), 0);
    uint8_t token[40];
    // Holds the buffer's size on the way in and the token's length on the way out.
    size_t length = sizeof token;
    ASSERT_EQ(VeskGetSessionKey(channel, token, &length), 0);
    ASSERT_EQ(length, 32u);
    for (size_t i = 0; i < length; ++i)
        EXPECT_TRUE(std::isprint(token[i])) << i;
    // One byte less than the token needs.
    size_t small = 31;
    EXPECT_EQ(VeskGetSessionKey(channel, token, &small), VESKERR_BufferTooSmall);
    // Closing first lets the logout reach the log before it is read.
    close();

    QList<QJsonObject> log = newPackets();
    QList<int> sequences = requestSequences(packetsOf(log, lastConnection(log)));
    // The login, 0xFF05, comes only after the key agreement, so the password travels protected.
    EXPECT_EQ(sequences.mid(0, 4), (QList<int>{0xFF01, 0xFF03, 0xFF04, 0xFF05}));
    EXPECT_EQ(sequences.last(), 0xFF06) << "a session is logged out at close";
    QString wire = allWire(log);
    // The log holds hex, so the secrets are searched for in hex as well.
    EXPECT_FALSE(wire.contains(QByteArray("s3cretPW").toHex()));
    EXPECT_FALSE(wire.contains(QByteArray("admin").toHex()));
    EXPECT_FALSE(wire.contains(QByteArray(reinterpret_cast<char *>(token), 32).toHex()));
}

TEST_F(Channel, RefusedLoginsGiveAccessDenied)
{
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "right"}}}}));
    ASSERT_EQ(usePassword("admin", "wrong"), 0);
    EXPECT_EQ(probe(open()), EACCES);
    close();

    Credentials token;
    token.record.type = VESK_CredentialType_SessionToken;
    token.record.tokenLength = 4;
    // Copies the terminating zero too; the token's length stays 4.
    std::memcpy(token.record.token, "abcd", 5);
    ASSERT_EQ(VeskUseCredentials(&token.record), 0);
    EXPECT_EQ(probe(open()), EACCES) << "a session token cannot log a channel in";
}

// The credential check logs a channel of its own in and sends the probe; the privilege
// bits come from that login.
TEST_F(Channel, CredentialCheckLogsInAndReadsThePrivileges)
{
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"admin", QJsonObject{{"password", "right"}, {"privileges", 0x1234}}}}));
    ASSERT_EQ(usePassword("admin", "right"), 0);
    uint32_t privileges = 0;
    ASSERT_EQ(VeskGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 0x1234u);
    QList<QJsonObject> log = newPackets();
    QList<int> sequences = requestSequences(packetsOf(log, lastConnection(log)));
    // Negotiation, login, the probe under its fixed sequence 0xFF02, then the logout: the check
    // leaves no session behind.
    EXPECT_EQ(sequences, (QList<int>{0xFF01, 0xFF03, 0xFF04, 0xFF05, 0xFF02, 0xFF06}));
    EXPECT_EQ(requestWithSequence(log, 0xFF02).value("secure").toString(), "rsa");
    EXPECT_EQ(VeskGetUserPrivileges(nullptr), EINVAL);

    ASSERT_EQ(usePassword("admin", "wrong"), 0);
    EXPECT_EQ(VeskVerifyCredentials(), EACCES);
    EXPECT_EQ(VeskGetUserPrivileges(&privileges), EACCES);
    // A failed query clears the 0x1234 of the earlier call, so a caller cannot go on with old
    // privileges.
    EXPECT_EQ(privileges, 0u);

    ASSERT_EQ(usePassword("admin", "right"), 0);
    // The login itself succeeds here and only the probe's answer carries a refusal; the check must
    // report that as denied too.
    ASSERT_TRUE(s_sim->fault("command_status", {{"cmd", kProbe}, {"code", 3}}));
    EXPECT_EQ(VeskVerifyCredentials(), EACCES) << "a probe answered with a refusal";

    VeskDisableSecurity();
    EXPECT_EQ(VeskVerifyCredentials(), VESKERR_NotSupported);
}

TEST_F(Channel, SecurityModeFollowsTheControllersState)
{
    ASSERT_EQ(probe(open()), 0); // generation 5 learnt
    EXPECT_EQ(VeskIsSecurityRequired(), 0);
    EXPECT_EQ(VeskGetSecurityMode(), 2);
    // Changes the state behind the library's back; the next answer would stay 0 if the earlier one
    // were remembered.
    ASSERT_TRUE(s_sim->set("security_state", 4));
    EXPECT_EQ(VeskIsSecurityRequired(), 1) << "the state is asked again";
    EXPECT_EQ(VeskGetSecurityMode(), 3);
    // Switching security off overrides what the controller demands, even in a state that requires
    // it.
    VeskDisableSecurity();
    EXPECT_EQ(VeskIsSecurityRequired(), 0);
    EXPECT_EQ(VeskGetSecurityMode(), 1);
    VeskEnableSecurity();

    // The generation stays learnt for the process: the older controller is asked in a child.
    ASSERT_TRUE(s_sim->set("generation", 4));
    // Packs both answers into one exit status: mode 1 and not required give 1 * 10 + 0 = 10.
    EXPECT_EQ(runInChild([] { return VeskGetSecurityMode() * 10 + VeskIsSecurityRequired(); }), 10)
        << "an older controller: mode 1, never required";
}

TEST_F(Channel, CertificateLoginWithASelfSignedClientCertificate)
{
    QByteArray certificate = readFixture("client-cert.pem");
    QByteArray key = readFixture("client-key.pem");
    ASSERT_TRUE(s_sim->set("users", QJsonObject{{"operator", QJsonObject{{"certificate", QString(certificate)}}}}));
    // Declared after the two byte arrays and so destroyed before them, because the record points
    // into their data.
    Credentials c;
    c.record.type = VESK_CredentialType_Certificate;
    c.record.certificateData = reinterpret_cast<const uint8_t *>(certificate.constData());
    c.record.certificateLength = uint64_t(certificate.size());
    c.record.privateKeyData = reinterpret_cast<const uint8_t *>(key.constData());
    c.record.privateKeyLength = uint64_t(key.size());
    ASSERT_EQ(VeskUseCredentials(&c.record), 0);
    HCHANNEL channel = open();
    ASSERT_EQ(probe(channel), 0);
    uint8_t token[32];
    size_t length = sizeof token;
    EXPECT_EQ(VeskGetSessionKey(channel, token, &length), 0);
    QList<QJsonObject> log = newPackets();
    // Sequence 0xFF07 marks the certificate login, where a password login sends 0xFF05.
    EXPECT_TRUE(requestSequences(packetsOf(log, lastConnection(log))).contains(0xFF07));
}

// With a CA file present, the controller's certificate must chain to it.
TEST_F(Channel, CaFileDecidesWhichControllerCertificateIsTrusted)
{
    const QString caFile = QStringLiteral("/etc/ostrel-ca.pem");
    struct Case {
        QByteArray trusted;
        bool accepted;
    };
    QFile controllerCertificate(SimController::stateDir() + "/controller-cert.pem");
    ASSERT_TRUE(controllerCertificate.open(QIODevice::ReadOnly));
    // The client certificate did not issue the controller's, so trusting it alone must fail. The
    // controller's own certificate, taken as the CA, completes the chain.
    const Case cases[] = {{readFixture("client-cert.pem"), false}, {controllerCertificate.readAll(), true}};
    for (const Case &c : cases) {
        QFile file(caFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.trusted);
        // The content has to be on disk before the channel's negotiation reads the file.
        file.close();
        HCHANNEL channel = open();
        EXPECT_EQ(probe(channel) == 0, c.accepted);
        close();
    }
    // If it stayed, it would decide over the connections of later tests.
    QFile::remove(caFile);
}

TEST_F(Channel, HighestSecurityStateNeedsEcdheAndFirmware140)
{
    ASSERT_TRUE(s_sim->set("security_state", 6));
    ASSERT_TRUE(s_sim->set("firmware", "1.38"));
    EXPECT_EQ(probe(open()), EACCES);
    QList<QJsonObject> log = newPackets();
    // The negotiation stops before the key agreement, so the old firmware is turned down without
    // any key being exchanged.
    EXPECT_FALSE(requestSequences(packetsOf(log, lastConnection(log))).contains(0xFF04));
    close();

    ASSERT_TRUE(s_sim->set("firmware", "1.40"));
    ASSERT_EQ(probe(open()), 0);
    log = newPackets();
    QList<QJsonObject> packets = packetsOf(log, lastConnection(log));
    // Status, certificate, key agreement and probe, each with its answer, make eight packets.
    ASSERT_GE(packets.size(), 8);
    EXPECT_EQ(packets[4].value("wire").toString().mid(1800, 2), "01"); // key-agreement mode byte: ECDHE
    EXPECT_EQ(packets.last().value("secure").toString(), "ecdhe");
}

TEST_F(Channel, ACorruptSignatureOverTheControllersKeyEndsTheNegotiation)
{
    struct Case {
        int securityState; // 3: RSA key agreement, 6: ECDHE
    } cases[] = {{3}, {6}};
    ASSERT_TRUE(s_sim->set("firmware", "1.40"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.securityState);
        ASSERT_TRUE(s_sim->set("security_state", c.securityState));
        ASSERT_TRUE(s_sim->fault("corrupt_signature"));
        // The first round's packets must not be found in the second, since the searches below
        // return the first match.
        m_logStart = s_sim->requests().size();
        EXPECT_EQ(probe(open()), EACCES);
        close();
        QList<QJsonObject> log = newPackets();
        // A request that was not found comes back as an empty object without "wire". The
        // certificate must have been asked for, as the signature fault can only show after that.
        EXPECT_TRUE(requestWithSequence(log, 0xFF03).contains("wire"));
        EXPECT_FALSE(requestWithSequence(log, 0xFF04).contains("wire")) << "no key agreement";
        EXPECT_FALSE(requestWithSequence(log, kProbe).contains("wire"));
    }
}

TEST_F(Channel, OlderGenerationRunsUnsecured)
{
    // The generation is learnt once per process, so this runs in a child.
    ASSERT_TRUE(s_sim->set("generation", 4));
    // Set before the fork, so the child has credentials at hand and the missing login below is due
    // to the generation.
    ASSERT_EQ(usePassword("admin", "pw"), 0);
    int result = runInChild([] {
        HCHANNEL channel = nullptr;
        // A status of its own tells a failed creation from a failed probe, since the child reports
        // only through its exit status.
        if (VeskCreate(&channel) != 0)
            return 100;
        int rc = probe(channel);
        VeskClose(channel);
        return rc;
    });
    EXPECT_EQ(result, 0);
    QList<QJsonObject> log = newPackets();
    // The simulator is a separate process, so its log shows the child's packets to the parent as
    // well.
    for (const QJsonObject &p : packetsOf(log, lastConnection(log))) {
        EXPECT_NE(p.value("cmd").toInt(), 0x0140);
        EXPECT_NE(p.value("cmd").toInt(), 0x0078) << "no login below generation 5";
        EXPECT_EQ(p.value("secure").toString(), "none");
    }
}

// Uses no fixture, because the fixture would initialise the module first.
TEST(ChannelModule, CallsBeforeInitialiseAreRefused)
{
    VeskTerminate(); // without an initialise: changes nothing
    HCHANNEL channel = nullptr;
    EXPECT_EQ(VeskCreate(&channel), VESKERR_NotReady);
    // A missing output pointer is reported even before the module is ready.
    EXPECT_EQ(VeskCreate(nullptr), EINVAL);
    // The same bad handle gives two results: not ready now, and an invalid argument once the
    // module is initialised, so readiness is checked before the handle.
    EXPECT_EQ(probe(reinterpret_cast<HCHANNEL>(&channel)), VESKERR_NotReady);
    ASSERT_EQ(VeskInitialize(nullptr), 0);
    EXPECT_EQ(probe(reinterpret_cast<HCHANNEL>(&channel)), EINVAL) << "not a channel";
    VeskTerminate();
}

// Both ends derive the session keys from these texts, and a difference would only show as failing
// exchanges. Comparing with the simulator's source names the cause directly.
TEST(ChannelConstants, KeyDerivationTextsMatchTheController)
{
    QFile file(QStringLiteral(TAMSEL_SOURCE_DIR "/sim/controller/constants.py"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QString("KDF_LABEL = b\"%1\"").arg(talrix::crypto::kKdfLabel)));
    EXPECT_TRUE(text.contains(QString("KDF_CONTEXT = b\"%1\"").arg(talrix::crypto::kKdfContext)));
}

} // namespace
