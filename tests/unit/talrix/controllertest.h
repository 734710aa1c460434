/*
 * Keeps one module session and one channel open for a whole suite against the simulated
 * controller, and lets a test look at the traffic it caused. SetUp marks the end of the
 * simulator's request log, and requestsOf returns what was added after that mark. Since the tests
 * share the channel, state left on it carries over to the next one.
 */
#pragma once

#include "simcontrollertest.h"

#include "veskchannel.h"
#include "vesksec.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstdint>

// Tests against the simulated controller on one clear channel, so that the
// request log shows every request's bytes.
class ControllerTest : public SimControllerTest
{
protected:
    static void SetUpTestSuite()
    {
        SimControllerTest::SetUpTestSuite();
        VeskInitialize(nullptr);
        // Must come before the channel is made, so that it opens without security and its bytes
        // can be read in the log.
        VeskDisableSecurity();
        s_holder = new VeskChannel(0);
    }
    static void TearDownTestSuite()
    {
        // The channel goes before the module it was opened in.
        delete s_holder;
        s_holder = nullptr;
        VeskTerminate();
        SimControllerTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        SimControllerTest::SetUp();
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
        // Little-endian: bytes 01 02 00 00 give 513. The casts come first because a byte of 0x80
        // or more shifted by 24 would overflow int.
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

    static VeskChannel *s_holder;
    int m_logStart = 0;
};

inline VeskChannel *ControllerTest::s_holder = nullptr;
