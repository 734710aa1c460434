#include "jsoninterface.h"
#include "storetestsupport.h"

#include <gmock/gmock.h>

#include <QDateTime>
#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

using ::testing::ElementsAre;

namespace {


QString storedScheduleStatus()
{
    bool ok = false;
    bool loaded = false;
    const HSharedPtr settings = getHIntentFromMetadataFile(kSettings, &loaded);
    const HSharedPtr schedule = settings ? settings->getHIntent("Schedule", ok) : HSharedPtr();
    return schedule ? schedule->getString("ScheduleStatus", ok) : QString("<none>");
}

} // namespace

class StoreBookkeeping : public StoreTest
{
};

TEST_F(StoreBookkeeping, ScheduleStateCodesAndTheirTexts)
{
    const struct
    {
        int code;
        const char *text;
        bool pending;
    } cases[] = {
        {0, "Idle", false},      {1, "Idle", false},   {2, "Waiting", true}, {3, "Missed", false},
        {4, "Waiting", true},    {5, "Waiting", true}, {6, "Waiting", true}, {7, "In Progress", true},
        {8, "Completed", false}, {9, "Idle", false},
    };
    CJsonInterface store;
    store.initEntity(kSettings);
    store.setHIntent(
        kSettings, "Schedule",
        [] {
            HSharedPtr schedule(new CHIntent("Schedule"));
            schedule->setString("DateTime", "2026-12-24T10:00:00Z");
            schedule->setInt("Recurrence", 3);
            schedule->setString("ScheduleOptions", "StageAndDeployAtScheduledTime");
            return schedule;
        }(),
        QString(), false);
    log().take();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        store.setScheduleStatus(c.code);
        EXPECT_EQ(store.getScheduleState(), c.code);
        EXPECT_EQ(store.getScheduleDisplayState(), c.text);
        EXPECT_EQ(store.isScheduleDeployPending(), c.pending);
        EXPECT_EQ(storedScheduleStatus(), c.text);
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", QString("Schedule status set = %1. retCode=0").arg(c.text)),
                  1);
    }
    bool ok = false;
    const HSharedPtr schedule = storedChild(kSettings, "Schedule");
    EXPECT_EQ(schedule->getString("DateTime", ok), "2026-12-24T10:00:00Z");
    EXPECT_EQ(schedule->getInt("Recurrence", ok), 3);
    EXPECT_EQ(store.getScheduleOptions(), "StageAndDeployAtScheduledTime");
    EXPECT_EQ(store.getScheduledDateTime(), "2026-12-24T10:00:00Z");
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Schedule time read from DB = 2026-12-24T10:00:00Z."), 1);

    // The code lives in this process only.
    store.setScheduleStatus(2);
    ASSERT_EQ(storedScheduleStatus(), "Waiting");
    const CJsonInterface next;
    EXPECT_EQ(next.getScheduleState(), 1);
    EXPECT_EQ(next.getScheduleDisplayState(), "Idle");
}

TEST_F(StoreBookkeeping, ScheduleWithoutSettingsOrDateTime)
{
    CJsonInterface store;
    store.setScheduleStatus(3);
    EXPECT_EQ(store.getScheduleState(), 3);
    EXPECT_THAT(log().take(), ElementsAre("INFO Schedule is null in Tamsel settings unable to set status = Missed."));
    EXPECT_FALSE(exists(kSettings));
    EXPECT_EQ(store.getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime");
    EXPECT_EQ(store.getScheduledDateTime(), "");

    // A stored schedule without its date-time keeps its status.
    writeRaw(kSettings, R"({"Schedule":{"ScheduleStatus":"Waiting","ScheduleOptions":""}})");
    store.setScheduleStatus(8);
    EXPECT_EQ(storedScheduleStatus(), "Waiting");
    EXPECT_EQ(store.getScheduleOptions(), "");
    EXPECT_EQ(store.getScheduledDateTime(), "");
    writeRaw(kSettings, R"({"RequestStatus":"Idle"})");
    EXPECT_EQ(store.getScheduleOptions(), "StageImmediatelyAndRetryAtDeployTime");
}

TEST_F(StoreBookkeeping, LastOperationTimeIsUtc)
{
    const char *zone = std::getenv("TZ");
    const QByteArray saved = zone ? QByteArray(zone) : QByteArray();
    ::setenv("TZ", "Pacific/Chatham", 1);
    ::tzset();

    CJsonInterface store;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    store.setLastOperationTime();
    const QString written = store.getString(kTamsel, "LastOperationTime");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(written).hasMatch())
        << written.toStdString();
    const QDateTime parsed = QDateTime::fromString(written, Qt::ISODate);
    EXPECT_GE(parsed, before);
    EXPECT_LE(parsed, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Last Operation Time is set to " + written), 1);

    if (zone)
        ::setenv("TZ", saved.constData(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    QFile::remove(path(kTamsel));
    store.setLastOperationTime();
    EXPECT_EQ(LogRecords::count(log().take(), "WARN", "Setting Last Operation Time is failed"), 1);
}

TEST_F(StoreBookkeeping, OperationRequestorFollowsTheManagersRequest)
{
    const struct
    {
        const char *name;
        const char *requestor;
        const char *managerState; // nullptr: no manager entity touched in this process
        const char *expected;
        int result;
    } cases[] = {
        {"manager untouched in this process", "ulvaanPELORN", nullptr, "OS Administrator", 0},
        {"pending request", "OS Administrator", "pending", "UlvaanPelorn", 0},
        {"still pending", "UlvaanPelorn", "Pending", "UlvaanPelorn", 0},
        {"request over", "UlvaanPelorn", "Uninitialized", "OS Administrator", 0},
        {"no request", "OS Administrator", "Uninitialized", "OS Administrator", 0},
        {"other state", "UlvaanPelorn", "Running", "UlvaanPelorn", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(kDir).removeRecursively();
        CJsonInterface store;
        store.setString(kTamsel, "OperationRequestor", c.requestor, QString(), false);
        if (c.managerState) {
            HSharedPtr state(new CHIntent("InstallState"));
            state->setString("State", c.managerState);
            store.setHIntent(kPelorn, "InstallState", state, QString(), false);
        }
        EXPECT_EQ(store.updateOperationRequestor(QString(), true), c.result);
        EXPECT_EQ(store.getString(kTamsel, "OperationRequestor"), c.expected);
    }

    // A manager entity without InstallState, and none at all.
    CJsonInterface store;
    store.setString(kTamsel, "OperationRequestor", "OS Administrator", QString(), false);
    writeRaw(kPelorn, R"({"BaselineUri":""})");
    log().take();
    EXPECT_EQ(store.updateOperationRequestor(QString(), false), 0);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Unable to read from ulvaanserversettings"), 1);
    QFile::remove(path(kPelorn));
    EXPECT_EQ(store.updateOperationRequestor(QString(), false), 1);
}

TEST_F(StoreBookkeeping, OperationRequestorEtagStep)
{
    CJsonInterface store;
    store.setString(kTamsel, "etag", "old", QString(), false);
    EXPECT_EQ(store.updateOperationRequestor("", false), 1) << "no manager entity";
    EXPECT_TRUE(store.getBool(kTamsel, "isWriteSynced"));
    EXPECT_EQ(store.getString(kTamsel, "etag"), "old");

    store.updateOperationRequestor("new", false);
    EXPECT_FALSE(store.getBool(kTamsel, "isWriteSynced"));
    EXPECT_EQ(store.getString(kTamsel, "etag"), "new");
    store.updateOperationRequestor("newer", true);
    EXPECT_TRUE(store.getBool(kTamsel, "isWriteSynced"));
    EXPECT_EQ(store.getString(kTamsel, "etag"), "newer");
}

TEST_F(StoreBookkeeping, AdditionalMessageIdsKeepEmptyParts)
{
    CJsonInterface store;
    store.setAdditionalMessageIds("A|B", '|');
    EXPECT_FALSE(exists(kSettings)) << "no lazy initialisation";

    store.initEntity(kSettings);
    store.setString(kSettings, "etag", "keep", QString(), false);
    const struct
    {
        QString text;
        QChar separator;
        QStringList expected;
    } cases[] = {
        {"Err1||Err2", '|', {"Err1", "", "Err2"}},
        {"Err1,Err2", '|', {"Err1,Err2"}},
        {"", '|', {""}},
        {"aXbxc", 'x', {"aXb", "c"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        store.setAdditionalMessageIds(c.text, c.separator);
        EXPECT_EQ(store.getStringList(kSettings, "AdditionalMessageIDs"), c.expected);
    }
    EXPECT_EQ(store.getString(kSettings, "etag"), "keep");

    // Child records stored there keep their place.
    writeRaw(kSettings, R"({"AdditionalMessageIDs":[{"MessageID":"M1"}]})");
    store.setAdditionalMessageIds("A|B", '|');
    EXPECT_EQ(store.getHIntentList(kSettings, "AdditionalMessageIDs").size(), 1);
}
