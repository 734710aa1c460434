// The install-details report carried into the system inventory, and the activation results.
#include "enginenamespacetest.h"

#include "kestrinsysteminventoryns.h"
#include "serviceconstants.h"
#include "ulvaandramloadapter.h"

namespace {

// The adapter is never given this path by the tests; it reads the report from here, outside the
// engine directory.
const QString kDetails = QStringLiteral("/var/log/dramlo/localhost/Dramlo_InstallDetails.xml");

// The success flag and the return code are set independently, so a component can carry
// "SuccessRebootRequired" and still be marked as not successful.
struct Deployed {
    QString name;
    QString previous;
    bool success;
    int resultCode;
    QString returnCode;
};

QString detailsXml(int nodeReturnCode, const QList<Deployed> &components)
{
    // The count of 9 matches no test's component list. Expecting 4 or 2 later therefore proves
    // that the records are counted and this element is not trusted. Each arg() call fills the
    // lowest-numbered markers left, so the order of the calls below must follow the numbering.
    QString xml = QString("<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                          "<HasOmittedComponents>false</HasOmittedComponents>"
                          "<HasFailedDependencies>true</HasFailedDependencies>"
                          "<NodeReturnCode>%1</NodeReturnCode><ComponentCount>9</ComponentCount><ComponentResults>")
                      .arg(nodeReturnCode);
    for (const Deployed &c : components)
        xml += QString("<Component><ComponentName>%1</ComponentName><ComponentDescription>%1 text"
                       "</ComponentDescription><InstalledVersion>2.0</InstalledVersion><PreviousVersion>%2"
                       "</PreviousVersion><ResultCode>%3</ResultCode><IsComponentSuccess>%4</IsComponentSuccess>"
                       "<ComponentReturnCode>%5</ComponentReturnCode><ComponentSize>77</ComponentSize>"
                       "</Component>")
                   .arg(c.name, c.previous)
                   .arg(c.resultCode)
                   .arg(c.success ? "true" : "false", c.returnCode);
    return xml + "</ComponentResults></InstallDetails>";
}

// A staged inventory of these file names, 1 firmware and the rest software.
CKestrinSystemInventoryNS stagedInventory(const QStringList &fileNames)
{
    CKestrinSystemInventoryNS inventory;
    HIntentList records;
    for (const QString &name : fileNames) {
        HSharedPtr record(new CHIntent());
        record->setString("ComponentFileName", name);
        record->setString("DeploymentResult", "ReadyToDeploy");
        records << record;
    }
    inventory.setHIntentList("ComponentInventory", records, true);
    inventory.setInt("FirmwareComponentCount", 1);
    // The sum matches the number of records: four names give 1 firmware and 3 software. A test
    // that needs a mismatch has to overwrite a count afterwards.
    inventory.setInt("SoftwareAndDriverComponentCount", fileNames.size() - 1);
    return inventory;
}

QString member(const CKestrinSystemInventoryNS &inventory, int index, const QString &name)
{
    bool ok = false;
    const HSharedPtr record = inventory.getHIntentListAt("ComponentInventory", index, ok);
    return ok && record ? record->getString(name, ok) : QString("<none>");
}

class DeployResultsTest : public EngineNamespaceTest
{
protected:
    void SetUp() override
    {
        EngineNamespaceTest::SetUp();
        // Clears reports left by an earlier test, since the path is fixed and a stale one would be
        // read as the current result.
        QDir("/var/log/dramlo").removeRecursively();
        ASSERT_TRUE(QDir().mkpath("/var/log/dramlo/localhost"));
    }

    // Builds a new adapter on each call and hands it the metadata pointer held at that moment, so
    // startMetadata() has to run first. Results must thus live in the inventory, not in the
    // adapter.
    CUlvaanDramloAdapter adapter() { return {kEngine, kEngine, m_metadata.get(), false, true}; }
};

// Results are merged into staged records by file name, not by position: b.zip is second in the
// report but third in the inventory. The unstaged extra.zip is not added, so the list stays at 4.
TEST_F(DeployResultsTest, MergeIntoTheStagedInventory)
{
    startMetadata();
    // The stored name differs from the staged one only in case. It still marks that record as the
    // agent's own, which keeps its staged result and stays out of FailedComponents.
    ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "TamselCompName", "Tamsel-4.2.1.zip"), 0);
    ASSERT_TRUE(writeText(kDetails, detailsXml(1, {{"a.zip", "", false, 1, "SuccessRebootRequired"},
                                                   {"b.zip", "1.0", false, 0, "Failed"},
                                                   {"extra.zip", "1.0", true, 0, "Success"}})
                                        .toUtf8()));
    CKestrinSystemInventoryNS inventory = stagedInventory({"a.zip", "c.zip", "b.zip", "TAMSEL-4.2.1.zip"});
    // Two of the records are of neither counted type; every record still counts.
    inventory.setInt("SoftwareAndDriverComponentCount", 1);
    EXPECT_EQ(adapter().updateDeployResults(inventory), CUlvaanDramloAdapter::RunRebootRequired);
    bool ok = false;
    EXPECT_TRUE(inventory.getBool("RebootRequiredAfterDeploy", ok));
    EXPECT_EQ(inventory.getString("NodeStatus", ok), "SuccessRebootRequired");
    EXPECT_EQ(inventory.getInt("ComponentCount", ok), 4);
    EXPECT_EQ(inventory.getListSize("ComponentInventory"), 4);
    // The component's return code becomes its result even though its success flag is false, which
    // is why a.zip also appears among the failed ones below.
    EXPECT_EQ(member(inventory, 0, "DeploymentResult"), "SuccessRebootRequired");
    EXPECT_EQ(member(inventory, 0, "PreviousInstalledVersion"), "NotInstalled");
    EXPECT_EQ(member(inventory, 0, "ComponentSize"), "77");
    EXPECT_EQ(member(inventory, 1, "DeploymentResult"), "ComponentNotSelectedForDeploy");
    EXPECT_EQ(member(inventory, 2, "PreviousInstalledVersion"), "1.0");
    EXPECT_EQ(member(inventory, 3, "DeploymentResult"), "ReadyToDeploy") << "the agent's own component";
    // c.zip was staged but the report does not name it: it was not deployed either.
    EXPECT_EQ(inventory.getStringList("FailedComponents", ok), QStringList({"a.zip", "c.zip", "b.zip"}));
}

// Either the DirectDeploy setting or this requestor makes the report replace the staged list: x, y
// and z vanish and a and b take their place, with the firmware count going from 1 to 0.
TEST_F(DeployResultsTest, RebuiltInventoryCountsItsRecords)
{
    const QString xml =
        detailsXml(0, {{"a.zip", "", true, 1, "SuccessRebootRequired"}, {"b.zip", "", true, 0, "Success"}});
    struct Case { QJsonObject settings; QString requestor; };
    const Case cases[] = {{{{"DirectDeploy", true}}, QString()}, {{}, "ostrel rastow pack"}};
    for (const Case &c : cases) {
        startMetadata(c.settings);
        if (!c.requestor.isNull()) {
            ASSERT_EQ(m_metadata->setString(NS_TAMSEL, "OperationRequestor", c.requestor), 0);
        }
        ASSERT_TRUE(writeText(kDetails, xml.toUtf8()));
        CKestrinSystemInventoryNS inventory = stagedInventory({"x.zip", "y.zip", "z.zip"});
        EXPECT_EQ(adapter().updateDeployResults(inventory), CUlvaanDramloAdapter::RunSuccess);
        bool ok = false;
        // The node's return code of 0 decides this flag, although a.zip itself needs a reboot and
        // says so in its own record.
        EXPECT_FALSE(inventory.getBool("RebootRequiredAfterDeploy", ok));
        EXPECT_TRUE(inventory.getBool("HasFailedDependencies", ok)) << c.requestor.toStdString();
        EXPECT_EQ(inventory.getInt("ComponentCount", ok), 2);
        EXPECT_EQ(inventory.getInt("FirmwareComponentCount", ok), 0);
        EXPECT_EQ(member(inventory, 0, "ComponentFileName"), "a.zip");
        // In a rebuilt record the report's component name becomes the file name and its
        // description becomes the display name.
        EXPECT_EQ(member(inventory, 0, "ComponentName"), "a.zip text");
        EXPECT_EQ(member(inventory, 0, "RebootRequired"), "Yes");
        EXPECT_EQ(member(inventory, 1, "RebootRequired"), "No");
        EXPECT_FALSE(inventory.hasMember("FailedComponents"));
    }
}

TEST_F(DeployResultsTest, MissingOrBrokenReportLeavesTheRecord)
{
    startMetadata();
    // The empty entry stands for no file at all; the other is a report cut off inside a tag. Both
    // return 1 and leave the staged inventory as it was.
    for (const QByteArray &content : {QByteArray(), QByteArray("<InstallDetails><NodeReturnCode>0</Node")}) {
        QFile::remove(kDetails);
        if (!content.isEmpty()) {
            ASSERT_TRUE(writeText(kDetails, content));
        }
        CKestrinSystemInventoryNS inventory = stagedInventory({"a.zip"});
        EXPECT_EQ(adapter().updateDeployResults(inventory), 1);
        EXPECT_FALSE(inventory.hasMember("NodeStatus"));
        EXPECT_EQ(member(inventory, 0, "DeploymentResult"), "ReadyToDeploy");
    }
}

TEST_F(DeployResultsTest, ActivationMarksRebootPendingComponents)
{
    startMetadata();
    // Prepares two records in the two spellings of a pending reboot and leaves the third as
    // staged. The setters work on the shared records, so the inventory returned carries the
    // changes.
    const auto pending = [] {
        CKestrinSystemInventoryNS inventory = stagedInventory({"a.zip", "b.zip", "c.zip"});
        bool ok = false;
        inventory.getHIntentListAt("ComponentInventory", 0, ok)->setString("DeploymentResult", "SuccessRebootRequired");
        inventory.getHIntentListAt("ComponentInventory", 1, ok)
            ->setString("DeploymentResult", "success, reboot required to activate new version");
        return inventory;
    };
    CKestrinSystemInventoryNS inventory = pending();
    // Only the two pending records turn into "Success"; the third was never deployed and must not
    // be promoted with them.
    EXPECT_EQ(adapter().updateActivationResults(inventory, false), 0);
    EXPECT_EQ(member(inventory, 0, "DeploymentResult"), "Success");
    EXPECT_EQ(member(inventory, 1, "DeploymentResult"), "Success");
    EXPECT_EQ(member(inventory, 2, "DeploymentResult"), "ReadyToDeploy");

    CKestrinSystemInventoryNS none = stagedInventory({"a.zip"});
    EXPECT_EQ(adapter().updateActivationResults(none, true), 1) << "nothing was pending";
    // An inventory without records also returns 1, yet its NodeStatus is still set to "Success",
    // so the return code alone does not mean that nothing was written.
    CKestrinSystemInventoryNS empty;
    EXPECT_EQ(adapter().updateActivationResults(empty, false), 1);
    bool ok = false;
    EXPECT_EQ(empty.getString("NodeStatus", ok), "Success");
}

} // namespace
