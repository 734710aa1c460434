/*
 * Checks the application's static helpers for support work: whether a self update is running, how
 * provider versions compare with 2.5.0, how the service state is stored, what the details box logs
 * and how store files are rebuilt. A fake service source supplies the values and counts writes,
 * reloads and queue reads, so a test can check both the answer and how it was reached. Log records
 * pile up within a test, so log().take() is called between steps to keep the counts apart.
 */
#include "kestrinapplication.h"

#include "fakeservicesource.h"
#include "fixture.h"
#include "global.h"
#include "jsoninterface.h"
#include "storetestsupport.h"

#include <QProcess>

namespace {

using FakeSource = FakeServiceSource;

class SupportTest : public StoreTest
{
protected:
    FakeSource source;
};

TEST_F(SupportTest, SelfUpdateIsInProgress)
{
    // A real child process supplies a pid that is alive while the table runs. The wait is needed
    // because processId() is 0 until the process has started.
    QProcess engine;
    engine.start("sleep", {"30"});
    ASSERT_TRUE(engine.waitForStarted());
    const int living = int(engine.processId());

    struct Case {
        const char *status;
        bool selfUpdate;
        const char *requestor;
        bool redfish;
        int queueItems;
        const char *requestStatus;
        int enginePid;
        bool inProgress;
        int queueReads;
    };
    // The row using this pid expects false, so the number must belong to no running process on the
    // test machine.
    const int dead = 999999;
    // "inprogress" is enough for true, whatever the other values are. With "None", the self update
    // flag set and "OS Administrator", the queue is read once if redfish is on; in those four rows
    // a living pid gives true and a dead or zero pid false, with 3 items as with 0. With
    // "UlvaanPelorn" the queue is not read, and true needs both "installing" (in any case) and a
    // living pid, so "Staging" gives false.
    const Case cases[] = {
        {"inprogress", false, "", false, 0, "", 0, true, 0},
        {"Completed", true, "OS Administrator", true, 3, "Installing", living, false, 0},
        {"", true, "OS Administrator", true, 3, "Installing", living, false, 0},
        {"None", false, "OS Administrator", true, 3, "Installing", living, false, 0},
        {"None", true, "OS Administrator", true, 3, "Idle", living, true, 1},
        {"none", true, "os administrator", true, 3, "Idle", 0, false, 1},
        {"None", true, "OS Administrator", true, 3, "Installing", dead, false, 1},
        {"None", true, "OS Administrator", true, 0, "Installing", living, true, 1},
        {"None", true, "OS Administrator", false, 3, "Idle", living, false, 0},
        {"None", true, "UlvaanPelorn", true, 3, "installing", living, true, 0},
        {"None", true, "UlvaanPelorn", true, 3, "Installing", 0, false, 0},
        {"None", true, "UlvaanPelorn", true, 3, "Staging", living, false, 0},
    };
    for (const Case &c : cases) {
        // A new source per row starts the queue read counter afresh, so the exact counts below
        // belong to one call.
        FakeSource values;
        values.values = {{"UlvaanTamsel/SelfUpdateStatus", c.status},
                         {"UlvaanTamsel/IsSelfUpdate", c.selfUpdate},
                         {"UlvaanTamsel/OperationRequestor", c.requestor},
                         {"updatetaskqueue/Members@odata.count", c.queueItems},
                         {"Settings/RequestStatus", c.requestStatus},
                         {"UlvaanTamsel/UlvaanDramloPID", c.enginePid}};
        values.redfish = c.redfish;
        EXPECT_EQ(CKestrinApplication::isSelfUpdateInProgress(values), c.inProgress)
            << c.status << " " << c.selfUpdate << " " << c.requestor << " " << c.redfish << " " << c.queueItems << " "
            << c.requestStatus << " " << c.enginePid;
        EXPECT_EQ(values.queueReads, c.queueReads) << "the controller's queue is read only when it decides";
    }
    // The child is ended and waited for here, because a QProcess destroyed while its process still
    // runs prints a warning and blocks until it ends.
    engine.kill();
    engine.waitForFinished();
}

TEST_F(SupportTest, ProviderVersionBelow250)
{
    // An empty or unreadable version counts as below 2.5.0, while "2.5" without a third number
    // does not. "1.90.0" guards against comparing the minor number alone.
    const QPair<QString, bool> cases[] = {{"2.4.9", true},  {"1.90.0", true},    {"2.5.0", false},
                                          {"3.0.0", false}, {"", true},          {"2.4.9-12", true},
                                          {"2.5", false},   {"x.y.z-1", true}};
    for (const auto &c : cases)
        EXPECT_EQ(CKestrinApplication::isProviderVersionBelow250(c.first), c.second) << c.first.toStdString();
    // Two rows produce this record, "2.4.9" and "2.4.9-12", which shows that the part after the
    // dash does not reach the third number.
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "major = 2 minor=4 submajor=9 "), 2);
}

TEST_F(SupportTest, ServiceStateIsWrittenOnlyWhenItChangesAndStoppingClearsTheReadFlag)
{
    // The stored "Running" and the requested "running" differ in case alone, which counts as no
    // change: the result is 0 and nothing is written.
    source.values["UlvaanTamsel/ServiceState"] = "Running";
    EXPECT_EQ(CKestrinApplication::setServiceState(source, "running"), 0);
    EXPECT_TRUE(source.writes.isEmpty());

    // The source's write result is handed back to the caller as it is, here 5.
    source.writeResult = 5;
    EXPECT_EQ(CKestrinApplication::setServiceState(source, "Disabled"), 5);
    EXPECT_EQ(source.writes, QStringList{"UlvaanTamsel/ServiceState=Disabled"});

    // Without stored controller details nothing else happens.
    EXPECT_EQ(CKestrinApplication::setServiceState(source, "Stopped"), 5);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Successfully set the isread flag to false"), 0);

    HSharedPtr details(CHIntent::createInstance("CTamselOstrelDetails", false));
    ASSERT_TRUE(details);
    // The flag starts as true, so the false read back later can come from the call alone.
    details->setBool("isread", true);
    bool ok = false;
    writeHIntentToMetadataFile(details, "CTamselOstrelDetails", &ok);
    ASSERT_TRUE(ok);
    // The state already matches, so no write is tried; writeResult is still 5, yet the call
    // returns 0. The read flag must be cleared all the same.
    source.values["UlvaanTamsel/ServiceState"] = "Stopped";
    source.writes.clear();
    EXPECT_EQ(CKestrinApplication::setServiceState(source, "Stopped"), 0);
    EXPECT_TRUE(source.writes.isEmpty());
    EXPECT_FALSE(stored("CTamselOstrelDetails")->getBool("isread", ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO", "Successfully set the isread flag to false"), 1);
    // One reload for each of the four setServiceState calls above, including those that wrote
    // nothing.
    EXPECT_EQ(source.reloads, 4);
}

TEST_F(SupportTest, DetailsBoxHasOneFullWidthRowPerValue)
{
    CKestrinApplication::logOsAndOstrelDetails(source);
    QStringList records = log().take();
    ASSERT_EQ(records.size(), 1);
    const QString border(100, '-');
    QString osName;
    QString osVersion;
    // The expected name and version come from the same host query, so the test does not depend on
    // the system it runs on.
    ASSERT_TRUE(CGlobal::isVmwareEsxi(osName, osVersion));
    QString rows;
    // Padding to 99 and adding the closing bar makes a row 100 wide, like the border.
    // leftJustified() does not shorten, so a longer text would give a wider row.
    for (const QString &row : {QString("|          Ostrel Type: Ostrel5"), QString("|          Firmware Version: 2.10"),
                               "|          OS Name: " + osName, "|          OS Version: " + osVersion})
        rows += row.leftJustified(99) + '|';
    EXPECT_EQ(records.first(), "INFO OS and Ostrel details:" + border + rows + border);

    source.controllerResult = 1;
    // With this PATH, programs looked up by name are not found. It is restored before the check
    // below, so a failure cannot leak the changed PATH into later tests.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    CKestrinApplication::logOsAndOstrelDetails(source);
    qputenv("PATH", path);
    EXPECT_TRUE(log().take().isEmpty()) << "nothing is logged when neither side answers";
}

TEST_F(SupportTest, MissingStoreFilesAreRecreatedFromTheDefaultSchemas)
{
    CJsonInterface store;
    // Both values differ from the defaults ("autostage" and "Idle"), so the checks below can tell
    // a rebuilt file from a kept one.
    ASSERT_EQ(store.setString(kTamsel, "Mode", "ondemand", QString(), false), 0);
    ASSERT_EQ(store.setString(kSettings, "RequestStatus", "Staged", QString(), false), 0);
    store.initSystemInventory();
    // A file that cannot be opened gives an empty array, which the assertion below catches before
    // the bytes serve as the reference.
    const QByteArray inventory = [] {
        QFile file(path(kInventory));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(inventory.isEmpty());
    QFile::remove(path(kTamsel));
    log().take();

    CKestrinApplication::initStoreFromDefaultSchemas(source, store);

    bool ok = false;
    const HSharedPtr data = stored(kTamsel);
    ASSERT_TRUE(data);
    // "ondemand" was stored before the file was removed, so this value shows that the defaults
    // were used.
    EXPECT_EQ(data->getString("Mode", ok), "autostage");
    EXPECT_EQ(data->getString("StagingDirectory", ok), "/opt/tamsel/tmp/stagingdirectory");
    EXPECT_EQ(data->getInt("PollingIntervalInMinutes", ok), 5);
    EXPECT_EQ(stored(kSettings)->getString("RequestStatus", ok), "Staged") << "a loading file stays";
    const QStringList records = log().take();
    EXPECT_EQ(LogRecords::count(records, "INFO", "The Tamsel DB has been initialized with default Schema values"), 1);
    EXPECT_EQ(records.filter("Settings DB has been initialized").size(), 0);
    QFile file(path(kInventory));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), inventory);

    // A damaged settings file is replaced by the defaults as well.
    writeTestFile(path(kSettings), "{ not json");
    CKestrinApplication::initStoreFromDefaultSchemas(source, store);
    EXPECT_EQ(stored(kSettings)->getString("RequestStatus", ok), "Idle");
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                "The Tamsel Settings DB has been initialized with default Schema values"),
              1);
}
} // namespace
