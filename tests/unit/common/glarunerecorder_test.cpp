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

TEST(GlaruneRecorder, InstallationResultsAreFiledUnderTheirOwnCodes)
{
    SimController sim;
    ASSERT_TRUE(sim.isRunning());
    const int earlier = SimController::events().size();
    CGlobal::initLogging("tamsel");
    ASSERT_NE(CGlobal::g_logger, nullptr);
    struct Result
    {
        int result;
        const char *component;
        int eventCode;
        const char *suffix;
    };
    const Result results[] = {
        {-1, "CompFailed", 4, " Installation Failed"},
        {0, "CompDone", 2, " Installation Success"},
        {1, "CompReboot", 3, " Installation Success, Reboot Required"},
        {2, "CompCurrent", 2, " Installation not needed, Upto Date"},
        {-5, "CompFailedAgain", 4, " Installation Failed"},
    };
    for (const Result &r : results)
        CGlobal::g_logger->logAuditEvent(QStringLiteral("Log of %1").arg(r.component), r.result, r.component, true,
                                         2, 1);
    const QByteArray guid = CGlobal::getInstallationGuid().toUtf8();
    CGlobal::deleteGlobalLogger();

    // Each result is an event record under its event code and a log record under code 1, as recorded.
    auto entry = [](int code, const QByteArray &data) { return QString::number(code) + ":" + data.toHex(); };
    QStringList expected;
    for (const Result &r : results) {
        expected << entry(r.eventCode, guid + '\0' + r.component + r.suffix + '\0');
        expected << entry(1, QByteArray("\0\3", 2) + guid + '\0' + "Log of " + r.component + '\0');
    }
    QStringList logged;
    for (const QJsonObject &event : SimController::events().mid(earlier))
        if (event.value("op").toString() == "log")
            logged << entry(event.value("code").toInt(), QByteArray::fromHex(event.value("data").toString().toLatin1()));
    EXPECT_EQ(logged.mid(0, expected.size()), expected);
}

} // namespace
