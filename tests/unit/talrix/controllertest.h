#pragma once

#include "simcontroller.h"

#include "veskchannel.h"
#include "vesksec.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstdint>

// Every line of the simulated controller's Redfish log so far.
inline QList<QJsonObject> redfishLog()
{
    QList<QJsonObject> lines;
    QFile log(SimController::stateDir() + "/controller-redfish.jsonl");
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// A header's value as a Redfish log line shows it, or an empty text.
inline QString loggedHeader(const QJsonObject &entry, const QString &name)
{
    for (const QJsonValue &pair : entry.value("headers").toArray())
        if (pair.toArray()[0].toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray()[1].toString();
    return QString();
}

// Tests against the simulated controller on one clear channel, so that the
// request log shows every request's bytes.
class ControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_sim = new SimController();
        VeskInitialize(nullptr);
        VeskDisableSecurity();
        s_holder = new VeskChannel(0);
    }
    static void TearDownTestSuite()
    {
        delete s_holder;
        s_holder = nullptr;
        VeskTerminate();
        delete s_sim;
        s_sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_sim->isRunning());
        QJsonObject answer = s_sim->control({{"op", "reset"}});
        ASSERT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
        ASSERT_NE(s_holder->handle, nullptr);
        m_logStart = s_sim->requests().size();
    }

    // Requests sent since the test began, of one command, as bytes.
    QList<QByteArray> requestsOf(int command) const
    {
        QList<QByteArray> requests;
        const QList<QJsonObject> log = s_sim->requests().mid(m_logStart);
        for (const QJsonObject &p : log)
            if (p.value("dir").toString() == "in" && p.value("cmd").toInt() == command)
                requests << QByteArray::fromHex(p.value("wire").toString().toLatin1());
        return requests;
    }
    static uint32_t u32(const QByteArray &packet, int offset)
    {
        const auto *p = reinterpret_cast<const uint8_t *>(packet.constData()) + offset;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // The store's objects, optionally of one namespace.
    static QJsonArray blobs(const QString &nameSpace = QString())
    {
        QJsonObject request{{"op", "blobs"}};
        if (!nameSpace.isEmpty())
            request.insert("namespace", nameSpace);
        return s_sim->control(request).value("objects").toArray();
    }

    static SimController *s_sim;
    static VeskChannel *s_holder;
    int m_logStart = 0;
};

inline SimController *ControllerTest::s_sim = nullptr;
inline VeskChannel *ControllerTest::s_holder = nullptr;
