/*
 * Fills a fake report source with settings and an inventory, prints the report and checks the text
 * after the status block, either against whole fixture files or by fragments that must or must not
 * occur. storeInventory() supplies the common content and a case then overrides single fields, so
 * the override has to come second. The source is replaced for each case, while the log is examined
 * once, after all edge cases have run.
 */
#include "reporttestsupport.h"

#include "fixture.h"
#include "qtprint.h"

#include <functional>

namespace {

// The name is the file name up to its first dot, so bios.fwpkg becomes bios. Without allFields the
// four fields on deployment, earlier version, baseline and reboot are absent, not empty.
HSharedPtr component(const QString &file, const QString &type, bool allFields = true)
{
    HSharedPtr record(new CHIntent);
    record->setString("ComponentFileName", file);
    record->setString("ComponentName", file.section('.', 0, 0));
    record->setString("ComponentType", type);
    record->setString("InstalledVersion", "1.0");
    if (allFields) {
        record->setString("DeploymentResult", "Success");
        record->setString("PreviousInstalledVersion", "0.9");
        record->setString("VersionInBaseline", "1.0");
        record->setString("RebootRequired", "yes");
    }
    return record;
}

// The reasons are one comma-separated string.
HSharedPtr failedDependency(const QString &file, const QString &reasons)
{
    HSharedPtr record(new CHIntent);
    record->setString("ComponentFileName", file);
    record->setString("ComponentName", file.section('.', 0, 0));
    record->setString("VersionInBaseline", "2.1");
    record->setString("ReasonForFailedDependency", reasons);
    return record;
}

// The two counts are parameters because the list is always the same: two software or driver
// records, one firmware record and one of another type. 2 and 1 agree with it; other values let a
// test set the counts against the list. The total of 4 includes odd.bin, which belongs to neither
// group.
void storeInventory(FakeReportSource &source, int software, int firmware)
{
    const HSharedPtr &inventory = source.inventory;
    inventory->setBool("HasFailedDependencies", true);
    inventory->setBool("HasOmittedComponents", false);
    inventory->setBool("RebootRequiredAfterDeploy", true);
    inventory->setInt("ComponentCount", 4);
    inventory->setInt("SoftwareAndDriverComponentCount", software);
    inventory->setInt("FirmwareComponentCount", firmware);
    // The types differ in case on purpose of coverage: bios.fwpkg, stored as "firmware", still has
    // to appear under the firmware heading.
    inventory->setHIntentList("ComponentInventory",
                              {component("nic.zip", "Driver"), component("bios.fwpkg", "firmware", false),
                               component("agent.zip", "software"), component("odd.bin", "Library")},
                              true);
    // The doubled comma gives the list of reasons an empty entry between libA and libB.
    inventory->setHIntentList("FailedDependencyComponents", {failedDependency("raid.zip", "libA,,libB")}, true);
}

// What follows the status block.
QString afterStatusBlock(const QString &report)
{
    // The first cut leaves the rest of the label's own line, with its value, and the second drops
    // that line. A report without the label gives an empty string.
    return report.section("Ostrel CAC Strict Mode", 1).section('\n', 1);
}

} // namespace

// The request status differs in each case: Staged, InstallFailed, and Activated together with
// DirectDeploy.
TEST_F(ReportTest, InventoryAndDeployReportsGolden)
{
    const struct {
        const char *fixture;
        std::function<void(FakeReportSource &)> setup;
    } cases[] = {
        {"inventory_staging.txt",
         [](FakeReportSource &s) {
             s.settings->setString("RequestStatus", "Staged");
             storeInventory(s, 2, 1);
         }},
        {"inventory_deploy.txt",
         [](FakeReportSource &s) {
             s.settings->setString("RequestStatus", "InstallFailed");
             storeInventory(s, 2, 1);
             s.inventory->setBool("IsInstallerSuccess", false);
             s.inventory->setString("NodeStatus", "PartiallyUpdated");
         }},
        {"inventory_direct_deploy.txt",
         [](FakeReportSource &s) {
             s.settings->setString("RequestStatus", "Activated");
             s.settings->setBool("DirectDeploy", true);
             storeInventory(s, 2, 1);
             // Replaces the true that storeInventory() has just set; the list of failed components
             // itself remains stored.
             s.inventory->setBool("HasFailedDependencies", false);
             s.inventory->setBool("IsInstallerSuccess", true);
         }},
    };
    for (const auto &c : cases) {
        // Without a new source, DirectDeploy or an installer result of one case would carry over
        // into the next.
        source = FakeReportSource();
        c.setup(source);
        const QString console = consoleReport();
        EXPECT_EQ(afterStatusBlock(console).toUtf8(), readFixture(c.fixture)) << c.fixture;
        // The comparison takes in the status block too, so the file report has to match the
        // console text in full.
        EXPECT_EQ(fileReport(), console) << c.fixture;
    }
}

// The inventory's stored counts, not the length of its list, decide what is printed, and a key
// that is not stored gets no line. Each case names fragments from both sides of its edge.
TEST_F(ReportTest, InventoryEdges)
{
    const struct {
        const char *name;
        std::function<void(FakeReportSource &)> setup;
        QStringList present, absent;
    } cases[] = {
        {"count 0 ends after the header rows",
         [](FakeReportSource &s) {
             storeInventory(s, 2, 1);
             // The list still holds four records; the zero alone has to stop the report before the
             // component counts and sections.
             s.inventory->setInt("ComponentCount", 0);
         },
         {"HasFailedDependencies...", "RebootRequiredAfterDeploy"},
         {"SoftwareAndDriverComponentCount", "FAILED DEPENDENCY", "Component 1)"}},
        {"the stored counts decide the sections", [](FakeReportSource &s) { storeInventory(s, 0, 1); },
         {"FIRMWARE COMPONENTS", "bios.fwpkg"}, {"SOFTWARE AND DRIVER COMPONENTS", "nic.zip"}},
        {"only existing keys", [](FakeReportSource &s) { s.inventory->setBool("HasOmittedComponents", true); },
         {"[ INVENTORY REPORT ]", "HasOmittedComponents....................: Yes"}, {"ComponentCount"}},
        {"a stored installer result heads the staging inventory too",
         [](FakeReportSource &s) {
             storeInventory(s, 2, 1);
             // The request status is still Staged here. The result may affect the heading, but
             // must not be printed as a line of its own.
             s.inventory->setBool("IsInstallerSuccess", true);
         },
         {"\n--------------------\n[ INVENTORY REPORT ]\n--------------------\n\n"}, {"IsInstallerSuccess", "<"}},
        {"no inventory: nothing after the block", [](FakeReportSource &) {}, {}, {"INVENTORY"}},
    };
    for (const auto &c : cases) {
        source = FakeReportSource();
        // Set before the case's setup, so a case could still choose another status.
        source.settings->setString("RequestStatus", "Staged");
        c.setup(source);
        const QString after = afterStatusBlock(consoleReport());
        for (const QString &text : c.present)
            EXPECT_TRUE(after.contains(text)) << c.name << ": " << text.toStdString();
        for (const QString &text : c.absent)
            EXPECT_FALSE(after.contains(text)) << c.name << ": " << text.toStdString();
    }
    // The records of all cases are taken together, and more than one case may log the same line,
    // so the checks ask for at least one. odd.bin fits no section and is reported in the log.
    const QStringList records = log().take();
    EXPECT_GE(LogRecords::count(records, "INFO", "Component odd.bin is not Software or Driver or Firmware"), 1);
    EXPECT_GE(LogRecords::count(records, "INFO", "Field ComponentCount does not exist in CSystemInventory namespace"),
              1);
}
