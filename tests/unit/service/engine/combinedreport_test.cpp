// The combined report's reader, the inventory made from it and the staged-component checks.
#include "enginetest.h"

#include "componentinventory.h"
#include "engineconstants.h"
#include "kestrinsysteminventoryns.h"
#include "ulvaandramloadapter.h"

namespace {

// These two samples differ in everything the inventory depends on. The first counts as firmware,
// has an installed version and asks for a reboot; the second counts as software, has an empty
// installed version and asks for none.
const ReportComponent kFirmware{"fw-a.zip", "Fw A", "Firmware", "2.0", "1.0", "Yes"};
const ReportComponent kDriver{"drv-b.zip", "Drv B", "Driver", "3.0", "", "No"};
const QString kSata = "Ulvaan-SATA-AHCI-Driver_1.0.0.zip";

struct ReadOutcome {
    int result = -1;
    HIntentList needsInstall;
    bool own = false;
    QString ownFile;
    bool empty = false;
};

// The ok flag is dropped here, so comparing the result with an empty text does not prove that the
// member exists.
QString memberText(const HSharedPtr &record, const QString &name)
{
    bool ok = false;
    return record->getString(name, ok);
}

class CombinedReportTest : public EngineTest
{
protected:
    // A failed assertion in here leaves only this helper and the calling test runs on. Tests that
    // write several times keep the default name, since a report under a second matching name makes
    // the reader refuse both.
    void writeReport(const QString &xml, const QString &name = "Dramlo_Combined_Report_1.xml")
    {
        ASSERT_TRUE(writeText(QString(kEngineDirectory) + '/' + name, xml.toUtf8()));
    }

    // Reads through the fixture's own adapter, which keeps what it read. A later
    // getInventoryResults() on m_adapter therefore reflects this call.
    ReadOutcome read(bool verify = false)
    {
        ReadOutcome out;
        out.result = m_adapter.readCombinedReport(out.needsInstall, out.own, out.ownFile, out.empty, verify);
        return out;
    }

    // Shared by all steps of one test and built anew for the next. Tests that loop over cases make
    // an adapter per case instead, so nothing read in one case reaches the next.
    CUlvaanDramloAdapter m_adapter{kEngineDirectory, kEngineDirectory, nullptr, false, true};
};

// Both refusals return 1, so the log tells them apart: a missing report is logged as INFO, several
// reports as ERROR.
TEST_F(CombinedReportTest, NoReportOrSeveralReportsAreRefused)
{
    EXPECT_EQ(read().result, 1);
    EXPECT_EQ(LogRecords::count(log().take(), "INFO",
                                QString("The combined report xml file does not exists in %1").arg(kEngineDirectory)),
              1);
    writeReport(combinedReportXml({kFirmware}));
    writeReport(combinedReportXml({kFirmware}), "Dramlo_Combined_Report_2.xml");
    const ReadOutcome twice = read();
    EXPECT_EQ(twice.result, 1);
    EXPECT_TRUE(twice.needsInstall.isEmpty());
    EXPECT_EQ(LogRecords::count(log().take(), "ERROR", "There are multiple reports found, Staging will fail."), 1);
}

TEST_F(CombinedReportTest, ReportOfTheOtherBuildAndUnreadableReportAreRefused)
{
    writeReport(combinedReportXml({kFirmware}), "UlvaanDramlo_Combined_Report_1.xml");
    EXPECT_EQ(read().result, 1);
    // This file has the expected name, but its XML breaks off before the elements are closed, so
    // the read fails on content rather than on the file name.
    writeReport("<combinedreport><updatetobeappliedreport>");
    EXPECT_EQ(read().result, 1);
    // A refused read still leaves the adapter usable: building the inventory succeeds and reports
    // zero components.
    CKestrinSystemInventoryNS inventory;
    EXPECT_EQ(m_adapter.getInventoryResults(inventory), 0);
    bool ok = false;
    EXPECT_EQ(inventory.getInt("ComponentCount", ok), 0);
}

// An empty section is a success with the empty flag set, unlike a missing report, which returns 1.
// The inventory then leaves out ComponentInventory and NodeStatus altogether instead of writing
// them empty.
TEST_F(CombinedReportTest, EmptyNeedsInstallMeansNothingToInstall)
{
    writeReport(combinedReportXml({}));
    const ReadOutcome out = read();
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.empty);
    EXPECT_TRUE(out.needsInstall.isEmpty());
    CKestrinSystemInventoryNS inventory;
    EXPECT_EQ(m_adapter.getInventoryResults(inventory), 0);
    bool ok = false;
    EXPECT_EQ(inventory.getInt("ComponentCount", ok), 0);
    EXPECT_FALSE(inventory.hasMember("ComponentInventory"));
    EXPECT_FALSE(inventory.hasMember("NodeStatus"));
}

TEST_F(CombinedReportTest, InventoryOfOneAndSeveralComponents)
{
    // The inventory report's type wins over the needs-install section's.
    const QString typed = "<inventoryreport><component><filename>drv-b.zip</filename>"
                          "<typeofcomponent>Firmware</typeofcomponent></component></inventoryreport>";
    // In the third case the driver is listed twice and both entries count, giving 2 software and 1
    // firmware. Its reboot flag comes from the firmware in the middle, so one "Yes" is enough
    // wherever it stands. In the fourth, the typed section turns drv-b.zip into firmware, hence 0
    // and 2.
    struct Case {
        QList<ReportComponent> components;
        QString inventory;
        int software, firmware;
        bool reboot;
    } cases[] = {
        {{kFirmware}, "", 0, 1, true},
        {{kDriver}, "", 1, 0, false},
        {{kDriver, kFirmware, kDriver}, "", 2, 1, true},
        {{kDriver, kFirmware}, typed, 0, 2, true},
    };
    for (const Case &c : cases) {
        writeReport(combinedReportXml(c.components, false, c.inventory));
        CUlvaanDramloAdapter adapter(kEngineDirectory, kEngineDirectory, nullptr, false, true);
        HIntentList list;
        // Starts as true so that the check below proves the reader cleared it.
        bool own = false, empty = true;
        QString ownFile;
        ASSERT_EQ(adapter.readCombinedReport(list, own, ownFile, empty, false), 0);
        EXPECT_FALSE(empty);
        ASSERT_EQ(list.size(), c.components.size());
        CKestrinSystemInventoryNS inventory;
        EXPECT_EQ(adapter.getInventoryResults(inventory), 0);
        bool ok = false;
        EXPECT_EQ(inventory.getInt("ComponentCount", ok), c.components.size());
        EXPECT_EQ(inventory.getInt("SoftwareAndDriverComponentCount", ok), c.software);
        EXPECT_EQ(inventory.getInt("FirmwareComponentCount", ok), c.firmware);
        EXPECT_EQ(inventory.getBool("RebootRequiredAfterDeploy", ok), c.reboot);
        EXPECT_EQ(inventory.getString("NodeStatus", ok), "ReadyToDeploy");
        EXPECT_FALSE(inventory.hasMember("FailedDependencyComponents"));
        const HIntentList records = inventory.getHIntentList("ComponentInventory", ok);
        ASSERT_EQ(records.size(), c.components.size());
        EXPECT_EQ(memberText(records.first(), "ComponentFileName"), c.components.first().filename);
        // An empty installed version is written as "NotInstalled", which the cases starting with
        // the driver cover; those starting with the firmware expect "1.0".
        const QString installed = c.components.first().installed;
        EXPECT_EQ(memberText(records.first(), "InstalledVersion"), installed.isEmpty() ? "NotInstalled" : installed);
    }
}

// The silent component comes last on purpose. Its own record must fall back to "No", while the
// "Yes" of the firmware before it must survive in RebootRequiredAfterDeploy.
TEST_F(CombinedReportTest, LastComponentWithoutRebootIndicationStillWritesTheInventory)
{
    ReportComponent silent = kDriver;
    silent.reboot = QString();
    writeReport(combinedReportXml({kFirmware, silent}));
    ASSERT_EQ(read().result, 0);
    CKestrinSystemInventoryNS inventory;
    EXPECT_EQ(m_adapter.getInventoryResults(inventory), 0);
    bool ok = false;
    EXPECT_EQ(inventory.getInt("ComponentCount", ok), 2);
    EXPECT_TRUE(inventory.getBool("RebootRequiredAfterDeploy", ok));
    const HIntentList records = inventory.getHIntentList("ComponentInventory", ok);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(memberText(records.last(), "RebootRequired"), "No");
}

// With 4.2.0 given as installed, only a higher version is kept. 4.2.1 and 5.0.0-12 pass, while
// 4.1.0, the equal 4.2.0 and an empty version are skipped.
TEST_F(CombinedReportTest, OwnComponentIsFoundOrSkippedByItsVersion)
{
    struct Case {
        QString version;
        bool kept;
    } cases[] = {{"4.2.1", true}, {"5.0.0-12", true}, {"4.1.0", false}, {"4.2.0", false}, {"", false}};
    for (const Case &c : cases) {
        const ReportComponent own{"tamsel-4.zip", "Ulvaan TAMSEL agent", "Software", c.version, "4.2.0", "No"};
        writeReport(combinedReportXml({kFirmware, own}));
        CUlvaanDramloAdapter adapter(kEngineDirectory, kEngineDirectory, nullptr, false, true);
        HIntentList list;
        bool found = false, empty = false;
        // The preset text shows that a skipped component leaves the caller's file name untouched.
        // Skipping is no error: the read still returns 0 and the list just shrinks from 2 to 1.
        QString ownFile = "unchanged";
        ASSERT_EQ(adapter.readCombinedReport(list, found, ownFile, empty, false), 0) << c.version.toStdString();
        EXPECT_EQ(found, c.kept) << c.version.toStdString();
        EXPECT_EQ(ownFile, c.kept ? "tamsel-4.zip" : "unchanged");
        EXPECT_EQ(list.size(), c.kept ? 2 : 1);
        const QString skipped = "Skipping Tamsel component[tamsel-4.zip] to block rewrite to lower build number";
        EXPECT_EQ(LogRecords::count(log().take(), "INFO", skipped), c.kept ? 0 : 1) << c.version.toStdString();
    }
}

TEST_F(CombinedReportTest, FailedDependenciesAndSignatureFailures)
{
    // The upper-cased reason checks that signature failures are recognised regardless of case. The
    // second component has no dependency list, so it counts as failed with an empty reason but not
    // as a signature failure.
    const QString section =
        "<faileddependencyreport><system>"
        "<component><filename>x.zip</filename><name>X</name><version>1</version><failed_dependencies_list>"
        "<failed_dependency>" + ENGINE_SIGNATURE_FAILURE_REASON.toUpper() + "</failed_dependency>"
        "</failed_dependencies_list></component>"
        "<component><filename>y.zip</filename><name>Y</name><version>2</version></component>"
        "</system></faileddependencyreport>";
    writeReport(combinedReportXml({kFirmware}, true, QString(), section));
    ASSERT_EQ(read().result, 0);
    EXPECT_TRUE(m_adapter.hasFailedDependencies());
    const HIntentList failed = m_adapter.getFailedDependencyComponents();
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(memberText(failed.last(), "ReasonForFailedDependency"), "");
    CKestrinSystemInventoryNS inventory;
    // The signature failure changes the return code, yet the inventory is still filled: both
    // failed components are in the general list and only x.zip is in the verification list.
    EXPECT_EQ(m_adapter.getInventoryResults(inventory), MessageCode::kCompSecurityVerficationFailed);
    bool ok = false;
    EXPECT_EQ(inventory.getHIntentList("FailedDependencyComponents", ok).size(), 2);
    const HIntentList signature = inventory.getHIntentList("FailedDependencyVerificationFailedComponents", ok);
    ASSERT_EQ(signature.size(), 1);
    EXPECT_EQ(memberText(signature.first(), "ComponentFileName"), "x.zip");

    // Without the flag the section is not read.
    CUlvaanDramloAdapter other(kEngineDirectory, kEngineDirectory, nullptr, false, true);
    writeReport(combinedReportXml({kFirmware}, false, QString(), section));
    HIntentList list;
    bool own = false, empty = false;
    QString ownFile;
    ASSERT_EQ(other.readCombinedReport(list, own, ownFile, empty, false), 0);
    EXPECT_TRUE(other.getFailedDependencyComponents().isEmpty());
    CKestrinSystemInventoryNS plain;
    EXPECT_EQ(other.getInventoryResults(plain), 0);
    EXPECT_FALSE(plain.hasMember("FailedDependencyComponents"));
}

// The empty flag is set only when the SATA driver is the sole component. A lone fw-a.zip is not
// empty, yet the remaining names stay empty too; names are kept once there are two components,
// less the SATA driver.
TEST_F(CombinedReportTest, VerifyRunLeavesOnlyNonSataComponents)
{
    struct Case {
        QStringList files;
        bool empty;
        QStringList remaining;
    } cases[] = {
        {{kSata}, true, {}},
        {{"fw-a.zip"}, false, {}},
        {{kSata, "fw-a.zip"}, false, {"fw-a.zip"}},
        {{"fw-a.zip", "drv-b.zip"}, false, {"fw-a.zip", "drv-b.zip"}},
    };
    for (const Case &c : cases) {
        QList<ReportComponent> components;
        for (const QString &file : c.files)
            components << ReportComponent{file, "C", "Driver", "1", "", "No"};
        writeReport(combinedReportXml(components));
        CUlvaanDramloAdapter adapter(kEngineDirectory, kEngineDirectory, nullptr, false, true);
        HIntentList list;
        bool own = false, empty = false;
        QString ownFile;
        ASSERT_EQ(adapter.readCombinedReport(list, own, ownFile, empty, true), 0);
        EXPECT_EQ(empty, c.empty) << c.files.join(',').toStdString();
        EXPECT_EQ(adapter.remainingComponentNames(), c.remaining);
    }
}

TEST_F(CombinedReportTest, ComponentsOfTheInventoryMustBeInTheEngineDirectory)
{
    // The file on disk is in upper case while the inventory asks for fw-a.zip, so the first check
    // passes only if the lookup ignores case.
    ASSERT_TRUE(writeText(QString(kEngineDirectory) + "/FW-A.ZIP", "x"));
    const auto inventoryOf = [](const QStringList &files) {
        CKestrinSystemInventoryNS inventory;
        HIntentList records;
        for (const QString &file : files) {
            HSharedPtr record(new CComponentInventory());
            record->setString("ComponentFileName", file);
            records << record;
        }
        // Without files the member is left out entirely, so the last check covers an inventory
        // lacking the list, not one with an empty list.
        if (!files.isEmpty())
            inventory.setHIntentList("ComponentInventory", records, true);
        return inventory;
    };
    EXPECT_EQ(m_adapter.compareComponents(inventoryOf({"fw-a.zip"}), {}), 0);
    // The absent tamsel.zip makes the comparison fail until the second argument names it as an
    // exception, which is also matched without regard to case.
    EXPECT_EQ(m_adapter.compareComponents(inventoryOf({"fw-a.zip", "tamsel.zip"}), {}), 1);
    EXPECT_EQ(m_adapter.compareComponents(inventoryOf({"fw-a.zip", "tamsel.zip"}), {"TAMSEL.zip"}), 0);
    EXPECT_EQ(m_adapter.compareComponents(inventoryOf({}), {}), 1);
}

} // namespace
