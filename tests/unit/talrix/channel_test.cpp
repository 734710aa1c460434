#include "childprocess.h"
#include "simcontroller.h"

#include "credentials.h"
#include "packetbytes.h"
#include "securitymessages.h"
#include "vesk.h"
#include "vesksec.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

using talrix::GetU32;
using talrix::PutU16;

namespace {

const uint16_t kProbe = 0x0124;

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TAMSEL_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

class Channel : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_sim = new SimController(); }
    static void TearDownTestSuite()
    {
        delete s_sim;
        s_sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim->isRunning());
        ASSERT_TRUE(s_sim->control({{"op", "reset"}}).value("ok").toBool());
        m_logStart = s_sim->requests().size();
        ASSERT_EQ(VeskInitialize(nullptr), 0);
    }
    void TearDown() override
    {
        if (m_channel)
            VeskClose(m_channel);
        VeskTerminate();
    }

    HCHANNEL open()
    {
        EXPECT_EQ(VeskCreate(&m_channel), 0);
        return m_channel;
    }
    QList<QJsonObject> newPackets() const { return s_sim->requests().mid(m_logStart); }

    static SimController *s_sim;
    HCHANNEL m_channel = nullptr;
    int m_logStart = 0;
};

SimController *Channel::s_sim = nullptr;

TEST_F(Channel, RsaNegotiationProtectsCommandsWithAZeroTokenAndNoLogout)
{
    HCHANNEL channel = open();
    ASSERT_EQ(probe(channel), 0);
    ASSERT_EQ(VeskPing(channel), 0);
    VeskClose(channel);
    m_channel = nullptr;

    QList<QJsonObject> log = newPackets();
    QList<QJsonObject> packets = packetsOf(log, lastConnection(log));
    std::vector<std::pair<QString, int>> seen;
    for (const QJsonObject &p : packets)
        seen.emplace_back(p.value("dir").toString(), p.value("seq").toInt());
    std::vector<std::pair<QString, int>> expected = {
        {"in", 0xFF01}, {"out", 0xFF01}, {"in", 0xFF03}, {"out", 0xFF03}, {"in", 0xFF04}, {"out", 0xFF04},
        {"in", packets.value(6).value("seq").toInt()}, {"out", packets.value(6).value("seq").toInt()},
        {"in", 0xFFEE}, {"out", 0xFFEE}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(packets.size(), 10);
    EXPECT_EQ(packets[4].value("wire").toString().mid(1800, 2), "00"); // key-agreement mode byte: RSA
    EXPECT_EQ(packets[6].value("secure").toString(), "rsa");
    EXPECT_EQ(packets[6].value("size").toInt(), 8 + 48);
    EXPECT_EQ(packets[6].value("flags").toInt() & 1, 1);
    EXPECT_EQ(packets[8].value("flags").toInt(), 0); // the ping stays clear
}

} // namespace
