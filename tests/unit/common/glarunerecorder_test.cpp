#include "simcontroller.h"

#include "global.h"
#include "logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(GlaruneRecorder, AuditRecordsOfTheGlobalLoggerReachTheController)
{
    SimController sim;
    ASSERT_TRUE(sim.isRunning());
    CGlobal::initLogging("tamsel");
    ASSERT_NE(CGlobal::g_logger, nullptr);
    CGlobal::g_logger->logAuditEvent("Update of the component finished", 0, "Component", true, 3, 1);
    CGlobal::deleteGlobalLogger();

    QStringList ops;
    QByteArray logged;
    for (const QJsonObject &event : SimController::events()) {
        ops << event.value("op").toString();
        if (event.value("op").toString() == "log")
            logged += QByteArray::fromHex(event.value("data").toString().toLatin1());
        EXPECT_EQ(event.value("feeder").toString(), ops.last() == "allocate_class" ? "" : "Tamsel");
    }
    ASSERT_GE(ops.size(), 5);
    EXPECT_EQ(ops.mid(0, 3), (QStringList{"allocate_class", "register", "describe"}));
    EXPECT_TRUE(ops.contains("set_code"));
    EXPECT_EQ(ops.last(), "unregister");
    EXPECT_TRUE(logged.contains("Update of the component finished"));
}

} // namespace
